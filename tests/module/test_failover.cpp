// The data module on a primary with its synchronous standby (servers of this suite's own,
// scripts/testdb): the settings file lists both servers, as libpq's several-host form,
// and the station's session, the host's handle or the module's own login, follows a crash
// of the primary to the promoted standby (or back to the primary when it returns without
// a promotion), never to a standby that only reads, with its role, national settings
// (DateStyle), lock time-out and company set again there, and box numbers that go on past
// every one handed out before.
#include "clusterstandby.h"
#include "espera.h"
#include "module/datamodule.h"
#include "module/helpers.h"
#include "module/settings.h"
#include "platform/base/configuracao.h"
#include "platform/db/papel.h"
#include "platform/db/query.h"
#include "testdb.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <optional>

using namespace erp::modulo;
using erp::db::DbError;
using erp::db::Query;

namespace {

const QString kLogin = QStringLiteral("estacao");

// One value as the administrator on the server of socket folder `pasta` (database erp).
QString Admin(const QString& pasta, const QString& sql, const QString& banco = QStringLiteral("erp")) {
    PGconn* c = erp::test::ConectaParametros({{QStringLiteral("host"), pasta},
                                              {QStringLiteral("port"), QStringLiteral("5432")},
                                              {QStringLiteral("user"), QStringLiteral("postgres")},
                                              {QStringLiteral("dbname"), banco}});
    QString out;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, sql.toUtf8().constData());
        const ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_TUPLES_OK && PQntuples(r) > 0) out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK)
            ADD_FAILURE() << sql.toStdString() << ": " << PQresultErrorMessage(r);
        PQclear(r);
    } else {
        ADD_FAILURE() << PQerrorMessage(c);
    }
    PQfinish(c);
    return out;
}

// What a statement of the station sees of its session.
struct Sessao {
    QString papel, empresa, esperaTrava, emRecuperacao;
    qint64 caixa = 0;
    QString datas;  // DateStyle, set by the national settings
};
Sessao Consulta() {
    Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral(
        "select current_user as papel, pkg_varda.get_empresa()::text as empresa, current_setting('lock_timeout') as "
        "espera, pg_is_in_recovery()::text as recuperacao, nextval('varda_pcp.sq_lote_entrada')::bigint as caixa, "
        "current_setting('DateStyle') as datas"));
    q.open();
    Sessao s{q.field(QStringLiteral("papel")).asString(),        q.field(QStringLiteral("empresa")).asString(),
             q.field(QStringLiteral("espera")).asString(),       q.field(QStringLiteral("recuperacao")).asString(),
             qint64(q.field(QStringLiteral("caixa")).asFloat()), q.field(QStringLiteral("datas")).asString()};
    q.close();
    return s;
}

struct Caso {
    const char* nome;
    bool adotada;   // the host's handle (DBSync), else the module's own login
    bool promove;   // the standby is promoted; otherwise the primary starts again
    bool listaINI;  // the hosts written as an INI list (host=a,b), else quoted
};

class Failover : public ::testing::TestWithParam<Caso> {
protected:
    void TearDown() override { clearSettingOverrides(); }
};

TEST_P(Failover, ASessaoSegueOServidorQueGrava) {
    const Caso& caso = GetParam();
    erp::test::ClusterProprio par(QStringLiteral(ERP_FAILOVER_SOURCE_DIR));
    QString erro;
    ASSERT_TRUE(par.Inicia(&erro)) << erro.toStdString();
    const QString pri = par.pasta(), sb = par.pastaStandby();
    // Copied file by file: a copy through the WAL (the default) takes the template's
    // sequence pages with numbers not WAL-logged ahead, which a promoted standby hands out
    // again.
    Admin(pri, QStringLiteral("create database erp template erp_template strategy file_copy"),
          QStringLiteral("postgres"));
    Admin(pri, QStringLiteral("revoke temporary, connect on database erp from public; grant connect on database erp "
                              "to %1")
                   .arg(kLogin));

    // The station's settings file: both servers, no target session named.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString hosts = caso.listaINI ? pri + u',' + sb : u'"' + pri + u',' + sb + u'"';
        f.write(
            QStringLiteral("[database]\nhost=%1\nport=5432\ndbname=erp\nuser=%2\nconnect_timeout=3\nrole_password=%3\n")
                .arg(hosts, kLogin, par.Variavel(QStringLiteral("ERP_ROLE_PASSWORD")))
                .toUtf8());
    }
    setSettingsPath(ini);

    std::optional<TDataModule_Library> dm;
    dm.emplace();
    EXPECT_EQ(dm->Database1.paramValue(QStringLiteral("SERVER NAME")), pri + u',' + sb);
    PGconn* host = nullptr;
    if (caso.adotada) {
        // As the host program opens its session from the same file.
        QSettings s(ini, QSettings::IniFormat);
        host = erp::test::ConectaParametros(erp::ParametrosConexaoLibpq([&s](const QString& k) { return s.value(k); }));
        ASSERT_EQ(PQstatus(host), CONNECTION_OK) << PQerrorMessage(host);
        PQsetClientEncoding(host, "UTF8");
        erp::db::HabilitaPapel(host, QStringLiteral("VARDA_USER"), par.Variavel(QStringLiteral("ERP_ROLE_PASSWORD")));
        PGresult* nls = PQexec(host, "select varda.set_nls_parameters()");
        ASSERT_EQ(PQresultStatus(nls), PGRES_TUPLES_OK) << PQerrorMessage(host);
        PQclear(nls);
        dm->Database1.adoptHandle(host);
    }
    dm->SetEmpresa(7);
    const Sessao antes = Consulta();
    EXPECT_EQ(antes.papel, QStringLiteral("varda_user"));
    EXPECT_EQ(antes.empresa, QStringLiteral("7"));
    EXPECT_EQ(antes.datas, QStringLiteral("ISO, DMY"));
    EXPECT_EQ(Admin(pri, QStringLiteral("select count(*) from pg_stat_activity where usename = '%1'").arg(kLogin)),
              QStringLiteral("1"));

    ASSERT_TRUE(par.Derruba(&erro)) << erro.toStdString();
    // Between the crash and the promotion no server takes writes: the statement fails as a
    // lost connection (the station waits), it does not land on the standby that only reads.
    try {
        Consulta();
        ADD_FAILURE() << "a statement ran while only the standby was up";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.sqlState().toStdString() << " " << e.message().toStdString();
    }
    ASSERT_TRUE(caso.promove ? par.Promove(&erro) : par.Retoma(&erro)) << erro.toStdString();
    const QString novo = caso.promove ? sb : pri;

    // The next statements reach the server that takes writes (the layer holds off a moment
    // after a failed reconnection: tried again until it answers).
    std::optional<Sessao> depois;
    QString ultimaFalha;
    erp::test::esperar(
        [&] {
            try {
                depois = Consulta();
            } catch (const DbError& e) {
                ultimaFalha = e.sqlState() + u' ' + e.message();
            }
            return depois.has_value();
        },
        20000);
    ASSERT_TRUE(depois) << ultimaFalha.toStdString();
    EXPECT_EQ(depois->emRecuperacao, QStringLiteral("false"));
    EXPECT_EQ(depois->papel, QStringLiteral("varda_user"));
    EXPECT_EQ(depois->empresa, QStringLiteral("7"));
    EXPECT_EQ(depois->esperaTrava, QStringLiteral("10s"));
    EXPECT_EQ(depois->datas, QStringLiteral("ISO, DMY"));
    // A promoted standby goes on past every value handed out (up to 32 ahead), never back.
    EXPECT_GT(depois->caixa, antes.caixa);
    EXPECT_EQ(Admin(novo, QStringLiteral("select count(*) from pg_stat_activity where usename = '%1'").arg(kLogin)),
              QStringLiteral("1"));
    EXPECT_EQ(dm->Database1.isAdopted(), caso.adotada);

    dm.reset();
    if (host) PQfinish(host);
}

INSTANTIATE_TEST_SUITE_P(Servidores, Failover,
                         ::testing::Values(Caso{"hostPromovido", true, true, true},
                                           Caso{"proprioPromovido", false, true, true},
                                           Caso{"hostAspasPrimarioDeVolta", true, false, false},
                                           Caso{"proprioPrimarioDeVolta", false, false, true}),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

// The settings file's forms of several servers become libpq's, whatever the INI reader
// makes of them; several servers ask for the one that takes writes unless the file says
// otherwise.
TEST(ParametrosConexao, VariosServidoresDoArquivo) {
    struct Linha {
        const char* ini;
        const char* host;
        const char* porta;
        const char* alvo;  // target_session_attrs
    };
    const Linha linhas[] = {
        {"host=/a,/b\nport=5432,5433\n", "/a,/b", "5432,5433", "read-write"},
        {"host=\"/a,/b\"\nport=\"5432,5433\"\n", "/a,/b", "5432,5433", "read-write"},
        {"host=db1.plant, db2.plant\nport=5432\n", "db1.plant,db2.plant", "5432", "read-write"},
        {"host=/a,/b\ntarget_session_attrs=any\n", "/a,/b", "", "any"},
        {"host=/a\nport=5432\n", "/a", "5432", ""},
        {"hostaddr=10.0.0.1,10.0.0.2\n", "", "", "read-write"},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.ini);
        // A file of its own each: QSettings keeps what it read of a path.
        const QString caminho = dir.filePath(QStringLiteral("s%1.ini").arg(++n));
        QFile f(caminho);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[database]\n") + l.ini);
        f.close();
        QSettings s(caminho, QSettings::IniFormat);
        const auto p = erp::ParametrosConexaoLibpq([&s](const QString& k) { return s.value(k); });
        EXPECT_EQ(p.value(QStringLiteral("host")), QLatin1String(l.host));
        EXPECT_EQ(p.value(QStringLiteral("port")), QLatin1String(l.porta));
        EXPECT_EQ(p.value(QStringLiteral("target_session_attrs")), QLatin1String(l.alvo));
    }
}

}  // namespace
