#pragma once

#include <mutex>
#include <optional>

#include "platform/db/database.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace erp::modulo {

// The session's language: 1 Portuguese, 2 Spanish, 3 English.
class TLangDispatcher {
public:
    int activeLanguage() const { return active_; }
    void setActiveLanguage(int language) { active_ = language; }

private:
    int active_ = 1;
};

// Texts of the grid's own controls (menus, filter dialog, captions), taken from
// "traducaodevexpress.ini" in the host program's folder when that file is there. The file
// is an INI file whose sections are language entries, numbered from 0 in file order;
// each key is a text identifier and its value the translation.
class TGridLocalizer {
public:
    bool active() const { return active_; }
    const QString& fileName() const { return fileName_; }
    int language() const { return language_; }
    // Loads `path` and selects entry `entry` (clamped to the last); false when the file
    // cannot be read, leaving the localizer inactive.
    bool activate(const QString& path, int entry);
    QString text(const QString& id, const QString& builtIn) const;

private:
    bool active_ = false;
    QString fileName_;
    int language_ = 0;
    QMap<QString, QString> texts_;
};

class TDataModule_Library {
public:
    TDataModule_Library();
    ~TDataModule_Library();

    TLangDispatcher siLangDispatcher_Main;
    erp::db::Database Database1{erp::db::aliasPadrao()};
    TGridLocalizer cxLocalizer;

    void DataModuleCreate();
    void Database1AfterConnect();
    void SetEmpresa(double codigo_empresa);
    // The session's lock time-out (setting "database/espera_trava_ms", 10 s by default): a
    // statement waiting on a lock held elsewhere fails then (SQLSTATE 55P03) instead of
    // holding the shared connection, and the host with it, for good.
    void AplicaEsperaTrava();
    // The host's own lock time-out of the session it hands over (read once per handle, before
    // the module sets its own) and, at the module's exit, given back to that session: the
    // host's statements wait on locks as the host set them to once the module has gone.
    void LembraEsperaTravaHost();
    void RestauraEsperaTravaHost();

    // The session's company as the module found it when DBSync adopted the host's session
    // (read there), or as SetEmpresa last set it: a session opened again after a lost
    // connection is set to it instead of "DEFAULT COMPANY". None: "DEFAULT COMPANY" (or 1).
    void LembraEmpresaSessao(std::optional<double> empresa);
    std::optional<double> EmpresaSessao() const;

private:
    mutable std::mutex FTravaEmpresa;
    std::optional<double> FEmpresaSessao;
    const void* FSessaoHost = nullptr;
    std::optional<QString> FEsperaTravaHost;

public:
    // The connection parameter lines the module starts with (replaced by the host's in
    // DBSync). Secrets are not among them: they go straight to the login.
    static QStringList parametrosIniciais();
};

extern TDataModule_Library* DataModule_Library;

// The module's number conversion of a parameter text; `padrao` when it is not a number.
double ParametroNumerico(const QString& texto, double padrao);

}  // namespace erp::modulo
