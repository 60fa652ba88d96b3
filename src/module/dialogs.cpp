#include "module/dialogs.h"

#include "platform/base/chamada.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <mutex>

namespace erp::modulo::dialogs {

namespace {

// The module installs its handler from its load-time constructor, which may run before
// this file's globals are initialised: built on first use, the slot is never reset after.
struct TSlot {
    std::mutex mutex;
    Handler handler;
    bool suspenso = false;
};
TSlot& slot() {
    static TSlot s;
    return s;
}

int defaultHandler(const Request& r) {
    std::fprintf(stderr, "%s\n", r.text.toLocal8Bit().constData());
    return r.kind == Kind::Pergunta ? No : Ok;
}

}  // namespace

void setHandler(Handler handler) {
    auto& s = slot();
    std::lock_guard g(s.mutex);
    s.handler = std::move(handler);
}

void suspende(bool suspenso) {
    auto& s = slot();
    std::lock_guard g(s.mutex);
    s.suspenso = suspenso;
}

namespace {

// The handler in force now: none (the default) while suspended.
Handler atual() {
    auto& s = slot();
    std::lock_guard g(s.mutex);
    return s.suspenso ? Handler() : s.handler;
}

}  // namespace

int show(const Request& request) {
    Handler h = atual();
    if (!h) return defaultHandler(request);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return h(request);
    int result = Ok;
    // Looked up again on arrival: the dialogs may have been suspended meanwhile. The
    // operator's answer has no time limit.
    erp::ChamaEEspera(
        app,
        [&] {
            const Handler naChegada = atual();
            result = naChegada ? naChegada(request) : defaultHandler(request);
        },
        erp::kSemLimite);
    return result;
}

}  // namespace erp::modulo::dialogs

namespace erp::modulo {

void MostraMensagemPadrao(const QString& mensagem, int tamanhoFonte, bool disparaSomErro, bool modal) {
    erp::modulo::dialogs::Request r;
    r.kind = erp::modulo::dialogs::Kind::MensagemPadrao;
    r.text = mensagem.trimmed();
    r.fontSize = tamanhoFonte;
    r.errorSound = disparaSomErro;
    r.caption = QStringLiteral("Mensagem");
    r.modal = modal;
    erp::modulo::dialogs::show(r);
}

}  // namespace erp::modulo
