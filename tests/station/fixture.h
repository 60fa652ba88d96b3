#pragma once

#include "platform/db/database.h"
#include "testdb.h"

#include <memory>

namespace erp::test {

// The suite database adopted under the module's alias, for the suite's lifetime.
inline erp::db::Database& BancoDaSuite() {
    static std::unique_ptr<erp::db::Database> db = [] {
        auto d = std::make_unique<erp::db::Database>(QStringLiteral("Data_Base"));
        d->adoptHandle(TestDb::instance().connectApp());
        return d;
    }();
    return *db;
}

}  // namespace erp::test
