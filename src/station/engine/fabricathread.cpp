// The reading thread's maker, registered by the module when it loads, and the reading
// sources it prepares per conveyor supplier.
#include "platform/base/erro.h"
#include "station/engine/log.h"
#include "station/devices/dispositivosestacao.h"
#include "station/interface/eventos.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"
#include "station/engine/fonteaplipack.h"
#include "station/engine/fonteasuan.h"
#include "station/engine/fonteserial.h"
#include "station/engine/fontetorfresma.h"
#include "station/engine/perifericos.h"
#include "station/engine/threadleitura.h"

#include <QLoggingCategory>

namespace erp::station {

namespace {

// Host and port of the Aplipack controller: the line's own, or for "TODAS" those of the
// current row of the window's Aplipack lines.
void EnderecoAplipack(TJanelaEstacao& janela, const TLinhaAtual& linha, QString& host, double& porta) {
    host = linha.host_automatizacao;
    porta = linha.port_automatizacao;
    if (!(linha.id_linha_producao == 0 && linha.descricao == QLatin1String("TODAS"))) return;
    erp::db::Query* q = janela.Instrucao(QStringLiteral("Q_ValidaTodasLinhasAplipack"));
    std::unique_ptr<erp::db::Query> propria;
    if (!q || !q->isOpen()) {
        propria = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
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
        if (t.vEsteira == QStringLiteral("Asuan")) return PreparaFonteAsuan(janela, t);
        TDispositivosEstacao* dono = janela.Dispositivos();
        if (!dono) throw erp::Erro(QStringLiteral("A estação não tem dispositivos configurados."));
        // The source reaches the thread through its link, which a successor thread takes
        // over when the periodic restart hands the source on.
        const std::shared_ptr<TVinculoThread> vinculo = t.Vinculo();
        TAmbientePerifericos ambiente;
        ambiente.Monitoragem = [vinculo](const QString& texto) { vinculo->Monitoragem(texto); };
        ambiente.Progresso = [vinculo](const QString& texto) { vinculo->Progresso(texto); };
        ambiente.TerminoPedido = [vinculo] { return vinculo->TerminoPedido(); };
        ambiente.SubstituicaoPedida = [vinculo] { return vinculo->SubstituicaoPedida(); };
        // A controller's message, once taken, is the box the cycle finishes: while it waits
        // for one, a replacement ends the wait as a stop does.
        TAmbientePerifericos ambienteControlador = ambiente;
        ambienteControlador.TerminoPedido = [vinculo] {
            return vinculo->TerminoPedido() || vinculo->SubstituicaoPedida();
        };
        auto perifericos = std::make_unique<TPerifericosEstacao>(*dono, ambiente);
        const TLinhaAtual linha = janela.LinhaAtual();
        if (!perifericos->VerificarPerifericos(linha, janela.NomeEstacao(), t.vEsteira)) {
            abortar = true;
            return nullptr;
        }
        t.vEsteira = perifericos->vEsteira;
        if (t.vEsteira == QStringLiteral("Torfresma")) {
            auto fonte = std::make_unique<TFonteTorfresma>(*dono, ambienteControlador);
            fonte->Prepara(linha.port_automatizacao, linha.host_automatizacao, linha.id_linha_producao);
            return fonte;
        }
        if (t.vEsteira == QStringLiteral("Aplipack")) {
            QString host;
            double porta = 0;
            EnderecoAplipack(janela, linha, host, porta);
            auto fonte = std::make_unique<TFonteAplipack>(*dono, ambienteControlador);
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
