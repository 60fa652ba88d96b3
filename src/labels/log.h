#pragma once
// Warnings of label jobs for field support; switch them with QT_LOGGING_RULES="erp.labels.warning=false".
#include <QLoggingCategory>

namespace erp::labels {

Q_DECLARE_LOGGING_CATEGORY(lcLabels)

}  // namespace erp::labels
