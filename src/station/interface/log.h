#pragma once
// Warnings of the station for field support; switch them with QT_LOGGING_RULES="erp.station.warning=false".
#include <QLoggingCategory>

namespace erp::station {

Q_DECLARE_LOGGING_CATEGORY(lcStation)

}  // namespace erp::station
