#pragma once

#include "station/interface/interfacejanela.h"
#include "station/ui/threadsestacao.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <exception>

class QTimer;
class QWidget;

namespace erp::station {

class TDispositivosEstacao;
class TOperadorEstacao;
class TPainelInicio;
class TReinicioAutomatico;
struct TControlesEstacao;

// The start and stop of the station's production cycle and its restarts. The operator's
// start makes the reading thread and starts it; the stop asks it to end. Every 25 minutes
// the restart timer replaces the running thread between boxes. A thread that failed is
// followed, when "Reiniciar Processo Automaticamente" is on, by a new one after a growing
// pause. What it does shows on the window's start panel, progress line, title bar and
// operator's view. Window's thread; the error and restart flags are also set from the
// reading thread.
class TControleCiclo : public QObject {
    Q_OBJECT
public:
    // The window's parts the cycle shows itself on and is made with.
    struct TJanela {
        QWidget* janela = nullptr;          // its title bar, its closing, the parent of its error windows
        TJanelaEstacao* estacao = nullptr;  // what the reading threads are made with
        TControlesEstacao* controles = nullptr;
        TPainelInicio* painel = nullptr;
        TOperadorEstacao* operador = nullptr;
        TDispositivosEstacao* dispositivos = nullptr;
    };
    explicit TControleCiclo(TJanela janela);

    // The operator's start/stop button (and F10): starts when it reads "Iniciar", stops
    // otherwise; nothing while a thread is being made.
    void IniciaOuPara();
    // The operator's stop: the thread is asked to end and no restart follows.
    void Para();
    // The window was just shown: starts by itself when the station is set to.
    void IniciaAutomaticamente();
    // The window is being shown: the restart timer waits for the first start.
    void Prepara();
    // The window is asked to close. False while a cycle is being made and started (its
    // maker may be waiting for the operator in a dialog): the window closes once the start
    // is over. Otherwise the threads no longer reach the window and no restart follows.
    bool Fecha();
    // The window closes (`fechando`) or is destroyed: its threads no longer reach it.
    void SoltaThreads(bool fechando);

    // The current reading thread; null when none.
    QPointer<TThreadLeituraBase> ThreadAtual() const { return FThreadAtual; }
    // The restart timer, and its period in ms (25 minutes; shorter in tests).
    const QTimer* TimerReinicio() const { return tmReiniciaThread; }
    void DefineIntervaloReinicio(int ms);

    // Set by the thread's failure handler (any thread).
    bool ErroThread() const { return vErroThread; }
    void setErroThread(bool valor) { vErroThread = valor; }
    bool ReiniciaThread() const { return vReiniciaThread; }
    void setReiniciaThread(bool valor) { vReiniciaThread = valor; }

public slots:
    void tmReiniciaThreadTimer();

private:
    void ControlaProcesso(int AIniciar);
    void CriaThreadEInicia();
    void ExecutarDepoisThread(TThreadLeituraBase* thread);
    // An attempt of the automatic restart; a failed one schedules the next.
    void TentaReinicio();
    void TrataExcecao(const std::exception_ptr& e);

    TJanela J;
    QTimer* tmReiniciaThread;
    // The restart after a failure, with its growing pause.
    TReinicioAutomatico* FReinicio;
    std::atomic<bool> vErroThread{false};
    std::atomic<bool> vReiniciaThread{false};
    QPointer<TThreadLeituraBase> FThreadAtual;
    // True while the restart timer or the automatic restart replaces the thread: the
    // readings waiting in the device queues belong to the cycle that goes on.
    bool FContinuacao = false;
    // The threads the periodic restart replaced, and how threads are let go.
    TThreadsEstacao FThreads;
    int FIntervaloReinicio = 1500000;  // 25 minutes
    // True while a cycle is being made and started: its maker may wait for the operator in
    // a dialog, and the window must not be closed (and deleted) under it meanwhile.
    bool FCriandoThread = false;
    bool FFecharDepoisDeCriar = false;
    QElapsedTimer FExecucaoThread;  // since the current thread was started
};

}  // namespace erp::station
