// Cost of the operator view's shift figures on a day of boxes (bench/operador/dia.sql): the
// counters and weight statistics of the shift, the refusals, the items' products and limits,
// the labels owed and the histogram of one item, as the window reads them after a box and
// on its timer, on the station's one connection. Prints the figures read, the first reading
// of the shift (every box), and the median, the 95th percentile and the worst of the
// refreshes that follow, for the whole day on line 1 and on every line, and for an 8-hour
// shift.
//
//   bench_operador "host=... dbname=... user=..." [refreshes]
#include "platform/db/database.h"
#include "station/operacao/estatisticas.h"
#include "suporte.h"

#include <QCoreApplication>
#include <QDateTime>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace erp::station::operacao;
using erp::bench::Percentil;
using Clock = std::chrono::steady_clock;

namespace {

// The first reading of the shift at `desde` (every box read), then `vezes` refreshes 12 s
// apart, as the window makes them (two settling steps of 10 minutes are crossed).
void Mede(const char* nome, double linha, const TTurno& turno, const QDateTime& desde, int vezes) {
    TLeitorEstatisticas leitor;
    std::vector<double> t;
    TEstatisticasTurno e;
    double primeira = 0;
    for (int i = 0; i <= vezes; ++i) {
        const auto inicio = Clock::now();
        e = leitor.Le(linha, turno, desde.addSecs(12LL * i));
        if (!e.itens.isEmpty()) leitor.Histograma(e.itens.first());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - inicio).count();
        if (i == 0)
            primeira = ms;
        else
            t.push_back(ms);
    }
    std::printf(
        "%-22s boxes %6d  kg %10.1f  refused %5d  items %d  rate %.1f/min | first reading %.1f ms | "
        "refresh ms: median %.2f  p95 %.2f  max %.2f\n",
        nome, e.caixas, e.kg, e.recusadas, int(e.itens.size()), e.caixasPorMinuto, primeira, Percentil(t, 0.5),
        Percentil(t, 0.95), Percentil(t, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_operador CONNINFO [refreshes]\n");
        return 2;
    }
    const int vezes = argc > 2 ? std::max(5, std::atoi(argv[2])) : 100;
    PGconn* c = erp::bench::Conecta(argv[1]);
    if (!c) return 1;
    {
        erp::db::Database db(QStringLiteral("Data_Base"));
        db.adoptHandle(c);
        const QDate dia(2030, 6, 10);
        const TTurno diaInteiro{QDateTime(dia, QTime(0, 0)), QDateTime(dia.addDays(1), QTime(0, 0))};
        const TTurno turno{QDateTime(dia, QTime(6, 0)), QDateTime(dia, QTime(14, 0))};
        Mede("day, line 1", 1, diaInteiro, QDateTime(dia, QTime(23, 35)), vezes);
        Mede("day, every line", 0, diaInteiro, QDateTime(dia, QTime(23, 35)), vezes);
        Mede("shift 06-14, line 1", 1, turno, QDateTime(dia, QTime(13, 35)), vezes);
        db.detachHandle();
    }
    PQfinish(c);
    return 0;
}
