#pragma once
// Warnings of the operator's view; switch them with QT_LOGGING_RULES="erp.station.operacao.warning=false".
#include <QLoggingCategory>

namespace erp::station::operacao {

Q_DECLARE_LOGGING_CATEGORY(lcOperacao)

}  // namespace erp::station::operacao
