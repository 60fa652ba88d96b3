#pragma once
// Warnings of printer output for field support; switch them with QT_LOGGING_RULES="erp.spooler.warning=false".
#include <QLoggingCategory>

namespace erp::spooler {

Q_DECLARE_LOGGING_CATEGORY(lcSpooler)

}  // namespace erp::spooler
