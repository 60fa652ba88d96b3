// zplpng [--dpmm 8|12|24] [--size WxH] [--out FOLDER] FILE.zpl...
//   renders every label of each file to FILE.png (FILE-2.png, ... for further labels), beside
//   it or in FOLDER; --size is the stock in millimetres (default 101.6x76.2). What could not
//   be drawn is printed on standard error, one line per file and item; the exit status is 1
//   when a file could not be read or held no label, 0 otherwise.
#include "labels/render/zpl.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // No display needed: the renderer paints on images.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Renders ZPL labels to PNG."));
    cli.addHelpOption();
    QCommandLineOption optDpmm(QStringLiteral("dpmm"), QStringLiteral("Dots per millimetre (8, 12, 24)."),
                               QStringLiteral("n"), QStringLiteral("8"));
    QCommandLineOption optSize(QStringLiteral("size"), QStringLiteral("Label size in mm, WxH."), QStringLiteral("WxH"),
                               QStringLiteral("101.6x76.2"));
    QCommandLineOption optOut(QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                              QStringLiteral("folder"));
    cli.addOptions({optDpmm, optSize, optOut});
    cli.addPositionalArgument(QStringLiteral("files"), QStringLiteral("ZPL files."));
    cli.process(app);

    erp::render::Opcoes opcoes;
    bool ok = false;
    opcoes.dpmm = cli.value(optDpmm).toInt(&ok);
    if (!ok || (opcoes.dpmm != 6 && opcoes.dpmm != 8 && opcoes.dpmm != 12 && opcoes.dpmm != 24)) {
        std::fprintf(stderr, "zplpng: --dpmm must be 6, 8, 12 or 24\n");
        return 2;
    }
    const QStringList wh = cli.value(optSize).toLower().split(QLatin1Char('x'));
    bool okW = false, okH = false;
    if (wh.size() == 2) opcoes.tamanhoMm = QSizeF(wh[0].toDouble(&okW), wh[1].toDouble(&okH));
    if (!okW || !okH || opcoes.tamanhoMm.width() <= 0 || opcoes.tamanhoMm.height() <= 0 ||
        opcoes.tamanhoMm.width() > 1000 || opcoes.tamanhoMm.height() > 2000) {
        std::fprintf(stderr, "zplpng: --size must be WxH in millimetres\n");
        return 2;
    }
    if (cli.positionalArguments().isEmpty()) cli.showHelp(2);
    int rc = 0;
    erp::render::Memoria memoria;  // graphics and formats carry over from file to file, as in a printer
    for (const QString& caminho : cli.positionalArguments()) {
        QFile f(caminho);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "zplpng: %s: %s\n", qPrintable(caminho), qPrintable(f.errorString()));
            rc = 1;
            continue;
        }
        const QList<erp::render::Etiqueta> etiquetas = erp::render::Renderiza(f.readAll(), opcoes, &memoria);
        if (etiquetas.isEmpty()) {
            std::fprintf(stderr, "zplpng: %s: no label\n", qPrintable(caminho));
            rc = 1;
        }
        const QFileInfo info(caminho);
        const QDir pasta(cli.isSet(optOut) ? cli.value(optOut) : info.absolutePath());
        for (qsizetype i = 0; i < etiquetas.size(); ++i) {
            const QString nome =
                info.completeBaseName() + (i ? QStringLiteral("-%1").arg(i + 1) : QString()) + QStringLiteral(".png");
            if (!etiquetas[i].imagem.save(pasta.filePath(nome), "PNG")) {
                std::fprintf(stderr, "zplpng: %s: cannot write %s\n", qPrintable(caminho),
                             qPrintable(pasta.filePath(nome)));
                rc = 1;
            }
            for (const QString& s : etiquetas[i].naoDesenhado)
                std::fprintf(stderr, "zplpng: %s: %s\n", qPrintable(nome), qPrintable(s));
        }
    }
    return rc;
}
