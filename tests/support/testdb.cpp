#include "testdb.h"

#include "platform/db/database.h"
#include "platform/db/papel.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>
#include <vector>

namespace erp::test {

PGconn* ConectaParametros(const QMap<QString, QString>& kw) {
    std::vector<QByteArray> k, v;
    for (auto it = kw.cbegin(); it != kw.cend(); ++it) {
        k.push_back(it.key().toUtf8());
        v.push_back(it.value().toUtf8());
    }
    std::vector<const char*> kp, vp;
    for (size_t i = 0; i < k.size(); ++i) {
        kp.push_back(k[i].constData());
        vp.push_back(v[i].constData());
    }
    kp.push_back(nullptr);
    vp.push_back(nullptr);
    return PQconnectdbParams(kp.data(), vp.data(), 0);
}

namespace {

PGconn* connectWith(QMap<QString, QString> kw) {
    kw.insert(QStringLiteral("client_encoding"), QStringLiteral("UTF8"));
    PGconn* c = ConectaParametros(kw);
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to the test database: " + msg);
    }
    return c;
}

}  // namespace

void execOrThrow(PGconn* conn, const QString& sql) {
    PGresult* r = PQexec(conn, sql.toUtf8().constData());
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error("SQL failed: " + msg + "\n" + sql.toStdString());
    }
    PQclear(r);
}

namespace {
TestDb* g_instance = nullptr;
}

TestDb& TestDb::instance() {
    static TestDb db;
    g_instance = &db;
    return db;
}

void TestDb::dropIfCreated() {
    if (g_instance) g_instance->drop();
}

TestDb::TestDb() {
    const QByteArray conninfo = qgetenv("ERP_PG_CONNINFO");
    const QByteArray templ = qgetenv("ERP_PG_TEMPLATE");
    if (conninfo.isEmpty() || templ.isEmpty())
        throw std::runtime_error(
            "ERP_PG_CONNINFO and ERP_PG_TEMPLATE are not set: run the tests through scripts/test, "
            "or eval \"$(scripts/testdb start)\" first");
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.constData(), &err);
    if (!opts) {
        const std::string msg = err ? err : "?";
        PQfreemem(err);
        throw std::runtime_error("bad ERP_PG_CONNINFO: " + msg);
    }
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (o->val && *o->val) admin_.insert(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
    PQconninfoFree(opts);

    QString exe = QFileInfo(QCoreApplication::applicationFilePath()).baseName().toLower();
    if (exe.isEmpty()) exe = QStringLiteral("suite");
    exe.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    name_ = QStringLiteral("t_%1_%2").arg(exe.left(40)).arg(QCoreApplication::applicationPid());
    PGconn* c = connectAdmin(false);
    try {
        execOrThrow(c, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name_));
        execOrThrow(c, QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE \"%2\"").arg(name_, QString::fromUtf8(templ)));
        // A copy does not take the template's database privileges: PUBLIC neither connects
        // nor makes temporary objects, the station login connects.
        const QByteArray user = qgetenv("ERP_APP_USER");
        execOrThrow(c, QStringLiteral("REVOKE TEMPORARY, CONNECT ON DATABASE \"%1\" FROM PUBLIC").arg(name_));
        execOrThrow(c, QStringLiteral("GRANT CONNECT ON DATABASE \"%1\" TO \"%2\"")
                           .arg(name_, user.isEmpty() ? QStringLiteral("estacao") : QString::fromUtf8(user)));
    } catch (...) {
        PQfinish(c);
        throw;
    }
    PQfinish(c);
    created_ = true;
}

QMap<QString, QString> TestDb::appKeywords() const {
    QMap<QString, QString> kw = admin_;
    kw.insert(QStringLiteral("dbname"), name_);
    const QByteArray user = qgetenv("ERP_APP_USER");
    kw.insert(QStringLiteral("user"), user.isEmpty() ? QStringLiteral("estacao") : QString::fromUtf8(user));
    kw.remove(QStringLiteral("password"));
    return kw;
}

QString TestDb::appConnInfo() const {
    QStringList parts;
    const auto kw = appKeywords();
    for (auto it = kw.cbegin(); it != kw.cend(); ++it) {
        QString v = it.value();
        v.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        parts << QStringLiteral("%1='%2'").arg(it.key(), v);
    }
    return parts.join(u' ');
}

PGconn* TestDb::connectApp() const {
    PGconn* c = connectWith(appKeywords());
    try {
        erp::db::HabilitaPapel(c, QStringLiteral("VARDA_USER"), qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    } catch (const erp::db::DbError& e) {
        PQfinish(c);
        qFatal("role check of the test login failed: %s", qPrintable(e.message()));
    }
    return c;
}

PGconn* TestDb::connectAppWithoutRole() const {
    return connectWith(appKeywords());
}

PGconn* TestDb::connectAdmin(bool toSuiteDb) const {
    QMap<QString, QString> kw = admin_;
    if (toSuiteDb) kw.insert(QStringLiteral("dbname"), name_);
    return connectWith(kw);
}

void TestDb::adminExec(const QString& sql) const {
    PGconn* c = connectAdmin();
    try {
        execOrThrow(c, sql);
    } catch (...) {
        PQfinish(c);
        throw;
    }
    PQfinish(c);
}

QString TestDb::adminValue(const QString& sql) const {
    PGconn* c = connectAdmin();
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    QString out;
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string msg = PQresultErrorMessage(r);
    if (ok && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) out = QString::fromUtf8(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error("SQL failed: " + msg + "\n" + sql.toStdString());
    return out;
}

void TestDb::drop() {
    if (!created_) return;
    created_ = false;
    try {
        PGconn* c = connectAdmin(false);
        execOrThrow(c, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name_));
        PQfinish(c);
    } catch (...) {
        // The throw-away cluster goes away with the test run anyway.
    }
}

}  // namespace erp::test
