#include "erro.h"

#include "dialogs.h"

#include <QMessageBox>

TF_Erro* F_Erro = nullptr;

TF_Erro::TF_Erro(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("Mensagem")); }

void TF_Erro::Translate(QObject*, const QString& mensagem)
{
    QMessageBox::critical(nullptr, QStringLiteral("Mensagem"), mensagem);
}

void InstalaDialogosOperador()
{
    erp::dialogs::setHandler([](const erp::dialogs::Request& r) -> int {
        if (r.kind == erp::dialogs::Kind::Pergunta)
            return QMessageBox::question(nullptr, r.caption, r.text) == QMessageBox::Yes ? erp::dialogs::Yes
                                                                                         : erp::dialogs::No;
        QMessageBox::warning(nullptr, r.caption.isEmpty() ? QStringLiteral("Mensagem") : r.caption, r.text);
        return erp::dialogs::Ok;
    });
}
