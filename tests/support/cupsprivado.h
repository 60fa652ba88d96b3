#pragma once
// A private CUPS scheduler (scripts/cups-test) with one raw queue whose device is a
// virtual printer (tools/zebrasim), for suites that print through CUPS. The printing
// library reads the scheduler's address once: start it before any test prints.
#include "espera.h"
#include "zebrasim.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace erp::test {

class CupsPrivado {
public:
    // Starts the scheduler with the queue `fila` (its default destination) and points
    // CUPS_SERVER at it; a failure fails the calling test or environment.
    void inicia(const QString& fila) {
        dispositivo = std::make_unique<ZebraSim>();
        ASSERT_TRUE(dispositivo->listen());
        pasta_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/erp-cups-XXXXXX"));
        ASSERT_TRUE(pasta_->isValid());
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(script(), {QStringLiteral("start"), pasta_->path(), fila, dispositivo->uri()});
        // The scheduler's socket backend may connect to the printer while we wait.
        ASSERT_TRUE(esperar([&] { return p.state() == QProcess::NotRunning; }, 300000));
        const QString saida = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        ASSERT_EQ(p.exitCode(), 0) << "The private CUPS scheduler did not start:\n"
                                   << p.readAllStandardError().toStdString();
        ASSERT_TRUE(saida.startsWith(QLatin1String("CUPS_SERVER="))) << saida.toStdString();
        qputenv("CUPS_SERVER", saida.mid(12).toUtf8());
        iniciado_ = true;
    }
    void para() {
        if (iniciado_) QProcess::execute(script(), {QStringLiteral("stop"), pasta_->path()});
        iniciado_ = false;
        dispositivo.reset();
        pasta_.reset();
    }

    // The queue's device.
    std::unique_ptr<ZebraSim> dispositivo;

private:
    static QString script() {
        return qEnvironmentVariable("ERP_SOURCE_DIR", QStringLiteral(ERP_SOURCE_DIR)) +
               QStringLiteral("/scripts/cups-test");
    }
    std::unique_ptr<QTemporaryDir> pasta_;
    bool iniciado_ = false;
};

}  // namespace erp::test
