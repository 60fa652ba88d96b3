#pragma once

#include "platform/db/database.h"
#include "testdb.h"

#include <libpq-fe.h>

namespace erp::test {

// The suite database adopted under the module's alias, for the suite's lifetime. The
// adopted connection is the suite's: it is finished when the suite ends.
inline erp::db::Database& BancoDaSuite() {
    struct Banco {
        PGconn* conexao = TestDb::instance().connectApp();
        erp::db::Database db{QStringLiteral("Data_Base")};
        Banco() { db.adoptHandle(conexao); }
        ~Banco() {
            db.detachHandle();
            PQfinish(conexao);
        }
    };
    static Banco banco;
    return banco.db;
}

}  // namespace erp::test
