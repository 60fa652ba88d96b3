// The reading thread's maker, registered by the module when it loads, and the reading
// sources it prepares per conveyor supplier.
#include "platform/base/erro.h"
#include "station/core/dispositivosestacao.h"
#include "station/core/eventos.h"
#include "platform/db/query.h"
#include "station/core/statements.h"
#include "station/engine/fonteaplipack.h"
#include "station/engine/fontetorfresma.h"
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

// The PLC link of an "Asuan" line goes through the OPC client library, which this
// installation does not have: the failure is recorded as the library's load failure and
// the thread ends at once, leaving the window stopped.
std::unique_ptr<TFonteLeitura> FontePlc(TJanelaEstacao& janela, TThreadLeitura& thread) {
    const QString erro = MensagemErro(9994);
    thread.Monitoragem(erro);
    janela.setErroThread(true);
    janela.setReiniciaThread(false);
    TEventoProducao ev;
    ev.id_linha_producao = janela.LinhaAtual().id_linha_producao;
    ev.mensagem_erro = erro;
    GravaProducaoAutomatica(ev);
    return nullptr;
}

// Host and port of the Aplipack controller: the line's own, or for "TODAS" those of the
// current row of the window's Aplipack lines.
void EnderecoAplipack(TJanelaEstacao& janela, const TLinhaAtual& linha, QString& host, double& porta) {
    host = linha.host_automatizacao;
    porta = linha.port_automatizacao;
    if (!(linha.id_linha_producao == 0 && linha.descricao == QLatin1String("TODAS"))) return;
    erp::db::Query* q = janela.Instrucao(QStringLiteral("Q_ValidaTodasLinhasAplipack"));
    std::unique_ptr<erp::db::Query> propria;
    if (!q || !q->isOpen()) {
        propria = std::make_unique<erp::db::Query>(QStringLiteral("Data_Base"));
        propria->setSql(sql::Q_ValidaTodasLinhasAplipack);
        propria->open();
        q = propria.get();
    }
    if (q->eof()) return;
    host = q->field(QStringLiteral("host_automatizacao")).asString();
    porta = q->field(QStringLiteral("port_automatizacao")).asFloat();
}

}  // namespace

TThreadLeituraBase* CriaThreadLeitura(TJanelaEstacao& janela, QObject* AEdit) {
    auto fabricaFonte = [&janela](TThreadLeitura& t, bool& abortar) -> std::unique_ptr<TFonteLeitura> {
        if (t.vEsteira == QStringLiteral("Asuan")) return FontePlc(janela, t);
        TDispositivosEstacao* dono = janela.Dispositivos();
        if (!dono) throw erp::Erro(QStringLiteral("A estação não tem dispositivos configurados."));
        TAmbientePerifericos ambiente;
        ambiente.Monitoragem = [&t](const QString& texto) { t.Monitoragem(texto); };
        ambiente.Progresso = [&t](const QString& texto) { t.Progresso(texto); };
        ambiente.TerminoPedido = [&t] { return t.TerminoPedido(); };
        auto perifericos = std::make_unique<TPerifericosEstacao>(*dono, ambiente);
        const TLinhaAtual linha = janela.LinhaAtual();
        if (!perifericos->VerificarPerifericos(linha, janela.NomeEstacao(), t.vEsteira)) {
            abortar = true;
            return nullptr;
        }
        t.vEsteira = perifericos->vEsteira;
        if (t.vEsteira == QStringLiteral("Torfresma")) {
            auto fonte = std::make_unique<TFonteTorfresma>(*dono, ambiente);
            fonte->Prepara(linha.port_automatizacao);
            return fonte;
        }
        if (t.vEsteira == QStringLiteral("Aplipack")) {
            QString host;
            double porta = 0;
            EnderecoAplipack(janela, linha, host, porta);
            auto fonte = std::make_unique<TFonteAplipack>(*dono, ambiente);
            fonte->Prepara(host, porta);
            return fonte;
        }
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
