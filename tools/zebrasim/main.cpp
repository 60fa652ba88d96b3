// zebrasim: a virtual Zebra label printer for tests and the demo.
//   zebrasim [--port N] [--dir FOLDER]
// Listens on 127.0.0.1:N (any free port when N is 0 or absent), prints the device URI to
// use ("socket://127.0.0.1:N"), and writes each received label to FOLDER as NNNNNN.zpl.
#include "zebrasim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Virtual Zebra label printer on a loopback TCP port."));
    p.addHelpOption();
    p.addOption({QStringLiteral("port"), QStringLiteral("TCP port (0: any free port)."), QStringLiteral("N"),
                 QStringLiteral("9100")});
    p.addOption({QStringLiteral("dir"), QStringLiteral("Folder for the received labels."), QStringLiteral("FOLDER"),
                 QStringLiteral("zebrasim-labels")});
    p.process(app);

    ZebraSim sim(p.value(QStringLiteral("dir")));
    if (!sim.listen(quint16(p.value(QStringLiteral("port")).toUInt()))) {
        QTextStream(stderr) << "zebrasim: cannot listen on 127.0.0.1:" << p.value(QStringLiteral("port")) << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << sim.uri() << Qt::endl;
    QObject::connect(&sim, &ZebraSim::etiquetaRecebida, &app, [&](int seq) { out << "label " << seq << Qt::endl; });
    return app.exec();
}
