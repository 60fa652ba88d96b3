// The module's three entry points: the only symbols the shared library exports.
#include "entry/modulo.h"

#include <QApplication>

#define ERP_EXPORT extern "C" __attribute__((visibility("default")))

ERP_EXPORT void DBSync(void* /*reservado1*/, void* handle, void* /*reservado2*/) {
    erp::modulo::DBSync(static_cast<PGconn*>(handle));
}

ERP_EXPORT void Ex_F_ProducaoAutomatizada(unsigned char modal) {
    erp::modulo::ExFProducaoAutomatizada(modal != 0);
}

ERP_EXPORT void LibExit() {
    erp::modulo::LibExit();
}

namespace {
// Module load: runs when the host loads the library, after it created its application.
__attribute__((constructor)) void aoCarregar() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) erp::modulo::Carregar();
}
}  // namespace
