#pragma once
// Warnings of the module services for field support; switch them with QT_LOGGING_RULES="erp.modulo.warning=false".
#include <QLoggingCategory>

namespace erp::modulo {

Q_DECLARE_LOGGING_CATEGORY(lcModulo)

}  // namespace erp::modulo
