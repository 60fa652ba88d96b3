#include "ui/erro.h"
#include "ui/log.h"
#include "platform/base/erro.h"

#include "module/dialogs.h"
#include "module/helpers.h"
#include "ui/inconsistencia.h"
#include "ui/mensagempadrao.h"
#include "platform/db/query.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

using namespace erp::modulo;

namespace erp::ui {

TF_Erro* F_Erro = nullptr;

namespace {

const QString kAlias = erp::db::aliasPadrao();

QPixmap Fundo(const QSize& tamanho) {
    QPixmap pm(tamanho);
    pm.fill(Qt::white);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 150, 0);
    g.setColorAt(0, QColor(214, 226, 244));
    g.setColorAt(1, Qt::white);
    p.fillRect(QRect(0, 0, 150, tamanho.height()), g);
    p.setPen(QColor(0, 0, 128));
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return pm;
}

// Runs one statement on its own (a block is never run twice, so it is never prepared).
void Executa(const QString& sql) {
    erp::db::Query q(kAlias);
    q.setSql(sql);
    q.execSql();
}

}  // namespace

TF_Erro::TF_Erro(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Mensagem"));
    setFixedSize(479, 208);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setGeometry(rect());
    Image1->setPixmap(Fundo(size()));

    Image2 = new QLabel(this);
    Image2->setGeometry(164, 14, 53, 57);
    Image2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
    Image2->setAlignment(Qt::AlignCenter);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(159, 71, 305, 90);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    QPalette pm = Memo1->palette();
    pm.setColor(QPalette::Text, QColor(0, 0, 128));
    pm.setColor(QPalette::Base, Qt::white);
    Memo1->setPalette(pm);

    SpeedButton1 = new QPushButton(QStringLiteral("&OK"), this);
    SpeedButton1->setGeometry(270, 169, 100, 25);
    SpeedButton1->setFlat(true);
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    QFont fb = SpeedButton1->font();
    fb.setBold(true);
    SpeedButton1->setFont(fb);
    QPalette pb = SpeedButton1->palette();
    pb.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    SpeedButton1->setPalette(pb);
    connect(SpeedButton1, &QPushButton::clicked, this, &QDialog::accept);

    PopupMenu1 = new QMenu(this);
    QAction* copiar = PopupMenu1->addAction(QStringLiteral("Copiar informações técnicas"));
    QAction* fechar = PopupMenu1->addAction(QStringLiteral("Fechar"));
    fechar->setShortcut(Qt::Key_Return);
    connect(copiar, &QAction::triggered, this, &TF_Erro::CopiarInformacoesTecnicas);
    connect(fechar, &QAction::triggered, this, &QDialog::accept);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->exec(Memo1->mapToGlobal(pos)); });

    Q_Traducao = std::make_unique<erp::db::Query>(kAlias);
    Q_Traducao->setSql(QStringLiteral("SELECT pkg_erro.mensagem_erro(:1) AS mensagem"));
}

TF_Erro::~TF_Erro() = default;

void TF_Erro::Translate(QObject* sender, const QString& mensagem) {
    if (mensagem.contains(QStringLiteral("CTB_ONLINE"))) {
        TrataInconsistenciaContabil();
        return;
    }
    sMensagemTecnica = mensagem;
    Q_Traducao->close();
    Q_Traducao->bindText(QStringLiteral("1"), mensagem);
    Q_Traducao->open();
    Memo1->setPlainText(Q_Traducao->field(QStringLiteral("mensagem")).asString());
    Q_Traducao->close();
    if (QScreen* tela = QGuiApplication::primaryScreen()) move(tela->availableGeometry().center() - rect().center());
    exec();
}

void TF_Erro::TrataInconsistenciaContabil() {
    Executa(
        QStringLiteral("DO $$ BEGIN\n"
                       "  PERFORM pkg_inconsistencia_contabil.grava_inconsistencia();\n"
                       "END $$"));
    auto limpa = [] {
        Executa(
            QStringLiteral("DO $$ BEGIN\n"
                           "  PERFORM pkg_inconsistencia_contabil.zera_inconsistencia();\n"
                           "  DELETE FROM varda_fis.inconsistencia_contabilizacao\n"
                           "   WHERE sessao = pg_backend_pid() AND inicio = varda.inicio_sessao();\n"
                           "END $$"));
    };
    try {
        auto janela = std::make_unique<TF_ProcessarContabilizacaoInconsistencia>();
        if (janela->ReabreLista() > 0) janela->exec();
    } catch (...) {
        limpa();
        throw;
    }
    limpa();
}

QString TF_Erro::InformacoesTecnicas() const {
    // Every part ends with a line break, the memo's text included (as the memo keeps it).
    const QString quebra = QStringLiteral("\n");
    QString memo = Memo1->toPlainText();
    if (!memo.isEmpty() && !memo.endsWith(quebra)) memo += quebra;
    return QStringLiteral("****** Mensagem Exibida ******") + quebra + memo + quebra + QString() + quebra +
           QStringLiteral("****** Mensagem Técnica ******") + quebra + sMensagemTecnica + quebra;
}

void TF_Erro::CopiarInformacoesTecnicas() {
    QGuiApplication::clipboard()->setText(InformacoesTecnicas());
}

void InstalaDialogosOperador() {
    erp::modulo::dialogs::setHandler([](const erp::modulo::dialogs::Request& r) -> int {
        const QString titulo = r.caption.isEmpty() ? QStringLiteral("Mensagem") : r.caption;
        switch (r.kind) {
            case erp::modulo::dialogs::Kind::MensagemPadrao:
                TF_MensagemPadrao::Mostra(r.text, r.fontSize, r.errorSound, r.modal);
                return erp::modulo::dialogs::Ok;
            case erp::modulo::dialogs::Kind::Aviso:
                QMessageBox::warning(nullptr, titulo, r.text);
                return erp::modulo::dialogs::Ok;
            case erp::modulo::dialogs::Kind::Informacao:
                QMessageBox::information(nullptr, titulo, r.text);
                return erp::modulo::dialogs::Ok;
            case erp::modulo::dialogs::Kind::Erro:
                QMessageBox::critical(nullptr, titulo, r.text);
                return erp::modulo::dialogs::Ok;
            case erp::modulo::dialogs::Kind::Pergunta:
                return QMessageBox::question(nullptr, titulo, r.text) == QMessageBox::Yes ? erp::modulo::dialogs::Yes
                                                                                          : erp::modulo::dialogs::No;
        }
        return erp::modulo::dialogs::Ok;
    });
}

void ReportaExcecaoNaoTratada(QObject* sender, const QString& mensagem) {
    if (F_Erro) {
        try {
            F_Erro->Translate(sender, mensagem);
            return;
        } catch (...) {
            // The error window could not show it (no translation, no database): the plain
            // message below still reaches the operator.
            qCWarning(lcUi, "Janela de erro indisponível: %s",
                      qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        }
    }
    erp::modulo::dialogs::Request r;
    r.kind = erp::modulo::dialogs::Kind::Erro;
    r.text = mensagem;
    erp::modulo::dialogs::show(r);
}

}  // namespace erp::ui
