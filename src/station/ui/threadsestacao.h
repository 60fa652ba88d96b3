#pragma once

#include "station/interface/interfacejanela.h"

#include <QList>
#include <QPointer>

namespace erp::station {

// How the station window lets its reading threads go. A stop does not cut a box half-way
// (its statements commit one by one): a thread asked to end has its running statement
// cancelled only when it is still running a second later, that is, when it waits (on a lock
// held elsewhere, say) instead of working. Threads the periodic restart replaced may still
// be finishing their box: the operator's stop and the window's end reach them as they reach
// the current one. Window's thread.
class TThreadsEstacao {
public:
    // `anterior` was replaced by the periodic restart and finishes its box.
    void Substituida(TThreadLeituraBase* anterior);
    // Asks the replaced threads still finishing their box to end (their statement is
    // cancelled at once); with `desligaJanela` they no longer reach the window.
    void EncerraAnteriores(bool desligaJanela);

    // The operator's stop of the current thread.
    static void Para(TThreadLeituraBase* thread);
    // The window closes (`fechando`) or is destroyed: `thread` no longer reaches it and is
    // asked to end; one never started is deleted.
    static void Solta(TThreadLeituraBase* thread, bool fechando);

private:
    QList<QPointer<TThreadLeituraBase>> FAnteriores;
};

}  // namespace erp::station
