#include "module/log.h"

namespace erp::modulo {

Q_LOGGING_CATEGORY(lcModulo, "erp.modulo")

}  // namespace erp::modulo
