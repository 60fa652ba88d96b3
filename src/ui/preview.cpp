#include "ui/preview.h"
#include "ui/log.h"

#include "module/dialogs.h"
#include "platform/base/erro.h"
#include "ui/relatorioerros.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace erp::ui {

namespace {

constexpr int kPasso = 20;         // pixels of one scroll step
constexpr int kMargemPagina = 10;  // grey border around the page, pixels

// The position matters: DefineZoom treats indexes 0 to 2 as fixed modes and reads the percentage
// of later entries from their text. Add new entries after the third, written as a number and a
// percent sign.
const QStringList kZoom = {QStringLiteral("Largura da Página"),
                           QStringLiteral("Página Inteira"),
                           QStringLiteral("Tamanho Normal"),
                           QStringLiteral("10%"),
                           QStringLiteral("25%"),
                           QStringLiteral("50%"),
                           QStringLiteral("75%"),
                           QStringLiteral("100%"),
                           QStringLiteral("150%")};

}  // namespace

TF_Preview::TF_Preview(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("F_Preview"));
    setWindowTitle(QStringLiteral("Visualização"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    resize(900, 700);
    CriaBarra();
    CriaVisor();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(Viewer, 1);
    layout->addWidget(StatusBar);

    CriaMenu();
    LigaAcoes();
    edtPagina->installEventFilter(this);
}

void TF_Preview::CriaBarra() {
    ToolBar = new QToolBar(this);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnSair = ToolBar->addAction(QStringLiteral("&Sair"));
    btnSair->setToolTip(QStringLiteral("Fechar a janela"));
    btnImprime = ToolBar->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("&Imprime"));
    btnImprime->setToolTip(QStringLiteral("Imprimir o relatório"));
    ToolBar->addSeparator();
    btnPrimeira = ToolBar->addAction(style()->standardIcon(QStyle::SP_MediaSkipBackward), QString());
    btnPrimeira->setToolTip(QStringLiteral("Primeira página"));
    btnAnterior = ToolBar->addAction(style()->standardIcon(QStyle::SP_MediaSeekBackward), QString());
    btnAnterior->setToolTip(QStringLiteral("Página anterior"));
    btnProxima = ToolBar->addAction(style()->standardIcon(QStyle::SP_MediaSeekForward), QString());
    btnProxima->setToolTip(QStringLiteral("Próxima página"));
    btnUltima = ToolBar->addAction(style()->standardIcon(QStyle::SP_MediaSkipForward), QString());
    btnUltima->setToolTip(QStringLiteral("Última página"));
    ToolBar->addSeparator();
    lblPaginacao = new QLabel(QStringLiteral("Paginação"), ToolBar);
    ToolBar->addWidget(lblPaginacao);
    edtPagina = new QSpinBox(ToolBar);
    edtPagina->setObjectName(QStringLiteral("edtPagina"));
    edtPagina->setToolTip(QStringLiteral("Ir para a página ..."));
    edtPagina->setAlignment(Qt::AlignCenter);
    edtPagina->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edtPagina->setKeyboardTracking(false);
    edtPagina->setRange(1, 1);
    edtPagina->setValue(1);
    edtPagina->setMinimumWidth(50);
    ToolBar->addWidget(edtPagina);
    ToolBar->addSeparator();
    lblZoom = new QLabel(QStringLiteral("Zoom"), ToolBar);
    ToolBar->addWidget(lblZoom);
    cbZoom = new QComboBox(ToolBar);
    cbZoom->setObjectName(QStringLiteral("cbZoom"));
    cbZoom->addItems(kZoom);
    cbZoom->setCurrentIndex(0);
    ToolBar->addWidget(cbZoom);
}

void TF_Preview::CriaVisor() {
    Viewer = new QScrollArea(this);
    Viewer->setObjectName(QStringLiteral("Viewer"));
    Viewer->setAlignment(Qt::AlignCenter);
    Viewer->setBackgroundRole(QPalette::Dark);
    QPalette cinza = Viewer->palette();
    cinza.setColor(QPalette::Dark, QColor(128, 128, 128));
    Viewer->setPalette(cinza);
    Viewer->setWidgetResizable(false);
    Viewer->verticalScrollBar()->setSingleStep(kPasso);
    Viewer->horizontalScrollBar()->setSingleStep(kPasso);
    imgPagina = new TImagem(TImagem::Ajuste::Natural);
    imgPagina->setBackgroundRole(QPalette::Base);
    imgPagina->setAutoFillBackground(true);
    Viewer->setWidget(imgPagina);
    Viewer->setContextMenuPolicy(Qt::CustomContextMenu);
    Viewer->setFocusPolicy(Qt::StrongFocus);

    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFrameShape(QFrame::StyledPanel);
    StatusBar->setContentsMargins(4, 1, 4, 1);
}

void TF_Preview::CriaMenu() {
    PopupMenu = new QMenu(this);
    mnuImprime = PopupMenu->addAction(QStringLiteral("Imprime"));
    mnuImprime->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    mnuIrPagina = PopupMenu->addAction(QStringLiteral("Ir para página ..."));
    mnuIrPagina->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    mnuZoom = PopupMenu->addAction(QStringLiteral("Zoom"));
    mnuZoom->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    mnuSair = PopupMenu->addAction(QStringLiteral("Sair"));
    mnuSair->setShortcut(QKeySequence(Qt::Key_Escape));
    for (QAction* a : {mnuImprime, mnuIrPagina, mnuZoom, mnuSair}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
}

void TF_Preview::LigaAcoes() {
    connect(btnSair, &QAction::triggered, this, &QDialog::reject);
    connect(mnuSair, &QAction::triggered, this, &QDialog::reject);
    connect(btnImprime, &QAction::triggered, this, &TF_Preview::Imprime);
    connect(mnuImprime, &QAction::triggered, this, &TF_Preview::Imprime);
    connect(mnuIrPagina, &QAction::triggered, this, [this] { edtPagina->setFocus(Qt::ShortcutFocusReason); });
    connect(mnuZoom, &QAction::triggered, this, [this] { cbZoom->setFocus(Qt::ShortcutFocusReason); });
    connect(btnPrimeira, &QAction::triggered, this, [this] { IrParaPagina(1); });
    connect(btnAnterior, &QAction::triggered, this, [this] { IrParaPagina(FPagina - 1); });
    connect(btnProxima, &QAction::triggered, this, [this] { IrParaPagina(FPagina + 1); });
    connect(btnUltima, &QAction::triggered, this, [this] { IrParaPagina(totalPaginas()); });
    connect(cbZoom, &QComboBox::activated, this, &TF_Preview::DefineZoom);
    connect(edtPagina, &QSpinBox::editingFinished, this, [this] { IrParaPagina(edtPagina->value()); });
    connect(Viewer, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu->popup(Viewer->mapToGlobal(pos)); });
}

TF_Preview::~TF_Preview() {
    // The children outlive this part of the window: the page box losing its focus while
    // the window goes must not call back into it.
    edtPagina->removeEventFilter(this);
    disconnect(edtPagina, nullptr, this, nullptr);
    disconnect(cbZoom, nullptr, this, nullptr);
}

// Binds the report before the window is shown and blocks until it closes, so a report owned by the
// caller stays alive for the whole run.
int TF_Preview::Execute(const TRelatorio& relatorio) {
    Vincula(relatorio);
    setWindowState(windowState() | Qt::WindowMaximized);
    return exec();
}

// Keeps the address of the report, not a copy. The cache must be emptied here because its key is
// the page number alone, and images of the previous report would otherwise appear under the same
// numbers.
void TF_Preview::Vincula(const TRelatorio& relatorio) {
    FRelatorio = &relatorio;
    FPaginas.clear();
    FGerado = false;
    FPagina = 1;
    // A report without pages still gets the valid range 1 to 1.
    edtPagina->setRange(1, qMax(1, totalPaginas()));
    edtPagina->setValue(1);
    cbZoom->setCurrentIndex(0);
    // Changing the combo box in code does not run DefineZoom, so the mode is set by hand to match
    // index 0.
    FModo = ModoZoom::LarguraPagina;
    MostraPagina();
}

int TF_Preview::totalPaginas() const {
    return FRelatorio ? FRelatorio->totalPaginas() : 0;
}

// Falls back to 96 dots per inch when the window has no screen.
double TF_Preview::DpiTela() const {
    const QScreen* tela = screen();
    return tela ? tela->logicalDotsPerInchX() : 96.0;
}

// Sets FEscala, where 1.0 shows the page at its physical size by the screen's logical resolution.
// Take an A4 page at 96 dpi, about 794 by 1122 pixels, in a 900 by 600 view with a 16-pixel bar.
// The area inside the margins is 880 by 580, so page width first gives 1.108; the page is then
// about 1244 high and needs the vertical bar, which lowers the scale to 864 / 794, or 1.088. Whole
// page gives 580 / 1122, or 0.517.
void TF_Preview::CalculaEscala() {
    if (!FRelatorio) return;
    const QSizeF pagina = FRelatorio->layoutPagina().fullRect(QPageLayout::Inch).size();
    const double dpi = DpiTela();
    // The view without scroll bars; at page width the (taller) page brings the vertical one.
    const QSize area = Viewer->maximumViewportSize() - QSize(2 * kMargemPagina, 2 * kMargemPagina);
    const int barra = Viewer->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Viewer);
    // The lower limit of 0.05 keeps the scale positive when the window is smaller than the margins
    // and the area turns negative.
    const double largura = qMax(0.05, area.width() / (pagina.width() * dpi));
    const double altura = qMax(0.05, area.height() / (pagina.height() * dpi));
    switch (FModo) {
        case ModoZoom::LarguraPagina:
            FEscala = largura;
            if (pagina.height() * dpi * FEscala > area.height() + 2 * kMargemPagina)
                FEscala = qMax(0.05, (area.width() - barra) / (pagina.width() * dpi));
            break;
        case ModoZoom::PaginaInteira:
            // The smaller ratio is the one at which both width and height fit.
            FEscala = qMin(largura, altura);
            break;
        case ModoZoom::Percentual:
            FEscala = FPercentual / 100.0;
            break;
    }
}

// Returns the page from the cache or renders and stores it. The caller must have a report bound
// and have run CalculaEscala, since FEscala decides both the resolution and whether the cache is
// still valid.
QImage TF_Preview::ImagemPagina(int pagina) {
    // All cached pages share one scale, so any change discards them together and pages are never
    // mixed in size.
    if (FEscalaPaginas != FEscala) {
        FPaginas.clear();
        FEscalaPaginas = FEscala;
    }
    auto it = FPaginas.constFind(pagina);
    if (it != FPaginas.cend()) return *it;
    StatusBar->setText(QStringLiteral("Gerando página %1").arg(pagina));
    // The scale is applied through the resolution: at 96 dpi and a scale of 0.5 the page is
    // rendered at 48 dpi, so the image needs no stretching afterwards.
    const QImage img = FRelatorio->imagemPagina(pagina, DpiTela() * FEscala);
    FPaginas.insert(pagina, img);
    return img;
}

void TF_Preview::MostraPagina() {
    if (!FRelatorio || totalPaginas() == 0) {
        imgPagina->Limpa();
        StatusBar->clear();
        return;
    }
    CalculaEscala();
    const QImage img = ImagemPagina(FPagina);
    imgPagina->Mostra(img);
    {
        const QSignalBlocker bloqueio(edtPagina);
        edtPagina->setValue(FPagina);
    }
    btnPrimeira->setEnabled(FPagina > 1);
    btnAnterior->setEnabled(FPagina > 1);
    btnProxima->setEnabled(FPagina < totalPaginas());
    btnUltima->setEnabled(FPagina < totalPaginas());
    StatusBar->setText(QStringLiteral("Página %1 de %2").arg(FPagina).arg(totalPaginas()));
}

// Fills the cache with all pages, once for each bound report. FGerado stays set when a zoom change
// empties the cache; from then on pages are rendered as they are visited.
void TF_Preview::GeraRelatorio() {
    if (FGerado || !FRelatorio) return;
    CalculaEscala();
    for (int p = 1; p <= totalPaginas(); ++p) ImagemPagina(p);
    FGerado = true;
    StatusBar->setText(QStringLiteral("Página %1 de %2").arg(FPagina).arg(totalPaginas()));
}

// Accepts any number and clamps it, so callers may pass FPagina - 1 or FPagina + 1 unchecked: with
// 5 pages, 0 becomes 1 and 12 becomes 5.
void TF_Preview::IrParaPagina(int pagina) {
    if (!FRelatorio || totalPaginas() == 0) return;
    pagina = qBound(1, pagina, totalPaginas());
    // Nothing is redrawn and the scroll position stays, but the box is rewritten in case it shows
    // another number.
    if (pagina == FPagina) {
        const QSignalBlocker bloqueio(edtPagina);
        edtPagina->setValue(FPagina);
        return;
    }
    FPagina = pagina;
    MostraPagina();
    // A new page starts at its top; TeclaNaPagina moves to the bottom afterwards when paging
    // backwards.
    Viewer->verticalScrollBar()->setValue(Viewer->verticalScrollBar()->minimum());
}

void TF_Preview::DefineZoom(int indice) {
    indice = qBound(0, indice, int(kZoom.size()) - 1);
    // Brings the combo box into line when the index came from elsewhere or was clamped.
    if (cbZoom->currentIndex() != indice) cbZoom->setCurrentIndex(indice);
    switch (indice) {
        case 0:
            FModo = ModoZoom::LarguraPagina;
            break;
        case 1:
            FModo = ModoZoom::PaginaInteira;
            break;
        case 2:
            FModo = ModoZoom::Percentual;
            FPercentual = 100;
            break;
        default:
            FModo = ModoZoom::Percentual;
            // The number is taken from the label itself: "75%" gives 75, which CalculaEscala turns
            // into 0.75.
            FPercentual = QString(kZoom[indice]).remove(u'%').toDouble();
            break;
    }
    MostraPagina();
    // Returns the keys to the page box, whose filter scrolls and turns pages. If it gains the
    // focus for the first time, this also renders all pages.
    edtPagina->setFocus(Qt::OtherFocusReason);
}

// Counts are in scroll steps and negative values go up or left: -10 moves up 200 pixels with the
// step of 20. The scroll bars clamp the result to their range.
void TF_Preview::Rola(int passosVerticais, int passosHorizontais) {
    QScrollBar* v = Viewer->verticalScrollBar();
    QScrollBar* h = Viewer->horizontalScrollBar();
    v->setValue(v->value() + passosVerticais * v->singleStep());
    h->setValue(h->value() + passosHorizontais * h->singleStep());
}

// Returns true when the key was used, even if there was nowhere left to go. Otherwise the spin box
// would handle it and, for example, change its number on the up and down arrows.
bool TF_Preview::TeclaNaPagina(int tecla, Qt::KeyboardModifiers modificadores) {
    QScrollBar* v = Viewer->verticalScrollBar();
    const bool ctrl = modificadores & Qt::ControlModifier;
    switch (tecla) {
        case Qt::Key_PageUp:
            if (v->value() > v->minimum()) {
                Rola(-10, 0);
            } else if (FPagina > 1) {
                IrParaPagina(FPagina - 1);
                // Must follow IrParaPagina, which resets the scroll to the top; going back
                // continues from the bottom of the previous page.
                v->setValue(v->maximum());
            }
            return true;
        case Qt::Key_PageDown:
            if (v->value() < v->maximum()) {
                Rola(10, 0);
            } else if (FPagina < totalPaginas()) {
                IrParaPagina(FPagina + 1);
                v->setValue(v->minimum());
            }
            return true;
        case Qt::Key_Home:
            if (ctrl)
                IrParaPagina(1);
            else
                v->setValue(v->minimum());
            return true;
        case Qt::Key_End:
            if (ctrl) {
                IrParaPagina(totalPaginas());
            } else {
                v->setValue(v->maximum());
            }
            return true;
        case Qt::Key_Up:
            Rola(-1, 0);
            return true;
        case Qt::Key_Down:
            Rola(1, 0);
            return true;
        case Qt::Key_Left:
            Rola(0, -1);
            return true;
        case Qt::Key_Right:
            Rola(0, 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Text that is not a number converts to 0, which IrParaPagina clamps to page 1.
            IrParaPagina(edtPagina->cleanText().toInt());
            return true;
        default:
            return false;
    }
}

// Handles events of the page box only. Returning true keeps an event from the box, while a focus
// event goes on to it after the pages are rendered.
bool TF_Preview::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == edtPagina) {
        if (evento->type() == QEvent::ShortcutOverride) {
            // The box's text editing would keep Ctrl+Z (undo) to itself; the menu's
            // shortcuts win in the page box as everywhere else in the window.
            const QKeySequence tecla(static_cast<QKeyEvent*>(evento)->keyCombination());
            // The shortcuts are looked up in the menu, so an action added there is covered without
            // a change here.
            for (const QAction* a : PopupMenu->actions())
                if (!a->shortcut().isEmpty() && a->shortcut() == tecla) {
                    evento->ignore();
                    return true;
                }
        } else if (evento->type() == QEvent::FocusIn) {
            GeraRelatorio();
        } else if (evento->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(evento);
            if (TeclaNaPagina(k->key(), k->modifiers())) return true;
        }
    }
    return QDialog::eventFilter(objeto, evento);
}

void TF_Preview::resizeEvent(QResizeEvent* evento) {
    QDialog::resizeEvent(evento);
    // The two fitting modes depend on the size of the view; a fixed percentage does not, so its
    // page is left as it is.
    if (FModo != ModoZoom::Percentual) MostraPagina();
}

void TF_Preview::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // The page itself has the focus first; the page box generates every page when it
    // first gets the focus.
    Viewer->setFocus(Qt::OtherFocusReason);
    // Drawn again because the view may have had another size when Vincula computed the scale.
    MostraPagina();
}

void TF_Preview::ImprimeEm(QPrinter& impressora) {
    if (!FRelatorio) return;
    // The pair 1 and 0 goes to the report unchanged when neither a page range nor the current page
    // was chosen.
    int de = 1, ate = 0;
    if (impressora.printRange() == QPrinter::PageRange) {
        de = impressora.fromPage();
        ate = impressora.toPage();
    } else if (impressora.printRange() == QPrinter::CurrentPage) {
        de = ate = FPagina;
    }
    FRelatorio->imprime(impressora, de, ate);
}

// Lets the user choose the printer and pages, then prints through ImprimeEm. Failures are logged
// and shown here, so an exception does not leave the slot.
void TF_Preview::Imprime() {
    if (!FRelatorio) return;
    try {
        QPrinter impressora(QPrinter::HighResolution);
        // Set before the dialog is built, so it opens with the report's own paper and orientation.
        impressora.setPageLayout(FRelatorio->layoutPagina());
        impressora.setDocName(QStringLiteral("Tabela de Erros do PLC / ERP"));
        impressora.setFromTo(1, totalPaginas());
        QPrintDialog dialogo(&impressora, this);
        dialogo.setMinMax(1, totalPaginas());
        dialogo.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
        dialogo.setOption(QAbstractPrintDialog::PrintToFile, true);
        // Cancelling ends here, before anything is sent to the printer.
        if (dialogo.exec() != QDialog::Accepted) return;
        ImprimeEm(impressora);
    } catch (const std::exception& e) {
        qCWarning(lcUi) << "report not printed:" << erp::TextoExcecao(e);
        erp::modulo::dialogs::show({erp::modulo::dialogs::Kind::Erro, erp::TextoExcecao(e), 0, false, windowTitle()});
    }
}

}  // namespace erp::ui
