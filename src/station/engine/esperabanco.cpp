#include "station/engine/esperabanco.h"
#include "station/engine/log.h"

#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/metricas/metricas.h"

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
    constexpr int kPrimeiraPausa = 500;
    constexpr int kMaiorPausa = 10000;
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
            return true;
        } catch (const erp::db::DbError& e) {
            // The server answers but refuses the probe: it is there, the caller's own
            // statement will say what is wrong.
            if (!e.isConnectionLost()) {
                qCWarning(lcEngine) << "database answers with a failure:" << e.message();
                return true;
            }
            if (!avisou) {
                avisou = true;
                erp::metricas::BancoDisponivel(false);
                qCWarning(lcEngine) << "database unavailable:" << e.message();
                if (monitor)
                    monitor(QStringLiteral("Banco de dados indisponível, tentando reconectar: ") + e.message());
            }
        }
        for (QDeadlineTimer prazo(pausa); !prazo.hasExpired();) {
            if (desiste && desiste()) return false;
            QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, prazo.remainingTime())));
        }
        if (desiste && desiste()) return false;
        pausa = std::min(pausa * 2, kMaiorPausa);
    }
}

}  // namespace erp::station
