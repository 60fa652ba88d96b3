#pragma once

#include <QString>
#include <QVariant>

namespace erp::modulo {

// The module's settings: an INI file, by default "settings.ini" in
// $XDG_CONFIG_HOME/producaoautomatizada (~/.config/...), or the file named by the
// environment variable PRODUCAO_AUTOMATIZADA_SETTINGS. Keys are "group/key".
// Secrets (database password, role password) live here or in libpq's own files; they are
// never logged or shown.
QString settingsPath();
QVariant setting(const QString& key, const QVariant& defaultValue = {});
// The warning for a settings file that holds a secret (database/password,
// database/role_password) and that every user may read or write, or its group may write;
// empty when there is nothing to warn about (a file its group may only read is the
// installed station's set-up).
QString AvisoPermissaoConfiguracao();
// For tests and for the host program: use another file, or override single keys.
void setSettingsPath(const QString& path);
void setSettingOverride(const QString& key, const QVariant& value);
void clearSettingOverrides();

}  // namespace erp::modulo
