#include "platform/spooler/log.h"

namespace erp::spooler {

Q_LOGGING_CATEGORY(lcSpooler, "erp.spooler")

}  // namespace erp::spooler
