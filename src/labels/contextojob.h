#pragma once

#include "labels/etiqueta.h"
#include "labels/vezimpressora.h"

#include <QString>

#include <functional>
#include <mutex>

namespace erp::labels {

// What the parts of one label job share: the job's copy of the label record and its
// database alias, the operator's message of the moment, the job's turn at the printer and
// the way to the user-interface thread. The job owns it; its box records and its output
// work on it.
class TContextoJob {
public:
    // Ends the job silently after its own message (the message stays in
    // mensagemSincronizada).
    struct FimDoJob {};

    TContextoJob() = default;
    TContextoJob(const TContextoJob&) = delete;
    TContextoJob& operator=(const TContextoJob&) = delete;

    // Sets the message and shows it (MostraMensagem).
    void mensagem(const QString& texto, int fonte, bool somErro);
    // Shows mensagemSincronizada in the standard message dialog and waits for the
    // operator; shows nothing once the module is exiting.
    void MostraMensagem();
    // Runs `f` on the user-interface thread and waits for it (at once when there is none,
    // or when called there).
    void naThreadPrincipal(const std::function<void()>& f);

    // Waits for the job's turn at its printer; ends the job when the jobs were cancelled
    // meanwhile (the module's exit).
    void AguardaVez();
    // Runs one write to the printer in the job's turn, under the printing lock.
    template <class F>
    auto NaImpressora(F&& escrita) {
        AguardaVez();
        std::lock_guard trava(TravaImpressaoEtiqueta.secao);
        return escrita();
    }

    TEtiqueta etiqueta;
    QString dataBaseNameThread;
    // The job ended while it waited for its turn (the module's exit): it had not written to
    // the printer port since it was created.
    bool canceladoAntesDaVez = false;
    QString mensagemSincronizada;
    qint32 tamanhoFonteMsg = 0;
    bool disparaSomErro = false;
    TVezImpressora vez;
};

}  // namespace erp::labels
