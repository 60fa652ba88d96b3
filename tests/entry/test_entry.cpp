#include "devices/parametrizacaoperiferico.h"
#include "module/datamodule.h"
#include "module/dialogs.h"
#include "ui/erro.h"
#include "module/helpers.h"
#include "module/settings.h"
#include "entry/modulo.h"
#include "platform/base/erro.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/ui/producaoautomatizada.h"
#include "espera.h"
#include "testdb.h"
#include "localesessao.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

using namespace erp::modulo;
using namespace erp::ui;

using erp::test::TestDb;
namespace modulo = erp::modulo;

namespace {

class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        modulo::Carregar();
        erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
            dialogs_ << r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        conn_ = TestDb::instance().connectApp();
        erp::test::execOrThrow(conn_, QStringLiteral("select pkg_varda.set_empresa(1)"));
    }
    void TearDown() override {
        modulo::setRelogioLocal(nullptr);
        modulo::LibExit();
        PQfinish(conn_);
    }
    void writeSession(const QString& values) {
        erp::test::execOrThrow(
            conn_, QStringLiteral("insert into varda.varda_session (name, c_value, n_value) values ") + values);
    }
    QStringList dialogs_;
    PGconn* conn_ = nullptr;
};

TEST_F(Entry, DBSyncConsumesTheSessionRows) {
    writeSession(
        QStringLiteral("('*BDE*USER NAME', 'estacao', 2), ('*BDE*LANGUAGE', '3', 1), ('OUTRO', 'x', 0),"
                       " ('*BDE*SERVER NAME*BDE*', 'srv', 3)"));
    modulo::DBSync(conn_);
    EXPECT_EQ(DataModule_Library->Database1.params(),
              (QStringList{QStringLiteral("LANGUAGE=3"), QStringLiteral("USER NAME=estacao"),
                           QStringLiteral("SERVER NAME=srv")}));
    EXPECT_EQ(DataModule_Library->siLangDispatcher_Main.activeLanguage(), 3);
    EXPECT_EQ(DataModule_Library->Database1.handle(), conn_);
    EXPECT_EQ(TestDb::instance().adminValue(QStringLiteral("select string_agg(name, ',') from varda.varda_session")),
              QStringLiteral("OUTRO"));
    // Statements of the module now run in the host's session.
    EXPECT_EQ(EmpresaAtual().toInt(), 1);

    // Nothing written again: the parameter list empties and the language falls back to 1.
    modulo::DBSync(conn_);
    EXPECT_TRUE(DataModule_Library->Database1.params().isEmpty());
    EXPECT_EQ(DataModule_Library->siLangDispatcher_Main.activeLanguage(), 1);

    writeSession(QStringLiteral("('*BDE*LANGUAGE', 'x', 1)"));
    modulo::DBSync(conn_);
    EXPECT_EQ(DataModule_Library->siLangDispatcher_Main.activeLanguage(), 1);
    EXPECT_TRUE(qApp->property(modulo::kPropriedadeTratadorExcecao).isValid());
}

TEST(ClockCheck, ThreeHoursEitherWay) {
    const QDateTime s(QDate(2026, 12, 15), QTime(12, 0));
    const std::pair<int, bool> cases[] = {
        {0, false},         {179 * 60, false}, {-179 * 60, false}, {180 * 60, false},
        {-180 * 60, false}, {181 * 60, true},  {-181 * 60, true},  {24 * 3600, true},
    };
    for (auto [offset, diverge] : cases) EXPECT_EQ(modulo::RelogiosDivergem(s, s.addSecs(offset)), diverge) << offset;
}

TEST_F(Entry, ModalWindowOpensOnlyWhenClocksAgree) {
    modulo::DBSync(conn_);
    const std::pair<int, bool> cases[] = {{179, true}, {-179, true}, {181, false}, {-181, false}};
    for (auto [minutos, abre] : cases) {
        dialogs_.clear();
        const QDateTime servidor = DataServidor();
        modulo::setRelogioLocal([servidor, minutos = minutos] { return servidor.addSecs(qint64(minutos) * 60); });
        bool vista = false;
        QObject contexto;  // a timer left over when the window did not open dies with it
        QTimer::singleShot(50, &contexto, [&] {
            if (F_ProducaoAutomatizada && F_ProducaoAutomatizada->isVisible()) {
                vista = true;
                F_ProducaoAutomatizada->close();
            }
        });
        modulo::ExFProducaoAutomatizada(true);
        EXPECT_EQ(vista, abre) << minutos;
        EXPECT_EQ(F_ProducaoAutomatizada, nullptr) << minutos;  // destroyed in both cases
        if (abre)
            EXPECT_TRUE(dialogs_.isEmpty()) << minutos;
        else
            EXPECT_EQ(dialogs_,
                      QStringList{QStringLiteral("Data/hora do servidor é muito diferente do computador local.")});
        QApplication::processEvents();
    }
}

// The check compares instants: a database server whose sessions run in UTC and a station
// in Cuiabá (UTC-4) show wall clocks four hours apart at the same moment.
TEST_F(Entry, ClockCheckComparesInstantsAcrossTimeZones) {
    erp::test::execOrThrow(conn_, QStringLiteral("set timezone to 'UTC'"));
    const QByteArray tzAntes = qgetenv("TZ");
    qputenv("TZ", "America/Cuiaba");
    tzset();
    modulo::DBSync(conn_);
    bool vista = false;
    QObject contexto;
    QTimer::singleShot(50, &contexto, [&] {
        if (F_ProducaoAutomatizada && F_ProducaoAutomatizada->isVisible()) {
            vista = true;
            F_ProducaoAutomatizada->close();
        }
    });
    modulo::ExFProducaoAutomatizada(true);
    if (tzAntes.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", tzAntes);
    tzset();
    EXPECT_TRUE(vista);
    EXPECT_TRUE(dialogs_.isEmpty()) << dialogs_.join(u'\n').toStdString();
}

TEST_F(Entry, ModelessWindowSkipsTheClockCheck) {
    modulo::DBSync(conn_);
    modulo::setRelogioLocal([] { return QDateTime::currentDateTime().addDays(1); });
    modulo::ExFProducaoAutomatizada(false);
    ASSERT_NE(F_ProducaoAutomatizada, nullptr);
    EXPECT_TRUE(F_ProducaoAutomatizada->isVisible());
    EXPECT_TRUE(dialogs_.isEmpty());
    F_ProducaoAutomatizada->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(F_ProducaoAutomatizada, nullptr);
}

TEST_F(Entry, LibExitReleasesEverything) {
    modulo::DBSync(conn_);
    modulo::LibExit();
    EXPECT_EQ(F_PesquisaGlobal, nullptr);
    EXPECT_EQ(F_PesquisaGlobal5Report, nullptr);
    EXPECT_EQ(F_Erro, nullptr);
    EXPECT_EQ(DataModule_Library, nullptr);
    EXPECT_FALSE(qApp->property(modulo::kPropriedadeTratadorExcecao).isValid());
    // The host's connection is not the module's to close.
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK);
    modulo::Carregar();  // TearDown releases again
}

TEST_F(Entry, DBSyncWithoutAHandleIsRefused) {
    modulo::DBSync(conn_);
    try {
        modulo::DBSync(nullptr);
        ADD_FAILURE() << "accepted a null handle";
    } catch (const erp::Erro& e) {
        EXPECT_EQ(e.message(), QStringLiteral("A sessão do banco de dados não foi informada ao módulo."));
    }
    // The module did not log in by itself and still works in the host's session.
    EXPECT_EQ(DataModule_Library->Database1.handle(), conn_);
    EXPECT_TRUE(DataModule_Library->Database1.isAdopted());
    EXPECT_EQ(UsuarioAtual(), QStringLiteral("estacao"));

    // The same from a first DBSync: nothing is opened on the settings' login.
    modulo::LibExit();
    modulo::Carregar();
    EXPECT_THROW(modulo::DBSync(nullptr), erp::Erro);
    EXPECT_EQ(DataModule_Library->Database1.handle(), nullptr);
}

TEST_F(Entry, DBSyncLeavesOtherThreadsNoMomentWithoutTheHostSession) {
    modulo::DBSync(conn_);
    erp::db::Database& db = DataModule_Library->Database1;
    // A login of the module's own would fail at once: every statement must find the
    // host's session.
    db.setLoginParameters({{QStringLiteral("host"), QStringLiteral("/nonexistent-socket-folder")}});
    const int pidHost = PQbackendPID(conn_);
    std::atomic<bool> fim{false};
    std::atomic<int> execucoes{0};
    std::atomic<int> nFalhas{0};
    std::mutex travaFalhas;
    QStringList falhas;
    auto falha = [&](const QString& texto) {
        std::lock_guard g(travaFalhas);
        falhas << texto;
        ++nFalhas;
    };
    std::thread leitura([&] {
        erp::db::Query q(erp::db::aliasPadrao());
        q.setSql(QStringLiteral("select pg_backend_pid() as pid"));
        while (!fim.load()) {
            try {
                q.open();
                const qint64 pid = q.field(QStringLiteral("pid")).asInteger();
                q.close();
                if (pid != pidHost) falha(QStringLiteral("other session %1").arg(pid));
            } catch (const std::exception& e) {
                falha(erp::TextoExcecao(e));
            }
            ++execucoes;
        }
    });
    for (int i = 0; i < 300 && nFalhas.load() == 0; ++i) modulo::DBSync(conn_);
    fim = true;
    leitura.join();
    EXPECT_TRUE(falhas.isEmpty()) << falhas.first().toStdString();
    EXPECT_GT(execucoes.load(), 0);
    EXPECT_EQ(db.handle(), conn_);
}

// The host's session had company 12 when it was adopted (and the host wrote no
// DEFAULT COMPANY): the session the layer opens again after a lost connection keeps it.
TEST_F(Entry, ReconnectRestoresTheAdoptedSessionsCompany) {
    // The new session's role is enabled with the settings' role password.
    erp::modulo::setSettingOverride(QStringLiteral("database/role_password"),
                                    qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    erp::test::execOrThrow(conn_, QStringLiteral("select pkg_varda.set_empresa(12)"));
    modulo::DBSync(conn_);
    ASSERT_EQ(EmpresaAtual().toInt(), 12);
    const int pid = PQbackendPID(conn_);
    TestDb::instance().adminValue(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    ASSERT_TRUE(erp::test::esperar(
        [&] {
            return TestDb::instance().adminValue(
                       QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(pid)) ==
                   QLatin1String("0");
        },
        10000));
    EXPECT_EQ(EmpresaAtual().toInt(), 12);
    EXPECT_NE(PQbackendPID(conn_), pid);
    // A company set through the data module is the one kept from then on.
    DataModule_Library->SetEmpresa(7);
    const int pid2 = PQbackendPID(conn_);
    TestDb::instance().adminValue(QStringLiteral("select pg_terminate_backend(%1)").arg(pid2));
    ASSERT_TRUE(erp::test::esperar(
        [&] {
            return TestDb::instance().adminValue(
                       QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(pid2)) ==
                   QLatin1String("0");
        },
        10000));
    EXPECT_EQ(EmpresaAtual().toInt(), 7);
    erp::modulo::clearSettingOverrides();
}

// A statement waiting on a lock held elsewhere gives up after the session's lock time-out
// instead of holding the shared connection (and the host) for good.
TEST_F(Entry, AStatementWaitingOnALockGivesUp) {
    erp::modulo::setSettingOverride(QStringLiteral("database/espera_trava_ms"), 300);
    modulo::DBSync(conn_);
    PGconn* admin = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(admin,
                           QStringLiteral("begin; lock table varda_pcp.linha_producao in access exclusive mode"));
    std::atomic<bool> fim{false};
    QString estado;
    std::thread consulta([&] {
        try {
            erp::db::Query q(erp::db::aliasPadrao());
            q.setSql(QStringLiteral("select count(*) from varda_pcp.linha_producao"));
            q.open();
            estado = QStringLiteral("(no error)");
        } catch (const erp::db::DbError& e) {
            estado = e.sqlState();
        }
        fim = true;
    });
    const bool desistiu = erp::test::esperar([&] { return fim.load(); }, 5000);
    erp::test::execOrThrow(admin, QStringLiteral("rollback"));
    consulta.join();
    PQfinish(admin);
    erp::modulo::clearSettingOverrides();
    EXPECT_TRUE(desistiu);
    EXPECT_EQ(estado, QStringLiteral("55P03"));
}

// The lock time-out is the module's: the host's session has its own back when the module
// exits (adopting the same handle twice does not lose it), and the host's statements wait
// on locks as the host set them to.
TEST_F(Entry, LibExitGivesTheHostsSessionItsLockTimeOutBack) {
    auto espera = [this] {
        PGresult* r = PQexec(conn_, "show lock_timeout");
        const QString v = PQresultStatus(r) == PGRES_TUPLES_OK ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
        PQclear(r);
        return v;
    };
    erp::test::execOrThrow(conn_, QStringLiteral("set lock_timeout = '1min'"));
    modulo::DBSync(conn_);
    EXPECT_EQ(espera(), QStringLiteral("10s"));
    modulo::DBSync(conn_);
    modulo::LibExit();
    EXPECT_EQ(espera(), QStringLiteral("1min"));
    modulo::Carregar();
}

// The host hands over a new handle while a box is being registered: the box's statements
// stay in the session it began in, and the new handle is taken once the box has ended.
TEST_F(Entry, DBSyncTakesANewHandleBetweenBoxes) {
    modulo::DBSync(conn_);
    erp::db::Database& db = DataModule_Library->Database1;
    PGconn* novo = TestDb::instance().connectApp();
    erp::test::execOrThrow(novo, QStringLiteral("select pkg_varda.set_empresa(1)"));
    auto sessao = [] {
        erp::db::Query q(erp::db::aliasPadrao());
        q.setSql(QStringLiteral("select pg_backend_pid() as pid"));
        q.open();
        return int(q.field(QStringLiteral("pid")).asInteger());
    };
    std::atomic<bool> naCaixa{false};
    std::atomic<int> inicio{0}, fim{0};
    std::thread caixa([&] {
        erp::db::SessionWork trabalho(db);
        inicio = sessao();
        naCaixa = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fim = sessao();
    });
    ASSERT_TRUE(erp::test::esperar([&] { return naCaixa.load(); }));
    modulo::DBSync(novo);
    caixa.join();
    EXPECT_EQ(inicio.load(), PQbackendPID(conn_));
    EXPECT_EQ(fim.load(), PQbackendPID(conn_));
    EXPECT_EQ(db.handle(), novo);
    EXPECT_EQ(sessao(), PQbackendPID(novo));
    modulo::DBSync(conn_);
    PQfinish(novo);
}

TEST_F(Entry, DBSyncRefusesASessionInAnotherEncoding) {
    modulo::DBSync(conn_);
    PGconn* latin = TestDb::instance().connectApp();
    ASSERT_EQ(PQsetClientEncoding(latin, "LATIN1"), 0);
    try {
        modulo::DBSync(latin);
        ADD_FAILURE() << "adopted a LATIN1 session";
    } catch (const erp::db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("LATIN1"))) << e.message().toStdString();
    }
    // The session adopted before stays in use.
    EXPECT_EQ(DataModule_Library->Database1.handle(), conn_);
    EXPECT_EQ(NomeEmpresa(1), QStringLiteral("FRIGORÍFICO DEMONSTRAÇÃO LTDA"));
    PQfinish(latin);
}

TEST_F(Entry, HostLocaleUntouchedWhileTheModuleIsLoaded) {
    modulo::LibExit();
    const QLocale host(QLocale::English, QLocale::UnitedStates);
    {
        const erp::test::LocaleQtDoTeste doHost(host);
        modulo::Carregar();
        // The host's own formatting is what it set, the module formats its numbers and dates
        // on its own.
        EXPECT_EQ(QLocale(), host);
        EXPECT_EQ(QLocale().toString(1.5), QStringLiteral("1.5"));
        EXPECT_EQ(modulo::LocaleModulo().decimalPoint(), QStringLiteral(","));
        EXPECT_EQ(modulo::LocaleModulo().toString(QDate(2026, 3, 7), QLocale::ShortFormat),
                  QStringLiteral("07/03/2026"));
        EXPECT_DOUBLE_EQ(erp::devices::TextoParaReal(QStringLiteral("1.234"), 0), 1234.0);
        EXPECT_DOUBLE_EQ(erp::devices::TextoParaReal(QStringLiteral("2,5"), 0), 2.5);
        modulo::LibExit();
        EXPECT_EQ(QLocale(), host);
        EXPECT_EQ(modulo::LocaleModulo(), host);
    }
    modulo::Carregar();  // TearDown releases again
}

}  // namespace
