// The database login reaches the ERP's tables only through varda.habilita_papel, in
// the session that passed the role password check, and in no other session.
#include "platform/db/database.h"
#include "platform/db/papel.h"
#include "testdb.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

using erp::test::TestDb;

namespace {

struct Fecha {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conexao = std::unique_ptr<PGconn, Fecha>;

// SQLSTATE of running `sql` on `c` ("" when it succeeded).
std::string estado(PGconn* c, const std::string& sql, const char* senha = nullptr) {
    const char* valores[] = {senha};
    PGresult* r = PQexecParams(c, sql.c_str(), senha ? 1 : 0, nullptr, senha ? valores : nullptr, nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    std::string out;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        out = s ? s : "?";
    }
    PQclear(r);
    return out;
}

std::string senhaPapel() {
    return qEnvironmentVariable("ERP_ROLE_PASSWORD").toStdString();
}

// SQLSTATE of the whole role check with `senha` on `c` ("" when it passed).
std::string habilita(PGconn* c, const std::string& senha) {
    try {
        erp::db::HabilitaPapel(c, QStringLiteral("VARDA_USER"), QString::fromStdString(senha));
        return {};
    } catch (const erp::db::DbError& e) {
        return e.sqlState().toStdString();
    }
}

// SQLSTATE of the granting step alone: the answer to a fresh challenge, without SET ROLE.
std::string concede(PGconn* c, const std::string& senha) {
    PGresult* r = PQexec(c, "select sal, desafio from varda.desafio_papel('VARDA_USER')");
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
    const QByteArray desafio = PQgetvalue(r, 0, 1);
    const QByteArray resposta =
        erp::db::RespostaDesafioPapel(QByteArray::fromStdString(senha), PQgetvalue(r, 0, 0), desafio);
    PQclear(r);
    const char* valores[] = {desafio.constData(), resposta.constData()};
    r = PQexecParams(c, "select varda.habilita_papel('VARDA_USER', $1, $2)", 2, nullptr, valores, nullptr, nullptr, 0);
    const char* s = PQresultStatus(r) == PGRES_TUPLES_OK ? "" : PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string out = s ? s : "?";
    PQclear(r);
    return out;
}

// Every way in without the check is refused: the login's own privileges, SET ROLE,
// and set_config of the role.
void esperaRecusado(PGconn* c, const char* quem) {
    EXPECT_EQ(estado(c, "select count(*) from varda.config_varda"), "42501") << quem;
    EXPECT_EQ(estado(c, "insert into varda_pcp.lote_entrada default values"), "42501") << quem;
    EXPECT_EQ(estado(c, "set role varda_user"), "42501") << quem;
    EXPECT_EQ(estado(c, "select set_config('role', 'varda_user', false)"), "42501") << quem;
    EXPECT_EQ(estado(c, "select count(*) from varda.config_varda"), "42501") << quem;
}

TEST(RoleCheck, OnlyTheCheckedSessionUsesTheRole) {
    const TestDb& db = TestDb::instance();
    Conexao a(db.connectAppWithoutRole());
    esperaRecusado(a.get(), "fresh login");

    EXPECT_EQ(habilita(a.get(), "errada"), "28P01");
    esperaRecusado(a.get(), "after a wrong password");

    const std::string senha = senhaPapel();
    ASSERT_EQ(habilita(a.get(), senha), "");
    EXPECT_EQ(estado(a.get(), "select count(*) from varda.config_varda"), "");

    // a second login of the same user while the first one works
    Conexao b(db.connectAppWithoutRole());
    esperaRecusado(b.get(), "second login");

    // the checked session that gives the role back cannot take it again unchecked
    ASSERT_EQ(estado(a.get(), "reset role"), "");
    esperaRecusado(a.get(), "after reset role");
    EXPECT_EQ(habilita(a.get(), senha), "");
    EXPECT_EQ(estado(a.get(), "select count(*) from varda.config_varda"), "");
}

TEST(RoleCheck, GrantOfTheCheckNeverReachesAnotherSession) {
    const TestDb& db = TestDb::instance();
    const std::string senha = senhaPapel();
    Conexao a(db.connectAppWithoutRole());
    Conexao b(db.connectAppWithoutRole());

    // while the check's transaction is still open
    ASSERT_EQ(estado(a.get(), "begin"), "");
    ASSERT_EQ(concede(a.get(), senha), "");
    ASSERT_EQ(estado(a.get(), "set role varda_user"), "");
    EXPECT_EQ(estado(b.get(), "set role varda_user"), "42501");
    ASSERT_EQ(estado(a.get(), "commit"), "");
    EXPECT_EQ(estado(a.get(), "select count(*) from varda.config_varda"), "");
    esperaRecusado(b.get(), "during another session's check");

    // the granting step called on its own leaves no membership behind
    Conexao c(db.connectAppWithoutRole());
    EXPECT_EQ(concede(c.get(), senha), "");
    esperaRecusado(c.get(), "after the granting step alone");
    Conexao d(db.connectAppWithoutRole());
    esperaRecusado(d.get(), "login after the granting step alone");
}

TEST(RoleCheck, ParallelWorkersAndPreparedStatementsRunAfterTheGrantIsGone) {
    // Parallel workers take the role over from the checked session although the login is
    // no longer a member of it once the check committed.
    const TestDb& db = TestDb::instance();
    const std::string senha = senhaPapel();
    Conexao a(db.connectAppWithoutRole());
    ASSERT_EQ(habilita(a.get(), senha), "");
    for (const char* s : {"set parallel_setup_cost = 0", "set parallel_tuple_cost = 0",
                          "set min_parallel_table_scan_size = 0", "set max_parallel_workers_per_gather = 2"})
        ASSERT_EQ(estado(a.get(), s), "") << s;
    EXPECT_EQ(estado(a.get(), "select count(*) from varda_pcp.lote_entrada"), "");
    PGresult* r = PQprepare(a.get(), "p1", "select count(*) from varda.config_varda", 0, nullptr);
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    for (int i = 0; i < 2; ++i) {
        r = PQexecPrepared(a.get(), "p1", 0, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
        PQclear(r);
    }
}

TEST(RoleCheck, LoginCannotTouchTheGrantBookkeeping) {
    const TestDb& db = TestDb::instance();
    Conexao a(db.connectApp());
    // not even with the role: a row there would revoke a membership at commit
    EXPECT_EQ(estado(a.get(), "insert into varda.papel_concedido values ('varda_user', 'varda_user_admin')"), "42501");
    EXPECT_EQ(estado(a.get(), "select count(*) from varda.senha_papel"), "42501");
    EXPECT_EQ(db.adminValue(QStringLiteral("select count(*) from pg_auth_members m join pg_roles r on r.oid = "
                                           "m.member where m.roleid = 'varda_user'::regrole and r.rolcanlogin")),
              QStringLiteral("0"));
}

}  // namespace
