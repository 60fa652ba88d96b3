#include "station/engine/log.h"

namespace erp::station {

Q_LOGGING_CATEGORY(lcEngine, "erp.station.engine")

}  // namespace erp::station
