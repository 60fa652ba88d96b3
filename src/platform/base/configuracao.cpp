#include "platform/base/configuracao.h"

#include <QStandardPaths>

namespace erp {

QString CaminhoConfiguracao() {
    const QString env = qEnvironmentVariable("PRODUCAO_AUTOMATIZADA_SETTINGS");
    if (!env.isEmpty()) return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/producaoautomatizada/settings.ini");
}

const QStringList& ChavesConexaoLibpq() {
    static const QStringList chaves{
        QStringLiteral("host"),
        QStringLiteral("port"),
        QStringLiteral("dbname"),
        QStringLiteral("user"),
        QStringLiteral("password"),
        QStringLiteral("service"),
        QStringLiteral("sslmode"),
        QStringLiteral("passfile"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("application_name"),
    };
    return chaves;
}

QMap<QString, QString> ParametrosConexaoLibpq(const std::function<QVariant(const QString&)>& valor) {
    QMap<QString, QString> out;
    for (const QString& chave : ChavesConexaoLibpq()) {
        const QString v = valor(QStringLiteral("database/") + chave).toString();
        if (!v.isEmpty()) out.insert(chave, v);
    }
    return out;
}

}  // namespace erp
