// zebrasim: a virtual Zebra label printer for tests and the demo.
//   zebrasim [--port N] [--dir FOLDER] [--estado WORDS] [--controle FILE] [--png [--dpmm N] [--size WxH]]
// Listens on 127.0.0.1:N (any free port when N is 0 or absent), prints the device URI to
// use ("socket://127.0.0.1:N"), and writes each received label to FOLDER as NNNNNN.zpl.
// Its state (what ~HS reports, how it takes connections) comes from --estado and, while it
// runs, from the words in the --controle file. With --png each label also lands as NNNNNN.png,
// its picture at the printer's dots (the offline ZPL renderer).
#include "zebrasim.h"

#include "labels/render/zpl.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    // No window: the pictures are painted on images.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Virtual Zebra label printer on a loopback TCP port."));
    p.addHelpOption();
    p.addOption({QStringLiteral("port"), QStringLiteral("TCP port (0: any free port)."), QStringLiteral("N"),
                 QStringLiteral("9100")});
    p.addOption({QStringLiteral("dir"), QStringLiteral("Folder for the received labels."), QStringLiteral("FOLDER"),
                 QStringLiteral("zebrasim-labels")});
    const QString palavras = QStringLiteral(
        "ok, sem-papel, sem-fita, cabeca-aberta, pausada, buffer-cheio (reported by ~HS); mudo (never answers "
        "~HS, as an older printer), nao-le (accepts connections and never reads them, until its buffers fill), "
        "reseta (resets each connection at once), desligada (stops listening: connections are refused)");
    p.addOption({QStringLiteral("estado"),
                 QStringLiteral("Initial state, words separated by commas: ") + palavras + QStringLiteral("."),
                 QStringLiteral("WORDS"), QStringLiteral("ok")});
    p.addOption({QStringLiteral("controle"),
                 QStringLiteral("File whose words set the state while the printer runs (read when it changes; "
                                "while it is missing the state stays; empty: ok). Example: echo sem-papel > FILE."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("png"), QStringLiteral("Also write each label's picture (NNNNNN.png).")});
    p.addOption({QStringLiteral("dpmm"), QStringLiteral("The pictures' dots per millimetre (8, 12, 24)."),
                 QStringLiteral("N"), QStringLiteral("8")});
    p.addOption({QStringLiteral("size"), QStringLiteral("The stock in millimetres, WxH."), QStringLiteral("WxH"),
                 QStringLiteral("101.6x76.2")});
    p.process(app);

    ZebraSim sim(p.value(QStringLiteral("dir")));
    if (p.isSet(QStringLiteral("png"))) {
        erp::render::Opcoes opcoes;
        opcoes.dpmm = p.value(QStringLiteral("dpmm")).toInt();
        const QStringList wh = p.value(QStringLiteral("size")).toLower().split(QLatin1Char('x'));
        if (wh.size() == 2) opcoes.tamanhoMm = QSizeF(wh[0].toDouble(), wh[1].toDouble());
        if (opcoes.dpmm <= 0 || opcoes.tamanhoMm.isEmpty()) {
            QTextStream(stderr) << "zebrasim: --dpmm and --size must be positive\n";
            return 2;
        }
        auto memoria = std::make_shared<erp::render::Memoria>();  // graphics and formats, as a printer keeps them
        sim.aoGravarEtiqueta([opcoes, memoria](const QString& arquivo, const QByteArray& zpl) {
            const QList<erp::render::Etiqueta> e = erp::render::Renderiza(zpl, opcoes, memoria.get());
            const QFileInfo info(arquivo);
            if (!e.isEmpty())
                e.front().imagem.save(info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral(".png"));
            for (const auto& et : e)
                for (const QString& s : et.naoDesenhado) QTextStream(stderr) << info.fileName() << ": " << s << "\n";
        });
    }
    QString erro;
    const auto inicial = ZebraSim::leEstado(p.value(QStringLiteral("estado")), &erro);
    if (!inicial) {
        QTextStream(stderr) << "zebrasim: unknown state word \"" << erro << "\"\n";
        return 2;
    }
    if (!sim.listen(quint16(p.value(QStringLiteral("port")).toUInt()))) {
        QTextStream(stderr) << "zebrasim: cannot listen on 127.0.0.1:" << p.value(QStringLiteral("port")) << "\n";
        return 1;
    }
    // The device URI is the first line; then one line per label ("label N") and per state
    // entered ("state N", N from 1), for whoever drives the printer.
    QTextStream out(stdout);
    out << sim.uri() << Qt::endl;
    QObject::connect(&sim, &ZebraSim::etiquetaRecebida, &app, [&](int seq) { out << "label " << seq << Qt::endl; });
    QObject::connect(&sim, &ZebraSim::estadoDefinido, &app, [&](int vez) { out << "state " << vez << Qt::endl; });
    sim.defineEstado(*inicial);
    if (p.isSet(QStringLiteral("controle"))) sim.acompanhaArquivo(p.value(QStringLiteral("controle")));
    return app.exec();
}
