#pragma once

#include "platform/db/database.h"

#include <QString>

#include <functional>
#include <mutex>

namespace erp::station {

namespace sql {
// The server's session lock of a pre-label, and its release. Parameter chave.
extern const QString Q_TravaPreEtiqueta;
extern const QString Q_LiberaPreEtiqueta;
}  // namespace sql

// Holds one pre-label, across stations, from the lot step to the end of its registration:
// a station reading the same pre-label at the same moment waits here, then finds the box
// registered (ERROR_0005) before its weight reaches a lot. Threads of this program are held
// by a lock of their own (they share one database session); other programs by the
// pre-label's row in varda_pcp.trava_pre_etiqueta, which only the station role writes and
// which holds nothing once its session has ended. A pre-label id of 0 holds nothing.
// The server's lock is asked for again and again, never waited for inside a statement: the
// one shared connection stays free for the program's other threads meanwhile. The wait ends
// at `msLimite`, or when `desiste` answers true; the pre-label is then not held (`Obtida()`).
class TTravaPreEtiqueta {
public:
    explicit TTravaPreEtiqueta(double id_pre_etiqueta, const QString& alias = erp::db::aliasPadrao(),
                               std::function<bool()> desiste = {}, int msLimite = 30000);
    ~TTravaPreEtiqueta();
    TTravaPreEtiqueta(const TTravaPreEtiqueta&) = delete;
    TTravaPreEtiqueta& operator=(const TTravaPreEtiqueta&) = delete;

    // False when the wait ended before the pre-label was held.
    bool Obtida() const { return obtida_; }

private:
    std::unique_lock<std::timed_mutex> local_;
    QString alias_;
    double id_ = 0;
    bool noServidor_ = false;
    bool obtida_ = false;
};

}  // namespace erp::station
