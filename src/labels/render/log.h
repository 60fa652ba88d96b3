#pragma once
// What the ZPL renderer could not draw; switch it with QT_LOGGING_RULES="erp.render.debug=false".
#include <QLoggingCategory>

namespace erp::render {

Q_DECLARE_LOGGING_CATEGORY(lcRender)

}  // namespace erp::render
