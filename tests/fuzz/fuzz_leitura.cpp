// The cut of the cycle's reading string into its fields (CortaLeitura) and the two ways
// a reading string is made: a serial station's 25-character pre-label followed by the
// weight in grams, and an Aplipack controller message (LeMensagemAplipack,
// LeituraAplipack).
// Checks, besides the sanitizers:
//  - a field without its error is usable: a serial and a product code that are numbers,
//    a weight above 0, a piece count that is a number;
//  - round trips: the fields cut from a reading string made of a pre-label and a weight
//    are that pre-label's fields and that weight; those cut from an Aplipack message's
//    reading string are the message's id, product, pieces and weight.
#include "station/engine/fonteaplipack.h"
#include "station/engine/intakepreetiqueta.h"
#include "station/engine/perifericos.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace erp::station;

namespace {

void falha(const char* o_que, const QString& leitura) {
    std::fprintf(stderr, "invariant broken: %s\nreading: '%s'\n", o_que, qUtf8Printable(leitura));
    std::abort();
}

bool digitos(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool mesmoPeso(double a, double b) {
    return std::fabs(a - b) <= 1e-6 + 1e-12 * std::fabs(b);
}

TCamposLeitura corta(const QString& leitura, const QString& esteira) {
    const TCamposLeitura c = CortaLeitura(leitura, esteira);
    if (c.erroSerial.isEmpty() && !(c.id_pre_etiqueta.toDouble() > 0)) falha("serial taken without a number", leitura);
    if (c.erroCodigo.isEmpty() && !digitos(c.FCodigoProduto)) falha("product code taken without a number", leitura);
    if (c.erroPeso.isEmpty() && !(c.Peso_Gravar > 0 && std::isfinite(c.Peso_Gravar)))
        falha("weight taken that is not above 0", leitura);
    if (c.erroPecas.isEmpty() && !c.FPecas.trimmed().isEmpty() && !digitos(c.FPecas.trimmed()))
        falha("piece count taken that is not a number", leitura);
    if (c.FNumeroCaixa != leitura.mid(9, 10)) falha("box number not at positions 10-19", leitura);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider d(data, size);
    const int modo = d.ConsumeIntegralInRange<int>(0, 2);
    const QString esteira = d.ConsumeBool() ? QStringLiteral("Asuan") : QStringLiteral("Serial");
    if (modo == 0) {
        // Any reading string.
        corta(QString::fromLatin1(QByteArray::fromStdString(d.ConsumeRemainingBytesAsString())), esteira);
    } else if (modo == 1) {
        // A serial station: the 25-character pre-label, then the scale's weight.
        const double kg = d.ConsumeFloatingPointInRange<double>(0, 100000);
        QString pre = QString::fromLatin1(QByteArray::fromStdString(d.ConsumeRemainingBytesAsString()));
        pre = pre.leftJustified(25, u' ', true);
        const QString leitura = pre + GramasTexto(kg) + QStringLiteral("g");
        const TCamposLeitura c = corta(leitura, esteira);
        if (c.FPecas != pre.mid(22, 2)) falha("pieces not at positions 23-24", leitura);
        if (!mesmoPeso(c.Peso_Gravar, std::round(kg * 1e6) / 1e6)) falha("weight changed on the way", leitura);
    } else {
        // An Aplipack message and the pre-label id found for it.
        const quint64 id = d.ConsumeIntegralInRange<quint64>(1, 9999999999ULL);
        const QString texto = QString::fromLatin1(QByteArray::fromStdString(d.ConsumeRemainingBytesAsString()));
        const TMensagemAplipack m = LeMensagemAplipack(texto);
        if (!m.gramas.isEmpty() && !digitos(QString(m.gramas).remove(u'.')))
            falha("grams that are not a number", texto);
        if (m.naoLido || IdAplipackAusente(m.id) || m.gramas.isEmpty() || m.marcas.size() != 3) return 0;
        const QString leitura = LeituraAplipack(m, QString::number(id));
        const TCamposLeitura c = corta(leitura, QStringLiteral("Aplipack"));
        if (c.id_pre_etiqueta.toULongLong() != id) falha("pre-label id changed on the way", texto);
        if (c.FPecas != m.marcas.mid(1, 2)) falha("pieces changed on the way", texto);
        if (digitos(m.produto) && c.FCodigoProduto != QString::number(m.produto.toULongLong()))
            falha("product code changed on the way", texto);
        const double kg = texto.mid(20, 5).trimmed().toDouble();
        if (!mesmoPeso(c.Peso_Gravar, kg)) falha("weight changed on the way", texto);
    }
    return 0;
}
