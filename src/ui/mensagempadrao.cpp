#include "ui/mensagempadrao.h"
#include "ui/log.h"
#include "platform/base/erro.h"

#include "module/settings.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <memory>

using namespace erp::modulo;

namespace erp::ui {

namespace {

QMutex g_travaTocador;
// Read and written only under g_travaTocador. While it is empty, TocaSomErro falls back to
// TocadorPadrao.
TF_MensagemPadrao::TTocador g_tocador;

void TocadorPadrao(const QString& arquivo) {
    if (arquivo.isEmpty()) {
        QApplication::beep();
        return;
    }
    // Starts a separate process and returns at once, so the dialog does not wait for the sound to
    // end.
    QProcess::startDetached(QStringLiteral("aplay"), {arquivo});
}

}  // namespace

TF_MensagemPadrao::TF_MensagemPadrao(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Mensagem"));
    setFixedSize(710, 295);

    pnlMsg = new QFrame(this);
    pnlMsg->setGeometry(0, 0, 710, 295);
    pnlMsg->setFrameShape(QFrame::Panel);
    pnlMsg->setFrameShadow(QFrame::Sunken);
    pnlMsg->setLineWidth(3);

    lblMsg = new QLabel(pnlMsg);
    lblMsg->setGeometry(12, 12, 682, 242);
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setWordWrap(true);
    lblMsg->setTextFormat(Qt::PlainText);
    QFont f = lblMsg->font();
    f.setBold(true);
    lblMsg->setFont(f);
    QPalette p = lblMsg->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    lblMsg->setPalette(p);

    btnOk = new QPushButton(QStringLiteral("Ok"), pnlMsg);
    btnOk->setGeometry(287, 256, 137, 28);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    btnSim = new QPushButton(QStringLiteral("&Sim"), pnlMsg);
    btnSim->setGeometry(144, 256, 137, 28);
    connect(btnSim, &QPushButton::clicked, this, [this] { done(6); });

    btnNao = new QPushButton(QStringLiteral("&Não"), pnlMsg);
    btnNao->setGeometry(430, 256, 137, 28);
    connect(btnNao, &QPushButton::clicked, this, [this] { done(7); });
}

QString TF_MensagemPadrao::ArquivoSomErro() {
    return erp::modulo::setting(QStringLiteral("estacao/som_erro"), QStringLiteral("c:\\work\\Erro.wav")).toString();
}

void TF_MensagemPadrao::setTocador(TTocador tocador) {
    QMutexLocker trava(&g_travaTocador);
    g_tocador = std::move(tocador);
}

void TF_MensagemPadrao::Mostra(const QString& mensagem, int tamanhoFonte, bool disparaSomErro, bool modal) {
    auto dlg = std::make_unique<TF_MensagemPadrao>();
    QFont f = dlg->lblMsg->font();
    if (tamanhoFonte > 0) f.setPointSize(tamanhoFonte);
    dlg->lblMsg->setFont(f);
    // Messages break their lines with carriage returns ("\r", "\r\n"): shown as line breaks.
    QString texto = mensagem.trimmed();
    texto.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    dlg->lblMsg->setText(texto);
    dlg->DisparaSomErro = disparaSomErro;
    dlg->btnSim->setVisible(false);
    dlg->btnNao->setVisible(false);
    dlg->btnOk->setVisible(true);
    if (QScreen* tela = QGuiApplication::primaryScreen())
        dlg->move(tela->availableGeometry().center() - dlg->rect().center());
    if (modal) {
        dlg->exec();
        return;
    }
    QEventLoop espera;
    connect(dlg.get(), &QDialog::finished, &espera, &QEventLoop::quit);
    dlg->setWindowModality(Qt::NonModal);
    // A window open modally (the station window as the host usually opens it) would block
    // the message, and its OK with it, for good: the message belongs to that window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        dlg->winId();
        if (QWindow* dono = modal->window()->windowHandle(); dono && dlg->windowHandle())
            dlg->windowHandle()->setTransientParent(dono);
    }
    dlg->show();
    if (dlg->isVisible()) espera.exec();
}

void TF_MensagemPadrao::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The flag is read here, so it must be set before exec().
    if (DisparaSomErro) TocaSomErro();
    QCoreApplication::processEvents();
}

void TF_MensagemPadrao::TocaSomErro() {
    try {
        TTocador tocador;
        {
            // The player is copied under the lock and called after its release, so a slow player,
            // or one that calls setTocador, cannot block on this mutex.
            QMutexLocker trava(&g_travaTocador);
            tocador = g_tocador;
        }
        if (!tocador) tocador = TocadorPadrao;
        const QString arquivo = ArquivoSomErro();
        // A missing file becomes an empty name, which the default player turns into a beep.
        tocador(QFileInfo::exists(arquivo) ? arquivo : QString());
    } catch (...) {
        // The message matters; the sound does not.
        qCWarning(lcUi, "Som de erro não tocado: %s", qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
}

}  // namespace erp::ui
