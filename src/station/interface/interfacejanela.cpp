#include "station/interface/interfacejanela.h"
#include "station/interface/log.h"
#include "platform/base/erro.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTcpSocket>

#include <atomic>
#include <memory>
#include <mutex>

namespace erp::station {

// ---- TFilaInterface ----------------------------------------------------------------------

TFilaInterface::TFilaInterface(QObject* parent) : QObject(parent) {}

void TFilaInterface::Enfileira(std::function<void()> tarefa) {
    bool agendar = false;
    {
        QMutexLocker trava(&FTrava);
        FPendentes.push_back(std::move(tarefa));
        if (QThread::currentThread() != thread() && !FAgendada) {
            FAgendada = true;
            agendar = true;
        }
    }
    if (QThread::currentThread() == thread()) {
        Executa();
    } else if (agendar) {
        QMetaObject::invokeMethod(this, &TFilaInterface::Executa, Qt::QueuedConnection);
    }
}

void TFilaInterface::Executa() {
    // A task that hands over another one from this thread only appends it: the loop below
    // picks it up in order.
    if (FExecutando) return;
    FExecutando = true;
    for (;;) {
        std::function<void()> tarefa;
        {
            QMutexLocker trava(&FTrava);
            if (FPendentes.empty()) {
                FAgendada = false;
                break;
            }
            tarefa = std::move(FPendentes.front());
            FPendentes.pop_front();
        }
        try {
            tarefa();
        } catch (...) {
            // The rest still runs, after the failure has been reported.
            bool reagendar = false;
            {
                QMutexLocker trava(&FTrava);
                reagendar = FAgendada = !FPendentes.empty();
            }
            if (reagendar) QMetaObject::invokeMethod(this, &TFilaInterface::Executa, Qt::QueuedConnection);
            FExecutando = false;
            throw;
        }
    }
    FExecutando = false;
}

// ---- TThreadLeituraBase --------------------------------------------------------------------

namespace {
QMutex g_travaVivas;
QList<TThreadLeituraBase*> g_vivas;
std::atomic<bool> g_permiteThreads{true};
}  // namespace

void PermiteThreadsLeitura(bool permite) {
    g_permiteThreads = permite;
}

TThreadLeituraBase::TThreadLeituraBase(TJanelaEstacao& janela, QObject* AEdit) : FJanela(&janela), FEdit(AEdit) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    QMutexLocker trava(&g_travaVivas);
    g_vivas << this;
}

TThreadLeituraBase::~TThreadLeituraBase() {
    QMutexLocker trava(&g_travaVivas);
    g_vivas.removeAll(this);
}

bool EncerraThreadsLeitura(int ms) {
    QDeadlineTimer limite(ms);
    const auto pedeTermino = [] {
        QMutexLocker trava(&g_travaVivas);
        for (TThreadLeituraBase* t : g_vivas) {
            t->DesligaJanela();
            t->PedeTermino();
        }
    };
    pedeTermino();
    // On the window's thread, what the threads wait for there (a device, a call that
    // has not seen the end request yet) and their deletion are served meanwhile; the
    // list is not held then, since a thread deleted here takes itself off it.
    const bool servir =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    for (;;) {
        bool rodando = false;
        {
            QMutexLocker trava(&g_travaVivas);
            for (TThreadLeituraBase* t : g_vivas)
                if (t->Iniciado() && !t->isFinished()) rodando = true;
        }
        if (!rodando) return true;
        if (limite.hasExpired()) return false;
        if (servir) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // A thread the events started meanwhile (a window restarting its cycle) is
            // asked to end too.
            pedeTermino();
        }
        QThread::msleep(5);
    }
}

void TThreadLeituraBase::Inicia() {
    if (!g_permiteThreads) {
        qCWarning(lcStation, "reading thread not started: the module is closing");
        return;
    }
    if (FIniciado.exchange(true)) return;
    start(QThread::NormalPriority);
}

void TThreadLeituraBase::DesligaJanela() {
    QMutexLocker trava(&FTravaJanela);
    FJanela = nullptr;
}

bool TThreadLeituraBase::ComJanela(const std::function<void(TJanelaEstacao&)>& f) {
    QMutexLocker trava(&FTravaJanela);
    if (!FJanela) return false;
    f(*FJanela);
    return true;
}

bool TThreadLeituraBase::JanelaLigada() {
    QMutexLocker trava(&FTravaJanela);
    return FJanela != nullptr;
}

void TThreadLeituraBase::MostraProgresso(const QString& texto) {
    ComJanela([&](TJanelaEstacao& j) {
        QPointer<QObject> edit = FEdit;
        j.NaJanela([edit, texto] {
            if (edit) QMetaObject::invokeMethod(edit, "setText", Qt::DirectConnection, Q_ARG(QString, texto));
        });
    });
}

void TThreadLeituraBase::run() {
    try {
        Execute();
    } catch (...) {
        // Execute handles its own failures; whatever escapes must not take the process down.
        qCWarning(lcStation) << "reading thread ended by:" << erp::TextoExcecao(std::current_exception());
    }
    FTerminado = true;
    emit Terminou(this);
}

// ---- Factory -------------------------------------------------------------------------------

namespace {
// The module registers the maker from its load-time constructor, which may run before
// this file's own globals are initialised: the registry is built on first use, so a
// later static initialiser can never reset it to empty.
struct TRegistroFabrica {
    std::mutex trava;
    TFabricaThreadLeitura fabrica;
};
TRegistroFabrica& RegistroFabrica() {
    static TRegistroFabrica registro;
    return registro;
}
}  // namespace

void RegistraFabricaThreadLeitura(TFabricaThreadLeitura fabrica) {
    auto& r = RegistroFabrica();
    std::lock_guard trava(r.trava);
    r.fabrica = std::move(fabrica);
}

TFabricaThreadLeitura FabricaThreadLeitura() {
    auto& r = RegistroFabrica();
    std::lock_guard trava(r.trava);
    return r.fabrica;
}

// ---- PortIsOpen ----------------------------------------------------------------------------

bool PortIsOpen(int APort, const QString& AAddress) {
    if (APort <= 0 || APort > 65535) return false;
    QTcpSocket socket;
    socket.connectToHost(AAddress, quint16(APort));
    const bool aberta = socket.waitForConnected(200);
    socket.abort();
    return aberta;
}

}  // namespace erp::station
