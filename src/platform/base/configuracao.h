#pragma once
// The settings file that the host program and the module share, and the libpq
// connection keywords both read from its [database] group.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace erp {

// $PRODUCAO_AUTOMATIZADA_SETTINGS, else ~/.config/producaoautomatizada/settings.ini.
QString CaminhoConfiguracao();

// The libpq keywords taken from "database/<keyword>" (the role password is not one).
const QStringList& ChavesConexaoLibpq();

// The keywords that have a non-empty value, `valor` reading one "group/key" setting. A
// value the settings file holds as a list (an INI value with commas, "host=a,b") is the
// list joined by commas again: libpq's form for several servers. With several servers and
// no `target_session_attrs`, the connection asks for the one that takes writes (see
// ParametrosVariosServidores).
QMap<QString, QString> ParametrosConexaoLibpq(const std::function<QVariant(const QString&)>& valor);

// Several servers listed (`host` or `hostaddr` with a comma) and no `target_session_attrs`:
// "read-write" is added, so that a login or a reconnection goes past a standby that is
// still read-only to the server that takes writes (the station writes every box).
void ParametrosVariosServidores(QMap<QString, QString>& parametros);

}  // namespace erp
