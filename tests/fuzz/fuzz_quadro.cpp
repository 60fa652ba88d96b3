// The message framing of the conveyor controller links (TQuadroControlador): the bytes of
// one connection in chunks, with the connection going quiet between them (Quieto and
// Silencio stand for the time-outs, so no clock is involved).
// Checks, besides the sanitizers:
//  - bytes in are never reordered, lost or repeated: once everything is flushed, the
//    messages put together hold exactly the text received (Windows-1252, control
//    characters dropped), in order, but for blanks and for the characters the framer says
//    it dropped with a refused text (those are left out, never reordered or repeated);
//  - a refused text is named once, within the messages of its call;
//  - every message has a character other than a blank and none holds a control character;
//  - after a flush nothing is kept.
#include "station/devices/quadrocontrolador.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using erp::station::TQuadroControlador;
using erp::station::TTipoControlador;

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

// The text without blanks and control characters.
QString essencial(const QString& t) {
    QString r;
    for (QChar c : t)
        if (!c.isSpace() && c.unicode() >= 0x20 && c.unicode() != 0x7F) r += c;
    return r;
}

void confere(const QStringList& mensagens, QString& saida, const QList<qsizetype>& recusadas = {}) {
    for (qsizetype i = 0; i < recusadas.size(); ++i)
        if (recusadas[i] < 0 || recusadas[i] >= mensagens.size() || (i > 0 && recusadas[i] <= recusadas[i - 1]))
            falha("a refused message named outside its call's messages");
    for (const QString& m : mensagens) {
        if (essencial(m).isEmpty()) falha("a blank message");
        for (QChar c : m)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) falha("a control character in a message");
        saida += m;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider d(data, size);
    TQuadroControlador q(d.ConsumeBool() ? TTipoControlador::Torfresma : TTipoControlador::Aplipack);
    QByteArray entrada;
    QString saida;
    while (d.remaining_bytes() > 0) {
        switch (d.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                confere(q.Quieto(), saida);
                break;
            case 1:
                confere(q.Silencio(), saida);
                if (q.TemParcial()) falha("text kept after the connection went silent");
                break;
            case 2: {
                // A long run without a line end, past the framer's limit.
                const QByteArray parte = QByteArray::fromStdString(d.ConsumeRandomLengthString(64));
                const int vezes = d.ConsumeIntegralInRange<int>(1, 200);
                QByteArray longo;
                for (int i = 0; i < vezes; ++i) longo += parte;
                entrada += longo;
                QList<qsizetype> recusadas;
                const QStringList m = q.Recebe(longo, &recusadas);
                confere(m, saida, recusadas);
                break;
            }
            default: {
                const QByteArray b = QByteArray::fromStdString(d.ConsumeRandomLengthString(256));
                entrada += b;
                QList<qsizetype> recusadas;
                const QStringList m = q.Recebe(b, &recusadas);
                confere(m, saida, recusadas);
                break;
            }
        }
    }
    confere(q.Silencio(), saida);
    if (q.TemParcial()) falha("text kept after the connection went silent");
    const QString recebido = essencial(erp::station::DeWindows1252(entrada));
    const QString enviado = essencial(saida);
    if (q.Descartados() == 0) {
        if (enviado != recebido) falha("the messages do not hold the bytes received, in order");
    } else {
        // What went out is what came, in order, less what was dropped.
        if (enviado.size() + q.Descartados() != recebido.size()) falha("characters lost or repeated");
        qsizetype j = 0;
        for (const QChar c : enviado) {
            while (j < recebido.size() && recebido.at(j) != c) ++j;
            if (j >= recebido.size()) falha("the messages reorder the bytes received");
            ++j;
        }
    }
    if (erp::station::DeWindows1252(erp::station::ParaWindows1252(saida)) != saida)
        falha("a message does not go back to the same Windows-1252 bytes");
    return 0;
}
