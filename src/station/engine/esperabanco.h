#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <exception>
#include <functional>

namespace erp::station {

// True when `falha` is the loss of the database connection (the session ended, the server
// cannot be reached), as opposed to a statement the server refused.
bool ConexaoPerdida(const std::exception_ptr& falha);

// Waits until the database answers again: a probe statement (which makes the database
// layer reconnect), then a pause that grows from 0.5 s to at most 2 s between attempts (a
// box held for the database goes on soon after it is back; a failed probe costs little).
// Tells the operator once per outage through `monitor` (when the wait begins and when the
// database is back), never once per attempt. False when `desiste` turned true first (the
// thread was asked to end); true at once when the database answers.
bool AguardaBanco(const std::function<bool()>& desiste, const std::function<void(const QString&)>& monitor);

// How a bounded wait for the database ended.
enum class TFimEspera { Voltou, Desistiu, PrazoEsgotado };

// AguardaBanco bounded by `prazo` (a box that waits for the database): PrazoEsgotado when
// the database has not answered by then.
TFimEspera AguardaBanco(const std::function<bool()>& desiste, const std::function<void(const QString&)>& monitor,
                        const QDeadlineTimer& prazo);

// How long a box in hand waits for the database before it is refused (setting
// estacao/espera_banco_s, 120 s by default; 0 or less: no bound).
QDeadlineTimer PrazoEsperaBanco();
int SegundosEsperaBanco();

// The refusal of a box the database did not come back for in time.
QString TextoRecusaSemBanco(int segundos);

}  // namespace erp::station
