#pragma once

#include <QString>
#include <functional>

// Operator dialogs, reachable from code that has no widgets and from any thread.
// The window layer installs the real dialogs when the module loads; tests install a
// recorder, so that no person has to press OK. A call from a worker thread is carried to
// the user-interface thread and waits there until the dialog is closed.
namespace erp::modulo::dialogs {

enum class Kind {
    MensagemPadrao,  // the standard message dialog: large red text, OK, optional error sound
    Aviso,           // warning box, OK
    Informacao,      // information box, OK
    Erro,            // error box, OK
    Pergunta,        // question, Yes/No
};

struct Request {
    Kind kind = Kind::Aviso;
    QString text;
    int fontSize = 0;         // MensagemPadrao only
    bool errorSound = false;  // MensagemPadrao only
    QString caption;
    // False: the dialog leaves the other windows usable while it waits for OK (a label
    // job's message must never keep the operator from stopping the cycle).
    bool modal = true;
};

enum Result { Ok = 1, Yes = 6, No = 7 };

using Handler = std::function<int(const Request&)>;

// Installs the handler (nullptr: back to the default, which writes the text to the
// standard error output and answers Ok, or No to a question).
void setHandler(Handler handler);
int show(const Request& request);
// While suspended (the module's exit), no dialog is shown: the text goes where the default
// handler writes it and the answer is the default handler's; a call from another thread
// already waiting for the user-interface thread is answered so as well.
void suspende(bool suspenso);

}  // namespace erp::modulo::dialogs

namespace erp::modulo {

// The standard message dialog of the module: message (shown trimmed), font size, and
// whether the error sound plays; `modal` false leaves the other windows usable meanwhile.
void MostraMensagemPadrao(const QString& mensagem, int tamanhoFonte, bool disparaSomErro, bool modal = true);

}  // namespace erp::modulo
