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
        QStringLiteral("hostaddr"),
        QStringLiteral("target_session_attrs"),
    };
    return chaves;
}

QMap<QString, QString> ParametrosConexaoLibpq(const std::function<QVariant(const QString&)>& valor) {
    QMap<QString, QString> out;
    for (const QString& chave : ChavesConexaoLibpq()) {
        const QVariant lido = valor(QStringLiteral("database/") + chave);
        // QSettings reads "a,b" (unquoted) as a list of two values.
        const QString v = lido.typeId() == QMetaType::QStringList ? lido.toStringList().join(u',') : lido.toString();
        if (!v.isEmpty()) out.insert(chave, v);
    }
    ParametrosVariosServidores(out);
    return out;
}

void ParametrosVariosServidores(QMap<QString, QString>& parametros) {
    const bool varios = parametros.value(QStringLiteral("host")).contains(u',') ||
                        parametros.value(QStringLiteral("hostaddr")).contains(u',');
    if (varios && parametros.value(QStringLiteral("target_session_attrs")).isEmpty())
        parametros.insert(QStringLiteral("target_session_attrs"), QStringLiteral("read-write"));
}

}  // namespace erp
