#pragma once
// The metrics endpoint's messages; switch them with QT_LOGGING_RULES="erp.metricas.info=false".
#include <QLoggingCategory>

namespace erp::metricas {

Q_DECLARE_LOGGING_CATEGORY(lcMetricas)

}  // namespace erp::metricas
