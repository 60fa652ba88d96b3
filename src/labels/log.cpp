/*
 * Holds the definition of lcLabels that the header's declaration refers to.
 */
#include "labels/log.h"

namespace erp::labels {

Q_LOGGING_CATEGORY(lcLabels, "erp.labels")

}  // namespace erp::labels
