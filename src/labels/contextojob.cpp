#include "labels/contextojob.h"
#include "labels/log.h"

#include "module/dialogs.h"
#include "platform/base/chamada.h"

#include <QCoreApplication>
#include <QThread>

namespace erp::labels {

void TContextoJob::mensagem(const QString& texto, int fonte, bool somErro) {
    mensagemSincronizada = texto;
    tamanhoFonteMsg = fonte;
    disparaSomErro = somErro;
    MostraMensagem();
}

void TContextoJob::MostraMensagem() {
    if (TVezImpressora::Canceladas()) {
        // The module is exiting: nobody is left to answer a dialog.
        qCWarning(lcLabels, "Mensagem do job de etiqueta não mostrada (saída do módulo): %s",
                  qUtf8Printable(mensagemSincronizada));
        return;
    }
    // The standard message dialog blocks this job until the operator presses OK; it leaves
    // the station window usable meanwhile ("Parar" and F10 always stop the cycle).
    erp::modulo::MostraMensagemPadrao(mensagemSincronizada, tamanhoFonteMsg, disparaSomErro, false);
}

void TContextoJob::naThreadPrincipal(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    erp::ChamaEEspera(app, f, erp::kSemLimite);
}

void TContextoJob::AguardaVez() {
    if (vez.AguardaVez()) return;
    canceladoAntesDaVez = true;
    mensagemSincronizada = QStringLiteral("cancelado na saída do módulo, antes da sua vez na impressora");
    throw FimDoJob{};
}

}  // namespace erp::labels
