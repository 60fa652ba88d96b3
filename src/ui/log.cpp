#include "ui/log.h"

namespace erp::ui {

Q_LOGGING_CATEGORY(lcUi, "erp.ui")

}  // namespace erp::ui
