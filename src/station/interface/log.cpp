#include "station/interface/log.h"

namespace erp::station {

Q_LOGGING_CATEGORY(lcStation, "erp.station")

}  // namespace erp::station
