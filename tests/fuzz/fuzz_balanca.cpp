// The scale frame parser (TBalanca): the settings of a scale record, then a run of frames
// through processarString and of TCP chunks through geraStringLeitura.
// Checks, besides the sanitizers:
//  - a frame of a length other than the set buffer size is refused and keeps the previous
//    reading;
//  - a frame that geraStringLeitura puts together is empty or exactly the frame size long,
//    follows the start character in what was received, and never goes back in it.
#include "devices/rotinabalanca.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using erp::devices::TBalanca;

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

QString texto(FuzzedDataProvider& d, size_t maximo) {
    return QString::fromLatin1(QByteArray::fromStdString(d.ConsumeRandomLengthString(maximo)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider d(data, size);
    TBalanca b;
    // Small positions and sizes mostly, as scale records hold; sometimes anything.
    auto pequeno = [&d]() -> qint16 {
        return d.ConsumeBool() ? d.ConsumeIntegralInRange<qint16>(-2, 40) : d.ConsumeIntegral<qint16>();
    };
    b.FPosicaoCaracterEstabilizacao = pequeno();
    b.FCaracterPesoEstavel = texto(d, 2);
    b.FPosicaoInicioPeso = pequeno();
    b.FTamanhoPeso = pequeno();
    b.FCasasDecimaisPeso = d.ConsumeIntegralInRange<qint16>(-3, 6);
    b.FUtilizaEstabilizacaoBalanca = d.ConsumeIntegralInRange<qint16>(0, 1);
    b.FQuantidadeVerificacoesPeso = d.ConsumeIntegralInRange<qint16>(0, 5);
    b.FUtilizaProtocoloPrt1 = d.ConsumeBool();
    b.FProtocoloCapturaPeso = d.ConsumeIntegralInRange<qint16>(0, 2);
    b.FCaracterInicioString = d.ConsumeBool() ? d.ConsumeIntegralInRange<int>(0, 255) : d.ConsumeIntegral<int>();
    b.FTamanhoBuffer = d.ConsumeBool() ? d.ConsumeIntegralInRange<qint16>(0, 40) : d.ConsumeIntegral<qint16>();
    b.FFormaEnvioPeso = d.ConsumeIntegralInRange<qint16>(0, 1);
    b.FPosicaoInicioIndicadorPesagem = pequeno();

    const qsizetype tamanhoQuadro = b.FTamanhoBuffer > 0 ? b.FTamanhoBuffer : 25;
    QString recebido;        // everything given to geraStringLeitura
    qsizetype depoisDe = 0;  // where the last frame put together ended in it
    while (d.remaining_bytes() > 0) {
        const QString pedaco = texto(d, 64);
        if (d.ConsumeBool()) {
            b.processarString(pedaco);
            if (b.FTamanhoBuffer > 0 && pedaco.size() != b.FTamanhoBuffer) {
                if (b.FStringProcessada) falha("a frame of the wrong size was taken");
                const bool nan = b.FPeso != b.FPeso && b.FPesoAnterior != b.FPesoAnterior;
                if (!(b.FPeso == b.FPesoAnterior) && !nan) falha("a refused frame changed the weight");
                if (b.FPesoEstavel != b.FPesoEstavelAnterior) falha("a refused frame changed the stability");
            }
        } else {
            recebido += pedaco;
            const QString quadro = b.geraStringLeitura(pedaco);
            if (quadro.isEmpty()) continue;
            if (quadro.size() != tamanhoQuadro) falha("a frame of the wrong size was put together");
            const QString comInicio = QChar(b.FCaracterInicioString) + quadro;
            const qsizetype onde = recebido.indexOf(comInicio, depoisDe);
            if (onde < 0) falha("a frame that was not received after the previous one");
            depoisDe = onde + comInicio.size();
        }
    }
    return 0;
}
