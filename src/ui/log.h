#pragma once
// Warnings of the error window and message dialogs for field support; switch them with
// QT_LOGGING_RULES="erp.ui.warning=false".
#include <QLoggingCategory>

namespace erp::ui {

Q_DECLARE_LOGGING_CATEGORY(lcUi)

}  // namespace erp::ui
