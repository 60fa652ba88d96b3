#pragma once
// A blocking call into another thread, with a time-out.

#include <functional>

class QObject;

namespace erp {

// No time limit: for a caller that must have the answer (an operator's dialog).
inline constexpr int kSemLimite = -1;

// Runs `f` on the thread of `contexto` (at once when called there) and waits for it at
// most `msLimite` milliseconds (kSemLimite: until it ends). False when it did not start in
// time: it is then dropped and never runs. Once it has started it is awaited to its end,
// so `f` may refer to the caller's locals. An exception of `f` reaches the caller. False
// also when `contexto` is gone or its thread takes no calls.
bool ChamaEEspera(QObject* contexto, std::function<void()> f, int msLimite);

}  // namespace erp
