#include "testdb.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <dlfcn.h>

using erp::test::TestDb;

namespace {

struct HostRun {
    int code = -1;
    QString err;
};

HostRun runHost(const QString& rolePassword, const QStringList& extra = {}) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(settings);
    f.open(QIODevice::WriteOnly);
    f.write("[database]\nrole_password=" + rolePassword.toUtf8() + "\n");
    f.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ERPHOST_PATH),
            QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--conninfo"),
                        TestDb::instance().appConnInfo(), QStringLiteral("--fechar-apos"), QStringLiteral("300")} +
                extra);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

TEST(Host, LoadsTheModuleOpensAndClosesTheWindow) {
    for (const QStringList& modo : {QStringList{}, QStringList{QStringLiteral("--nao-modal")}}) {
        const HostRun r = runHost(qEnvironmentVariable("ERP_ROLE_PASSWORD"),
                                  modo + QStringList{QStringLiteral("--idioma"), QStringLiteral("3")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    // The module consumed the host's session rows.
    EXPECT_EQ(TestDb::instance().adminValue(QStringLiteral("select count(*) from varda.varda_session")),
              QStringLiteral("0"));
}

TEST(Host, WrongRolePasswordStopsTheHost) {
    const HostRun r = runHost(QStringLiteral("errada"));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("VARDA_USER"))) << r.err.toStdString();
}

TEST(Host, ModuleExportsOnlyItsThreeEntryPoints) {
    void* lib = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* s : {"DBSync", "Ex_F_ProducaoAutomatizada", "LibExit"}) EXPECT_NE(dlsym(lib, s), nullptr) << s;
    for (const char* s : {"_ZN3erp6modulo8CarregarEv", "DataModule_Library", "F_ProducaoAutomatizada", "F_Erro"})
        EXPECT_EQ(dlsym(lib, s), nullptr) << s;
    reinterpret_cast<void (*)()>(dlsym(lib, "LibExit"))();
    dlclose(lib);
}

}  // namespace
