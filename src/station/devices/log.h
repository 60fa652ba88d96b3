#pragma once
// Warnings of the station's devices for field support; switch them with
// QT_LOGGING_RULES="erp.station.dispositivos.warning=false".
#include <QLoggingCategory>

namespace erp::station {

Q_DECLARE_LOGGING_CATEGORY(lcDispositivos)

}  // namespace erp::station
