#include "platform/opc/log.h"

namespace erp::opc {
Q_LOGGING_CATEGORY(lcOpc, "erp.opc")
}
