// Reads of one box's tags (the identifier, then data tags 0 to 30, one read each, as the
// station reads them) against the PLC simulator on loopback: through the station's OPC
// library, and through node-opcua's own client in the same run. Median and 99th
// percentile of a round, and the ratio.
//   bench_opc [N]
#include "platform/opc/biblioteca.h"
#include "plcsim_processo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figuras {
    double mediana = 0;
    double p99 = 0;
};

Figuras figuras(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Figuras f;
    f.mediana = v[v.size() / 2];
    f.p99 = v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.99))];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    plcsim::Processo sim;
    if (!sim.iniciar()) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.erro()));
        return 1;
    }
    erp::opc::BibliotecaOpc lib(QStringLiteral(ERP_OPC_DIR));
    if (!lib.carregada()) {
        std::fprintf(stderr, "%s\n", qPrintable(lib.erro()));
        return 1;
    }
    int32_t c = lib.ConnectOPC("", sim.endpoint().toUtf8(), -1);
    int32_t taxa = 0;
    float banda = 0;
    int32_t g = lib.AddOPCGroup(c, "", &taxa, &banda);
    std::vector<int32_t> itens{lib.AddOPCItem(c, g, "ns=2;s=Esteira.Identificador")};
    for (int k = 0; k <= 30; ++k)
        itens.push_back(lib.AddOPCItem(c, g, "ns=2;s=Esteira.Leitura[" + QByteArray::number(k) + "]"));
    if (c <= 0 || g <= 0 || *std::min_element(itens.begin(), itens.end()) <= 0) {
        std::fprintf(stderr, "set-up against the simulator failed\n");
        return 1;
    }
    auto rodada = [&] {
        OpcValor v;
        int64_t carimbo;
        int32_t q;
        for (int32_t h : itens)
            if (lib.ReadOPCItem(c, g, h, &v, &carimbo, &q) != OPC_OK || q != OPC_QUALIDADE_BOA) return false;
        return true;
    };
    // The server warms up first; then half of our rounds run before the reference client
    // and half after it, so that drift in a shared machine's load falls on both alike.
    for (int k = 0; k < 100; ++k) rodada();
    std::vector<double> nossos;
    auto medir = [&](int rodadas) {
        QElapsedTimer t;
        for (int k = 0; k < rodadas; ++k) {
            t.start();
            if (!rodada()) return false;
            nossos.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        return true;
    };
    if (!medir(n / 2)) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }

    QProcess node;
    node.start(QStringLiteral("node"),
               {QStringLiteral(BENCH_DIR "/referencia.js"), sim.endpoint(), QString::number(n)});
    if (!node.waitForFinished(600000) || node.exitCode() != 0) {
        std::fprintf(stderr, "reference client failed: %s\n", node.readAllStandardError().constData());
        return 1;
    }
    if (!medir(n - n / 2)) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    lib.DisconnectOPC(c);

    std::vector<double> referencia;
    // The package logs to standard output too: the figures are on their own line.
    for (const auto& linha : QString::fromUtf8(node.readAllStandardOutput()).split('\n')) {
        if (!linha.startsWith(QLatin1String("TEMPOS "))) continue;
        for (const auto& s : linha.mid(7).split(' ', Qt::SkipEmptyParts)) referencia.push_back(s.toDouble());
    }
    if (referencia.size() != static_cast<size_t>(n)) {
        std::fprintf(stderr, "reference client gave %zu rounds\n", referencia.size());
        return 1;
    }

    Figuras a = figuras(nossos), b = figuras(referencia);
    std::printf("32 reads per round (identifier + data tags 0-30), %d rounds\n", n);
    std::printf("%-22s %12s %12s\n", "", "median ms", "p99 ms");
    std::printf("%-22s %12.3f %12.3f\n", "station library", a.mediana, a.p99);
    std::printf("%-22s %12.3f %12.3f\n", "node-opcua client", b.mediana, b.p99);
    std::printf("ratio (station / node-opcua): median %.3f, p99 %.3f\n", a.mediana / b.mediana, a.p99 / b.p99);
    return 0;
}
