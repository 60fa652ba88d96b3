// The golden labels rendered by the station's renderer and by an independent one
// (zpl-renderer-js, in Node.js): their black pixels must lie on each other's within 2 dots,
// and every bar code of ours must decode to its data. A label's NAME.fora lists the regions
// left out of the comparison ("x y w h why", one a line), where the other renderer departs
// from the ZPL manual; the renderer's own tests hold those elements.
#include "labels/render/zpl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

#ifndef ERP_SOURCE_DIR
#error ERP_SOURCE_DIR must be defined
#endif

namespace {

// Prefix sums of black pixels, to ask "any black within r dots" in constant time.
struct Somas {
    int w = 0, h = 0;
    std::vector<int> s;
    explicit Somas(const QImage& img) : w(img.width()), h(img.height()), s(size_t(w + 1) * size_t(h + 1), 0) {
        const QImage g = img.convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y) {
            const uchar* l = g.constScanLine(y);
            for (int x = 0; x < w; ++x) at(x + 1, y + 1) = (l[x] < 128) + at(x, y + 1) + at(x + 1, y) - at(x, y);
        }
    }
    int& at(int x, int y) { return s[size_t(y) * size_t(w + 1) + size_t(x)]; }
    int conta(int x0, int y0, int x1, int y1) {  // inclusive, clipped
        x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(w - 1, x1), y1 = std::min(h - 1, y1);
        if (x0 > x1 || y0 > y1) return 0;
        return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
    }
};

// The share of a's black pixels that have a black pixel of b within r dots.
double Cobertura(const QImage& a, const QImage& b, int r) {
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8);
    Somas sb(b);
    long pretos = 0, cobertos = 0;
    for (int y = 0; y < ga.height(); ++y) {
        const uchar* l = ga.constScanLine(y);
        for (int x = 0; x < ga.width(); ++x) {
            if (l[x] >= 128) continue;
            ++pretos;
            cobertos += sb.conta(x - r, y - r, x + r, y + r) > 0;
        }
    }
    return pretos ? double(cobertos) / double(pretos) : 1.0;
}

// The regions of NAME.fora, with their reasons.
QList<QPair<QRect, QString>> Fora(const QString& caminho) {
    QList<QPair<QRect, QString>> r;
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return r;
    for (const QByteArray& linha : f.readAll().split('\n')) {
        const QList<QByteArray> p = linha.simplified().split(' ');
        if (p.size() < 5 || p[0].startsWith('#')) continue;
        r.append(
            {QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()), QString::fromUtf8(p.mid(4).join(' '))});
    }
    return r;
}

QImage SemRegioes(const QImage& img, const QList<QPair<QRect, QString>>& fora) {
    QImage r = img.convertToFormat(QImage::Format_Grayscale8);
    QPainter p(&r);
    for (const auto& [regiao, porque] : fora) p.fillRect(regiao, Qt::white);
    return r;
}

QStringList Decodifica(const QString& png) {
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), png});
    p.waitForFinished(30000);
    QStringList r = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.sort();
    return r;
}

}  // namespace

TEST(RenderReferencia, EtiquetasDouradasBatemComOutroRenderizador) {
    const QDir golden(QStringLiteral(ERP_SOURCE_DIR "/tests/labels/golden/render"));
    const QString script = QStringLiteral(ERP_SOURCE_DIR "/tests/labels/render/referencia/referencia.mjs");
    const QStringList arquivos = golden.entryList({QStringLiteral("*.zpl")}, QDir::Files, QDir::Name);
    ASSERT_GE(arquivos.size(), 5);
    QTemporaryDir tmp;
    QStringList args{script, QStringLiteral("101.6"), QStringLiteral("76.2"), QStringLiteral("8")};
    for (const QString& f : arquivos) args << golden.filePath(f) << tmp.filePath(f + QStringLiteral(".ref.png"));
    QProcess node;
    node.start(QStringLiteral("node"), args);
    ASSERT_TRUE(node.waitForFinished(120000));
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();

    erp::render::Opcoes o;
    o.dpmm = 8;
    o.tamanhoMm = {101.6, 76.2};
    for (const QString& f : arquivos) {
        SCOPED_TRACE(f.toStdString());
        QFile zpl(golden.filePath(f));
        ASSERT_TRUE(zpl.open(QIODevice::ReadOnly));
        const erp::render::Etiqueta nossa = erp::render::RenderizaUma(zpl.readAll(), o);
        EXPECT_TRUE(nossa.naoDesenhado.isEmpty()) << nossa.naoDesenhado.join(u';').toStdString();
        const QImage refInteira(tmp.filePath(f + QStringLiteral(".ref.png")));
        ASSERT_FALSE(refInteira.isNull());
        const auto fora = Fora(golden.filePath(QString(f).replace(QStringLiteral(".zpl"), QStringLiteral(".fora"))));
        for (const auto& [regiao, porque] : fora)
            std::printf("%-24s left out: %s\n", qPrintable(f), qPrintable(porque));
        const QImage ref = SemRegioes(refInteira, fora);
        const QImage comparada = SemRegioes(nossa.imagem, fora);
        const double nossaNaRef = Cobertura(comparada, ref, 2);
        const double refNaNossa = Cobertura(ref, comparada, 2);
        std::printf("%-24s ours on reference %.3f, reference on ours %.3f\n", qPrintable(f), nossaNaRef, refNaNossa);
        // The goal is 0.95 both ways; every label reaches 0.98 (figures in bench/README.md).
        EXPECT_GE(nossaNaRef, 0.98);
        EXPECT_GE(refNaNossa, 0.98);
        const QString png = tmp.filePath(f + QStringLiteral(".png"));
        nossa.imagem.save(png);
        QFile barras(golden.filePath(QString(f).replace(QStringLiteral(".zpl"), QStringLiteral(".barras"))));
        if (barras.open(QIODevice::ReadOnly)) {
            QStringList esperado = QString::fromUtf8(barras.readAll()).split(u'\n', Qt::SkipEmptyParts);
            esperado.sort();
            EXPECT_EQ(Decodifica(png), esperado);
        }
    }
}
