// bench_render [N]: renders a typical box label (bench/render/caixa_tipica.zpl: texts, boxes,
// two GS1-128 symbols) and each golden label (tests/labels/golden/render) N times (default
// 200) at 8 dots/mm on a 4 x 3 inch stock with the station's renderer, then N times with the
// reference renderer (zpl-renderer-js in Node.js), each after 20 warm-up renders, and prints
// the median and 99th percentile of each, in milliseconds. Target: the typical box label's
// median under 5 ms.
#include "labels/render/zpl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

double Quantil(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const QDir golden(QStringLiteral(ERP_SOURCE_DIR "/tests/labels/golden/render"));
    QStringList caminhos{QStringLiteral(ERP_SOURCE_DIR "/bench/render/caixa_tipica.zpl")};
    for (const QString& f : golden.entryList({QStringLiteral("*.zpl")}, QDir::Files, QDir::Name))
        caminhos << golden.filePath(f);
    QStringList arquivos;
    for (const QString& c : caminhos) arquivos << QFileInfo(c).fileName();
    erp::render::Opcoes o;
    o.dpmm = 8;
    o.tamanhoMm = {101.6, 76.2};
    std::map<QString, std::vector<double>> nossos, referencia;
    for (qsizetype k = 0; k < arquivos.size(); ++k) {
        const QString& f = arquivos[k];
        QFile z(caminhos[k]);
        if (!z.open(QIODevice::ReadOnly)) return 1;
        const QByteArray zpl = z.readAll();
        for (int i = 0; i < 20; ++i) erp::render::RenderizaUma(zpl, o);
        for (int i = 0; i < n; ++i) {
            QElapsedTimer t;
            t.start();
            const auto e = erp::render::RenderizaUma(zpl, o);
            nossos[f].push_back(double(t.nsecsElapsed()) / 1e6);
            if (e.imagem.isNull()) return 1;
        }
    }
    // The reference renders each label in a process of its own: one that stops (it has been
    // seen to end a long run early) costs that label's figures only, and says so.
    QTemporaryDir tmp;
    for (qsizetype k = 0; k < caminhos.size(); ++k) {
        QStringList args{QStringLiteral(ERP_SOURCE_DIR "/tests/labels/render/referencia/referencia.mjs"),
                         QStringLiteral("101.6"), QStringLiteral("76.2"), QStringLiteral("8")};
        for (int i = 0; i < n + 20; ++i) args << caminhos[k] << tmp.filePath(QStringLiteral("r.png"));
        QProcess node;
        node.start(QStringLiteral("node"), args);
        node.waitForFinished(-1);
        int vistos = 0;
        for (const QByteArray& linha : node.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> partes = linha.split(' ');
            if (partes.size() != 2) continue;
            if (vistos++ < 20) continue;  // warm-up
            referencia[arquivos[k]].push_back(partes[1].toDouble());
        }
        if (vistos < n + 20)
            std::fprintf(stderr, "bench_render: the reference stopped after %d of %d renders of %s (exit %d)\n", vistos,
                         n + 20, qPrintable(arquivos[k]), node.exitCode());
    }
    std::printf("%-24s %12s %12s %14s %14s\n", "label", "ours median", "ours p99", "reference med", "reference p99");
    for (const QString& f : arquivos)
        std::printf("%-24s %12.2f %12.2f %14.2f %14.2f\n", qPrintable(f), Quantil(nossos[f], 0.5),
                    Quantil(nossos[f], 0.99), Quantil(referencia[f], 0.5), Quantil(referencia[f], 0.99));
    return 0;
}
