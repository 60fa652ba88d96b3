#include "platform/base/chamada.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace erp {

namespace {

// Shared by the caller and the posted task: it outlives a caller that gave up, so the task
// then finds it abandoned and drops `f`.
struct TChamada {
    enum Estado { Pendente, Executando, Feita, Abandonada };
    std::mutex trava;
    std::condition_variable fim;
    Estado estado = Pendente;
    std::exception_ptr erro;
};

}  // namespace

bool ChamaEEspera(QObject* contexto, std::function<void()> f, int msLimite) {
    if (!contexto) return false;
    if (QThread::currentThread() == contexto->thread()) {
        f();
        return true;
    }
    auto chamada = std::make_shared<TChamada>();
    const bool postada = QMetaObject::invokeMethod(
        contexto,
        [chamada, f = std::move(f)] {
            {
                std::lock_guard trava(chamada->trava);
                if (chamada->estado == TChamada::Abandonada) return;
                chamada->estado = TChamada::Executando;
            }
            std::exception_ptr erro;
            try {
                f();
            } catch (...) {
                erro = std::current_exception();
            }
            std::lock_guard trava(chamada->trava);
            chamada->erro = erro;
            chamada->estado = TChamada::Feita;
            chamada->fim.notify_all();
        },
        Qt::QueuedConnection);
    if (!postada) return false;

    std::unique_lock trava(chamada->trava);
    const auto feita = [&] { return chamada->estado == TChamada::Feita; };
    if (msLimite != kSemLimite) {
        chamada->fim.wait_for(trava, std::chrono::milliseconds(msLimite < 0 ? 0 : msLimite), feita);
        if (chamada->estado == TChamada::Pendente) {
            chamada->estado = TChamada::Abandonada;
            return false;
        }
    }
    // Running (or about to): it works on the caller's and the target's objects, so it is
    // awaited to its end.
    chamada->fim.wait(trava, feita);
    if (chamada->erro) std::rethrow_exception(chamada->erro);
    return true;
}

}  // namespace erp
