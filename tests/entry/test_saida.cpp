// The module's exit with things still running: an open station window with its cycle, and
// label jobs held by a printer that never answers (the virtual printer, tools/zebrasim, as
// a process) or by a statement that waits on a lock.
#include "labels/etiqueta.h"
#include "labels/geraetiqueta.h"
#include "module/datamodule.h"
#include "module/dialogs.h"
#include "entry/modulo.h"
#include "module/settings.h"
#include "station/interface/interfacejanela.h"
#include "station/ui/producaoautomatizada.h"
#include "etiquetademo.h"
#include "testdb.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

using erp::labels::TEtiqueta;
using erp::labels::TGeraEtiquetaTesteira;
using erp::test::TestDb;
namespace modulo = erp::modulo;

namespace {

bool Espera(const std::function<bool()>& condicao, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!condicao()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A reading thread that only waits for its end request.
class TThreadEspera : public erp::station::TThreadLeituraBase {
public:
    using TThreadLeituraBase::TThreadLeituraBase;
    void ZeraVariaveisThread() override {}
    void DesconectarThread() override {}
    void EscreveTagEscrita(const QString&) override {}

protected:
    void Execute() override {
        while (!TerminoPedido()) msleep(2);
    }
};

QPointer<TThreadEspera> g_thread;

// The virtual printer as a process, in the state it is started with.
class Impressora {
public:
    bool inicia(const char* estado) {
        p_.setProgram(QStringLiteral(ZEBRASIM_EXE));
        p_.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"), pasta_.path(),
                         QStringLiteral("--estado"), QString::fromLatin1(estado)});
        p_.start();
        if (!p_.waitForStarted(10000)) return false;
        QByteArray saida;
        if (!Espera([&] {
                saida += p_.readAllStandardOutput();
                return saida.contains('\n');
            }))
            return false;
        uri_ = QString::fromUtf8(saida.left(saida.indexOf('\n'))).trimmed();
        return uri_.startsWith(QLatin1String("socket://"));
    }
    ~Impressora() {
        p_.terminate();
        if (!p_.waitForFinished(5000)) p_.kill();
        p_.waitForFinished(5000);
    }
    QString uri() const { return uri_; }

private:
    QTemporaryDir pasta_;
    QProcess p_;
    QString uri_;
};

class Saida : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "ESTACAO01");
        TestDb::instance().adminExec(
            QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao,"
                           " sequencial_produto, peso, quantidade, data_validade, id_idioma, tipo_embalagem)"
                           " values (9001, '00009001', date '2026-12-15', 1, 18.5, 12, date '2027-02-13', 1, 1)"));
    }
    void SetUp() override {
        modulo::Carregar();
        erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
            dialogos_ << r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        conn_ = TestDb::instance().connectApp();
        erp::test::execOrThrow(conn_, QStringLiteral("select pkg_varda.set_empresa(1)"));
        modulo::DBSync(conn_);
    }
    void TearDown() override {
        modulo::setEsperaSaida(10000);
        erp::modulo::clearSettingOverrides();
        if (modulo::Carregado()) modulo::LibExit();
        EXPECT_FALSE(modulo::ModuloMantidoCarregado());
        PQfinish(conn_);
    }

    static TEtiqueta Etiqueta(const QString& porta) { return erp::test::EtiquetaDaCaixaDemo(porta); }

    QStringList dialogos_;
    PGconn* conn_ = nullptr;
};

// A window opened without waiting is still open, its cycle running, when the host calls
// LibExit: the window is closed first, its cycle stopped and its thread ended.
TEST_F(Saida, FechaAJanelaNaoModalEParaOCiclo) {
    erp::station::RegistraFabricaThreadLeitura(
        [](erp::station::TJanelaEstacao& j, QObject* edit) -> erp::station::TThreadLeituraBase* {
            g_thread = new TThreadEspera(j, edit);
            return g_thread;
        });
    modulo::ExFProducaoAutomatizada(false);
    QPointer<TF_ProducaoAutomatizada> janela(F_ProducaoAutomatizada);
    ASSERT_TRUE(janela);
    ASSERT_TRUE(janela->SelecionaLinha(1));
    janela->btnInicio->click();
    ASSERT_TRUE(janela->EmExecucao());
    QPointer<TThreadEspera> t = g_thread;
    ASSERT_TRUE(t);
    modulo::LibExit();
    EXPECT_TRUE(janela.isNull());
    EXPECT_EQ(F_ProducaoAutomatizada, nullptr);
    EXPECT_TRUE(t.isNull() || t->isFinished());
    EXPECT_EQ(modulo::DataModule_Library, nullptr);
    EXPECT_FALSE(modulo::ModuloMantidoCarregado());
}

// A printer that accepts the connection and never reads or answers (its status query
// waits out its time, then the operator is told): the exit cuts the job's connection,
// skips its dialog and waits for it to end before releasing anything.
TEST_F(Saida, CancelaOJobPresoNaImpressoraQueNaoResponde) {
    for (const char* estado : {"nao-le", "mudo"}) {
        SCOPED_TRACE(estado);
        if (!modulo::Carregado()) {
            modulo::Carregar();
            erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
                dialogos_ << r.text;
                return int(erp::modulo::dialogs::Ok);
            });
            modulo::DBSync(conn_);
        }
        dialogos_.clear();
        Impressora impressora;
        ASSERT_TRUE(impressora.inicia(estado));
        erp::modulo::setSettingOverride(QStringLiteral("devices/espera_status_impressora_ms"), 8000);
        erp::labels::CriarEtq(Etiqueta(impressora.uri()), false);
        // The job is waiting on the printer.
        QThread::msleep(500);
        ASSERT_EQ(TGeraEtiquetaTesteira::jobsVivos(), 1);
        QElapsedTimer relogio;
        relogio.start();
        modulo::LibExit();
        EXPECT_LT(relogio.elapsed(), 3000);
        EXPECT_EQ(TGeraEtiquetaTesteira::jobsVivos(), 0);
        EXPECT_EQ(modulo::DataModule_Library, nullptr);
        EXPECT_FALSE(modulo::ModuloMantidoCarregado());
        EXPECT_TRUE(dialogos_.isEmpty()) << dialogos_.join(u'\n').toStdString();
    }
}

// A job that cannot end within the exit's wait (its statement waits on a lock the exit
// knows nothing of): nothing is released under it and the module stays loaded; once it
// has ended, the exit goes through.
TEST_F(Saida, JobQueNaoTerminaMantemOModuloCarregado) {
    Impressora impressora;
    ASSERT_TRUE(impressora.inicia("ok"));
    PGconn* admin = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(admin, QStringLiteral("begin; lock table varda_ven.layout_exp in access exclusive mode"));
    erp::labels::CriarEtq(Etiqueta(impressora.uri()), false);
    QThread::msleep(300);
    modulo::setEsperaSaida(500);
    modulo::LibExit();
    EXPECT_TRUE(modulo::ModuloMantidoCarregado());
    EXPECT_NE(modulo::DataModule_Library, nullptr);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsVivos(), 1);
    erp::test::execOrThrow(admin, QStringLiteral("rollback"));
    PQfinish(admin);
    modulo::setEsperaSaida(10000);
    modulo::LibExit();
    EXPECT_FALSE(modulo::ModuloMantidoCarregado());
    EXPECT_EQ(modulo::DataModule_Library, nullptr);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsVivos(), 0);
    EXPECT_TRUE(dialogos_.isEmpty()) << dialogos_.join(u'\n').toStdString();
}

// A job held by a statement that waits on a lock held elsewhere (longer than the exit
// waits): the exit cancels that statement, the job ends and everything is released; the
// host frees its session next, so nothing of the module may still be running in it.
TEST_F(Saida, JobPresoNumaTravaTerminaComASaida) {
    erp::modulo::setSettingOverride(QStringLiteral("database/espera_trava_ms"), 60000);
    modulo::DBSync(conn_);
    Impressora impressora;
    ASSERT_TRUE(impressora.inicia("ok"));
    PGconn* admin = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(admin, QStringLiteral("begin; lock table varda_ven.layout_exp in access exclusive mode"));
    erp::labels::CriarEtq(Etiqueta(impressora.uri()), false);
    QThread::msleep(300);
    QElapsedTimer relogio;
    relogio.start();
    modulo::LibExit();
    const qint64 demorou = relogio.elapsed();
    const bool mantido = modulo::ModuloMantidoCarregado();
    erp::test::execOrThrow(admin, QStringLiteral("rollback"));
    PQfinish(admin);
    if (mantido) modulo::LibExit();
    EXPECT_FALSE(mantido);
    EXPECT_LT(demorou, 5000);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsVivos(), 0);
    EXPECT_EQ(modulo::DataModule_Library, nullptr);
    EXPECT_TRUE(dialogos_.isEmpty()) << dialogos_.join(u'\n').toStdString();
}

}  // namespace
