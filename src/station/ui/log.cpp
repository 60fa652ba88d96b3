#include "station/ui/log.h"

namespace erp::station {

Q_LOGGING_CATEGORY(lcJanela, "erp.station.janela")

}  // namespace erp::station
