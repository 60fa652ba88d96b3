#include "station/operacao/log.h"

namespace erp::station::operacao {

Q_LOGGING_CATEGORY(lcOperacao, "erp.station.operacao")

}  // namespace erp::station::operacao
