#pragma once

// The station window under test: a temporary folder of the test's own for the station's
// temporary files, the monitor log and the COM names of its serial devices (led to
// pseudo-terminals), the window opened on a line and started, and all of it undone again.
#include "espera.h"
#include "labels/geraetiqueta.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "pseudoterminal.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace erp::test {

class EstacaoTeste : public ::testing::Test {
protected:
    // For the whole suite: the module's dialogs answered "Ok", their texts kept in `dialogos`;
    // the module's reading thread behind "Iniciar".
    static void RegistraEstacao(QStringList* dialogos) {
        erp::modulo::dialogs::setHandler([dialogos](const erp::modulo::dialogs::Request& r) {
            *dialogos << r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        erp::station::RegistraThreadLeitura();
    }
    static void DesfazRegistroEstacao() {
        erp::station::RegistraFabricaThreadLeitura({});
        erp::modulo::dialogs::setHandler(nullptr);
    }

    // The station's temporary folder and TMPDIR (where the monitor log goes) inside the test's
    // folder; with `portasNaPasta` the COM names too ("<pasta>/com<n>", see Liga).
    void PreparaPasta(bool portasNaPasta) {
        QDir().mkpath(dir_.path() + QStringLiteral("/tmp"));
        if (portasNaPasta)
            erp::modulo::setSettingOverride(QStringLiteral("devices/com_pattern"),
                                            dir_.path() + QStringLiteral("/com{n}"));
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"),
                                        dir_.path() + QStringLiteral("/tmp"));
        tmpdirAntes_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir_.path() + QStringLiteral("/tmp")));
    }
    // Settings back to the module's own, TMPDIR back to what it was.
    void RestauraPasta() {
        erp::modulo::clearSettingOverrides();
        if (tmpdirAntes_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdirAntes_);
    }

    // "COM<n>" leads to the pseudo-terminal.
    void Liga(int n, const PseudoTerminal& pty) { LigaCom(dir_.path(), n, pty); }
    void Desliga(int n) { DesligaCom(dir_.path(), n); }

    // A new station window, shown, as the module's window.
    void AbreJanela() {
        w_ = new TF_ProducaoAutomatizada;
        F_ProducaoAutomatizada = w_;
        w_->show();
    }
    // The window opened on `linha`, not started; false when the line is not in its list.
    bool AbreNaLinha(double linha) {
        AbreJanela();
        return w_->SelecionaLinha(linha);
    }

    // Opens the window on `linha` with the monitor on (and automatic restart ticked with
    // `reiniciaThread`) and presses "Iniciar"; the station is running afterwards. Callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void AbreEInicia(double linha, bool reiniciaThread = false) {
        AbreJanela();
        w_->cbMonitorar->setChecked(true);
        if (reiniciaThread) w_->cbReiniciaThread->setChecked(true);
        ASSERT_TRUE(w_->SelecionaLinha(linha));
        w_->btnInicioClick();
        ASSERT_TRUE(w_->EmExecucao());
    }
    // Waits until the thread says it waits for a box.
    bool AguardandoCaixa(int ms = 20000) {
        return esperar([&] { return w_->edtprogresso->text() == QStringLiteral("ERP Disponível - Aguardando..."); },
                       ms);
    }

    // Closes the window, waits until every reading thread has ended and, with `msJobs`
    // above zero, until the label jobs have finished.
    void FechaJanela(int msJobs = 0) {
        if (w_) {
            w_->close();
            delete w_;
            w_ = nullptr;
        }
        EXPECT_TRUE(esperar([] { return erp::station::EncerraThreadsLeitura(0); }));
        if (msJobs > 0) {
            EXPECT_TRUE(esperar([] { return erp::labels::TGeraEtiquetaTesteira::jobsVivos() == 0; }, msJobs));
        }
    }

    QTemporaryDir dir_;
    QByteArray tmpdirAntes_;
    TF_ProducaoAutomatizada* w_ = nullptr;
};

}  // namespace erp::test
