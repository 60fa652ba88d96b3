#include "station/devices/log.h"

namespace erp::station {

Q_LOGGING_CATEGORY(lcDispositivos, "erp.station.dispositivos")

}  // namespace erp::station
