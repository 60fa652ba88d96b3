#pragma once
// Warnings of the production cycle for field support; switch them with
// QT_LOGGING_RULES="erp.station.engine.warning=false".
#include <QLoggingCategory>

namespace erp::station {

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

}  // namespace erp::station
