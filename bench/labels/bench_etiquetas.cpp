// Label jobs for a template layout, run back to back against a database made from the
// test template and the virtual printer on a loopback port. Prints the median and 99th
// percentile time from CriarEtq to the last byte of the label at the printer, and labels
// per second.
//   eval "$(scripts/testdb start)"; bench_etiquetas [N]; scripts/testdb stop
#include "labels/geraetiqueta.h"
#include "zebrasim.h"

#include "platform/db/database.h"
#include "module/dialogs.h"
#include "testdb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace erp::labels;
using namespace erp::modulo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A count below 10, or text that atoi reads as 0, becomes 10.
    const int n = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    qputenv("ClientName", "ESTACAO01");

    auto& tdb = erp::test::TestDb::instance();
    erp::db::Database db(QStringLiteral("Data_Base"));
    db.adoptHandle(tdb.connectApp());
    // The label job below refers to this row by its id 9001 and box number 00009001, and repeats
    // its weight and quantity.
    tdb.adminExec(QStringLiteral(
        "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,"
        " quantidade, data_validade, id_idioma, tipo_embalagem)"
        " values (9001, '00009001', localtimestamp(0), 1, 18.5, 12, localtimestamp(0) + interval '60 days', 1, 1)"));
    // Dialogs are answered with Ok so that the run needs no operator. Their count decides the exit
    // status at the end.
    int dialogos = 0;
    erp::modulo::dialogs::setHandler([&](const erp::modulo::dialogs::Request& r) {
        ++dialogos;
        std::fprintf(stderr, "dialog: %s\n", r.text.toUtf8().constData());
        return int(erp::modulo::dialogs::Ok);
    });

    ZebraSim zebra;
    if (!zebra.listen()) return 1;

    TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.numeroCaixa = QStringLiteral("00009001");
    e.idLoteEntrada = 9001.0;
    e.idLinhaProducao = 1;
    e.codigoEmpresa = 1.0;
    e.idLayoutImpressao = 1;
    e.portaImpressora = zebra.uri();
    e.dataProducao = QDateTime::currentDateTime();
    e.dataImpressa = e.dataProducao;
    e.dataValidade = e.dataProducao.addDays(60);
    e.nomeTerminal = QStringLiteral("ESTACAO01");
    e.sequencialProduto = 1;
    e.codigoProduto = QStringLiteral("100");
    e.pesoLiquido = 18.5;
    e.qtdPC = 12;

    QElapsedTimer relogio;
    relogio.start();
    qint64 recebida = 0;
    QEventLoop loop;
    QObject::connect(&zebra, &ZebraSim::etiquetaRecebida, &loop, [&] {
        // The time is taken before the loop is told to quit, so the wake-up of main is not
        // measured. The clock is the one that gave t0, and is never restarted.
        recebida = relogio.nsecsElapsed();
        loop.quit();
    });
    QTimer limite;
    limite.setSingleShot(true);
    // Exit code 1 tells a timeout from an arrived label, for which quit() makes exec() return 0.
    QObject::connect(&limite, &QTimer::timeout, &loop, [&] { loop.exit(1); });

    std::vector<double> ms;
    const int aquecimento = 10;
    QElapsedTimer total;
    for (int i = 0; i < n + aquecimento; ++i) {
        // The first ten jobs are warm-up: the total clock starts at i == 10, the same job from
        // which samples are kept, so both figures cover n jobs.
        if (i == aquecimento) total.start();
        const qint64 t0 = relogio.nsecsElapsed();
        CriarEtq(e, false);
        limite.start(10000);
        if (loop.exec() != 0) {
            std::fprintf(stderr, "label %d did not arrive\n", i + 1);
            return 1;
        }
        // Without the stop, the limit of this label could fire during the wait for a later one.
        limite.stop();
        if (i >= aquecimento) ms.push_back(double(recebida - t0) / 1e6);
        // Back to back: the next job starts when this one has ended.
        while (TGeraEtiquetaTesteira::jobsAtivos() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // This span includes the wait for each job to end, so the rate is lower than the arrival times
    // alone would suggest.
    const double segundos = double(total.nsecsElapsed()) / 1e9;
    QCoreApplication::processEvents();
    std::sort(ms.begin(), ms.end());
    // Picks the nearest rank in the sorted samples: with 300 of them, p = 0.99 gives 0.99 * 299 +
    // 0.5 = 296.51, hence index 296.
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };
    std::printf("label jobs (template layout, socket printer): %d\n", n);
    std::printf("CriarEtq -> last byte at printer: median %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
                ms.back());
    std::printf("labels per second (back to back): %.1f\n", double(n) / segundos);
    std::printf("dialogs: %d\n", dialogos);
    // The handler holds a reference to the local dialogos, so it is removed before main returns.
    erp::modulo::dialogs::setHandler(nullptr);
    erp::test::TestDb::dropIfCreated();
    return dialogos == 0 ? 0 : 1;
}
