#include "module/settings.h"

#include "platform/base/configuracao.h"

#include <QDir>
#include <QMap>
#include <QSettings>
#include <mutex>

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
