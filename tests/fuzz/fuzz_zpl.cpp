// The ZPL placeholder substitution of label templates (SubstituiMarcadores): a template,
// then the names and values of one result row of the layout's data query.
// Checks, besides the sanitizers:
//  - a template without "<<" comes back unchanged;
//  - text around the placeholders is kept: a prefix and a suffix without "<" or ">" stay;
//  - round trips: "<<NAME>>" becomes the value as it is (UTF-8; in a field whose ^FH the
//    text before declares, as the printer reads its escapes), "<<UNICODE NAME>>" the text
//    whose UTF-16 units the value carries in hexadecimal.
#include "labels/etiquetazpl.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using erp::labels::SubstituiMarcadores;

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

QString texto(FuzzedDataProvider& d, size_t maximo) {
    return QString::fromUtf8(QByteArray::fromStdString(d.ConsumeRandomLengthString(maximo)));
}

// Letters, digits and "_" only, as a column name of the data query.
QString nomeColuna(FuzzedDataProvider& d) {
    QString n;
    for (char c : d.ConsumeRandomLengthString(12))
        if (QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 128) n += QChar(c);
    return n.isEmpty() ? QStringLiteral("c") : n;
}

QByteArray hexUtf16(const QString& t) {
    QByteArray b;
    for (QChar c : t) {
        b += char(c.unicode() & 0xFF);
        b += char(c.unicode() >> 8);
    }
    return b.toHex();
}

// A value that the substitution protects (command prefixes, control characters) or
// cleans (the substitution's own private marks).
bool temComandoOuControle(const QString& v) {
    for (const QChar c : v)
        if (c == u'^' || c == u'~' || c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}
bool temMarca(const QString& v) {
    return v.contains(QChar(0xE000)) || v.contains(QChar(0xE001));
}
qsizetype comandos(const QString& t) {
    return t.count(u'^') + t.count(u'~');
}

// What the printer reads of a field's data written under ^FH with an indicator: the
// indicator and two hexadecimal digits are one character.
QString leHexa(const QString& t, QChar indicador) {
    QString r;
    for (qsizetype i = 0; i < t.size(); ++i) {
        bool ok = false;
        const int v = i + 2 < t.size() && t[i] == indicador ? t.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (ok && t[i + 1].unicode() < 0x80 && t[i + 2].unicode() < 0x80) {
            r += QChar(v);
            i += 2;
        } else {
            r += t[i];
        }
    }
    return r;
}

// Whether the value went in as the printer reads it: as it is, or, inside a field's data
// (the last "^FD" before it after the last "^FS") whose own "^FH" (between the two) has an
// ASCII indicator (none given: "_"), with that indicator's escapes.
bool valorComoE(const QString& saida, const QString& antes, const QString& valor, const QString& depois) {
    if (saida == antes + valor + depois) return true;
    const qsizetype fd = antes.lastIndexOf(QLatin1String("^FD"), -1, Qt::CaseInsensitive);
    const qsizetype fs = antes.lastIndexOf(QLatin1String("^FS"), -1, Qt::CaseInsensitive);
    const qsizetype fh = fd < 0 ? -1 : antes.lastIndexOf(QLatin1String("^FH"), fd, Qt::CaseInsensitive);
    if (fd < 0 || fs > fd || fh < 0 || (fs >= 0 && fh < fs + 3) || fh >= fd || !saida.startsWith(antes) ||
        !saida.endsWith(depois) || saida.size() < antes.size() + depois.size())
        return false;
    const QChar c = fh + 3 < fd ? antes[fh + 3] : QChar(u'^');
    const QChar indicador = c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'^' && c != u'~' && c != u',' ? c : u'_';
    return leHexa(saida.mid(antes.size(), saida.size() - antes.size() - depois.size()), indicador) == valor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider d(data, size);
    switch (d.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            // Any template and row.
            const QString modelo = texto(d, 512);
            QStringList nomes;
            QList<QByteArray> valores;
            while (d.remaining_bytes() > 0) {
                nomes << texto(d, 16);
                valores << QByteArray::fromStdString(d.ConsumeRandomLengthString(64));
            }
            const QString saida = SubstituiMarcadores(modelo, nomes, valores);
            if (!modelo.contains(QLatin1String("<<")) && saida != modelo)
                falha("a template without placeholders changed");
            break;
        }
        case 1: {
            // One placeholder between text that holds none.
            QString antes = texto(d, 32), depois = texto(d, 32);
            antes.remove(u'<').remove(u'>').remove(QChar(0xE000)).remove(QChar(0xE001));
            depois.remove(u'<').remove(u'>').remove(QChar(0xE000)).remove(QChar(0xE001));
            const QString nome = nomeColuna(d);
            const QString valor = texto(d, 64);
            const QString modelo = antes + QStringLiteral("<<") + nome.toUpper() + QStringLiteral(">>") + depois;
            const QString saida = SubstituiMarcadores(modelo, {nome.toLower()}, {valor.toUtf8()});
            if (!temComandoOuControle(valor) && !temMarca(valor)) {
                if (!valorComoE(saida, antes, valor, depois)) falha("a value was not put in as it is");
            } else if (comandos(saida) > comandos(antes + depois) + 1) {
                // At most the field's "^FH" is added; the value's own prefixes never reach the printer.
                falha("a value's command prefix went out as it is");
            }
            break;
        }
        default: {
            const QString nome = nomeColuna(d);
            const QString valor = texto(d, 64);
            const QString modelo = QStringLiteral("^FD<<UNICODE ") + nome + QStringLiteral(">>^FS");
            const QString saida = SubstituiMarcadores(modelo, {nome}, {hexUtf16(valor)});
            if (!temComandoOuControle(valor) && !temMarca(valor)) {
                if (saida != QStringLiteral("^FD") + valor + QStringLiteral("^FS")) falha("a UNICODE value changed");
            } else if (comandos(saida) > 3) {
                falha("a UNICODE value's command prefix went out as it is");
            }
            break;
        }
    }
    return 0;
}
