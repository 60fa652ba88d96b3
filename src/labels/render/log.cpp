#include "labels/render/log.h"

namespace erp::render {

Q_LOGGING_CATEGORY(lcRender, "erp.render")

}  // namespace erp::render
