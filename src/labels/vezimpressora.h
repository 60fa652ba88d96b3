#pragma once

#include <QString>

#include <mutex>

namespace erp::labels {

// A critical section that fills a cache line of its own.
struct alignas(64) TFixCriticalSection {
    std::mutex secao;
};

// The module-wide label printing lock: a job that prints to a port holds it only while it
// writes a label to the printer, so two labels never reach a printer interleaved. Labels
// handed to the print queue do not take it.
extern TFixCriticalSection TravaImpressaoEtiqueta;

// A label job's turn at its printer port. Labels to a port come out in the order their
// jobs took their places (the order of the boxes), whatever order their statements end
// in: a job takes its place when it is created, and its first write to the printer waits
// for its turn. The turn passes on when the job gives it up (it ended, or its last label is
// out); a place given up before its turn is skipped when the turn reaches it.
class TVezImpressora {
public:
    TVezImpressora() = default;
    TVezImpressora(const TVezImpressora&) = delete;
    TVezImpressora& operator=(const TVezImpressora&) = delete;
    ~TVezImpressora() { PassaVez(); }

    // Takes the next place in the queue of `porta` (letter case and blanks ignored).
    void TomaLugar(const QString& porta);
    // Waits for this place's turn; false when the jobs were cancelled first (the module's
    // exit). Returns at once once the turn is held, or without a place.
    bool AguardaVez();
    // Gives the place (and the turn) up; nothing without a place.
    void PassaVez();

    // Places waiting for their turn now.
    static int aguardando();
    // The module's exit: every wait ends, and no turn is given any more, until Permite.
    static void CancelaTodas();
    static void Permite();
    static bool Canceladas();

private:
    QString porta_;
    quint64 senha_ = 0;
    bool naFila_ = false;
    bool temVez_ = false;
};

}  // namespace erp::labels
