#pragma once
// The suite database as the module sees it, for database suites of the station.

#include "platform/db/database.h"
#include "testdb.h"

#include <QString>

#include <libpq-fe.h>

namespace erp::test {

// The suite database adopted under the module's alias, for the suite's lifetime. The
// adopted connection is the suite's: it is finished when the suite ends.
inline erp::db::Database& BancoDaSuite() {
    struct Banco {
        PGconn* conexao = TestDb::instance().connectApp();
        erp::db::Database db{erp::db::aliasPadrao()};
        Banco() { db.adoptHandle(conexao); }
        ~Banco() {
            db.detachHandle();
            PQfinish(conexao);
        }
    };
    static Banco banco;
    return banco.db;
}

// Fixture SQL run as the administrator, and the first value of an administrator's query.
inline void Admin(const QString& sql) {
    TestDb::instance().adminExec(sql);
}
inline QString Valor(const QString& sql) {
    return TestDb::instance().adminValue(sql);
}

}  // namespace erp::test
