#include "module/helpers.h"
#include "platform/db/query.h"
#include "testdb.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QSysInfo>

#include <chrono>
#include <thread>

using namespace erp::modulo;

using erp::db::Database;
using erp::db::Query;
using erp::modulo::HelperError;
using erp::test::TestDb;

namespace {

class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = TestDb::instance().connectApp();
        db_ = std::make_unique<Database>(erp::db::aliasPadrao());
        db_->adoptHandle(conn_);
        Query q;
        q.setSql(QStringLiteral("select pkg_varda.set_empresa(1)"));
        q.execSql();
    }
    void TearDown() override {
        db_.reset();
        PQfinish(conn_);
    }
    static double count(const QString& sql) {
        Query q;
        q.setSql(sql);
        q.open();
        return q.field(0).asFloat();
    }
    PGconn* conn_ = nullptr;
    std::unique_ptr<Database> db_;
};

QString messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HelperError& e) {
        return e.message();
    } catch (const erp::db::DbError& e) {
        return QStringLiteral("db: ") + e.message();
    }
    return QStringLiteral("(no error)");
}

TEST_F(Helpers, SessionValues) {
    const QDateTime servidor = DataServidor();
    EXPECT_LE(qAbs(servidor.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(UsuarioAtual(), QStringLiteral("estacao"));
    EXPECT_EQ(EmpresaAtual().toInt(), 1);
    EXPECT_FALSE(LogotipoEmpresa().isNull());
    EXPECT_EQ(NomeEmpresa(1), QStringLiteral("FRIGORÍFICO DEMONSTRAÇÃO LTDA"));
    EXPECT_EQ(NomeEmpresa(987), QString());
}

TEST_F(Helpers, NomeEmpresaForAllCompaniesNeedsNoDatabase) {
    db_->detachHandle();  // any statement would now fail
    EXPECT_EQ(NomeEmpresa(0), QStringLiteral("<Todas>"));
    EXPECT_EQ(NomeEmpresa(-3), QStringLiteral("<Todas>"));
    EXPECT_TRUE(LogotipoEmpresa().isNull());  // failures mean "no logo"
}

TEST_F(Helpers, ProximoSequencial) {
    const double a = ProximoSequencial(QStringLiteral("  VARDA_PCP.SQ_LOTE_SEPARACAO  "));
    EXPECT_EQ(ProximoSequencial(QStringLiteral("varda_pcp.sq_lote_separacao")), a + 1);
    EXPECT_EQ(messageOf([] { ProximoSequencial(QStringLiteral(" VARDA_PCP.SQ_NAO_EXISTE ")); }),
              QStringLiteral("Sequence VARDA_PCP.SQ_NAO_EXISTE não existe!"));
    // A text that is not a sequence name never reaches the server as SQL.
    EXPECT_EQ(messageOf([] { ProximoSequencial(QStringLiteral("x'); drop table t; --")); }),
              QStringLiteral("Sequence x'); drop table t; -- não existe!"));
}

// The connection lost while the sequence is asked for is told as a lost connection, not
// as a missing sequence: the station's handling of an outage has to recognise it.
TEST_F(Helpers, ProximoSequencialPassesALostConnectionThrough) {
    const int pid = PQbackendPID(conn_);
    PGconn* admin = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(admin, QStringLiteral("begin; alter sequence varda_pcp.sq_lote_separacao increment by 1"));
    std::thread corta([&] {
        // The station's statement waits for the lock; then its session is ended.
        for (int i = 0; i < 500; ++i) {
            if (TestDb::instance().adminValue(
                    QStringLiteral("select count(*) from pg_stat_activity where pid = %1 and wait_event_type = 'Lock'")
                        .arg(pid)) == QLatin1String("1"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        TestDb::instance().adminValue(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    });
    bool perdida = false;
    QString outra;
    try {
        ProximoSequencial(QStringLiteral("VARDA_PCP.SQ_LOTE_SEPARACAO"));
        outra = QStringLiteral("(no error)");
    } catch (const erp::db::DbError& e) {
        perdida = e.isConnectionLost();
        outra = e.message();
    } catch (const erp::Erro& e) {
        outra = e.message();
    }
    corta.join();
    erp::test::execOrThrow(admin, QStringLiteral("rollback"));
    PQfinish(admin);
    EXPECT_TRUE(perdida) << outra.toStdString();
}

TEST_F(Helpers, BuscaValorAndBuscaConfig) {
    EXPECT_EQ(
        BuscaValor(QStringLiteral("VARDA_FIS.EMPRESA"), QStringLiteral("SIF"), QStringLiteral("CODIGO_EMPRESA"), 1.0)
            .toString(),
        QStringLiteral("1234"));
    EXPECT_TRUE(
        BuscaValor(QStringLiteral("VARDA_FIS.EMPRESA"), QStringLiteral("SIF"), QStringLiteral("CODIGO_EMPRESA"), 99)
            .isNull());
    // The extra condition goes on a second line, in parentheses.
    EXPECT_EQ(BuscaValor(QStringLiteral("varda_fis.empresa"), QStringLiteral("uf"), QStringLiteral("codigo_empresa"),
                         QStringLiteral("1"), QStringLiteral("uf = 'SC' or uf is null"))
                  .toString(),
              QStringLiteral("SC"));
    EXPECT_TRUE(BuscaValor(QStringLiteral("varda_fis.empresa"), QStringLiteral("uf"), QStringLiteral("codigo_empresa"),
                           1, QStringLiteral("1 = 0"))
                    .isNull());
    EXPECT_EQ(BuscaConfig(QStringLiteral("utiliza_rendimento")).toDouble(), 0.0);
    for (const char* bad : {"uf; delete from varda.config_varda", "a.b.c", "(select 1)"}) {
        EXPECT_THROW(BuscaConfig(QString::fromLatin1(bad)), HelperError) << bad;
        EXPECT_THROW(BuscaValor(QString::fromLatin1(bad), QStringLiteral("uf"), QStringLiteral("codigo_empresa"), 1),
                     HelperError)
            << bad;
        EXPECT_THROW(BuscaValor(QStringLiteral("varda_fis.empresa"), QStringLiteral("uf"), QString::fromLatin1(bad), 1),
                     HelperError)
            << bad;
    }
    EXPECT_EQ(count(QStringLiteral("select count(*) from varda.config_varda")), 1);
}

TEST_F(Helpers, BuscaValorMatchesFractionalKeys) {
    TestDb::instance().adminExec(QStringLiteral(
        "create table if not exists varda.teste_chave (chave numeric, valor text);"
        "grant select on varda.teste_chave to varda_user;"
        "delete from varda.teste_chave;"
        "insert into varda.teste_chave values (0.1, 'um décimo'), (1.15, 'um e quinze'), (123456.789, 'grande'),"
        " (-2.5, 'negativo'), (3, 'inteiro');"));
    const std::pair<double, const char*> casos[] = {
        {0.1, "um décimo"}, {1.15, "um e quinze"}, {123456.789, "grande"}, {-2.5, "negativo"}, {3.0, "inteiro"},
    };
    for (auto [chave, valor] : casos)
        EXPECT_EQ(
            BuscaValor(QStringLiteral("varda.teste_chave"), QStringLiteral("valor"), QStringLiteral("chave"), chave)
                .toString(),
            QString::fromUtf8(valor))
            << chave;
}

TEST_F(Helpers, ClausulaIn) {
    ExcluiClausulaIn(9);
    InsereClausulaIn(9, 15.0);
    InsereClausulaIn(9, 16);
    InsereClausulaIn(9, QStringLiteral("abc"));
    InsereClausulaIn(9, QDate(2026, 12, 15));
    EXPECT_EQ(messageOf([] { InsereClausulaIn(9, true); }), QStringLiteral("Tipo de dado inválido!"));
    EXPECT_EQ(messageOf([] { InsereClausulaIn(9, QVariant()); }), QStringLiteral("Tipo de dado inválido!"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from varda.clausula_in where chave = 9")), 4);
    EXPECT_EQ(count(QStringLiteral("select sum(numero) from varda.clausula_in where chave = 9")), 31);
    EXPECT_EQ(count(QStringLiteral("select count(*) from varda.clausula_in where chave = 9 and caracter = 'abc'")), 1);
    EXPECT_EQ(
        count(QStringLiteral("select count(*) from varda.clausula_in where chave = 9 and data = date '2026-12-15'")),
        1);
    ExcluiClausulaIn(9);
    EXPECT_EQ(count(QStringLiteral("select count(*) from varda.clausula_in where chave = 9")), 0);
}

TEST_F(Helpers, MarcaUtilizacaoLayout) {
    TestDb::instance().adminExec(QStringLiteral("update varda_ven.layout_exp set data_utilizacao = null"));
    MarcaUtilizacaoLayout(QStringLiteral("data_base"), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from varda_ven.layout_exp where data_utilizacao is not null")), 1);
}

TEST(NomeTerminal, ClientNameRules) {
    const QString computador = QSysInfo::machineHostName().section(u'.', 0, 0).left(15).toUpper();
    struct Case {
        const char* clientName;  // nullptr: not set
        QString expected;
    };
    const Case cases[] = {
        {nullptr, computador},
        {"", computador},
        {"   ", computador},
        {"Console", computador},
        {"MS Sans Serif", computador},
        {"abc", computador},
        {" abc ", computador},
        {"caixa?01", computador},
        {"caixa\xc3\xbf"
         "01",
         computador},
        {"  balcao1  ", QStringLiteral("BALCAO1")},
        {"ab12", QStringLiteral("AB12")},
    };
    for (const Case& c : cases) {
        if (c.clientName)
            qputenv("ClientName", QByteArray(c.clientName));
        else
            qunsetenv("ClientName");
        EXPECT_EQ(NomeTerminal(), c.expected) << (c.clientName ? c.clientName : "(unset)");
    }
    qunsetenv("ClientName");
}

TEST(HexParaTexto, DecodesLittleEndianUtf16) {
    const std::pair<const char*, const char*> cases[] = {
        {"41004200", "AB"},
        {"4100zz00", "A"},
        {"41", ""},
        {"410042", "A"},
        {"4100420", "A"},
        {"", ""},
        {"e700e300", "\xc3\xa7\xc3\xa3"},  // çã
        {"ac20", "\xe2\x82\xac"},          // €
    };
    for (auto [in, out] : cases) EXPECT_EQ(HexParaTexto(QByteArray(in)), QString::fromUtf8(out)) << in;
}

TEST(PastaTempSistema, EndsWithSeparator) {
    const QString p = PastaTempSistema();
    EXPECT_TRUE(p.endsWith(u'/'));
    EXPECT_LE(p.size(), 260);
}

}  // namespace
