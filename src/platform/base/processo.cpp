#include "platform/base/processo.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace erp {

bool ImpedeDespejoDeMemoria() {
    const struct rlimit nenhum { 0, 0 };
    const bool limite = ::setrlimit(RLIMIT_CORE, &nenhum) == 0;
    const bool marcado = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limite && marcado;
}

}  // namespace erp
