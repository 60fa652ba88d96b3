#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace erp::ui {

// The standard message dialog: a large centred message in red with an OK button and, on
// request, the error sound.
class TF_MensagemPadrao : public QDialog {
    Q_OBJECT
public:
    explicit TF_MensagemPadrao(QWidget* parent = nullptr);

    QFrame* pnlMsg;
    QLabel* lblMsg;
    QPushButton* btnOk;
    QPushButton* btnSim;
    QPushButton* btnNao;
    bool DisparaSomErro = false;

    // Shows `mensagem` (trimmed) with that font size, optionally with the error sound, and
    // returns when it is closed; the dialog lives only while it is shown. Not `modal`: the
    // other windows stay usable meanwhile (the dialog stays on top). User-interface thread
    // only: other threads go through MostraMensagemPadrao, which blocks until it is closed.
    static void Mostra(const QString& mensagem, int tamanhoFonte, bool disparaSomErro, bool modal = true);

    // The error sound file (setting "estacao/som_erro").
    static QString ArquivoSomErro();
    // What sounding the error does: the file to play, or an empty text for the system
    // beep. Replaced by tests; the default plays the file with aplay, without waiting.
    using TTocador = std::function<void(const QString& arquivo)>;
    static void setTocador(TTocador tocador);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TocaSomErro();
};

}  // namespace erp::ui
