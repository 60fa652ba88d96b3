#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

namespace erp::station {

// The window's automatic restart after a failure that ended the reading thread: the next
// attempt comes after a pause that begins at 1 s and doubles up to 60 s, the progress line
// counts it down ("Reiniciando em N s"), and each attempt is one monitor line. A thread
// that ran for a while before it failed begins the pauses again at 1 s. Window's thread.
class TReinicioAutomatico : public QObject {
    Q_OBJECT
public:
    struct TAcoes {
        std::function<void(const QString&)> progresso;
        std::function<void(const QString&)> monitor;
        std::function<void()> tenta;  // starts a new thread (called when the pause is over)
    };
    TReinicioAutomatico(QObject* parent, TAcoes acoes);

    // A thread that had run for `msExecucao` ended with a failure: the next attempt is due
    // after the current pause.
    void Agenda(qint64 msExecucao);
    // The operator's stop (or the window's closing): no attempt is made.
    void Cancela();
    // The pause before the next attempt, ms.
    int Pausa() const { return FPausaMs; }

    static constexpr int kPrimeiraPausaMs = 1000;
    static constexpr int kMaiorPausaMs = 60000;
    // A thread that ran this long before failing is no failure of the set-up: the pauses
    // begin again.
    static constexpr qint64 kExecucaoEstavelMs = 60000;

private:
    void Conta();

    TAcoes FAcoes;
    QTimer* FRelogio;
    int FPausaMs = kPrimeiraPausaMs;
    int FRestaS = 0;
    int FTentativa = 0;
};

}  // namespace erp::station
