// The ZPL placeholder substitution of label templates (SubstituiMarcadores): a template,
// then the names and values of one result row of the layout's data query.
// Checks, besides the sanitizers:
//  - a template without "<<" comes back unchanged;
//  - text around the placeholders is kept: a prefix and a suffix without "<" or ">" stay;
//  - round trips: "<<NAME>>" becomes the value as it is (UTF-8), "<<UNICODE NAME>>" the
//    text whose UTF-16 units the value carries in hexadecimal.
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
                if (saida != antes + valor + depois) falha("a value was not put in as it is");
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
