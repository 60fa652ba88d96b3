#include "platform/db/database.h"
#include "platform/db/observador.h"
#include "platform/db/query.h"
#include "testdb.h"

#include <QThread>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace erp::db;
using erp::test::TestDb;

namespace {

TEST(SqlParameters, RewritesNamedParametersOnly) {
    struct Case {
        const char* sql;
        const char* text;
        QStringList names;
    };
    const Case cases[] = {
        {"select * from t where a = :A and b = :b", "select * from t where a = $1 and b = $2", {"A", "b"}},
        {"select :x, :X, :y", "select $1, $1, $2", {"x", "y"}},
        {"select a::numeric from t where b = :b::text", "select a::numeric from t where b = $1::text", {"b"}},
        {"select ':no' from t where c = ':no'' :nor' and d = :d",
         "select ':no' from t where c = ':no'' :nor' and d = $1",
         {"d"}},
        {"select \"a:b\" -- :c\n from t /* :d /* :e */ */ where f = :f",
         "select \"a:b\" -- :c\n from t /* :d /* :e */ */ where f = $1",
         {"f"}},
        {"select $$ :a $$, $q$ :b $q$, :c", "select $$ :a $$, $q$ :b $q$, $1", {"c"}},
        {"select E'it\\'s :x', :y", "select E'it\\'s :x', $1", {"y"}},
        {"select varda.pkg_erro.mensagem_erro(:1) mensagem", "select varda.pkg_erro.mensagem_erro($1) mensagem", {"1"}},
        {"begin x := :v; end;", "begin x := $1; end;", {"v"}},
        {"select 1", "select 1", {}},
    };
    for (const Case& c : cases) {
        const ParsedSql p = parseNamedParameters(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.text.toStdString(), c.text) << c.sql;
        EXPECT_EQ(p.names, c.names) << c.sql;
    }
}

TEST(SqlParameters, PlainIdentifiers) {
    const std::pair<const char*, bool> cases[] = {
        {"varda_pcp.sq_lote_entrada", true},
        {"SQ_X", true},
        {"utiliza_rendimento", true},
        {"a.b.c", false},
        {"", false},
        {"x; drop table t", false},
        {"x--", false},
        {"1abc", false},
        {"\"quoted\"", false},
        {"a .b", false},
        {"tábua", false},
        {"a.", false},
    };
    for (auto [name, ok] : cases) EXPECT_EQ(isPlainIdentifier(QString::fromUtf8(name)), ok) << name;
}

class DbLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestDb::instance().adminExec(QStringLiteral(
            "create schema if not exists layer_test;"
            "grant all on schema layer_test to public;"
            "create table if not exists layer_test.item (id numeric primary key, nome varchar(40), peso numeric(12,3),"
            " quando timestamp(0), dia date, n int, foto bytea);"
            "grant all on layer_test.item to public;"));
    }

    void SetUp() override {
        conn_ = TestDb::instance().connectApp();
        db_ = std::make_unique<Database>(erp::db::aliasPadrao());
        db_->adoptHandle(conn_);
        Query q;
        q.setSql(QStringLiteral("delete from layer_test.item"));
        q.execSql();
    }

    void TearDown() override {
        db_.reset();
        PQfinish(conn_);
    }

    PGconn* conn_ = nullptr;
    std::unique_ptr<Database> db_;
};

TEST_F(DbLayer, FieldKindFromTheServersType) {
    Query q;
    q.setSql(
        QStringLiteral("select 1::int2 a, 2::int4 b, 3::int8 c, 4::numeric(5,1) d, 5::float8 e, 6::real f, 7::oid g,"
                       " current_date h, localtimestamp(0) i, now() j, 'x'::text k, 'y'::varchar(3) l, 'z'::char(2) m,"
                       " 'n'::name n, '\\x01'::bytea o, true p, '08:00'::time q, '{}'::int[] r"));
    q.open();
    const std::pair<const char*, FieldKind> cases[] = {
        {"a", FieldKind::Number},   {"b", FieldKind::Number},   {"c", FieldKind::Number}, {"d", FieldKind::Number},
        {"e", FieldKind::Number},   {"f", FieldKind::Number},   {"g", FieldKind::Number}, {"h", FieldKind::Date},
        {"i", FieldKind::DateTime}, {"j", FieldKind::DateTime}, {"k", FieldKind::Text},   {"l", FieldKind::Text},
        {"m", FieldKind::Text},     {"n", FieldKind::Text},     {"o", FieldKind::Bytes},  {"p", FieldKind::Bool},
        {"q", FieldKind::Time},     {"r", FieldKind::Other},
    };
    for (auto [coluna, tipo] : cases) EXPECT_EQ(q.field(QString::fromLatin1(coluna)).kind(), tipo) << coluna;
}

TEST_F(DbLayer, TypedAndNullParametersRoundTrip) {
    Query ins(QStringLiteral("DATA_BASE"));  // alias letter case does not matter
    ins.setSql(
        QStringLiteral("insert into layer_test.item (id, nome, peso, quando, dia, n, foto) "
                       "values (:id, :nome, :peso, :quando, :dia, :n, :foto)"));
    EXPECT_EQ(ins.paramNames(), (QStringList{"id", "nome", "peso", "quando", "dia", "n", "foto"}));
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    ins.bindFloat(QStringLiteral("ID"), 1);
    ins.bindText(QStringLiteral("nome"), QStringLiteral("Caixa ção 'x'"));
    ins.bindFloat(QStringLiteral("peso"), 12.5);
    ins.bindDateTime(QStringLiteral("quando"), when);
    ins.bindDate(QStringLiteral("dia"), QDate(2026, 3, 4));
    ins.bindInteger(QStringLiteral("n"), 7);
    ins.bindBytes(QStringLiteral("foto"), QByteArray("\x00\x01\xff", 3));
    ins.execSql();
    EXPECT_EQ(ins.rowsAffected(), 1);

    ins.bindFloat(QStringLiteral("id"), 2);
    ins.bindNull(QStringLiteral("nome"), ParamType::Text);
    ins.bindNull(QStringLiteral("peso"), ParamType::Float);
    ins.bindNull(QStringLiteral("quando"), ParamType::DateTime);
    ins.bindNull(QStringLiteral("dia"), ParamType::Date);
    ins.bindNull(QStringLiteral("n"), ParamType::Integer);
    ins.bindNull(QStringLiteral("foto"), ParamType::Bytes);
    ins.execSql();

    Query q;
    q.setSql(QStringLiteral("select * from layer_test.item order by id"));
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.field(QStringLiteral("NOME")).asString(), QStringLiteral("Caixa ção 'x'"));
    EXPECT_DOUBLE_EQ(q.field(QStringLiteral("Peso")).asFloat(), 12.5);
    EXPECT_EQ(q.field(QStringLiteral("peso")).asString(), QStringLiteral("12.5"));
    EXPECT_EQ(q.field(QStringLiteral("quando")).asDateTime(), when);
    EXPECT_EQ(q.field(QStringLiteral("dia")).asDate(), QDate(2026, 3, 4));
    EXPECT_EQ(q.field(QStringLiteral("n")).asInteger(), 7);
    EXPECT_EQ(q.field(QStringLiteral("n")).value().typeId(), QMetaType::Double);  // numbers arrive as double
    EXPECT_EQ(q.field(QStringLiteral("foto")).asBytes(), QByteArray("\x00\x01\xff", 3));
    q.next();
    for (const char* col : {"nome", "peso", "quando", "dia", "n", "foto"})
        EXPECT_TRUE(q.field(QString::fromLatin1(col)).isNull()) << col;
    q.next();
    EXPECT_TRUE(q.eof());
}

// A text with NUL characters reaches the server whole, each NUL as one visible mark;
// other control characters go as they are.
TEST_F(DbLayer, TextWithNulIsBoundWhole) {
    Query q;
    q.setSql(QStringLiteral("select :t as t, length(:t) as n"));
    const QString texto = QStringLiteral("ab") + QChar(0) + QStringLiteral("c") + QChar(0x02) + QChar(0) + QChar(0x1f);
    q.bindText(QStringLiteral("t"), texto);
    q.open();
    QString esperado = texto;
    esperado.replace(QChar(0), kMarcaNul);
    EXPECT_EQ(q.field(QStringLiteral("t")).asString(), esperado);
    EXPECT_EQ(q.field(QStringLiteral("n")).asInteger(), texto.size());
    q.close();
    q.bindValue(QStringLiteral("t"), QVariant(texto));
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("t")).asString(), esperado);
}

TEST_F(DbLayer, RepeatedNamesCastsAndTextKeys) {
    Query q;
    // A text value compared with a number column is converted by the server.
    q.setSql(QStringLiteral("select :v::int + 1 as a, :V || 'x' as b, ':v' as c where 5 = :v"));
    q.bindText(QStringLiteral("v"), QStringLiteral("5"));
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.field(QStringLiteral("a")).asInteger(), 6);
    EXPECT_EQ(q.field(QStringLiteral("b")).asString(), QStringLiteral("5x"));
    EXPECT_EQ(q.field(QStringLiteral("c")).asString(), QStringLiteral(":v"));
}

TEST_F(DbLayer, RowCountHelpers) {
    // Rows the statement returns → what each helper answers.
    const struct {
        int linhas;
        bool umaLinhaAceita;
        std::optional<int> opcional;  // the first row's n
    } casos[] = {{0, false, std::nullopt}, {1, true, 1}, {2, false, 1}};
    Query q;
    q.setSql(QStringLiteral("select n from generate_series(1, :k) n order by n"));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linhas);
        q.bindInteger(QStringLiteral("k"), c.linhas);
        if (c.umaLinhaAceita) {
            q.abreUmaLinha();
            EXPECT_EQ(q.field(QStringLiteral("n")).asInteger(), 1);
        } else {
            EXPECT_THROW(q.abreUmaLinha(), DbError);
        }
        q.close();
        const std::optional<QVariantMap> linha = q.abreLinhaOpcional();
        ASSERT_EQ(linha.has_value(), c.opcional.has_value());
        if (linha) {
            EXPECT_EQ(linha->value(QStringLiteral("n")).toInt(), *c.opcional);
        }
        q.close();
    }
}

TEST_F(DbLayer, ClientSideErrors) {
    Query q;
    q.setSql(QStringLiteral("select :a as a"));
    EXPECT_THROW(q.bindText(QStringLiteral("b"), QStringLiteral("x")), DbError);
    try {
        q.open();
        FAIL() << "an unbound parameter must not run";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("'a'")));
        EXPECT_TRUE(e.sqlState().isEmpty());
    }
    q.bindText(QStringLiteral("a"), QStringLiteral("x"));
    q.open();
    EXPECT_THROW(q.field(QStringLiteral("nope")), DbError);
    Query other(QStringLiteral("Outro_Banco"));
    other.setSql(QStringLiteral("select 1"));
    EXPECT_THROW(other.open(), DbError);
}

// A run that fails leaves no result and no count of rows from the run before it.
TEST_F(DbLayer, AFailedRunLeavesNoResultNorTheCountBefore) {
    Query q;
    q.setSql(QStringLiteral("insert into layer_test.item (id) values (:id)"));
    q.bindFloat(QStringLiteral("id"), 5);
    q.execSql();
    ASSERT_EQ(q.rowsAffected(), 1);
    EXPECT_THROW(q.execSql(), DbError);  // the same key again
    EXPECT_EQ(q.rowsAffected(), 0);
    q.setSql(QStringLiteral("select id from layer_test.item where id >= :id"));
    q.bindFloat(QStringLiteral("id"), 0);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    q.bindText(QStringLiteral("id"), QStringLiteral("não é número"));
    EXPECT_THROW(q.open(), DbError);
    EXPECT_FALSE(q.isOpen());
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordCount(), 0);
    EXPECT_EQ(q.rowsAffected(), 0);
}

TEST_F(DbLayer, ServerErrorsCarryMessageAndState) {
    Query q;
    q.setSql(QStringLiteral("insert into layer_test.item (id) values (:id)"));
    q.bindFloat(QStringLiteral("id"), 9);
    q.execSql();
    try {
        q.execSql();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.sqlState(), QStringLiteral("23505"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("item_pkey"))) << e.message().toStdString();
        EXPECT_FALSE(e.isConnectionLost());
    }
    q.setSql(QStringLiteral("do $$ begin raise exception 'Sequence X não existe!'; end $$"));
    try {
        q.execSql();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sequence X não existe!"));
        EXPECT_EQ(e.sqlState(), QStringLiteral("P0001"));
    }
    // The statement after a refused one runs normally: every statement commits on its own.
    q.setSql(QStringLiteral("select count(*) n from layer_test.item"));
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("n")).asInteger(), 1);
}

// A statement cut by the loss of its session fails with the loss (it may have committed,
// so it is not run again); a session that ended while idle is found before the next
// statement, which runs on a new session of the same handle.
TEST_F(DbLayer, LostConnectionIsToldApart) {
    const int pid = PQbackendPID(conn_);
    std::thread corta([pid] {
        const QString ativa = QStringLiteral(
                                  "select count(*) from pg_stat_activity where pid = %1 and state = "
                                  "'active' and query like '%%pg_sleep%%'")
                                  .arg(pid);
        for (int i = 0; i < 1000 && TestDb::instance().adminValue(ativa) != QStringLiteral("1"); ++i)
            QThread::msleep(10);
        TestDb::instance().adminExec(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    });
    Query q;
    q.setSql(QStringLiteral("select pg_sleep(30)"));
    try {
        q.open();
        ADD_FAILURE() << "the statement was not cut";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.sqlState().toStdString() << " " << e.message().toStdString();
    }
    corta.join();
    q.setSql(QStringLiteral("select pg_backend_pid() as p"));
    q.open();
    const int novo = int(q.field(QStringLiteral("p")).asInteger());
    EXPECT_NE(novo, pid);
    EXPECT_EQ(PQbackendPID(conn_), novo);  // the adopted handle itself was reset
    q.close();

    TestDb::instance().adminExec(QStringLiteral("select pg_terminate_backend(%1)").arg(novo));
    const QString fim = QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(novo);
    for (int i = 0; i < 500 && TestDb::instance().adminValue(fim) != QStringLiteral("0"); ++i) QThread::msleep(10);
    q.open();
    EXPECT_NE(q.field(QStringLiteral("p")).asInteger(), novo);
}

TEST_F(DbLayer, StatementRunAgainIsPreparedOnce) {
    Query q;
    q.setSql(QStringLiteral("select :a::int * 2 as r"));
    for (int i = 1; i <= 4; ++i) {
        q.bindInteger(QStringLiteral("a"), i);
        q.open();
        EXPECT_EQ(q.field(QStringLiteral("r")).asInteger(), 2 * i);
    }
    Query count;
    count.setSql(
        QStringLiteral("select count(*) n from pg_prepared_statements where statement = 'select $1::int * 2 as r'"));
    count.open();
    EXPECT_EQ(count.field(QStringLiteral("n")).asInteger(), 1);
    // Changing a parameter's type prepares again, with the new type.
    q.bindText(QStringLiteral("a"), QStringLiteral("10"));
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("r")).asInteger(), 20);
    count.open();
    EXPECT_EQ(count.field(QStringLiteral("n")).asInteger(), 1);
}

TEST_F(DbLayer, ShortLivedQueriesShareOneStatementThatSurvivesATableChange) {
    TestDb::instance().adminExec(QStringLiteral(
        "drop table if exists layer_test.partilha;"
        "create table layer_test.partilha (id int primary key, nome text); grant all on layer_test.partilha to public;"
        "insert into layer_test.partilha values (1, 'um'), (2, 'dois'), (3, 'tres');"));
    const QString texto = QStringLiteral("select * from layer_test.partilha where id = :id");
    auto roda = [&](int id) {
        Query q;  // made afresh per run, as a cycle makes its statements per box
        q.setSql(texto);
        q.bindInteger(QStringLiteral("id"), id);
        q.open();
        return q.fieldCount() > 1 ? q.field(QStringLiteral("nome")).asString() : QString();
    };
    const QStringList nomes{QString(), QStringLiteral("um"), QStringLiteral("dois"), QStringLiteral("tres")};
    for (int id : {1, 2, 3, 1}) EXPECT_EQ(roda(id), nomes[id]);
    Query count;
    count.setSql(QStringLiteral(
        "select count(*) n from pg_prepared_statements where statement = 'select * from layer_test.partilha where id "
        "= $1'"));
    count.open();
    EXPECT_EQ(count.field(QStringLiteral("n")).asInteger(), 1);
    // The table gains a column: the shared statement's result would change type, so the
    // run is made afresh and returns the new shape.
    TestDb::instance().adminExec(QStringLiteral("alter table layer_test.partilha add column extra int default 7"));
    Query q;
    q.setSql(texto);
    q.bindInteger(QStringLiteral("id"), 2);
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("nome")).asString(), QStringLiteral("dois"));
    EXPECT_EQ(q.field(QStringLiteral("extra")).asInteger(), 7);
    EXPECT_EQ(roda(3), QStringLiteral("tres"));
}

// The server refuses a statement's prepared form before running it when the table under it
// changed shape ("cached plan must not change result type") or when the session's prepared
// forms were dropped by its owner (the host's DEALLOCATE ALL or DISCARD ALL): a statement
// reused with new values, and one made afresh per run, both go on working.
TEST_F(DbLayer, PreparedFormsTheServerRefusesAreMadeAgain) {
    struct Caso {
        const char* nome;
        std::function<void(PGconn*, const QString& tabela)> muda;
        bool extra;  // the table gained the column "extra"
    };
    const std::vector<Caso> casos{
        {"a column added",
         [](PGconn*, const QString& tabela) {
             TestDb::instance().adminExec(QStringLiteral("alter table %1 add column extra int default 7").arg(tabela));
         },
         true},
        {"deallocate all", [](PGconn* c, const QString&) { PQclear(PQexec(c, "deallocate all")); }, false},
        {"discard all", [](PGconn* c, const QString&) { PQclear(PQexec(c, "discard all")); }, false},
    };
    for (size_t k = 0; k < casos.size(); ++k) {
        const Caso& caso = casos[k];
        SCOPED_TRACE(caso.nome);
        // A table, and so a text, of its own a case: a text is shared once per connection.
        const QString tabela = QStringLiteral("layer_test.recusa%1").arg(k);
        TestDb::instance().adminExec(
            QStringLiteral("drop table if exists %1; create table %1 (id int primary key, nome text);"
                           "grant all on %1 to public; insert into %1 values (1, 'um'), (2, 'dois');")
                .arg(tabela));
        const QString texto = QStringLiteral("select * from %1 where id = :id").arg(tabela);
        const QStringList nomes{QString(), QStringLiteral("um"), QStringLiteral("dois")};
        Query reusada;  // as the reading thread keeps its statements
        reusada.setSql(texto);
        bool extra = false;
        auto roda = [&](Query& q, int id) {
            q.bindInteger(QStringLiteral("id"), id);
            q.open();
            EXPECT_EQ(q.field(QStringLiteral("nome")).asString(), nomes[id]);
            EXPECT_EQ(q.hasField(QStringLiteral("extra")), extra);
        };
        auto curta = [&](int id) {
            Query q;  // made afresh per run: shares the connection's statement for its text
            q.setSql(texto);
            roda(q, id);
        };
        for (int id : {1, 2}) {
            roda(reusada, id);  // prepared from its second run on
            curta(id);          // shared from the second sighting on
        }
        caso.muda(conn_, tabela);
        extra = caso.extra;
        for (int id : {1, 2, 1}) {
            EXPECT_NO_THROW(roda(reusada, id));
            EXPECT_NO_THROW(curta(id));
        }
    }
}

TEST_F(DbLayer, ThreadsShareTheConnectionWithoutInterleaving) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            Query q;
            q.setSql(
                QStringLiteral("select :t::int as t, :i::int as i, pg_backend_pid() as p from generate_series(1, 3)"));
            for (int i = 0; i < 150; ++i) {
                try {
                    q.bindInteger(QStringLiteral("t"), t);
                    q.bindInteger(QStringLiteral("i"), i);
                    q.open();
                    int rows = 0;
                    for (q.first(); !q.eof(); q.next()) {
                        ++rows;
                        if (q.field(QStringLiteral("t")).asInteger() != t ||
                            q.field(QStringLiteral("i")).asInteger() != i)
                            ++failures;
                    }
                    if (rows != 3) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// A measuring tool sets and clears the statement observer while other threads run
// statements (label jobs still at work): once the clear has returned, no call of the old
// observer is still running nor starts later, so the tool may read what it recorded.
TEST_F(DbLayer, ObserverClearedWhileThreadsRunStatementsIsNotCalledAfterwards) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            Query q;
            q.setSql(QStringLiteral("select 1"));
            while (!stop.load()) {
                try {
                    q.open();
                    q.close();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    struct Recorder {
        std::atomic<int> running{0};
        std::atomic<int> calls{0};
    };
    int stillRunning = 0, calledLater = 0;
    for (int round = 0; round < 40; ++round) {
        auto recorder = std::make_shared<Recorder>();
        // Captures enough to live on the heap: a call after the clear would reach freed memory.
        std::array<char, 256> padding{};
        padding[0] = 'x';
        setObservadorInstrucao(
            [recorder, padding](const QByteArray&, const std::vector<unsigned int>&, const std::vector<const char*>&) {
                ++recorder->running;
                if (padding[0] == 'x') ++recorder->calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --recorder->running;
            });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
        while (recorder->calls.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        setObservadorInstrucao({});
        const int running = recorder->running.load();
        const int calls = recorder->calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running != 0) ++stillRunning;
        if (recorder->calls.load() != calls) ++calledLater;
    }
    stop = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stillRunning, 0) << "rounds with a call still running after the clear";
    EXPECT_EQ(calledLater, 0) << "rounds with a call after the clear";
}

TEST(DbLogin, OwnLoginRunsAfterConnectBeforeTheStatement) {
    Database db(QStringLiteral("Proprio"));
    db.setLoginParameters(TestDb::instance().appKeywords());
    QStringList seen;
    db.setAfterConnect([&](Database& d) {
        Query q(d.alias());
        q.setSql(QStringLiteral("select set_config('erp.teste', 'conectado', false) v"));
        q.open();
        seen << q.field(QStringLiteral("v")).asString();
    });
    EXPECT_FALSE(db.isConnected());
    Query q(QStringLiteral("proprio"));
    q.setSql(QStringLiteral("select current_setting('erp.teste') v"));
    q.open();
    EXPECT_EQ(seen, QStringList{QStringLiteral("conectado")});
    EXPECT_EQ(q.field(QStringLiteral("v")).asString(), QStringLiteral("conectado"));

    // A failing after-connect step fails the opening and leaves the database closed.
    Database bad(QStringLiteral("Falho"));
    bad.setLoginParameters(TestDb::instance().appKeywords());
    bad.setAfterConnect([](Database& d) {
        Query q(d.alias());
        q.setSql(QStringLiteral("select no_such_function()"));
        q.execSql();
    });
    Query f(QStringLiteral("Falho"));
    f.setSql(QStringLiteral("select 1"));
    EXPECT_THROW(f.open(), DbError);
    EXPECT_FALSE(bad.isConnected());
}

TEST_F(DbLayer, ClosingDatasetsLeavesOtherThreadsResults) {
    // A reading thread holds an open result while another thread closes its own.
    std::promise<void> aberta, fechou;
    std::shared_future<void> fechouF = fechou.get_future().share();
    std::vector<qint64> lidos;
    std::thread leitor([&] {
        Query q;
        q.setSql(QStringLiteral("select generate_series(1, 3) n"));
        q.open();
        aberta.set_value();
        fechouF.wait();
        for (; !q.eof(); q.next()) lidos.push_back(q.field(QStringLiteral("n")).asInteger());
    });
    aberta.get_future().wait();
    Query meu;
    meu.setSql(QStringLiteral("select 1 n"));
    meu.open();
    db_->closeDatasets();
    fechou.set_value();
    leitor.join();
    EXPECT_FALSE(meu.isOpen());
    EXPECT_EQ(lidos, (std::vector<qint64>{1, 2, 3}));
}

TEST_F(DbLayer, StatementsPreparedByAnEarlierInstanceDoNotClash) {
    auto preparadas = [this] {
        PGresult* r = PQexec(conn_, "select count(*) from pg_prepared_statements");
        const int n = std::atoi(PQgetvalue(r, 0, 0));
        PQclear(r);
        return n;
    };
    // An instance prepares a statement on the host's session, and its statement outlives
    // it (the module unloaded with the statement still held).
    Query antiga;
    antiga.setSql(QStringLiteral("select :a::int + 1 r"));
    for (int i = 0; i < 2; ++i) {
        antiga.bindInteger(QStringLiteral("a"), i);
        antiga.open();
    }
    EXPECT_EQ(preparadas(), 1);
    db_.reset();
    EXPECT_EQ(preparadas(), 0) << "left its prepared statement on the host's session";

    // A new instance on the same session prepares its own without a clash.
    db_ = std::make_unique<Database>(erp::db::aliasPadrao());
    db_->adoptHandle(conn_);
    Query nova;
    nova.setSql(QStringLiteral("select :a::int + 2 r"));
    for (int i = 0; i < 3; ++i) {
        nova.bindInteger(QStringLiteral("a"), i);
        ASSERT_NO_THROW(nova.open());
        EXPECT_EQ(nova.field(QStringLiteral("r")).asInteger(), i + 2);
    }
    // Letting the handle go (the host's session handed over again) deallocates too.
    db_->detachHandle();
    EXPECT_EQ(preparadas(), 0);
    db_->adoptHandle(conn_);
    nova.open();
    nova.open();
    EXPECT_EQ(nova.field(QStringLiteral("r")).asInteger(), 4);
}

TEST_F(DbLayer, HandleInAnotherClientEncodingIsRefused) {
    Database outro(QStringLiteral("Latin"));
    PGconn* c = TestDb::instance().connectApp();
    ASSERT_EQ(PQsetClientEncoding(c, "LATIN1"), 0);
    try {
        outro.adoptHandle(c);
        ADD_FAILURE() << "adopted a LATIN1 session";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("LATIN1"))) << e.message().toStdString();
    }
    EXPECT_FALSE(outro.isAdopted());
    ASSERT_EQ(PQsetClientEncoding(c, "UTF8"), 0);
    outro.adoptHandle(c);
    Query q(QStringLiteral("latin"));
    q.setSql(QStringLiteral("select 'ação' t"));
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("t")).asString(), QStringLiteral("ação"));
    q.close();
    outro.detachHandle();
    PQfinish(c);
}

// A server that takes the connection and never answers it.
class ServidorMudo {
public:
    ServidorMudo() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            ADD_FAILURE() << "silent server could not listen";
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
    }
    ~ServidorMudo() { ::close(fd_); }
    int porta() const { return porta_; }
    // Whether a client has connected (and waits unanswered) within `ms`.
    bool esperaConexao(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

private:
    int fd_ = -1;
    int porta_ = 0;
};

TEST(DbLogin, SilentServerNeitherHangsTheLoginNorBlocksOtherThreads) {
    ServidorMudo servidor;
    Database db(QStringLiteral("Mudo"));
    db.setParams({QStringLiteral("LANGUAGE=1")});
    db.setLoginParameters({{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), QString::number(servidor.porta())},
                           {QStringLiteral("dbname"), QStringLiteral("erp")},
                           {QStringLiteral("user"), QStringLiteral("estacao")}});
    std::atomic<bool> terminou{false};
    std::promise<void> comecou;
    std::thread login([&] {
        comecou.set_value();
        Query q(QStringLiteral("mudo"));
        q.setSql(QStringLiteral("select 1"));
        EXPECT_THROW(q.open(), DbError);
        terminou = true;
    });
    comecou.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // While the login waits for the server (bounded by the default time-out), the
    // database's state is reachable from another thread.
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(db.paramValue(QStringLiteral("language")), QStringLiteral("1"));
    EXPECT_FALSE(terminou.load()) << "the login ended before the server could answer";
    login.join();
    EXPECT_TRUE(terminou.load());
    EXPECT_FALSE(db.isConnected());
}

TEST(DbLogin, AThreadHoldingTheStatementLockDoesNotWaitForAnotherThreadsLogin) {
    ServidorMudo servidor;
    Database db(QStringLiteral("MudoTrava"));
    db.setLoginParameters({{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), QString::number(servidor.porta())},
                           {QStringLiteral("dbname"), QStringLiteral("erp")},
                           {QStringLiteral("user"), QStringLiteral("estacao")},
                           {QStringLiteral("connect_timeout"), QStringLiteral("2")}});
    auto roda = [](bool segurandoTrava) {
        return std::async(std::launch::async, [segurandoTrava] {
            Database& d = Database::byAlias(QStringLiteral("mudotrava"));
            std::optional<decltype(d.lock())> trava;
            if (segurandoTrava) trava.emplace(d.lock());  // several statements as one unit
            Query q(QStringLiteral("mudotrava"));
            q.setSql(QStringLiteral("select 1"));
            try {
                q.open();
            } catch (const DbError& e) {
                return e.sqlState();
            }
            return QStringLiteral("opened");
        });
    };
    auto login = roda(false);
    // Lets the first thread reach its login before the second takes the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto unidade = roda(true);
    const auto limite = std::chrono::seconds(60);
    if (unidade.wait_for(limite) != std::future_status::ready || login.wait_for(limite) != std::future_status::ready) {
        // Deadlocked threads cannot be joined: report and leave at once.
        ADD_FAILURE() << "the statement lock and the login wait for each other";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(unidade.get(), QStringLiteral("08001"));
    EXPECT_EQ(login.get(), QStringLiteral("08001"));
    EXPECT_FALSE(db.isConnected());
}

TEST(DbLogin, AHandleAdoptedWhileALoginRunsIsKept) {
    // The login first meets a server that never answers and reaches the real one only
    // after its time-out; the host's handle is adopted in between.
    ServidorMudo servidor;
    QMap<QString, QString> kw = TestDb::instance().appKeywords();
    kw.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1,") + kw.value(QStringLiteral("host")));
    kw.insert(QStringLiteral("port"),
              QString::number(servidor.porta()) + u',' + kw.value(QStringLiteral("port"), QStringLiteral("5432")));
    kw.insert(QStringLiteral("connect_timeout"), QStringLiteral("2"));
    Database db(QStringLiteral("AdotaNoLogin"));
    db.setLoginParameters(kw);
    auto leitura = std::async(std::launch::async, [] {
        Query q(QStringLiteral("adotanologin"));
        q.setSql(QStringLiteral("select pg_backend_pid() pid"));
        q.open();
        return q.field(QStringLiteral("pid")).asInteger();
    });
    ASSERT_TRUE(servidor.esperaConexao(10000)) << "the login never reached the silent server";
    PGconn* h = TestDb::instance().connectApp();
    db.adoptHandle(h);
    // The statement that started the login runs in the adopted session, which stays.
    EXPECT_EQ(leitura.get(), PQbackendPID(h));
    EXPECT_TRUE(db.isAdopted());
    EXPECT_EQ(db.handle(), h);
    db.detachHandle();
    PQfinish(h);
}

TEST(DbLogin, ParametersAndAliases) {
    Database db(erp::db::aliasPadrao());
    EXPECT_EQ(Database::find(QStringLiteral("data_base")), &db);
    EXPECT_THROW(Database(QStringLiteral("DATA_BASE")), DbError);
    db.setParams({QStringLiteral("LANGUAGE=3"), QStringLiteral("DEFAULT COMPANY=12"), QStringLiteral("X=a=b")});
    EXPECT_EQ(db.paramValue(QStringLiteral("language")), QStringLiteral("3"));
    EXPECT_EQ(db.paramValue(QStringLiteral("x")), QStringLiteral("a=b"));
    EXPECT_TRUE(db.paramValue(QStringLiteral("missing")).isEmpty());
    EXPECT_FALSE(db.hasParam(QStringLiteral("missing")));
}

}  // namespace

namespace {

// The host resets its own handle (it noticed the loss first): the layer finds a new session
// behind the same handle, so its prepared statements are made again and the after-connect
// statements run again before the next statement.
TEST_F(DbLayer, ASessionTheHostResetItselfIsSetUpAgain) {
    int configuracoes = 0;
    db_->setAfterConnect([&](Database&) {
        ++configuracoes;
        Query q;
        q.setSql(QStringLiteral("select set_config('application_name', 'estacao_configurada', false)"));
        q.execSql();
    });
    auto roda = [&](Query& q) {
        q.setSql(QStringLiteral("select :a::int * 3 as r, current_setting('application_name') as app"));
        q.bindInteger(QStringLiteral("a"), 2);
        q.open();
        const QString app = q.field(QStringLiteral("app")).asString();
        EXPECT_EQ(q.field(QStringLiteral("r")).asInteger(), 6);
        q.close();
        return app;
    };
    Query preparada;
    roda(preparada);
    roda(preparada);  // prepared from its second run on
    for (int i = 0; i < 2; ++i) {
        Query curta;  // shares one statement per text from the second sighting on
        roda(curta);
    }
    const int antes = PQbackendPID(conn_);
    PQreset(conn_);
    ASSERT_EQ(PQstatus(conn_), CONNECTION_OK);
    ASSERT_NE(PQbackendPID(conn_), antes);
    EXPECT_EQ(roda(preparada), QStringLiteral("estacao_configurada"));
    Query curta;
    EXPECT_EQ(roda(curta), QStringLiteral("estacao_configurada"));
    EXPECT_EQ(configuracoes, 1);
    db_->setAfterConnect({});
}

}  // namespace
