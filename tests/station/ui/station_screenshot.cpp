// station_screenshot CONNINFO OUT.png [LINE_ID]
// Opens the station window on the database CONNINFO (libpq keywords), as the station user,
// with LINE_ID chosen (0 = "TODAS"), and saves a picture of it.
#include "platform/db/database.h"
#include "ui/erro.h"
#include "station/ui/producaoautomatizada.h"
#include "module/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPixmap>

#include <libpq-fe.h>

#include <cstdio>

using namespace erp::modulo;
using namespace erp::ui;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CONNINFO OUT.png [LINE_ID]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    PGconn* conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    erp::db::Database db(erp::db::aliasPadrao());
    db.adoptHandle(conn);
    InstalaDialogosOperador();
    if (argc > 3) erp::modulo::setSettingOverride(QStringLiteral("estacao/linha"), QString::fromLocal8Bit(argv[3]));

    auto* w = new TF_ProducaoAutomatizada;
    F_ProducaoAutomatizada = w;
    w->show();
    w->cbMonitorar->setChecked(true);
    w->Monitoragem(QStringLiteral("Inicio do Execute "));
    w->Monitoragem(QStringLiteral("Inicia While Inicial"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500) app.processEvents(QEventLoop::AllEvents, 50);
    const bool ok = w->grab().save(QString::fromLocal8Bit(argv[2]));
    delete w;
    PQfinish(conn);
    return ok ? 0 : 1;
}
