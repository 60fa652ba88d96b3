#include "station/engine/travapreetiqueta.h"
#include "station/engine/log.h"

#include "platform/base/erro.h"
#include "platform/db/query.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace erp::station {

namespace sql {
const QString Q_TravaPreEtiqueta = QStringLiteral("SELECT varda_pcp.trava_pre_etiqueta(:id_pre_etiqueta) AS obtida");
const QString Q_LiberaPreEtiqueta = QStringLiteral("SELECT varda_pcp.libera_pre_etiqueta(:id_pre_etiqueta)");
}  // namespace sql

TTravaPreEtiqueta::TTravaPreEtiqueta(double id_pre_etiqueta, const QString& alias, std::function<bool()> desiste,
                                     int msLimite)
    : alias_(alias) {
    if (!(id_pre_etiqueta > 0)) {
        obtida_ = true;
        return;
    }
    static std::timed_mutex local;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(msLimite);
    const auto pausa = std::chrono::milliseconds(20);
    local_ = std::unique_lock(local, std::defer_lock);
    while (!local_.try_lock_until(std::min(limite, std::chrono::steady_clock::now() + pausa))) {
        if (std::chrono::steady_clock::now() >= limite || (desiste && desiste())) return;
    }
    id_ = id_pre_etiqueta;
    erp::db::Query q(alias_);
    q.setSql(sql::Q_TravaPreEtiqueta);
    for (;;) {
        q.bindFloat(QStringLiteral("id_pre_etiqueta"), id_);
        q.abreUmaLinha();
        const bool obtida = q.field(QStringLiteral("obtida")).asInteger() == 1;
        q.close();
        if (obtida) break;
        if (std::chrono::steady_clock::now() >= limite || (desiste && desiste())) {
            local_.unlock();
            return;
        }
        std::this_thread::sleep_for(pausa);
    }
    noServidor_ = true;
    obtida_ = true;
}

TTravaPreEtiqueta::~TTravaPreEtiqueta() {
    if (!noServidor_) return;
    try {
        erp::db::Query q(alias_);
        q.setSql(sql::Q_LiberaPreEtiqueta);
        q.bindFloat(QStringLiteral("id_pre_etiqueta"), id_);
        q.open();
        q.close();
    } catch (...) {
        // A pre-label held by a session that has ended is held no more.
        qCWarning(lcEngine) << "pre-label lock not released:" << erp::TextoExcecao(std::current_exception());
    }
}

}  // namespace erp::station
