#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace erp::devices {

// Scale frame parser. The owner writes the settings after construction, feeds every frame
// to processarString and reads FPeso, FPesoEstavel and FStringProcessada afterwards.
// State carries over from frame to frame: a weight is stable by repetition only after it
// repeated FQuantidadeVerificacoesPeso times. Frames from a scale on TCP arrive in
// arbitrary chunks; geraStringLeitura puts them back together. Nothing here raises.
class TBalanca {
public:
    using Extended = long double;

    TBalanca() = default;

    void processarString(const QString& frame);
    QString geraStringLeitura(const QString& pedaco);

    qint16 FPosicaoCaracterEstabilizacao = 0;
    QString FCaracterPesoEstavel;
    qint16 FPosicaoInicioPeso = 0;
    qint16 FTamanhoPeso = 0;
    qint16 FCasasDecimaisPeso = 0;
    qint16 FUtilizaEstabilizacaoBalanca = 0;  // 1: stability character; 0: by repetition
    qint16 FQuantidadeVerificacoesPeso = 0;
    Extended FPesoAnterior = 0;
    Extended FPesoAnteriorChecagem = 0;
    Extended FPeso = 0;
    bool FPesoEstavel = false;
    bool FStringProcessada = false;
    bool FPesoEstavelAnterior = false;
    bool FUtilizaProtocoloPrt1 = false;
    qint16 FProtocoloCapturaPeso = 0;  // 2: bracketed frames with a "U" marker
    QString FStringSerial;
    int FCaracterInicioString = 0;  // 0 (or no character code): none, the stream is never cut
    QDateTime FUltimaLeituraBalanca;
    qint16 FTamanhoBuffer = 0;   // exact frame length; 0: not checked (25 for reassembly)
    qint16 FFormaEnvioPeso = 0;  // 1: frames carry a weighing-sequence indicator
    qint16 FPosicaoInicioIndicadorPesagem = 0;
    qint16 FTamanhoIndicadorPesagem = 0;
    int QuantidadeVezesPesoVerificado = 0;
    int QuantidadeChecagemPeso = 0;
    Extended vSeqPesagemAnterior = 0;

private:
    // Each answers nothing when the field does not hold a clean number; the frame is then
    // refused as a whole.
    std::optional<Extended> extrairPeso(const QString& frame);
    QString lerCaracterEstabilizacao(const QString& frame) const;
    Extended fatorCasasDecimais() const;
    Extended extrairIndicadorPesagem(const QString& frame);
    std::optional<Extended> extrairPesoColchetes(const QString& frame);
    void processarColchetes(const QString& frame);

    void manterLeituraAnterior();
    void processar(const QString& frame);
    QString gerar(const QString& pedaco);
};

}  // namespace erp::devices
