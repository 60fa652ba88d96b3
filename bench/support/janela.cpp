#include "janela.h"

#include "module/dialogs.h"
#include "station/ui/producaoautomatizada.h"

#include <cstdio>

namespace erp::bench {

bool AbreNaLinhaSerial(TF_ProducaoAutomatizada& w) {
    F_ProducaoAutomatizada = &w;
    w.show();
    if (w.SelecionaLinha(4)) return true;
    std::fprintf(stderr, "the serial line 4 is not in the station's list\n");
    return false;
}

void AceitaDialogos(QStringList* dialogos) {
    erp::modulo::dialogs::setHandler([dialogos](const erp::modulo::dialogs::Request& r) {
        if (dialogos) *dialogos << r.text;
        return int(erp::modulo::dialogs::Ok);
    });
}

}  // namespace erp::bench
