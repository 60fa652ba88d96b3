// The reading thread's maker, registered by the module when it loads, and the reading
// sources it prepares per conveyor supplier.
#include "platform/base/erro.h"
#include "station/core/dispositivosestacao.h"
#include "station/core/eventos.h"
#include "station/engine/fonteasuan.h"
#include "station/engine/perifericos.h"
#include "station/engine/threadleitura.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFabrica, "erp.station.engine")

namespace erp::station {

namespace {

// A serial (or network) scale with a pre-label reader, through the station's device owner.
class TFonteSerial final : public TFonteLeitura {
public:
    explicit TFonteSerial(std::unique_ptr<TPerifericosEstacao> perifericos) : FPerifericos(std::move(perifericos)) {}
    QString GetValue(QString& vERRO) override { return FPerifericos->GetValue(vERRO); }
    void LinhaDaLeitura(double& vLinhaProducao, int& vImprimiEtiquetaErro) const override {
        if (FPerifericos->linhaDaLeitura) vLinhaProducao = *FPerifericos->linhaDaLeitura;
        if (FPerifericos->imprimeErroDaLeitura) vImprimiEtiquetaErro = *FPerifericos->imprimeErroDaLeitura;
    }
    void Desconecta() override { FPerifericos->DesconectarPerifericos(); }

private:
    std::unique_ptr<TPerifericosEstacao> FPerifericos;
};

}  // namespace

TThreadLeituraBase* CriaThreadLeitura(TJanelaEstacao& janela, QObject* AEdit) {
    auto fabricaFonte = [&janela](TThreadLeitura& t, bool& abortar) -> std::unique_ptr<TFonteLeitura> {
        if (t.vEsteira == QStringLiteral("Asuan")) return PreparaFonteAsuan(janela, t);
        TDispositivosEstacao* dono = janela.Dispositivos();
        if (!dono) throw erp::Erro(QStringLiteral("A estação não tem dispositivos configurados."));
        TAmbientePerifericos ambiente;
        ambiente.Monitoragem = [&t](const QString& texto) { t.Monitoragem(texto); };
        ambiente.Progresso = [&t](const QString& texto) { t.Progresso(texto); };
        ambiente.TerminoPedido = [&t] { return t.TerminoPedido(); };
        auto perifericos = std::make_unique<TPerifericosEstacao>(*dono, std::move(ambiente));
        if (!perifericos->VerificarPerifericos(janela.LinhaAtual(), janela.NomeEstacao(), t.vEsteira)) {
            abortar = true;
            return nullptr;
        }
        t.vEsteira = perifericos->vEsteira;
        return std::make_unique<TFonteSerial>(std::move(perifericos));
    };
    auto* thread = new TThreadLeitura(janela, AEdit, fabricaFonte);
    if (thread->Abortada()) {
        // Silent after the warning the operator has seen: nothing runs, the window stays stopped.
        delete thread;
        return nullptr;
    }
    return thread;
}

void RegistraThreadLeitura() {
    RegistraFabricaThreadLeitura(&CriaThreadLeitura);
}

}  // namespace erp::station
