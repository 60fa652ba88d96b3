#pragma once

#include <QDialog>
#include <QString>

#include <exception>
#include <memory>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace erp::db {
class Query;
}

namespace erp::ui {

// The error window: shows unhandled failures to the operator in the user's words, keeping
// the technical text for copying. Failures of an accounting posting ("CTB_ONLINE") go to
// the accounting inconsistency window instead.
class TF_Erro : public QDialog {
    Q_OBJECT
public:
    explicit TF_Erro(QWidget* parent = nullptr);
    ~TF_Erro() override;

    QLabel* Image1;
    QLabel* Image2;
    QPlainTextEdit* Memo1;
    QPushButton* SpeedButton1;
    QMenu* PopupMenu1;
    QString sMensagemTecnica;

    // The application's handler of unhandled exceptions: `mensagem` is the exception's text.
    void Translate(QObject* sender, const QString& mensagem);

    // "Copiar informações técnicas": the text put on the clipboard.
    QString InformacoesTecnicas() const;
    void CopiarInformacoesTecnicas();

private:
    void TrataInconsistenciaContabil();
    std::unique_ptr<erp::db::Query> Q_Traducao;
};

extern TF_Erro* F_Erro;

// Installs the real operator dialogs (standard message dialog, warning boxes) as the
// handler of erp::modulo::dialogs.
void InstalaDialogosOperador();

// Hands a failure that no code of the window handles to the error window (or, before the
// module is set up, to the operator dialogs).
void ReportaExcecaoNaoTratada(QObject* sender, const QString& mensagem);

}  // namespace erp::ui
