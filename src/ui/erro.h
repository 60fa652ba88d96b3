#pragma once

#include <QDialog>
#include <QString>

// The error window: shows unhandled failures to the operator (placeholder until the full
// window lands).
class TF_Erro : public QDialog {
    Q_OBJECT
public:
    explicit TF_Erro(QWidget* parent = nullptr);
    // The application's handler of unhandled exceptions: `mensagem` is the exception's text.
    void Translate(QObject* sender, const QString& mensagem);
};

extern TF_Erro* F_Erro;

// Installs the real operator dialogs (standard message dialog, warning boxes) as the
// handler of erp::dialogs.
void InstalaDialogosOperador();
