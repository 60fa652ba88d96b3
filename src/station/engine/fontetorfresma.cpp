#include "station/engine/fontetorfresma.h"

#include "module/dialogs.h"
#include "module/settings.h"
#include "station/core/dispositivosestacao.h"
#include "station/core/quadrocontrolador.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QThread>

Q_LOGGING_CATEGORY(lcTorfresma, "erp.station.engine")

namespace erp::station {

namespace {

constexpr int kPassoEsperaMs = 50;

void AvisoNaoAbriu(const QString& erro) {
    erp::modulo::dialogs::Request r;
    r.kind = erp::modulo::dialogs::Kind::Aviso;
    r.caption = QStringLiteral(".:: Advertência ::.");
    r.text = QStringLiteral("Não foi possível abrir a porta de comunicação \"") + erro;
    erp::modulo::dialogs::show(r);
}

}  // namespace

TFonteTorfresma::TFonteTorfresma(TDispositivosEstacao& dono, TAmbientePerifericos ambiente)
    : FDono(dono), FManterDono(dono.weak_from_this().lock()), FAmbiente(std::move(ambiente)) {}

TFonteTorfresma::~TFonteTorfresma() = default;

bool TFonteTorfresma::Parar() const {
    return FAmbiente.TerminoPedido && FAmbiente.TerminoPedido();
}

void TFonteTorfresma::Monitor(const QString& texto) const {
    if (FAmbiente.Monitoragem) FAmbiente.Monitoragem(texto);
}

void TFonteTorfresma::Prepara(double port_automatizacao) {
    FGeracao = FDono.NovaGeracao();
    const QString endereco =
        erp::modulo::setting(QStringLiteral("estacao/endereco_controlador"), QStringLiteral("127.0.0.1"))
            .toString()
            .trimmed();
    QString erro;
    FDono.NoDono([&] {
        QTcpServer* servidor = FDono.ssServerAutomatizacao;
        erp::devices::FecharDispositivo(servidor);
        FDono.FechaConexoesServidor();
        QThread::msleep(250);
        QHostAddress ip;
        if (!ip.setAddress(endereco)) {
            erro = QStringLiteral("Endereço de escuta inválido: %1").arg(endereco);
            return;
        }
        if (!(port_automatizacao >= 1 && port_automatizacao <= 65535)) {
            erro = QStringLiteral("%1:%2\rPorta do controlador não configurada").arg(endereco).arg(port_automatizacao);
            return;
        }
        if (!servidor->listen(ip, quint16(port_automatizacao)))
            erro =
                QStringLiteral("%1:%2\r%3").arg(endereco).arg(quint16(port_automatizacao)).arg(servidor->errorString());
    });
    if (!erro.isEmpty()) {
        qCWarning(lcTorfresma) << "controller server not listening:" << erro;
        AvisoNaoAbriu(erro);
    }
}

QString TFonteTorfresma::GetValue(QString& vERRO) {
    vERRO.clear();
    Monitor(QStringLiteral("Inicio GetValue"));
    for (;;) {
        if (Parar()) return {};
        for (const QString& aviso : FDono.TomaAvisos()) Monitor(aviso);
        const std::optional<TTextoRecebido> t = FDono.Proximo(
            TOrigemLeitura::ServidorAutomatizacao, kPassoEsperaMs, [this] { return Parar(); }, true);
        if (!t) continue;
        const QString mensagem = t->texto.trimmed();
        if (mensagem.isEmpty()) continue;
        FConexaoPendente = t->conexao;
        FDono.CamposRecebidos().Gravar(&TUltimosRecebidos::vControleValor, mensagem);
        return mensagem;
    }
}

void TFonteTorfresma::Responde(const QString& resposta) {
    if (!FConexaoPendente) return;
    const quint64 conexao = *FConexaoPendente;
    FConexaoPendente.reset();
    QString erro;
    if (FDono.RespondeConexao(conexao, ParaWindows1252(resposta), &erro, kEsperaRespostaMs)) {
        Monitor(QStringLiteral("Resposta ao controlador: ") + resposta);
    } else {
        // The controller left (or stopped reading): it sends the box again when it comes
        // back, and that box is answered then.
        qCWarning(lcTorfresma) << "reply not sent:" << erro;
        Monitor(QStringLiteral("Resposta ao controlador não enviada (") + erro + QStringLiteral("): ") + resposta);
    }
}

void TFonteTorfresma::Desconecta() {
    const int geracao = FGeracao;
    if (geracao < 0) return;
    const bool feito = FDono.NoDono([this, geracao] {
        if (geracao != FDono.Geracao()) return;
        erp::devices::FecharDispositivo(FDono.ssServerAutomatizacao);
        FDono.FechaConexoesServidor();
    });
    if (!feito) qCWarning(lcTorfresma) << "controller server not closed in time";
}

}  // namespace erp::station
