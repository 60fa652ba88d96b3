#pragma once

#include <QMap>
#include <QString>

typedef struct pg_conn PGconn;

namespace erp::test {

// The suite's own database, made from the template database that the test command
// built from db/ (environment: ERP_PG_CONNINFO, the cluster's administrator connection;
// ERP_PG_TEMPLATE, the template's name; ERP_APP_USER, the station's login, default
// "estacao"). Created on first use, dropped when the suite ends.
class TestDb {
public:
    static TestDb& instance();
    // Drops the suite database if one was made; used when the suite ends.
    static void dropIfCreated();

    const QString& name() const { return name_; }
    // libpq keywords for the station's login on the suite's database.
    QMap<QString, QString> appKeywords() const;
    QString appConnInfo() const;
    // A new connection as the station's login with the role enabled, as the host hands
    // it over (caller finishes it). Fails the test process loudly when the database
    // cannot be reached.
    PGconn* connectApp() const;
    // The same login before the role password check.
    PGconn* connectAppWithoutRole() const;
    PGconn* connectAdmin(bool toSuiteDb = true) const;
    // Runs SQL on the suite database as the administrator (fixtures); raises on failure.
    void adminExec(const QString& sql) const;
    // First column of the first row of a query run as the administrator.
    QString adminValue(const QString& sql) const;

    void drop();

private:
    TestDb();
    QMap<QString, QString> admin_;
    QString name_;
    bool created_ = false;
};

// A new connection with these libpq keywords, whatever its status (the caller looks at it
// and finishes it).
PGconn* ConectaParametros(const QMap<QString, QString>& kw);

// Runs `sql` on `conn`; raises std::runtime_error with the server message on failure.
void execOrThrow(PGconn* conn, const QString& sql);

}  // namespace erp::test
