#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <deque>
#include <functional>

namespace erp::db {
class Query;
}

namespace erp::station {

class TDispositivosEstacao;

// ---- Last-received texts of the devices ---------------------------------------------------

// The texts that port and socket events leave for the reading thread. The events run on
// the window's thread and the reading thread reads and clears the texts, so every read
// and write holds the one lock of these fields.
struct TUltimosRecebidos {
    QString vRetornoComPortLeitor;          // reader serial packet, trimmed
    QString vRetornoComPortBalanca;         // scale serial packet, trimmed
    QString vRetornossClientBalanca;        // network scale, as received
    QString vRetornossClientAutomatizacao;  // controller the station connects to (Aplipack), trimmed
    QString vRetornossServerAutomatizacao;  // controller connected to the station (Torfresma), as received
    QString vControleValor;                 // last controller value already consumed
};

class TCamposRecebidos {
public:
    using Campo = QString TUltimosRecebidos::*;

    QString Ler(Campo campo) const {
        QMutexLocker trava(&FTrava);
        return FCampos.*campo;
    }
    void Gravar(Campo campo, const QString& valor) {
        QMutexLocker trava(&FTrava);
        FCampos.*campo = valor;
    }
    // Reads the text and clears it in one step.
    QString Retirar(Campo campo) {
        QMutexLocker trava(&FTrava);
        QString valor = FCampos.*campo;
        (FCampos.*campo).clear();
        return valor;
    }
    void Limpar(Campo campo) { Gravar(campo, QString()); }

private:
    mutable QMutex FTrava;
    TUltimosRecebidos FCampos;
};

// ---- Ordered hand-over to the window's thread ----------------------------------------------

// Runs closures on the thread of this object, in the order they were handed over, from
// any thread. A closure handed over on the object's own thread runs at once, after the
// ones still waiting, so that call order holds across threads.
class TFilaInterface : public QObject {
    Q_OBJECT
public:
    explicit TFilaInterface(QObject* parent = nullptr);
    void Enfileira(std::function<void()> tarefa);
    // Runs everything waiting (on the object's thread only).
    void Executa();

private:
    QMutex FTrava;
    std::deque<std::function<void()>> FPendentes;
    bool FAgendada = false;
    bool FExecutando = false;
};

// ---- What the reading thread sees of the window ----------------------------------------------

// The current line of the window's line list, as the reading thread takes it at creation.
struct TLinhaAtual {
    double id_linha_producao = 0;
    double codigo_empresa = 0;
    QString descricao;
    QString FORNECEDOR_ESTEIRA_AUTOMAT;  // "Asuan", "Aplipack", "Torfresma" or other; empty for "TODAS"
    int IMPRIME_ETIQUETA_ERRO = 0;
    double timeout_pesagem = 0;
    QString host_automatizacao;
    double port_automatizacao = 0;
};

class TJanelaEstacao {
public:
    virtual ~TJanelaEstacao() = default;

    // Any thread; handed to the window's thread in call order.
    virtual void Monitoragem(const QString& FMsg) = 0;
    virtual void LimpaMonitor() = 0;
    // Writes every line of the monitor memo to `arquivo` (plain text, 8-bit), after the
    // lines handed over before; a file of that name already there leaves it alone and the
    // log takes "_2", "_3"... before the extension. Does not wait: `gravado`, when given,
    // is called on the window's thread with the name written, or an empty one when no file
    // could be written.
    virtual void SalvaMonitor(const QString& arquivo, std::function<void(const QString& gravado)> gravado) = 0;
    void SalvaMonitor(const QString& arquivo) { SalvaMonitor(arquivo, {}); }
    virtual void ExecutaBotaoAtualizar() = 0;
    // Runs `tarefa` on the window's thread, in order with the calls above (progress texts,
    // conveyor writes queued by the thread).
    virtual void NaJanela(std::function<void()> tarefa) = 0;

    virtual TCamposRecebidos& CamposRecebidos() = 0;
    // The station's device owner (ports and sockets live on the window's thread); nullptr
    // when the window has none.
    virtual TDispositivosEstacao* Dispositivos() { return nullptr; }

    // Set by the thread's failure handler.
    virtual void setErroThread(bool valor) = 0;
    virtual void setReiniciaThread(bool valor) = 0;
    // State of "Reiniciar Processo Automaticamente" (any thread).
    virtual bool ReiniciarProcessoAutomaticamente() const = 0;

    // Window's thread only (the thread reads them while it is created).
    virtual TLinhaAtual LinhaAtual() const = 0;
    virtual QString NomeEstacao() const = 0;
    virtual int codControleConexao() const = 0;
    // The window's statement of that name (Q_Empresa, Q_Processo, Q_Parametros,
    // Q_ParametrosProducao, Q_ValidaTodasLinhasAplipack, MainTable); nullptr when unknown.
    // Not reopened by the window while a cycle runs.
    virtual erp::db::Query* Instrucao(const QString& nome) = 0;
};

// ---- The reading thread as the window drives it --------------------------------------------------

// Base of the production cycle engine. Created (not started) on the window's thread with
// the window's progress box; the window starts it, asks it to end, and is told on its own
// thread when it has ended. It destroys itself after it has ended.
class TThreadLeituraBase : public QThread {
    Q_OBJECT
public:
    // `AEdit`: the window's progress box; any object with a setText(QString) slot.
    TThreadLeituraBase(TJanelaEstacao& janela, QObject* AEdit);
    ~TThreadLeituraBase() override;

    // Conveyor supplier of the line current at creation.
    QString vEsteira;
    // Set by the window before it starts the thread.
    QVariant utiliza_rendimento;
    double idioma = 0;

    // Clears the per-cycle fields, the window's reader and scale texts included.
    virtual void ZeraVariaveisThread() = 0;
    // Closes the thread's ports and sockets (or its PLC connection) on an operator stop.
    virtual void DesconectarThread() = 0;
    // Asuan: writes `valor` to the PLC write tag, item 98; nothing for other suppliers.
    virtual void EscreveTagEscrita(const QString& valor) {}
    // The periodic replacement between boxes (window's thread): a thread that can hand its
    // devices over as they are makes the thread that goes on with them, not started, and
    // ends after the box it is processing. Null when it cannot: the window then stops it
    // and starts a new one.
    virtual TThreadLeituraBase* Substituta(TJanelaEstacao& janela, QObject* AEdit) {
        (void)janela;
        (void)AEdit;
        return nullptr;
    }

    // The end request is the thread's own flag: it holds from the moment it is made, even
    // when the thread has not begun running yet.
    void PedeTermino() {
        FTerminoPedido = true;
        requestInterruption();
    }
    bool TerminoPedido() const { return FTerminoPedido; }
    bool Iniciado() const { return FIniciado; }
    bool Terminado() const { return FTerminado; }
    void Inicia();

    // The window is going away: from now on the thread no longer reaches it.
    void DesligaJanela();
    // True while the window is still reachable.
    bool JanelaLigada();

signals:
    // Emitted once, on the thread, when it has ended; the window binds its end handler
    // here.
    void Terminou(erp::station::TThreadLeituraBase* thread);

protected:
    // The thread body; the base runs it and then marks the thread as ended.
    virtual void Execute() = 0;
    // Progress text, handed to the window's thread in order.
    void MostraProgresso(const QString& texto);
    // Runs `f` with the window while it is still there; returns false when it is gone.
    bool ComJanela(const std::function<void(TJanelaEstacao&)>& f);

private:
    void run() final;

    QMutex FTravaJanela;
    TJanelaEstacao* FJanela;
    QPointer<QObject> FEdit;
    std::atomic<bool> FIniciado{false};
    std::atomic<bool> FTerminoPedido{false};
    std::atomic<bool> FTerminado{false};
};

// Makes a reading thread for the window; raises on failure (the half-built thread is
// gone, the window stays stopped).
using TFabricaThreadLeitura = std::function<TThreadLeituraBase*(TJanelaEstacao& janela, QObject* AEdit)>;

// The module's reading thread maker. With none registered, "Iniciar" runs the window
// without a thread.
void RegistraFabricaThreadLeitura(TFabricaThreadLeitura fabrica);
TFabricaThreadLeitura FabricaThreadLeitura();

// Asks every reading thread still alive to end and waits up to `ms` milliseconds for them
// (module unload: a thread must not outlive the database and the module). True when none
// is left running.
bool EncerraThreadsLeitura(int ms);
// While false (the module's exit), a reading thread asked to start does not start: a window
// restarting its cycle while the exit waits would leave a thread running past it.
void PermiteThreadsLeitura(bool permite);

// ---- Port diagnostic --------------------------------------------------------------------------

// True when a TCP connection to `AAddress`:`APort` succeeds within 200 ms; the connection
// is closed again. Any thread.
bool PortIsOpen(int APort, const QString& AAddress);

}  // namespace erp::station
