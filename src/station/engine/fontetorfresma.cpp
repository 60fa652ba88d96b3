#include "station/engine/fontetorfresma.h"
#include "station/engine/log.h"

#include "module/dialogs.h"
#include "module/settings.h"
#include "station/devices/dispositivosestacao.h"
#include "station/interface/eventos.h"
#include "station/devices/quadrocontrolador.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QThread>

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

// lock() gives null, without throwing, when no shared_ptr holds the owner; otherwise FManterDono
// keeps the owner alive as long as this source.
TFonteTorfresma::TFonteTorfresma(TDispositivosEstacao& dono, TAmbientePerifericos ambiente)
    : FDono(dono), FManterDono(dono.weak_from_this().lock()), FAmbiente(std::move(ambiente)) {}

TFonteTorfresma::~TFonteTorfresma() = default;

// Without a TerminoPedido callback this stays false, and GetValue then ends only with a message.
bool TFonteTorfresma::Parar() const {
    return FAmbiente.TerminoPedido && FAmbiente.TerminoPedido();
}

void TFonteTorfresma::Monitor(const QString& texto) const {
    if (FAmbiente.Monitoragem) FAmbiente.Monitoragem(texto);
}

QList<QPair<QHostAddress, int>> TFonteTorfresma::ControladoresPermitidos(const QString& host_automatizacao,
                                                                         double idLinha, QStringList* invalidas) {
    QString lista = erp::modulo::setting(QStringLiteral("estacao/controladores_permitidos_%1").arg(qint64(idLinha)))
                        .toString()
                        .trimmed();
    if (lista.isEmpty())
        lista = erp::modulo::setting(QStringLiteral("estacao/controladores_permitidos")).toString().trimmed();
    QList<QPair<QHostAddress, int>> redes;
    if (lista.isEmpty()) {
        const QString host = host_automatizacao.trimmed();
        if (host.isEmpty()) return redes;
        QHostAddress ip;
        if (ip.setAddress(host)) {
            redes.append({ip, ip.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32});
            return redes;
        }
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress& a : info.addresses())
            redes.append({a, a.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32});
        if (redes.isEmpty() && invalidas) *invalidas << host;
        return redes;
    }
    for (const QString& item : lista.split(u',', Qt::SkipEmptyParts)) {
        const QString t = item.trimmed();
        QHostAddress ip;
        if (t.contains(u'/')) {
            const QPair<QHostAddress, int> rede = QHostAddress::parseSubnet(t);
            if (!rede.first.isNull() && rede.second >= 0) {
                redes.append(rede);
                continue;
            }
        } else if (ip.setAddress(t)) {
            redes.append({ip, ip.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32});
            continue;
        }
        if (invalidas) *invalidas << t;
    }
    return redes;
}

void TFonteTorfresma::Prepara(double port_automatizacao, const QString& host_automatizacao, double idLinha) {
    FGeracao = FDono.NovaGeracao();
    const QString endereco =
        erp::modulo::setting(QStringLiteral("estacao/endereco_controlador"), QStringLiteral("127.0.0.1"))
            .toString()
            .trimmed();
    QStringList invalidas;
    const QList<QPair<QHostAddress, int>> permitidos = ControladoresPermitidos(host_automatizacao, idLinha, &invalidas);
    for (const QString& t : std::as_const(invalidas)) {
        qCWarning(lcEngine) << "allowed controller address not understood:" << t;
        FAvisosInicio << QStringLiteral("Endereço de controlador permitido não reconhecido: %1").arg(t);
    }
    QString erro;
    bool soLocal = false;
    FDono.NoDono([&] {
        FDono.Fecha(TOrigemLeitura::ServidorAutomatizacao);
        FDono.FechaConexoesServidor();
        FDono.PermiteControladores(permitidos);
        QThread::msleep(250);
        QHostAddress ip;
        if (endereco == QLatin1String("*") || endereco == QLatin1String("::") ||
            endereco.compare(QLatin1String("todas"), Qt::CaseInsensitive) == 0)
            ip = QHostAddress(QHostAddress::Any);
        else if (!ip.setAddress(endereco)) {
            erro = QStringLiteral("Endereço de escuta inválido: %1").arg(endereco);
            return;
        }
        if (!(port_automatizacao >= 1 && port_automatizacao <= 65535)) {
            erro = QStringLiteral("%1:%2\rPorta do controlador não configurada").arg(endereco).arg(port_automatizacao);
            return;
        }
        QString motivo;
        if (!FDono.EscutaControladores(ip, quint16(port_automatizacao), &motivo))
            erro = QStringLiteral("%1:%2\r%3").arg(endereco).arg(quint16(port_automatizacao)).arg(motivo);
        soLocal = ip.isLoopback();
    });
    if (!erro.isEmpty()) {
        qCWarning(lcEngine) << "controller server not listening:" << erro;
        AvisoNaoAbriu(erro);
        return;
    }
    if (soLocal) {
        // A controller on the plant network would only get "connection refused".
        qCWarning(lcEngine) << "controller server listening on the loopback address only:" << endereco;
        FAvisosInicio << QStringLiteral(
                             "Atenção: o servidor do controlador Torfresma escuta só nesta máquina (%1:%2); um "
                             "controlador na rede não consegue conectar (configuração estacao/endereco_controlador)")
                             .arg(endereco)
                             .arg(quint16(port_automatizacao));
    } else if (permitidos.isEmpty()) {
        FAvisosInicio << QStringLiteral(
            "Atenção: nenhum endereço de controlador permitido para a linha além desta máquina (configuração "
            "estacao/controladores_permitidos ou o host do controlador da linha)");
    }
}

QString TFonteTorfresma::GetValue(QString& vERRO) {
    vERRO.clear();
    Monitor(QStringLiteral("Inicio GetValue"));
    for (const QString& aviso : std::as_const(FAvisosInicio)) Monitor(aviso);
    FAvisosInicio.clear();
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
        if (t->recusada) vERRO = MensagemErro(19);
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
        qCWarning(lcEngine) << "reply not sent:" << erro;
        Monitor(QStringLiteral("Resposta ao controlador não enviada (") + erro + QStringLiteral("): ") + resposta);
    }
}

void TFonteTorfresma::EncerraSemResposta() {
    if (!FConexaoPendente) return;
    const quint64 conexao = *FConexaoPendente;
    FConexaoPendente.reset();
    FDono.AbandonaConexao(conexao);
    Monitor(QStringLiteral(
        "Situação da caixa desconhecida: conexão do controlador encerrada sem resposta (o controlador envia a caixa "
        "de novo)"));
}

void TFonteTorfresma::Desconecta() {
    const int geracao = FGeracao;
    if (geracao < 0) return;
    const bool feito = FDono.NoDono([this, geracao] {
        if (geracao != FDono.Geracao()) return;
        FDono.Fecha(TOrigemLeitura::ServidorAutomatizacao);
        FDono.FechaConexoesServidor();
    });
    if (!feito) qCWarning(lcEngine) << "controller server not closed in time";
}

}  // namespace erp::station
