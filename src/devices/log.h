#pragma once
// Warnings of scales, readers and serial ports for field support; switch them with
// QT_LOGGING_RULES="erp.devices.warning=false".
#include <QLoggingCategory>

namespace erp::devices {

Q_DECLARE_LOGGING_CATEGORY(lcDevices)

}  // namespace erp::devices
