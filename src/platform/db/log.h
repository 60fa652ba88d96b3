#pragma once
// Warnings of the database layer for field support; switch them with QT_LOGGING_RULES="erp.db.warning=false".
#include <QLoggingCategory>

namespace erp::db {

Q_DECLARE_LOGGING_CATEGORY(lcDb)

}  // namespace erp::db
