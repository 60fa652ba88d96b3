#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace erp::test {

// Runs the event loop until `condicao` holds or `ms` milliseconds have passed; false on
// time-out. Tests wait for threads, sockets and ports this way, never with fixed sleeps.
inline bool esperar(const std::function<bool()>& condicao, int ms = 20000) {
    QDeadlineTimer prazo(ms);
    while (!condicao()) {
        if (prazo.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace erp::test
