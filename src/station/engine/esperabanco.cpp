#include "station/engine/esperabanco.h"
#include "station/engine/log.h"

#include "module/settings.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/metricas/metricas.h"
#include "station/interface/eventos.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>

namespace erp::station {

bool ConexaoPerdida(const std::exception_ptr& falha) {
    if (!falha) return false;
    try {
        std::rethrow_exception(falha);
    } catch (const erp::db::DbError& e) {
        return e.isConnectionLost();
    } catch (...) {
        return false;
    }
}

bool AguardaBanco(const std::function<bool()>& desiste, const std::function<void(const QString&)>& monitor) {
    return AguardaBanco(desiste, monitor, QDeadlineTimer(QDeadlineTimer::Forever)) == TFimEspera::Voltou;
}

int SegundosEsperaBanco() {
    constexpr int kPadrao = 120;
    bool ok = false;
    const int s =
        erp::modulo::setting(QStringLiteral("estacao/espera_banco_s"), kPadrao).toString().trimmed().toInt(&ok);
    return ok ? s : kPadrao;
}

QDeadlineTimer PrazoEsperaBanco() {
    const int s = SegundosEsperaBanco();
    return s > 0 ? QDeadlineTimer(qint64(s) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
}

QString TextoRecusaSemBanco(int segundos) {
    return MensagemErro(9999) +
           QStringLiteral(
               ": banco de dados indisponível por mais de %1 s; caixa não registrada, passe a caixa "
               "novamente")
               .arg(segundos);
}

TFimEspera AguardaBanco(const std::function<bool()>& desiste, const std::function<void(const QString&)>& monitor,
                        const QDeadlineTimer& limite) {
    constexpr int kPrimeiraPausa = 500;
    constexpr int kMaiorPausa = 2000;
    int pausa = kPrimeiraPausa;
    bool avisou = false;
    for (;;) {
        try {
            erp::db::Query q(erp::db::aliasPadrao());
            q.setSql(QStringLiteral("select 1"));
            q.open();
            q.close();
            if (avisou && monitor) monitor(QStringLiteral("Conexão com o banco de dados restabelecida"));
            if (avisou) erp::metricas::BancoDisponivel(true);
            return TFimEspera::Voltou;
        } catch (const erp::db::DbError& e) {
            // The server answers but refuses the probe: it is there, the caller's own
            // statement will say what is wrong.
            if (!e.isConnectionLost()) {
                qCWarning(lcEngine) << "database answers with a failure:" << e.message();
                return TFimEspera::Voltou;
            }
            if (!avisou) {
                avisou = true;
                erp::metricas::BancoDisponivel(false);
                qCWarning(lcEngine) << "database unavailable:" << e.message();
                if (monitor)
                    monitor(QStringLiteral("Banco de dados indisponível, tentando reconectar: ") + e.message());
            }
        }
        if (limite.hasExpired()) return TFimEspera::PrazoEsgotado;
        const qint64 resta = limite.isForever() ? pausa : std::min<qint64>(pausa, limite.remainingTime());
        for (QDeadlineTimer prazo(resta); !prazo.hasExpired();) {
            if (desiste && desiste()) return TFimEspera::Desistiu;
            QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, prazo.remainingTime())));
        }
        if (desiste && desiste()) return TFimEspera::Desistiu;
        pausa = std::min(pausa * 2, kMaiorPausa);
    }
}

}  // namespace erp::station
