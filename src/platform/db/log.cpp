#include "platform/db/log.h"

namespace erp::db {

Q_LOGGING_CATEGORY(lcDb, "erp.db")

}  // namespace erp::db
