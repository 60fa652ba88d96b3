// Cost of the station window's event grid on a database: the full refresh of the day (the
// window's own refresh, statement and rows into the grid) and the statement of the
// refresh that reads the recent rows again, each run many times on the station's one
// connection. Prints the rows shown, the median and the 99th percentile of each.
//
//   bench_grade "host=... dbname=... user=..." [refreshes]
// The database is a copy of the demo plant (scripts/testdb), with or without a history of
// older boxes (bench/historico/historico.sql); the line is the serial line 4 and all lines.
#include "janela.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"
#include "station/ui/modeloeventos.h"
#include "station/ui/producaoautomatizada.h"
#include "suporte.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace erp::station;
using erp::bench::Percentil;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<double> Mede(int vezes, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < vezes; ++i) {
        const auto inicio = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - inicio).count());
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("ClientName", "SIMULADOR");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_grade CONNINFO [refreshes]\n");
        return 2;
    }
    const int vezes = argc > 2 ? std::max(5, std::atoi(argv[2])) : 100;
    PGconn* c = erp::bench::Conecta(argv[1]);
    if (!c) return 1;
    PGresult* r =
        PQexec(c,
               "select varda.set_nls_parameters(); select pkg_varda.set_empresa('1');"
               "insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) select current_user, 4"
               " where not exists (select 1 from varda_pcp.usuario_linha_producao"
               "                    where usuario = current_user and id_linha_producao = 4)");
    PQclear(r);
    erp::db::Database db(QStringLiteral("Data_Base"));
    db.adoptHandle(c);
    erp::bench::AceitaDialogos(nullptr);

    TF_ProducaoAutomatizada w;
    if (!erp::bench::AbreNaLinhaSerial(w)) return 1;
    r = PQexec(c, "select count(*) from varda_pcp.producao_automatica");
    std::printf("events in the database: %s\n", PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "?");
    PQclear(r);

    w.btnatualizarClick();  // the statement prepared once, as in the window
    const std::vector<double> completa = Mede(vezes, [&] { w.btnatualizarClick(); });
    std::printf("full refresh of the day (line 4, %lld rows): median %.2f ms, p99 %.2f ms\n",
                qlonglong(w.DS_MainTable->TotalLinhas()), Percentil(completa, 0.5), Percentil(completa, 0.99));

    // The recent rows' statement as the window runs it: from the newest row's id, the rows
    // created in the 10 s before the newest one.
    r = PQexec(c,
               "select coalesce(max(id_producao_automatica), 0), coalesce(max(data_criacao), localtimestamp(0))"
               "  from varda_pcp.producao_automatica"
               " where data_criacao >= current_date and data_criacao < current_date + 1");
    const double desdeId = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)).toDouble() : 0;
    const QDateTime maisNova =
        QDateTime::fromString(QString::fromLatin1(PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 1) : ""),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    PQclear(r);
    for (const double linha : {4.0, 0.0}) {
        erp::db::Query q(QStringLiteral("Data_Base"));
        q.setSql(erp::station::sql::MainTableRecentes);
        qlonglong linhas = 0;
        const std::vector<double> recentes = Mede(vezes, [&] {
            q.close();
            q.bindDate(QStringLiteral("data_criacao"), QDate::currentDate());
            q.bindFloat(QStringLiteral("id_linha_producao"), linha);
            q.bindFloat(QStringLiteral("desde_id"), desdeId);
            q.bindDateTime(QStringLiteral("desde_criacao"), maisNova.addSecs(-10));
            q.open();
            linhas = 0;
            for (q.first(); !q.eof(); q.next()) ++linhas;
            q.close();
        });
        std::printf("recent rows' statement (line %g, %lld rows): median %.2f ms, p99 %.2f ms\n", linha, linhas,
                    Percentil(recentes, 0.5), Percentil(recentes, 0.99));
    }
    db.detachHandle();
    PQfinish(c);
    return 0;
}
