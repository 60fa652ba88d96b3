#pragma once
// Warnings of the station window for field support; switch them with
// QT_LOGGING_RULES="erp.station.janela.warning=false".
#include <QLoggingCategory>

namespace erp::station {

Q_DECLARE_LOGGING_CATEGORY(lcJanela)

}  // namespace erp::station
