#include "station/ui/threadsestacao.h"

#include "platform/db/database.h"

#include <QTimer>

namespace erp::station {

namespace {

// The thread's statement running now (one waiting on a lock, say) is cancelled: the thread
// sees its end request at once instead of when the statement lets it go.
void CancelaInstrucaoDe(const QThread* thread) {
    if (erp::db::Database* db = erp::db::Database::find(erp::db::aliasPadrao())) db->cancelStatementOf(thread);
}

constexpr int kEsperaAntesDeCancelar = 1000;

void CancelaInstrucaoPresaDe(QThread* thread) {
    QTimer::singleShot(kEsperaAntesDeCancelar, thread, [thread] {
        if (!thread->isFinished()) CancelaInstrucaoDe(thread);
    });
}

}  // namespace

void TThreadsEstacao::Substituida(TThreadLeituraBase* anterior) {
    FAnteriores.removeAll(nullptr);
    FAnteriores << anterior;
}

void TThreadsEstacao::EncerraAnteriores(bool desligaJanela) {
    for (const QPointer<TThreadLeituraBase>& a : std::as_const(FAnteriores)) {
        TThreadLeituraBase* t = a.data();
        if (!t) continue;
        if (desligaJanela) t->DesligaJanela();
        if (!t->Terminado()) {
            t->PedeTermino();
            CancelaInstrucaoDe(t);
        }
    }
    FAnteriores.removeAll(nullptr);
}

void TThreadsEstacao::Para(TThreadLeituraBase* thread) {
    if (thread->Terminado()) return;
    thread->DesconectarThread();
    thread->PedeTermino();
    CancelaInstrucaoPresaDe(thread);
}

void TThreadsEstacao::Solta(TThreadLeituraBase* thread, bool fechando) {
    thread->DesligaJanela();
    if (!thread->Iniciado()) {
        delete thread;
    } else if (!fechando) {
        thread->PedeTermino();
    } else if (!thread->Terminado()) {
        thread->PedeTermino();
        CancelaInstrucaoPresaDe(thread);
    }
}

}  // namespace erp::station
