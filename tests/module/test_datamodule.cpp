#include "module/datamodule.h"
#include "platform/db/query.h"
#include "module/settings.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace erp::modulo;

using erp::db::DbError;
using erp::db::Query;
using erp::test::TestDb;

namespace {

// The data module logging in by itself with the settings' [database] group.
class OwnLogin : public ::testing::Test {
protected:
    void SetUp() override {
        const auto kw = TestDb::instance().appKeywords();
        for (auto it = kw.cbegin(); it != kw.cend(); ++it)
            erp::modulo::setSettingOverride(QStringLiteral("database/") + it.key(), it.value());
        erp::modulo::setSettingOverride(QStringLiteral("database/role_password"),
                                        qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    }
    void TearDown() override { erp::modulo::clearSettingOverrides(); }
};

TEST_F(OwnLogin, FirstStatementRunsRoleNationalSettingsAndCompany) {
    TDataModule_Library dm;
    EXPECT_FALSE(dm.Database1.isConnected());
    Query q(QStringLiteral("data_base"));
    q.setSql(
        QStringLiteral("select current_user as papel, session_user as usuario, pkg_varda.get_empresa() as empresa"));
    q.open();
    EXPECT_TRUE(dm.Database1.isConnected());
    EXPECT_FALSE(dm.Database1.isAdopted());
    EXPECT_EQ(q.field(QStringLiteral("papel")).asString(), QStringLiteral("varda_user"));
    EXPECT_EQ(q.field(QStringLiteral("usuario")).asString(), QStringLiteral("estacao"));
    EXPECT_EQ(q.field(QStringLiteral("empresa")).asInteger(), 1);

    dm.SetEmpresa(7);
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("empresa")).asInteger(), 7);
}

TEST_F(OwnLogin, DefaultCompanyParameter) {
    const std::pair<const char*, int> cases[] = {{"12", 12}, {"x", 1}, {"", 1}};
    for (auto [valor, esperado] : cases) {
        TDataModule_Library dm;
        QStringList params = dm.Database1.params();
        params.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("DEFAULT COMPANY=")); });
        if (*valor) params << QStringLiteral("DEFAULT COMPANY=") + QLatin1String(valor);
        dm.Database1.setParams(params);
        Query q;
        q.setSql(QStringLiteral("select pkg_varda.get_empresa() as empresa"));
        q.open();
        EXPECT_EQ(q.field(QStringLiteral("empresa")).asInteger(), esperado) << valor;
    }
}

TEST_F(OwnLogin, WrongRolePasswordFailsTheConnection) {
    erp::modulo::setSettingOverride(QStringLiteral("database/role_password"), QStringLiteral("errada"));
    TDataModule_Library dm;
    Query q;
    q.setSql(QStringLiteral("select 1"));
    try {
        q.open();
        FAIL() << "the connection must fail";
    } catch (const DbError& e) {
        EXPECT_EQ(e.sqlState(), QStringLiteral("28P01"));
    }
    EXPECT_FALSE(dm.Database1.isConnected());
}

TEST(DataModule, InitialParametersHoldNoSecret) {
    erp::modulo::setSettingOverride(QStringLiteral("database/password"), QStringLiteral("segredo-db"));
    erp::modulo::setSettingOverride(QStringLiteral("database/role_password"), QStringLiteral("segredo-papel"));
    TDataModule_Library dm;
    const QString all = dm.Database1.params().join(u'\n');
    EXPECT_FALSE(all.contains(QStringLiteral("segredo")));
    EXPECT_TRUE(dm.Database1.params().contains(QStringLiteral("SQLPASSTHRU MODE=SHARED AUTOCOMMIT")));
    EXPECT_EQ(dm.Database1.paramValue(QStringLiteral("default company")), QStringLiteral("1"));
    EXPECT_EQ(dm.siLangDispatcher_Main.activeLanguage(), 1);
    erp::modulo::clearSettingOverrides();
}

QStringList g_avisos;
void GuardaAviso(QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
    if (tipo == QtWarningMsg) g_avisos << texto;
}

// A settings file that holds a password and that others may read is told when the module
// loads (the log; the reading thread shows the same text in the monitor).
TEST(DataModule, WarnsWhenTheSettingsFileWithSecretsIsOpenToOthers) {
    struct Caso {
        const char* nome;
        QByteArray texto;
        QFile::Permissions modo;
        bool aviso;
    };
    const QFile::Permissions dono = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const Caso casos[] = {
        {"role password, world readable", "[database]\nrole_password=x\n", dono | QFile::ReadGroup | QFile::ReadOther,
         true},
        {"database password, group writable", "[database]\npassword=x\n", dono | QFile::ReadGroup | QFile::WriteGroup,
         true},
        {"role password, read by its group only (the package's 0640)", "[database]\nrole_password=x\n",
         dono | QFile::ReadGroup, false},
        {"role password, owner only", "[database]\nrole_password=x\n", dono, false},
        {"no secret, world readable", "[database]\nhost=/tmp\n", dono | QFile::ReadGroup | QFile::ReadOther, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir dir;
        const QString arquivo = dir.filePath(QStringLiteral("settings.ini"));
        QFile f(arquivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.texto);
        f.close();
        ASSERT_TRUE(f.setPermissions(c.modo));
        erp::modulo::setSettingsPath(arquivo);
        EXPECT_EQ(!AvisoPermissaoConfiguracao().isEmpty(), c.aviso);
        g_avisos.clear();
        const QtMessageHandler anterior = qInstallMessageHandler(GuardaAviso);
        { TDataModule_Library dm; }
        qInstallMessageHandler(anterior);
        const bool avisou = !g_avisos.filter(arquivo).isEmpty();
        EXPECT_EQ(avisou, c.aviso) << g_avisos.join(u'\n').toStdString();
        if (avisou) {
            EXPECT_FALSE(g_avisos.join(u'\n').contains(QStringLiteral("role_password=x")));
        }
    }
    erp::modulo::setSettingsPath(QString());
}

TEST(GridLocalizer, InactiveWithoutFileAndEntryOneWithIt) {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/traducaodevexpress.ini");
    QFile::remove(path);
    {
        TDataModule_Library dm;
        EXPECT_FALSE(dm.cxLocalizer.active());
        EXPECT_EQ(dm.cxLocalizer.text(QStringLiteral("sdxFilter"), QStringLiteral("Filter")), QStringLiteral("Filter"));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "[English]\nsdxFilter=Filter\n[Portugu\xc3\xaas (Brasil)]\nsdxFilter=Filtro\nsdxSortAsc=Ordem "
        "crescente\n[Espa\xc3\xb1ol]\nsdxFilter=Filtrar\n");
    f.close();
    {
        TDataModule_Library dm;
        EXPECT_TRUE(dm.cxLocalizer.active());
        EXPECT_EQ(dm.cxLocalizer.language(), 1);
        EXPECT_EQ(dm.cxLocalizer.text(QStringLiteral("sdxFilter"), QStringLiteral("Filter")), QStringLiteral("Filtro"));
        EXPECT_EQ(dm.cxLocalizer.text(QStringLiteral("sdxOutro"), QStringLiteral("Other")), QStringLiteral("Other"));
    }
    QFile::remove(path);

    // An entry beyond the list is the last one.
    QTemporaryDir dir;
    QFile g(dir.filePath(QStringLiteral("t.ini")));
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("[A]\nk=a\n");
    g.close();
    TGridLocalizer loc;
    EXPECT_TRUE(loc.activate(g.fileName(), 1));
    EXPECT_EQ(loc.text(QStringLiteral("k"), QString()), QStringLiteral("a"));
    EXPECT_FALSE(TGridLocalizer().activate(dir.filePath(QStringLiteral("missing.ini")), 1));
}

}  // namespace
