#include "entry/modulo.h"

#include "module/datamodule.h"
#include "module/dialogs.h"
#include "ui/erro.h"
#include "station/ui/producaoautomatizada.h"
#include "station/interface/interfacejanela.h"
#include "station/engine/threadleitura.h"
#include "labels/estadoimpressora.h"
#include "labels/geraetiqueta.h"
#include "platform/db/query.h"
#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/metricas/metricas.h"
#include "module/settings.h"

#include <QApplication>

#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>

using namespace erp::modulo;
using namespace erp::ui;

TF_PesquisaGlobal* F_PesquisaGlobal = nullptr;
TF_PesquisaGlobal2* F_PesquisaGlobal2 = nullptr;
TF_PesquisaGlobal5* F_PesquisaGlobal5 = nullptr;
TF_PesquisaGlobal5Report* F_PesquisaGlobal5Report = nullptr;

namespace erp::modulo {

namespace {

bool g_carregado = false;
QPointer<QWidget> g_janelaPrincipal;
std::function<QDateTime()> g_relogioLocal;

void tratadorExcecao(QObject* sender, const char* mensagem) {
    ReportaExcecaoNaoTratada(sender, QString::fromUtf8(mensagem));
}

template <class T>
void liberar(T*& ref) {
    T* obj = ref;
    ref = nullptr;
    delete obj;
}

// Shows `w` application-modal and returns when it has been closed.
void mostrarModal(QWidget* w) {
    struct Fechamento : QObject {
        QEventLoop* loop;
        bool eventFilter(QObject* o, QEvent* e) override {
            if ((e->type() == QEvent::Hide || e->type() == QEvent::Close) && !static_cast<QWidget*>(o)->isVisible())
                loop->quit();
            return false;
        }
    };
    QEventLoop loop;
    Fechamento f;
    f.loop = &loop;
    QPointer<QWidget> guard(w);
    w->setWindowModality(Qt::ApplicationModal);
    w->installEventFilter(&f);
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    w->show();
    if (w->isVisible()) loop.exec();
    if (guard) guard->removeEventFilter(&f);
}

// The server's clock as an instant (its time zone travels with it).
QDateTime InstanteServidor() {
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select statement_timestamp() as agora"));
    q.abreUmaLinha();
    return q.field(QStringLiteral("agora")).asDateTime().toUTC();
}

}  // namespace

bool Carregado() {
    return g_carregado;
}

void Carregar() {
    if (g_carregado) return;
    g_carregado = true;
    F_PesquisaGlobal = new TF_PesquisaGlobal;
    F_PesquisaGlobal2 = new TF_PesquisaGlobal2;
    F_PesquisaGlobal5 = new TF_PesquisaGlobal5;
    F_PesquisaGlobal5Report = new TF_PesquisaGlobal5Report;
    F_Erro = new TF_Erro;
    DataModule_Library = new TDataModule_Library;
    InstalaDialogosOperador();
    erp::station::RegistraThreadLeitura();
    // The module's own dates (dd/mm/yyyy) and numbers (decimal comma) while it is loaded;
    // the host's default locale stays as the host set it.
    AtivaLocaleModulo(true);
    // The metrics endpoint for the plant's monitoring, when the settings name its address.
    const QString endereco = setting(QStringLiteral("monitoramento/endereco")).toString().trimmed();
    QString erro;
    if (!endereco.isEmpty() && !erp::metricas::Inicia(endereco, NomeTerminal(), &erro))
        qWarning("metrics endpoint %s not started: %s", qUtf8Printable(endereco), qUtf8Printable(erro));
}

QStringList LeParametrosSessao() {
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select * from varda.varda_session where name like '*BDE*%' order by n_value"));
    q.open();
    QStringList linhas;
    for (; !q.eof(); q.next())
        linhas << q.field(QStringLiteral("name")).asString().remove(QStringLiteral("*BDE*")) + u'=' +
                      q.field(QStringLiteral("c_value")).asString();
    q.close();
    q.setSql(QStringLiteral("delete from varda.varda_session where name like '*BDE*%'"));
    q.execSql();
    return linhas;
}

void DBSync(PGconn* handle) {
    // The module works only in the host's session: it never logs in by itself here.
    if (!handle)
        throw erp::Erro(QStringLiteral("A sessão do banco de dados não foi informada ao módulo."),
                        QStringLiteral("DBSync chamado com handle nulo"));
    Carregar();
    if (!g_janelaPrincipal) g_janelaPrincipal = new QWidget;  // the module application's hidden window
    qApp->setProperty(kPropriedadeTratadorExcecao, QVariant::fromValue(reinterpret_cast<quintptr>(&tratadorExcecao)));

    erp::db::Database& db = DataModule_Library->Database1;
    // Refused before anything of the current session is let go.
    erp::db::Database::checkHandle(handle);
    // A box being registered keeps its session to its end (its pre-label lock, its
    // candidate list): a new handle is taken between boxes. The box may wait for this
    // thread meanwhile; one that does not end in time does not keep the host waiting.
    std::optional<QScopeGuard<std::function<void()>>> retoma;
    if (db.handle() != handle) {
        if (!db.holdSessionWork(10000, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }))
            qWarning("DBSync: a box still being registered after 10 s; the new session is taken all the same");
        retoma.emplace(std::function<void()>([&db] { db.resumeSessionWork(); }));
    }
    // Held over the whole exchange: between letting the old connection go and adopting
    // the handle again a statement of another thread would otherwise find no connection
    // and log in on its own with the settings' user.
    auto trava = db.lock();
    // Results a reading thread or a label job is reading stay theirs: only this thread's
    // are closed.
    db.closeDatasets();
    db.close();
    db.adoptHandle(handle);
    const QStringList linhas = LeParametrosSessao();
    db.detachHandle();
    db.setParams(linhas);
    db.adoptHandle(handle);
    DataModule_Library->LembraEsperaTravaHost();
    DataModule_Library->AplicaEsperaTrava();
    // The company the host's session has now is the one a session opened again after a
    // lost connection gets back.
    const QVariant empresa = EmpresaAtual();
    DataModule_Library->LembraEmpresaSessao(empresa.isNull() ? std::nullopt
                                                             : std::optional<double>(empresa.toDouble()));

    bool ok = false;
    const int idioma = db.paramValue(QStringLiteral("LANGUAGE")).trimmed().toInt(&ok);
    DataModule_Library->siLangDispatcher_Main.setActiveLanguage(ok ? idioma : 1);
}

bool RelogiosDivergem(const QDateTime& servidor, const QDateTime& local) {
    constexpr qint64 tresHoras = qint64(3) * 3600;  // 0.125 day
    return servidor.addSecs(-tresHoras) > local || servidor.addSecs(tresHoras) < local;
}

void setRelogioLocal(std::function<QDateTime()> relogio) {
    g_relogioLocal = std::move(relogio);
}

void ExFProducaoAutomatizada(bool modal) {
    Carregar();
    auto* janela = new TF_ProducaoAutomatizada(nullptr);
    F_ProducaoAutomatizada = janela;
    if (!modal) {
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->show();
        return;
    }
    QPointer<TF_ProducaoAutomatizada> guarda(janela);
    try {
        // Instants, not wall clocks: the server's sessions and the station may run in
        // different time zones.
        const QDateTime servidor = InstanteServidor();
        const QDateTime local = g_relogioLocal ? g_relogioLocal() : QDateTime::currentDateTimeUtc();
        if (RelogiosDivergem(servidor, local)) {
            erp::modulo::dialogs::Request r;
            r.kind = erp::modulo::dialogs::Kind::Aviso;
            r.text = QStringLiteral("Data/hora do servidor é muito diferente do computador local.");
            erp::modulo::dialogs::show(r);
        } else {
            mostrarModal(janela);
        }
    } catch (...) {
        delete guarda.data();
        throw;
    }
    delete guarda.data();
}

namespace {

int g_esperaSaida = 10000;
// How long the exit lets a label job's statement run before it cancels it.
constexpr qint64 kEsperaAntesDeCancelar = 1000;
bool g_mantido = false;

// Station windows still open (opened without waiting): their cycle stops and they close
// before anything they use is released. False when one refused to close (its cycle's
// start is waiting for the operator below this call).
bool FechaJanelasEstacao() {
    bool todas = true;
    // Taken first: closing one window deletes others of the list (its own top-levels).
    QList<QPointer<TF_ProducaoAutomatizada>> janelas;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* j = qobject_cast<TF_ProducaoAutomatizada*>(w)) janelas << j;
    for (QPointer<TF_ProducaoAutomatizada>& janela : janelas) {
        if (!janela) continue;
        try {
            if (janela->EmExecucao()) janela->Ciclo()->Para();
        } catch (...) {
            // The cycle's thread is asked to end below all the same.
            qWarning("Saída do módulo: parada do ciclo da janela falhou: %s",
                     qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        }
        if (janela) janela->close();
        if (!janela) continue;
        if (janela->isVisible()) {
            todas = false;
            continue;
        }
        delete janela.data();
    }
    return todas;
}

// Keeps the module's code mapped after the host unloads it: used when something of the
// module is still running at its exit.
void MantemModuloCarregado() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&MantemModuloCarregado), &info) == 0 || !info.dli_fname) return;
    // Never unloaded from now on; the reference taken here is never given back.
    if (!dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        qCritical("módulo não pôde ser mantido carregado: %s", dlerror());
}

}  // namespace

void setEsperaSaida(int ms) {
    g_esperaSaida = ms;
}

bool ModuloMantidoCarregado() {
    return g_mantido;
}

void LibExit() {
    // No dialog from here on: nobody is left to answer it, and a dialog would hold this
    // exit (and the label job that asked for it) until someone did.
    erp::modulo::dialogs::suspende(true);
    // An open station window goes first: its cycle stops, it closes.
    const bool janelasFechadas = FechaJanelasEstacao();
    // A reading thread still running must not outlive the database and the module; none
    // starts from here on (a window restarting its cycle while the exit serves events).
    erp::station::PermiteThreadsLeitura(false);
    // Label jobs end as soon as they can: their printer connections are cut, their dialogs
    // skipped, and those waiting for their turn at the printer leave.
    erp::labels::TGeraEtiquetaTesteira::CancelaJobs();
    QDeadlineTimer limite(g_esperaSaida);
    const bool threadsEncerradas =
        erp::station::EncerraThreadsLeitura(int(std::max<qint64>(0, limite.remainingTime())));
    // Label jobs may wait on this thread: keep serving events while waiting for them. An
    // ended job is freed by an event it queued on this thread: wait for that too. A job
    // still held by a statement (one waiting on a lock held elsewhere) after a moment has
    // that statement cancelled: the host frees its session once the module has gone.
    QElapsedTimer desde;
    desde.start();
    qint64 proximoCancelamento = kEsperaAntesDeCancelar;
    while (erp::labels::TGeraEtiquetaTesteira::jobsVivos() > 0 && !limite.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
        if (desde.elapsed() >= proximoCancelamento) {
            proximoCancelamento = desde.elapsed() + kEsperaAntesDeCancelar;
            if (DataModule_Library) DataModule_Library->Database1.cancelStatementOfOthers();
        }
    }
    const int jobs = erp::labels::TGeraEtiquetaTesteira::jobsVivos();
    if (!threadsEncerradas || jobs > 0 || !janelasFechadas) {
        // Freeing what they use under them would corrupt the host's memory: everything
        // stays as it is and the module's code stays loaded.
        g_mantido = true;
        MantemModuloCarregado();
        qCritical(
            "Saída do módulo: %d tarefa(s) de etiqueta%s%s ainda em execução; o módulo fica carregado e "
            "nada do que usam é liberado",
            jobs, threadsEncerradas ? "" : ", threads de leitura", janelasFechadas ? "" : ", janela da estação");
        return;
    }
    erp::labels::AvisoEstadoImpressora::libera();
    try {
        DataModule_Library->RestauraEsperaTravaHost();
    } catch (...) {
        // The module goes all the same; the host's session keeps the module's time-out.
        qWarning("Saída do módulo: espera de trava da sessão do hospedeiro não restaurada: %s",
                 qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
    erp::metricas::Encerra();
    liberar(F_PesquisaGlobal);
    liberar(F_PesquisaGlobal2);
    liberar(F_PesquisaGlobal5);
    liberar(F_PesquisaGlobal5Report);
    liberar(F_Erro);
    liberar(DataModule_Library);
    delete g_janelaPrincipal.data();
    // Calls the module's threads queued on this thread (refreshes, deletions) run now,
    // while their code is still loaded: the host unloads the module next.
    if (qApp) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The module may be unloaded next: nothing of it may stay reachable from the host.
    if (qApp) qApp->setProperty(kPropriedadeTratadorExcecao, QVariant());
    erp::modulo::dialogs::setHandler(nullptr);
    erp::modulo::dialogs::suspende(false);
    AtivaLocaleModulo(false);
    g_carregado = false;
    g_mantido = false;
    // The windows are gone: a module loaded again starts its threads and jobs as before.
    erp::station::PermiteThreadsLeitura(true);
    erp::labels::TGeraEtiquetaTesteira::PermiteJobs();
}

}  // namespace erp::modulo
