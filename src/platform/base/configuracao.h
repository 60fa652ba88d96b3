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

// The keywords that have a non-empty value, `valor` reading one "group/key" setting.
QMap<QString, QString> ParametrosConexaoLibpq(const std::function<QVariant(const QString&)>& valor);

}  // namespace erp
