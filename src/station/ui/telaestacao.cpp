#include "station/ui/telaestacao.h"
#include "station/ui/alarmeimpressora.h"
#include "station/ui/faixaestado.h"
#include "station/ui/fontesoperador.h"
#include "station/ui/indicadorimpressora.h"
#include "station/ui/paineletiqueta.h"
#include "station/ui/painelturno.h"
#include "station/ui/painelultimacaixa.h"

#include "station/interface/eventos.h"
#include "station/ui/modeloeventos.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace erp::station {

namespace {

// Rows of the event grid grow to fit their wrapped texts. The header's own "fit to contents"
// mode measures every row the grid holds on each change, and the grid holds the day's events
// (thousands of rows by the afternoon): each refresh then stalled the window's thread, which
// also serves the controller sockets. Only the rows on screen are measured, once per burst of
// changes (rows added, texts changed, a new day, columns or window resized, scrolling).
class TAlturaLinhasVisiveis : public QObject {
public:
    explicit TAlturaLinhasVisiveis(QTableView* grade) : QObject(grade), FGrade(grade), FVisor(grade->viewport()) {
        FAjuste.setSingleShot(true);
        FAjuste.setInterval(0);
        connect(&FAjuste, &QTimer::timeout, this, &TAlturaLinhasVisiveis::Ajusta);
        auto* m = grade->model();
        const auto pede = [this] { FAjuste.start(); };
        connect(m, &QAbstractItemModel::rowsInserted, this, pede);
        connect(m, &QAbstractItemModel::rowsRemoved, this, pede);
        connect(m, &QAbstractItemModel::dataChanged, this, pede);
        connect(m, &QAbstractItemModel::modelReset, this, pede);
        connect(m, &QAbstractItemModel::layoutChanged, this, pede);
        connect(grade->horizontalHeader(), &QHeaderView::sectionResized, this, pede);
        connect(grade->verticalScrollBar(), &QScrollBar::valueChanged, this, pede);
        FVisor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* alvo, QEvent* e) override {
        // The grid itself is not asked: the viewport still sends events while the grid
        // is being destroyed around it.
        if (alvo == FVisor && e->type() == QEvent::Resize) FAjuste.start();
        return QObject::eventFilter(alvo, e);
    }

private:
    void Ajusta() {
        const int linhas = FGrade->model()->rowCount();
        const int altura = FGrade->viewport()->height();
        int linha = qMax(0, FGrade->rowAt(0));
        // Fit from the first row on screen until the screen is full (a row that shrinks lets
        // the next ones in, so the loop measures as it goes).
        for (int y = 0; linha < linhas && y <= altura; ++linha) {
            FGrade->resizeRowToContents(linha);
            y += FGrade->rowHeight(linha);
        }
    }

    QTableView* FGrade;
    QObject* FVisor;
    QTimer FAjuste;
};

QFont Fonte(int pontos, bool negrito = false) {
    QFont f(QStringLiteral("Tahoma"), pontos);
    f.setBold(negrito);
    return f;
}

QFrame* Quadrado(const QColor& cor, QWidget* parent) {
    auto* q = new QFrame(parent);
    q->setFixedSize(12, 12);
    q->setFrameShape(QFrame::Box);
    q->setAutoFillBackground(true);
    QPalette p = q->palette();
    p.setColor(QPalette::Window, cor);
    q->setPalette(p);
    return q;
}

}  // namespace

void TControlesEstacao::MontaTela(QMainWindow* janela, QAbstractItemModel* modelo) {
    auto* central = new QWidget(janela);
    auto* raiz = new QVBoxLayout(central);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);
    raiz->addWidget(MontaTopo(janela, central));
    MontaOperador(central, raiz);
    raiz->addLayout(MontaCentro(janela, central, modelo), 4);
    raiz->addWidget(MontaLegenda(central));
    raiz->addWidget(MontaMonitor(central));
    janela->setCentralWidget(central);
}

QFrame* TControlesEstacao::MontaTopo(QMainWindow* janela, QWidget* central) {
    // Top panel: line, date, station, start panel, progress text.
    auto* pnTopo = new QFrame(central);
    pnTopo->setFrameShape(QFrame::StyledPanel);
    pnTopo->setFixedHeight(114);
    auto* gTopo = new QGridLayout(pnTopo);
    gTopo->setContentsMargins(6, 2, 6, 4);
    gTopo->setHorizontalSpacing(10);
    gTopo->setVerticalSpacing(1);

    gTopo->addWidget(new QLabel(QStringLiteral("Linha de Produção"), pnTopo), 0, 0);
    gTopo->addWidget(new QLabel(QStringLiteral("Data de Produção"), pnTopo), 0, 1);
    gTopo->addWidget(new QLabel(QStringLiteral("Estação de Trabalho"), pnTopo), 0, 2);

    cbLinha = new QComboBox(pnTopo);
    cbLinha->setFont(Fonte(15));
    cbLinha->setMinimumWidth(330);
    cbLinha->installEventFilter(janela);
    gTopo->addWidget(cbLinha, 1, 0);

    edtData = new QDateEdit(pnTopo);
    edtData->setFont(Fonte(15));
    edtData->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edtData->setCalendarPopup(true);
    edtData->setMinimumWidth(170);
    gTopo->addWidget(edtData, 1, 1);

    edtEstacao = new QLineEdit(pnTopo);
    edtEstacao->setFont(Fonte(15));
    edtEstacao->setEnabled(false);
    edtEstacao->setMinimumWidth(220);
    gTopo->addWidget(edtEstacao, 1, 2);

    pnInicio = new QFrame(pnTopo);
    pnInicio->setAutoFillBackground(true);
    pnInicio->setMinimumWidth(180);
    auto* lInicio = new QVBoxLayout(pnInicio);
    lInicio->setContentsMargins(0, 0, 0, 0);
    btnInicio = new QPushButton(kIniciar, pnInicio);
    btnInicio->setFlat(true);
    btnInicio->setFont(Fonte(15, true));
    btnInicio->setCursor(Qt::PointingHandCursor);
    btnInicio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    {
        QPalette p = btnInicio->palette();
        p.setColor(QPalette::ButtonText, Qt::white);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(235, 235, 235));
        btnInicio->setPalette(p);
    }
    lInicio->addWidget(btnInicio);
    gTopo->addWidget(pnInicio, 0, 4, 2, 1);
    gTopo->setColumnStretch(3, 1);
    lblImpressora = new TIndicadorImpressora(pnTopo);
    gTopo->addWidget(lblImpressora, 1, 3);

    edtprogresso = new QLineEdit(kParado, pnTopo);
    edtprogresso->setReadOnly(true);
    edtprogresso->setFont(Fonte(24));
    gTopo->addWidget(edtprogresso, 2, 0, 1, 5);
    return pnTopo;
}

void TControlesEstacao::MontaOperador(QWidget* central, QVBoxLayout* raiz) {
    pnAlarme = new TAlarmeImpressora(central);
    raiz->addWidget(pnAlarme);

    // The operator's view: the line's state across the window, then the last box with its
    // label and the shift's figures, readable from across the floor.
    lblEstadoLinha = new TFaixaEstadoLinha(central);
    raiz->addWidget(lblEstadoLinha);
    auto* operador = new QHBoxLayout();
    operador->setContentsMargins(0, 0, 0, 0);
    operador->setSpacing(2);
    pnUltimaCaixa = new TPainelUltimaCaixa(central);
    operador->addWidget(pnUltimaCaixa, 2);
    pnEtiqueta = new TPainelEtiqueta(central);
    operador->addWidget(pnEtiqueta);
    pnTurno = new TPainelTurno(central);
    operador->addWidget(pnTurno, 3);
    raiz->addLayout(operador, 5);
}

QHBoxLayout* TControlesEstacao::MontaCentro(QMainWindow* janela, QWidget* central, QAbstractItemModel* modelo) {
    // Centre: the event grid and the right strip, then the legend.
    auto* meio = new QHBoxLayout();
    meio->setContentsMargins(0, 0, 0, 0);
    meio->setSpacing(0);

    grdEventos = new QTableView(central);
    grdEventos->setModel(modelo);
    grdEventos->setItemDelegate(new TDelegateCorLinha(grdEventos));
    grdEventos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdEventos->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdEventos->setSelectionMode(QAbstractItemView::SingleSelection);
    grdEventos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdEventos->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdEventos->setWordWrap(true);
    grdEventos->verticalHeader()->hide();
    grdEventos->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    new TAlturaLinhasVisiveis(grdEventos);
    grdEventos->horizontalHeader()->setStretchLastSection(true);
    grdEventos->horizontalHeader()->setHighlightSections(false);
    {
        QPalette p = grdEventos->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        grdEventos->setPalette(p);
    }
    // The grid's font is a setting (read at a distance); the columns keep their proportions.
    const int pontosGrade = TamanhoFonteGrade();
    grdEventos->setFont(Fonte(pontosGrade));
    grdEventos->horizontalHeader()->setFont(Fonte(pontosGrade, true));
    const auto& colunas = ColunasEventos();
    for (int i = 0; i < colunas.size(); ++i) grdEventos->setColumnWidth(i, colunas[i].largura * pontosGrade / 8);
    meio->addWidget(grdEventos, 1);

    auto* faixa = new QFrame(central);
    faixa->setFixedWidth(27);
    auto* lFaixa = new QVBoxLayout(faixa);
    lFaixa->setContentsMargins(1, 1, 1, 1);
    lFaixa->setSpacing(2);
    btnatualizar = new QToolButton(faixa);
    btnatualizar->setIcon(janela->style()->standardIcon(QStyle::SP_BrowserReload));
    btnatualizar->setToolTip(QStringLiteral("Atualiza Informações"));
    btnatualizar->setAutoRaise(true);
    btnTabelaErros = new QToolButton(faixa);
    btnTabelaErros->setIcon(janela->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnTabelaErros->setToolTip(QStringLiteral("Tabela de Erros PLC/ERP"));
    btnTabelaErros->setAutoRaise(true);
    lFaixa->addWidget(btnatualizar);
    lFaixa->addWidget(btnTabelaErros);
    lFaixa->addStretch(1);
    meio->addWidget(faixa);
    return meio;
}

QFrame* TControlesEstacao::MontaLegenda(QWidget* central) {
    auto* pnLegenda = new QFrame(central);
    pnLegenda->setFixedHeight(21);
    auto* lLeg = new QHBoxLayout(pnLegenda);
    lLeg->setContentsMargins(6, 0, 6, 0);
    lLeg->setSpacing(5);
    auto* lblLegendas = new QLabel(QStringLiteral("Legendas:"), pnLegenda);
    lblLegendas->setFont(Fonte(8, true));
    lLeg->addWidget(lblLegendas);
    lLeg->addWidget(Quadrado(kCorErroGeral, pnLegenda));
    lLeg->addWidget(new QLabel(QStringLiteral("Erros gerais"), pnLegenda));
    lLeg->addSpacing(10);
    lLeg->addWidget(Quadrado(kCorCaixaJaUtilizada, pnLegenda));
    lLeg->addWidget(new QLabel(QStringLiteral("Caixa já utilizada"), pnLegenda));
    lLeg->addSpacing(10);
    auto* lblF10 = new QLabel(QStringLiteral("F10"), pnLegenda);
    lblF10->setFont(Fonte(8, true));
    lLeg->addWidget(lblF10);
    lLeg->addWidget(new QLabel(QStringLiteral("- Parar Automação Asuan"), pnLegenda));
    lLeg->addSpacing(10);
    cbReiniciaThread = new QCheckBox(QStringLiteral("Reiniciar Processo Automaticamente"), pnLegenda);
    cbReiniciaThread->setChecked(false);
    cbReiniciaThread->hide();
    lLeg->addWidget(cbReiniciaThread);
    cbMonitorar = new QCheckBox(QStringLiteral("Monitorar"), pnLegenda);
    lLeg->addWidget(cbMonitorar);
    btnTestaPorta = new QPushButton(QStringLiteral("Porta"), pnLegenda);
    btnTestaPorta->hide();
    lLeg->addWidget(btnTestaPorta);
    lLeg->addStretch(1);
    return pnLegenda;
}

QFrame* TControlesEstacao::MontaMonitor(QWidget* central) {
    pnMonitor = new QFrame(central);
    pnMonitor->setFixedHeight(83);
    auto* lMon = new QVBoxLayout(pnMonitor);
    lMon->setContentsMargins(0, 0, 0, 0);
    mmMonitorar = new QPlainTextEdit(pnMonitor);
    mmMonitorar->setReadOnly(true);
    mmMonitorar->hide();
    lMon->addWidget(mmMonitorar);
    return pnMonitor;
}

}  // namespace erp::station
