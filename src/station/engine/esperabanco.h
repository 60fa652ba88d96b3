#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace erp::station {

// True when `falha` is the loss of the database connection (the session ended, the server
// cannot be reached), as opposed to a statement the server refused.
bool ConexaoPerdida(const std::exception_ptr& falha);

// Waits until the database answers again: a probe statement (which makes the database
// layer reconnect), then a pause that grows from 0.5 s to at most 10 s between attempts.
// Tells the operator once per outage through `monitor` (when the wait begins and when the
// database is back), never once per attempt. False when `desiste` turned true first (the
// thread was asked to end); true at once when the database answers.
bool AguardaBanco(const std::function<bool()>& desiste, const std::function<void(const QString&)>& monitor);

}  // namespace erp::station
