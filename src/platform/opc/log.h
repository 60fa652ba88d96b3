#pragma once
// Logging category of the OPC client library.
#include <QLoggingCategory>

namespace erp::opc {
Q_DECLARE_LOGGING_CATEGORY(lcOpc)
}
