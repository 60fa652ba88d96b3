#include "platform/metricas/log.h"

namespace erp::metricas {

Q_LOGGING_CATEGORY(lcMetricas, "erp.metricas")

}  // namespace erp::metricas
