// Cost of the database layer: one keyed row selected with two bound parameters, through
// the layer's statement object and through raw libpq prepared execution on the same
// connection. Prints both medians (microseconds per statement) and their ratio.
//
//   bench_db "host=... dbname=erp user=estacao" [iterations]
#include "platform/db/database.h"
#include "platform/db/query.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// The vector is taken by value, so sorting leaves the caller's samples in their order. An even
// count gives the upper of the two middle values: {1, 2, 3, 4} returns 3. There must be at least
// one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both status codes count as success, since a statement without rows reports one and a query the
// other. On failure the process exits with status 1, so the steps after a call can rely on its
// effect.
void mustExec(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
        std::exit(1);
    }
    PQclear(r);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_db CONNINFO [iterations]\n");
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 20000;
    PGconn* c = PQconnectdb(argv[1]);
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(c));
        return 1;
    }
    // A temporary table exists only in the session that created it, so both measured paths have to
    // run on this connection.
    mustExec(
        c,
        "create temp table bench_item (id numeric primary key, empresa numeric, nome varchar(60), peso numeric(12,3))");
    // Row 7 gets empresa 1, nome 'item 7' and peso 10.5.
    mustExec(c, "insert into bench_item select g, g % 3, 'item ' || g, g * 1.5 from generate_series(1, 10000) g");
    // Autovacuum does not gather statistics for temporary tables, so the planner gets them here.
    mustExec(c, "analyze bench_item");

    erp::db::Database db(QStringLiteral("Data_Base"));
    db.adoptHandle(c);
    erp::db::Query q;
    q.setSql(QStringLiteral("select id, empresa, nome, peso from bench_item where id = :id and empresa = :empresa"));

    const char* rawSql = "select id, empresa, nome, peso from bench_item where id = $1 and empresa = $2";
    const Oid types[2] = {1700, 1700};
    // Prepared once outside the timed loops, so the raw samples hold execution alone.
    PQclear(PQprepare(c, "bench_raw", rawSql, 2, types));

    std::vector<double> layer, raw;
    layer.reserve(size_t(n));
    raw.reserve(size_t(n));
    double checksum = 0;
    // Interleaved in blocks, so that both see the same server and machine conditions.
    for (int block = 0; block < n; block += 500) {
        for (int i = block; i < std::min(n, block + 500); ++i) {
            // 7919 shares no factor with 10000, so the ids jump about (1, 7920, 5839) and repeat
            // only after 10000 steps. id % 3 matches the inserted empresa, so one row is found.
            const int id = 1 + (i * 7919) % 10000;
            const auto t0 = Clock::now();
            q.bindFloat(QStringLiteral("id"), id);
            q.bindFloat(QStringLiteral("empresa"), id % 3);
            q.open();
            // Both fields are read inside the timed span, so lookup by name and conversion count
            // as part of the cost.
            checksum += q.field(QStringLiteral("peso")).asFloat() + q.field(QStringLiteral("nome")).asString().size();
            layer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        for (int i = block; i < std::min(n, block + 500); ++i) {
            const int id = 1 + (i * 7919) % 10000;
            const auto t0 = Clock::now();
            const QByteArray a = QByteArray::number(id), b = QByteArray::number(id % 3);
            // The pointers refer into a and b, which must live until the execution returns.
            const char* values[2] = {a.constData(), b.constData()};
            PGresult* r = PQexecPrepared(c, "bench_raw", 2, values, nullptr, nullptr, 0);
            checksum += std::atof(PQgetvalue(r, 0, PQfnumber(r, "peso"))) +
                        QString::fromUtf8(PQgetvalue(r, 0, PQfnumber(r, "nome"))).size();
            PQclear(r);
            raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    const double ml = median(layer), mr = median(raw);
    std::printf("statements: %d each (checksum %.1f)\n", n, checksum);
    std::printf("layer median: %.1f us\nlibpq median: %.1f us\nratio layer/libpq: %.3f\n", ml, mr, ml / mr);
    // The statement and the layer let go of the connection before PQfinish destroys it.
    q.close();
    db.detachHandle();
    PQfinish(c);
    return 0;
}
