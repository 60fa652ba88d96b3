#include "module/settings.h"

#include "platform/base/configuracao.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <mutex>

#include <sys/stat.h>

namespace erp::modulo {

namespace {

struct State {
    std::mutex mutex;
    QString path;
    QMap<QString, QVariant> overrides;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

QString settingsPath() {
    std::lock_guard g(state().mutex);
    if (!state().path.isEmpty()) return state().path;
    return erp::CaminhoConfiguracao();
}

QVariant setting(const QString& key, const QVariant& defaultValue) {
    {
        std::lock_guard g(state().mutex);
        auto it = state().overrides.constFind(key);
        if (it != state().overrides.cend()) return it.value();
    }
    QSettings s(settingsPath(), QSettings::IniFormat);
    return s.value(key, defaultValue);
}

QString AvisoPermissaoConfiguracao() {
    const QString caminho = settingsPath();
    struct stat st {};
    // Readable or writable by everybody, or writable by its group. Read by its group only is
    // the installed station's own set-up (root:producaoautomatizada 0640).
    if (::stat(QFile::encodeName(caminho).constData(), &st) != 0 || (st.st_mode & (S_IRWXO | S_IWGRP)) == 0) return {};
    QSettings s(caminho, QSettings::IniFormat);
    bool segredo = false;
    for (const char* chave : {"database/password", "database/role_password"})
        segredo = segredo || !s.value(QLatin1String(chave)).toString().isEmpty();
    if (!segredo) return {};
    return QStringLiteral(
               "Arquivo de configuração %1 com senhas pode ser lido por outros usuários (permissões %2); "
               "deixe-o somente para o dono (chmod 600).")
        .arg(caminho, QString::number(st.st_mode & 0777, 8).rightJustified(4, u'0'));
}

void setSettingsPath(const QString& path) {
    std::lock_guard g(state().mutex);
    state().path = path;
}

void setSettingOverride(const QString& key, const QVariant& value) {
    std::lock_guard g(state().mutex);
    state().overrides.insert(key, value);
}

void clearSettingOverrides() {
    std::lock_guard g(state().mutex);
    state().overrides.clear();
}

}  // namespace erp::modulo
