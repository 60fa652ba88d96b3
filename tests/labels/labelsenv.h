#pragma once

// Shared set-up of the label suites: the suite database on the alias "Data_Base", a
// recorder for operator dialogs, virtual printers and a private CUPS scheduler.
#include "labels/geraetiqueta.h"
#include "cupsprivado.h"
#include "zebrasim.h"

#include "platform/db/database.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "platform/db/query.h"
#include "testdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <functional>
#include <memory>

namespace labels_test {

struct Dialogo {
    QString texto;
    int fonte = 0;
    bool som = false;
};

inline QList<Dialogo>& dialogos() {
    static QList<Dialogo> d;
    return d;
}

// Called on the user-interface thread for every dialog, after it was recorded.
inline std::function<void(const Dialogo&)>& aoDialogo() {
    static std::function<void(const Dialogo&)> f;
    return f;
}

inline bool espera(const std::function<bool()>& condicao, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!condicao()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

inline bool esperaJobs(int ms = 60000) {
    const bool ok = espera([] { return erp::labels::TGeraEtiquetaTesteira::jobsAtivos() == 0; }, ms);
    // Let the finished jobs delete themselves.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ok;
}

inline QString valor(const QString& sql) {
    return erp::test::TestDb::instance().adminValue(sql);
}
inline void admin(const QString& sql) {
    erp::test::TestDb::instance().adminExec(sql);
}

// These suites compare the exact bytes and connections of each label and print from the
// test's own thread to an in-process printer that cannot answer meanwhile: the printer's
// status query (its own connection before and after a label) is off here and has suites
// of its own (labels_estadoimpressora, the printer drills).
inline void semConsultaStatus() {
    erp::modulo::setSettingOverride(QStringLiteral("devices/espera_status_impressora_ms"), 0);
}

// Database, dialog recorder and the virtual printer reached directly.
class AmbienteBase : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("ClientName", "ESTACAO01");
        semConsultaStatus();
        db = std::make_unique<erp::db::Database>(erp::db::aliasPadrao());
        conexao = erp::test::TestDb::instance().connectApp();
        db->adoptHandle(conexao);
        erp::modulo::dialogs::setHandler([](const erp::modulo::dialogs::Request& r) {
            Dialogo d{r.text, r.fontSize, r.errorSound};
            dialogos().append(d);
            if (aoDialogo()) aoDialogo()(d);
            return int(erp::modulo::dialogs::Ok);
        });
        direta = std::make_unique<ZebraSim>();
        ASSERT_TRUE(direta->listen());
    }
    void TearDown() override {
        esperaJobs();
        erp::modulo::dialogs::setHandler(nullptr);
        direta.reset();
        db.reset();
        if (conexao) PQfinish(conexao);
        conexao = nullptr;
    }
    std::unique_ptr<erp::db::Database> db;
    PGconn* conexao = nullptr;
    std::unique_ptr<ZebraSim> direta;
};

// Adds a private CUPS scheduler with a raw queue "zebra" (the default destination) whose
// device is a second virtual printer.
class AmbienteCups : public AmbienteBase {
public:
    void SetUp() override {
        AmbienteBase::SetUp();
        cups.inicia(QStringLiteral("zebra"));
        viaCups = cups.dispositivo.get();
    }
    void TearDown() override {
        AmbienteBase::TearDown();
        viaCups = nullptr;
        cups.para();
    }
    erp::test::CupsPrivado cups;
    ZebraSim* viaCups = nullptr;
};

}  // namespace labels_test
