// The grid's statements read an index range of the event table whatever its history: the
// plan the server keeps for a prepared statement (its generic plan, parameters unknown)
// must not scan a whole table that grows with the plant's history. The suite's database
// gets a year of older boxes and their statistics before the plans are asked for.
#include "bancosuite.h"
#include "platform/db/observador.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"

#include <QDate>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using erp::db::Query;
using erp::test::TestDb;

namespace {

// One statement as the database layer sent it.
struct TEnviada {
    QByteArray texto;
    std::vector<unsigned int> tipos;
    std::vector<QByteArray> valores;
    std::vector<bool> nulos;
};

class PlanosGrade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        erp::test::BancoDaSuite();
        // 200 000 boxes over the year before today (the bench's history, smaller), with
        // their statistics.
        const QString arquivo = qEnvironmentVariable("ERP_SOURCE_DIR", QStringLiteral(ERP_SOURCE_DIR)) +
                                QStringLiteral("/bench/historico/historico.sql");
        QProcess psql;
        psql.setProcessChannelMode(QProcess::MergedChannels);
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("eventos=200000"),
                    QStringLiteral("-f"), arquivo,
                    qEnvironmentVariable("ERP_PG_CONNINFO") + QStringLiteral(" dbname=") + TestDb::instance().name()});
        ASSERT_TRUE(psql.waitForFinished(300000));
        ASSERT_EQ(psql.exitCode(), 0) << psql.readAll().toStdString();
    }

    // The statement `texto` run with `binda`'s parameters, as the database layer sends it.
    static TEnviada Envia(const QString& texto, const std::function<void(Query&)>& binda) {
        TEnviada enviada;
        erp::db::setObservadorInstrucao(
            [&](const QByteArray& t, const std::vector<unsigned int>& tipos, const std::vector<const char*>& valores) {
                enviada = TEnviada{t, tipos, {}, {}};
                for (const char* v : valores) {
                    enviada.valores.push_back(v ? QByteArray(v) : QByteArray());
                    enviada.nulos.push_back(v == nullptr);
                }
            });
        Query q(erp::db::aliasPadrao());
        q.setSql(texto);
        binda(q);
        q.open();
        q.close();
        erp::db::setObservadorInstrucao({});
        return enviada;
    }

    // The generic plan of the statement prepared as the layer prepares it.
    static QString PlanoGenerico(const TEnviada& e) {
        PGconn* c = TestDb::instance().connectAdmin();
        QString plano;
        PGresult* p = PQprepare(c, "plano", e.texto.constData(), int(e.tipos.size()),
                                reinterpret_cast<const Oid*>(e.tipos.data()));
        const bool preparado = PQresultStatus(p) == PGRES_COMMAND_OK;
        if (!preparado) plano = QString::fromUtf8(PQresultErrorMessage(p));
        PQclear(p);
        if (preparado) {
            QByteArray sql = "set plan_cache_mode = force_generic_plan; explain execute plano(";
            for (size_t i = 0; i < e.valores.size(); ++i) {
                if (i > 0) sql += ", ";
                if (e.nulos[i]) {
                    sql += "null";
                } else {
                    char* lit = PQescapeLiteral(c, e.valores[i].constData(), size_t(e.valores[i].size()));
                    sql += lit;
                    PQfreemem(lit);
                }
            }
            sql += ")";
            PGresult* r = PQexec(c, sql.constData());
            if (PQresultStatus(r) == PGRES_TUPLES_OK) {
                for (int i = 0; i < PQntuples(r); ++i) plano += QString::fromUtf8(PQgetvalue(r, i, 0)) + u'\n';
            } else {
                plano = QString::fromUtf8(PQresultErrorMessage(r));
            }
            PQclear(r);
        }
        PQfinish(c);
        return plano;
    }
};

TEST_F(PlanosGrade, LeemUmIntervaloDoIndiceQualquerQueSejaOHistorico) {
    const QDate dia(2030, 1, 10);
    const QDateTime desde(dia, QTime(8, 2, 0));
    struct Caso {
        const char* nome;
        const QString* texto;
        double linha;
        bool recentes;
    };
    const Caso casos[] = {
        {"full refresh, every line", &erp::station::sql::MainTable, 0, false},
        {"full refresh, one line", &erp::station::sql::MainTable, 4, false},
        {"refresh of the recent rows, every line", &erp::station::sql::MainTableRecentes, 0, true},
        {"refresh of the recent rows, one line", &erp::station::sql::MainTableRecentes, 1, true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const TEnviada e = Envia(*caso.texto, [&](Query& q) {
            q.bindDate(QStringLiteral("data_criacao"), dia);
            q.bindFloat(QStringLiteral("id_linha_producao"), caso.linha);
            if (caso.recentes) {
                q.bindFloat(QStringLiteral("desde_id"), 900003);
                q.bindDateTime(QStringLiteral("desde_criacao"), desde);
            }
        });
        ASSERT_FALSE(e.texto.isEmpty());
        const QString plano = PlanoGenerico(e);
        EXPECT_TRUE(plano.contains(QStringLiteral("producao_automatica"))) << plano.toStdString();
        for (const char* tabela : {"producao_automatica", "pre_etiqueta", "lote_entrada"})
            EXPECT_FALSE(plano.contains(QStringLiteral("Seq Scan on ") + QLatin1String(tabela))) << plano.toStdString();
        // Nor a walk along a whole index (a min() or an ORDER BY served by the primary key).
        EXPECT_FALSE(plano.contains(QRegularExpression(QStringLiteral("Index Cond: \\(\\w+ IS NOT NULL\\)"))))
            << plano.toStdString();
        EXPECT_FALSE(plano.contains(QStringLiteral("ERROR"))) << plano.toStdString();
    }
}

// The station's statements are never compiled (JIT): on a long history their estimates pass
// the server's threshold and compiling would cost more than running them.
TEST_F(PlanosGrade, SessaoDaEstacaoSemCompilacao) {
    PGconn* c = TestDb::instance().connectApp();
    PGresult* r = PQexec(c, "show jit");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "off");
    PQclear(r);
    PQfinish(c);
}

// The day is a half-open range: an event at midnight belongs to the day it opens.
TEST_F(PlanosGrade, ODiaVaiDaMeiaNoiteAteAntesDaProxima) {
    TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    data_criacao, mensagem_erro, origem_automatica) values
  (49000001, 7, null, '2031-03-04 00:00:00', 'ERROR_0001: a', 1),
  (49000002, 7, null, '2031-03-04 23:59:59', 'ERROR_0001: b', 1),
  (49000003, 7, null, '2031-03-05 00:00:00', 'ERROR_0001: c', 1),
  (49000004, 7, null, '2031-03-03 23:59:59', 'ERROR_0001: d', 1);
)SQL"));
    Query q(erp::db::aliasPadrao());
    q.setSql(erp::station::sql::MainTable);
    q.bindDate(QStringLiteral("data_criacao"), QDate(2031, 3, 4));
    q.bindFloat(QStringLiteral("id_linha_producao"), 7);
    q.open();
    QStringList ids;
    for (q.first(); !q.eof(); q.next()) ids << q.field(QStringLiteral("id_producao_automatica")).asString();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("49000002"), QStringLiteral("49000001")}));
}

}  // namespace
