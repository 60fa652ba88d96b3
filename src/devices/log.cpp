/*
 * Defines the category function that the header only declares.
 */
#include "devices/log.h"

namespace erp::devices {

Q_LOGGING_CATEGORY(lcDevices, "erp.devices")

}  // namespace erp::devices
