#include "station/producaoautomatizada.h"
#include "platform/base/formatos.h"

#include "module/dialogs.h"
#include "ui/erro.h"
#include "ui/relatorioerros.h"
#include "station/core/eventos.h"
#include "module/helpers.h"
#include "station/modeloeventos.h"
#include "platform/db/query.h"
#include "module/settings.h"
#include "station/core/statements.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QStringEncoder>
#include <QStyle>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace erp::modulo;
using namespace erp::ui;

using erp::db::Query;
using erp::station::TCamposRecebidos;
using erp::station::TThreadLeituraBase;
using erp::station::TUltimosRecebidos;

TF_ProducaoAutomatizada* F_ProducaoAutomatizada = nullptr;

namespace {

const QString kIniciar = QStringLiteral("Iniciar");
const QString kParar = QStringLiteral("Parar");
const QString kParado = QStringLiteral("Parado");
const QColor kVerde(0, 128, 0);
const QColor kVermelhoExecucao(204, 0, 0);
const QColor kCinzaMedio(160, 160, 164);
constexpr int kIntervaloReinicio = 1500000;  // 25 minutes

const QString kAlias = erp::db::aliasPadrao();

std::unique_ptr<Query> NovaInstrucao(const QString& texto) {
    auto q = std::make_unique<Query>(kAlias);
    q->setSql(texto);
    return q;
}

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

Qt::WindowFlags Bordas(bool podeFechar) {
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint;
    if (podeFechar) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return f;
}

}  // namespace

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    setWindowFlags(Bordas(true));
    setFont(Fonte(8));
    resize(1137, 568);

    Q_Empresa = NovaInstrucao(erp::station::sql::Q_Empresa);
    Q_ValidaTodasLinhasAplipack = NovaInstrucao(erp::station::sql::Q_ValidaTodasLinhasAplipack);
    Q_Processo = NovaInstrucao(erp::station::sql::Q_Processo);
    Q_Parametros = NovaInstrucao(erp::station::sql::Q_Parametros);
    Q_ParametrosProducao = NovaInstrucao(erp::station::sql::Q_ParametrosProducao);
    MainTable = NovaInstrucao(erp::station::sql::MainTable);

    ComPortLeitor = new QSerialPort(this);
    ComPortBalanca = new QSerialPort(this);
    ssClientBalanca = new QTcpSocket(this);
    ssClientAutomatizacao = new QTcpSocket(this);
    ssServerAutomatizacao = new QTcpServer(this);
    LigaSocketBalanca(ssClientBalanca);
    LigaSocketAutomatizacao(ssClientAutomatizacao);

    FFila = new erp::station::TFilaInterface(this);

    tmReiniciaThread = new QTimer(this);
    tmReiniciaThread->setInterval(kIntervaloReinicio);
    connect(tmReiniciaThread, &QTimer::timeout, this, &TF_ProducaoAutomatizada::tmReiniciaThreadTimer);

    MontaTela();
    qApp->installEventFilter(this);
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada() {
    qApp->removeEventFilter(this);
    if (TThreadLeituraBase* t = FThreadAtual.data()) {
        FThreadAtual = nullptr;
        t->DesligaJanela();
        if (t->Iniciado())
            t->PedeTermino();
        else
            delete t;
    }
    if (F_ProducaoAutomatizada == this) F_ProducaoAutomatizada = nullptr;
}

void TF_ProducaoAutomatizada::MontaTela() {
    auto* central = new QWidget(this);
    auto* raiz = new QVBoxLayout(central);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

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
    cbLinha->installEventFilter(this);
    gTopo->addWidget(cbLinha, 1, 0);

    edtData = new QDateEdit(pnTopo);
    edtData->setFont(Fonte(15));
    edtData->setDisplayFormat(erp::kFormatoData.toString());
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

    edtprogresso = new QLineEdit(kParado, pnTopo);
    edtprogresso->setReadOnly(true);
    edtprogresso->setFont(Fonte(24));
    gTopo->addWidget(edtprogresso, 2, 0, 1, 5);
    raiz->addWidget(pnTopo);

    // Centre: the event grid and the right strip, then the legend.
    auto* meio = new QHBoxLayout();
    meio->setContentsMargins(0, 0, 0, 0);
    meio->setSpacing(0);

    DS_MainTable = new erp::station::TModeloEventos(this);
    grdEventos = new QTableView(central);
    grdEventos->setModel(DS_MainTable);
    grdEventos->setItemDelegate(new erp::station::TDelegateCorLinha(grdEventos));
    grdEventos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdEventos->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdEventos->setSelectionMode(QAbstractItemView::SingleSelection);
    grdEventos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdEventos->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdEventos->setWordWrap(true);
    grdEventos->verticalHeader()->hide();
    grdEventos->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grdEventos->horizontalHeader()->setStretchLastSection(true);
    grdEventos->horizontalHeader()->setHighlightSections(false);
    {
        QPalette p = grdEventos->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        grdEventos->setPalette(p);
    }
    const auto& colunas = erp::station::ColunasEventos();
    for (int i = 0; i < colunas.size(); ++i) grdEventos->setColumnWidth(i, colunas[i].largura);
    meio->addWidget(grdEventos, 1);

    auto* faixa = new QFrame(central);
    faixa->setFixedWidth(27);
    auto* lFaixa = new QVBoxLayout(faixa);
    lFaixa->setContentsMargins(1, 1, 1, 1);
    lFaixa->setSpacing(2);
    btnatualizar = new QToolButton(faixa);
    btnatualizar->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnatualizar->setToolTip(QStringLiteral("Atualiza Informações"));
    btnatualizar->setAutoRaise(true);
    btnTabelaErros = new QToolButton(faixa);
    btnTabelaErros->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnTabelaErros->setToolTip(QStringLiteral("Tabela de Erros PLC/ERP"));
    btnTabelaErros->setAutoRaise(true);
    lFaixa->addWidget(btnatualizar);
    lFaixa->addWidget(btnTabelaErros);
    lFaixa->addStretch(1);
    meio->addWidget(faixa);
    raiz->addLayout(meio, 1);

    auto* pnLegenda = new QFrame(central);
    pnLegenda->setFixedHeight(21);
    auto* lLeg = new QHBoxLayout(pnLegenda);
    lLeg->setContentsMargins(6, 0, 6, 0);
    lLeg->setSpacing(5);
    auto* lblLegendas = new QLabel(QStringLiteral("Legendas:"), pnLegenda);
    lblLegendas->setFont(Fonte(8, true));
    lLeg->addWidget(lblLegendas);
    lLeg->addWidget(Quadrado(erp::station::kCorErroGeral, pnLegenda));
    lLeg->addWidget(new QLabel(QStringLiteral("Erros gerais"), pnLegenda));
    lLeg->addSpacing(10);
    lLeg->addWidget(Quadrado(erp::station::kCorCaixaJaUtilizada, pnLegenda));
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
    raiz->addWidget(pnLegenda);

    pnMonitor = new QFrame(central);
    pnMonitor->setFixedHeight(83);
    auto* lMon = new QVBoxLayout(pnMonitor);
    lMon->setContentsMargins(0, 0, 0, 0);
    mmMonitorar = new QPlainTextEdit(pnMonitor);
    mmMonitorar->setReadOnly(true);
    mmMonitorar->hide();
    lMon->addWidget(mmMonitorar);
    raiz->addWidget(pnMonitor);

    setCentralWidget(central);

    connect(btnInicio, &QPushButton::clicked, this, [this] {
        try {
            btnInicioClick();
        } catch (...) {
            TrataExcecao(std::current_exception());
        }
    });
    connect(btnatualizar, &QToolButton::clicked, this, [this] {
        try {
            btnatualizarClick();
        } catch (...) {
            TrataExcecao(std::current_exception());
        }
    });
    connect(btnTabelaErros, &QToolButton::clicked, this, &TF_ProducaoAutomatizada::TabelaErrosSolicitada);
    connect(this, &TF_ProducaoAutomatizada::TabelaErrosSolicitada, this, [this] { erp::ui::MostraTabelaErros(this); });
    connect(btnTestaPorta, &QPushButton::clicked, this, &TF_ProducaoAutomatizada::btnTestaPortaClick);
    connect(cbLinha, &QComboBox::currentIndexChanged, this, [this](int indice) {
        if (FPosicionando || indice < 0) {
            HabilitaBotaoInicio();
            return;
        }
        try {
            PosicionaQ_Empresa(indice);
            LinhaAlterada();
            btnatualizarClick();
        } catch (...) {
            TrataExcecao(std::current_exception());
        }
    });
    connect(edtData, &QDateEdit::dateChanged, this, [this] {
        HabilitaBotaoInicio();
        if (!FMostrada) return;
        try {
            btnatualizarClick();
        } catch (...) {
            TrataExcecao(std::current_exception());
        }
    });
    connect(edtprogresso, &QLineEdit::textChanged, this, [this] { CorProgresso(); });
    connect(cbReiniciaThread, &QCheckBox::toggled, this, [this](bool marcado) { FReiniciaMarcado = marcado; });
    connect(cbMonitorar, &QCheckBox::toggled, this, [this](bool marcado) {
        if (marcado) mmMonitorar->clear();
        mmMonitorar->setVisible(marcado);
        FMonitorando = marcado;
    });

    CorProgresso();
    CorPainel(kCinzaMedio);
    pnInicio->setEnabled(false);
}

// ---- Show, lines, parameters ---------------------------------------------------------------

void TF_ProducaoAutomatizada::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FMostrada) return;
    FMostrada = true;
    try {
        FormShow();
        IniciaAutomaticamente();
    } catch (...) {
        TrataExcecao(std::current_exception());
    }
}

void TF_ProducaoAutomatizada::FormShow() {
    setWindowState(windowState() | Qt::WindowMaximized);

    Q_Empresa->close();
    Q_Empresa->open();
    FPosicionando = true;
    cbLinha->clear();
    for (Q_Empresa->first(); !Q_Empresa->eof(); Q_Empresa->next())
        cbLinha->addItem(Q_Empresa->field(QStringLiteral("DESCRICAO")).asString(),
                         Q_Empresa->field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat());
    // The selector shows no line until the operator (or the kiosk setting) picks one.
    cbLinha->setCurrentIndex(-1);
    FPosicionando = false;
    PosicionaQ_Empresa(0);
    LinhaAlterada();

    Q_ValidaTodasLinhasAplipack->close();
    Q_ValidaTodasLinhasAplipack->open();

    const QVariant linhaKiosk = erp::modulo::setting(QStringLiteral("estacao/linha"));
    if (linhaKiosk.isValid() && !linhaKiosk.toString().trimmed().isEmpty()) {
        bool ok = false;
        const double id = linhaKiosk.toString().trimmed().toDouble(&ok);
        if (ok) SelecionaLinha(id);
    }

    CaptionPorFornecedor();
    HabilitaBotaoInicio();
    edtData->setDate(DataServidor().date());
    edtEstacao->setText(NomeTerminal());
    AbreParametros();
    edtprogresso->setText(QStringLiteral("Aguardando iniciar o processo..."));
    tmReiniciaThread->stop();
    tmReiniciaThread->setInterval(kIntervaloReinicio);
    FcodControleConexao = 10;
    HabilitaBotaoInicio();
    btnatualizarClick();
}

void TF_ProducaoAutomatizada::AbreParametros() {
    const erp::station::TLinhaAtual linha = LinhaAtual();
    Q_Parametros->close();
    Q_Parametros->bindFloat(QStringLiteral("codigo_empresa"), linha.codigo_empresa);
    Q_Parametros->open();
    Q_ParametrosProducao->close();
    Q_ParametrosProducao->bindFloat(QStringLiteral("CODIGO_EMPRESA"), linha.codigo_empresa);
    Q_ParametrosProducao->bindText(QStringLiteral("NOME_ESTACAO"), edtEstacao->text());
    Q_ParametrosProducao->open();
}

void TF_ProducaoAutomatizada::CaptionPorFornecedor() {
    setWindowTitle(LinhaAtual().FORNECEDOR_ESTEIRA_AUTOMAT == QStringLiteral("Asuan")
                       ? QStringLiteral("Produção Automática - Asuan")
                       : QStringLiteral("Produção Automática - Conexão Balança/Leitor Serial"));
}

void TF_ProducaoAutomatizada::PosicionaQ_Empresa(int linha) {
    if (!Q_Empresa->isOpen()) return;
    Q_Empresa->first();
    for (int i = 0; i < linha && !Q_Empresa->eof(); ++i) Q_Empresa->next();
}

void TF_ProducaoAutomatizada::LinhaAlterada() {
    HabilitaBotaoInicio();
    AbreQ_Processo();
}

void TF_ProducaoAutomatizada::AbreQ_Processo() {
    Q_Processo->close();
    Q_Processo->bindFloat(QStringLiteral("ID_LINHA_PRODUCAO"), LinhaAtual().id_linha_producao);
    Q_Processo->open();
}

bool TF_ProducaoAutomatizada::SelecionaLinha(double idLinhaProducao) {
    for (int i = 0; i < cbLinha->count(); ++i) {
        if (cbLinha->itemData(i).toDouble() == idLinhaProducao) {
            if (cbLinha->currentIndex() == i) {
                PosicionaQ_Empresa(i);
                LinhaAlterada();
            } else {
                cbLinha->setCurrentIndex(i);
            }
            return true;
        }
    }
    return false;
}

erp::station::TLinhaAtual TF_ProducaoAutomatizada::LinhaAtual() const {
    erp::station::TLinhaAtual l;
    if (!Q_Empresa->isOpen() || Q_Empresa->eof()) return l;
    auto f = [this](const char* nome) { return Q_Empresa->field(QString::fromLatin1(nome)); };
    l.id_linha_producao = f("id_linha_producao").asFloat();
    l.codigo_empresa = f("codigo_empresa").asFloat();
    l.descricao = f("descricao").asString();
    l.FORNECEDOR_ESTEIRA_AUTOMAT = f("FORNECEDOR_ESTEIRA_AUTOMAT").asString();
    l.IMPRIME_ETIQUETA_ERRO = int(f("IMPRIME_ETIQUETA_ERRO").asInteger());
    l.timeout_pesagem = f("timeout_pesagem").asFloat();
    l.host_automatizacao = f("host_automatizacao").asString();
    l.port_automatizacao = f("port_automatizacao").asFloat();
    return l;
}

QString TF_ProducaoAutomatizada::NomeEstacao() const {
    return edtEstacao->text();
}

erp::db::Query* TF_ProducaoAutomatizada::Instrucao(const QString& nome) {
    const QString n = nome.toUpper();
    if (n == QStringLiteral("Q_EMPRESA")) return Q_Empresa.get();
    if (n == QStringLiteral("Q_VALIDATODASLINHASAPLIPACK")) return Q_ValidaTodasLinhasAplipack.get();
    if (n == QStringLiteral("Q_PROCESSO")) return Q_Processo.get();
    if (n == QStringLiteral("Q_PARAMETROS")) return Q_Parametros.get();
    if (n == QStringLiteral("Q_PARAMETROSPRODUCAO")) return Q_ParametrosProducao.get();
    if (n == QStringLiteral("MAINTABLE")) return MainTable.get();
    return nullptr;
}

// ---- Start panel and cycle control ----------------------------------------------------------

void TF_ProducaoAutomatizada::CorPainel(const QColor& cor) {
    FCorPainel = cor;
    QPalette p = pnInicio->palette();
    p.setColor(QPalette::Window, cor);
    p.setColor(QPalette::Button, cor);
    pnInicio->setPalette(p);
}

QColor TF_ProducaoAutomatizada::CorPainelInicio() const {
    return FCorPainel;
}

void TF_ProducaoAutomatizada::CorProgresso() {
    QPalette p = edtprogresso->palette();
    p.setColor(QPalette::Text, edtprogresso->text() == kParado ? Qt::red : Qt::black);
    edtprogresso->setPalette(p);
}

void TF_ProducaoAutomatizada::HabilitaBotaoInicio() {
    if (!edtEstacao->text().isEmpty() && !cbLinha->currentText().isEmpty() && !edtData->text().isEmpty()) {
        if (btnInicio->text() == kParar) {
            btnInicio->setText(kParar);
            CorPainel(kVermelhoExecucao);
        } else {
            CorPainel(kVerde);
            pnInicio->setEnabled(true);
        }
    } else {
        CorPainel(kCinzaMedio);
        pnInicio->setEnabled(false);
    }
}

bool TF_ProducaoAutomatizada::EmExecucao() const {
    return btnInicio->text() == kParar;
}

void TF_ProducaoAutomatizada::btnInicioClick() {
    if (btnInicio->text() != kIniciar) {
        vReiniciaThread = false;
        ControlaProcesso(0);
    } else {
        CriaThreadEInicia();
    }
}

void TF_ProducaoAutomatizada::CriaThreadEInicia() {
    if (const erp::station::TFabricaThreadLeitura fabrica = erp::station::FabricaThreadLeitura()) {
        TThreadLeituraBase* t = fabrica(*this, edtprogresso);
        if (t) {
            connect(t, &TThreadLeituraBase::Terminou, this, &TF_ProducaoAutomatizada::ExecutarDepoisThread,
                    Qt::QueuedConnection);
            FThreadAtual = t;
        }
    }
    ControlaProcesso(1);
}

void TF_ProducaoAutomatizada::ControlaProcesso(int AIniciar) {
    const bool iniciar = AIniciar == 1;
    // Only the title bar changes: re-creating the window would hide it for a moment, and a
    // modal caller takes a hidden window for a closed one.
    const Qt::WindowFlags bordas = Bordas(!iniciar);
    overrideWindowFlags(bordas);
    if (QWindow* janela = windowHandle()) janela->setFlags(bordas);

    if (iniciar) {
        vErroThread = false;
        vReiniciaThread = cbReiniciaThread->isChecked();
        edtprogresso->setText(QStringLiteral("Aguardando a pesagem..."));
        btnInicio->setText(kParar);
        CorPainel(kVermelhoExecucao);
        tmReiniciaThread->start(kIntervaloReinicio);
        if (TThreadLeituraBase* t = FThreadAtual.data()) {
            t->ZeraVariaveisThread();
            const QVariant rendimento = BuscaConfig(QStringLiteral("utiliza_rendimento"));
            t->utiliza_rendimento = rendimento.isNull() ? QVariant(0) : rendimento;
            t->idioma = 0;
            if (!t->Iniciado()) t->Inicia();
        }
    } else {
        edtprogresso->setText(kParado);
        btnInicio->setText(kIniciar);
        CorPainel(kVerde);
        tmReiniciaThread->stop();
        ssClientAutomatizacao->abort();
        if (TThreadLeituraBase* t = FThreadAtual.data()) {
            if (t->vEsteira == QStringLiteral("Asuan")) t->EscreveTagEscrita(QStringLiteral("0"));
            if (!t->Terminado()) {
                t->DesconectarThread();
                t->PedeTermino();
            }
        }
    }
    cbLinha->setEnabled(!iniciar);
    edtData->setEnabled(!iniciar);
}

void TF_ProducaoAutomatizada::tmReiniciaThreadTimer() {
    try {
        btnInicioClick();
        btnInicioClick();
    } catch (...) {
        TrataExcecao(std::current_exception());
    }
}

void TF_ProducaoAutomatizada::ExecutarDepoisThread(TThreadLeituraBase* thread) {
    // A thread the restart timer has already replaced only ends: the window belongs to its
    // successor, which must not be stopped or doubled by the old one's end.
    const bool atual = FThreadAtual.isNull() || FThreadAtual.data() == thread;
    if (!atual) return;
    try {
        edtprogresso->setText(kParado);
        FThreadAtual = nullptr;
        if (vErroThread) ControlaProcesso(0);
        if (vReiniciaThread) {
            btnInicio->setText(kIniciar);
            CriaThreadEInicia();
        }
    } catch (...) {
        TrataExcecao(std::current_exception());
    }
}

void TF_ProducaoAutomatizada::IniciaAutomaticamente() {
    if (!erp::modulo::setting(QStringLiteral("estacao/inicio_automatico"), false).toBool()) return;
    if (pnInicio->isEnabled() && btnInicio->text() == kIniciar) btnInicioClick();
}

void TF_ProducaoAutomatizada::closeEvent(QCloseEvent* event) {
    if (TThreadLeituraBase* t = FThreadAtual.data()) {
        FThreadAtual = nullptr;
        t->DesligaJanela();
        if (!t->Iniciado())
            delete t;
        else if (!t->Terminado())
            t->PedeTermino();
    }
    tmReiniciaThread->stop();
    QMainWindow::closeEvent(event);
}

bool TF_ProducaoAutomatizada::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* k = static_cast<QKeyEvent*>(event);
        if (w && w->window() == this && k->key() == Qt::Key_F10) {
            if (pnInicio->isEnabled()) {
                try {
                    btnInicioClick();
                } catch (...) {
                    TrataExcecao(std::current_exception());
                }
            }
            return true;
        }
    } else if (event->type() == QEvent::FocusOut && watched == cbLinha) {
        HabilitaBotaoInicio();
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Refresh and monitor ------------------------------------------------------------------------

void TF_ProducaoAutomatizada::btnatualizarClick() {
    MainTable->close();
    MainTable->bindDate(QStringLiteral("data_criacao"), edtData->date());
    MainTable->bindFloat(QStringLiteral("id_linha_producao"), LinhaAtual().id_linha_producao);
    MainTable->open();
    DS_MainTable->Carrega(*MainTable);
}

void TF_ProducaoAutomatizada::ExecutaBotaoAtualizar() {
    FFila->Enfileira([this] {
        try {
            btnatualizarClick();
        } catch (...) {
            TrataExcecao(std::current_exception());
        }
    });
}

void TF_ProducaoAutomatizada::NaJanela(std::function<void()> tarefa) {
    FFila->Enfileira(std::move(tarefa));
}

void TF_ProducaoAutomatizada::Monitoragem(const QString& FMsg) {
    if (!FMonitorando) return;
    const QString linha =
        QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz")) + QStringLiteral(": ") + FMsg;
    FFila->Enfileira([this, linha] { mmMonitorar->appendPlainText(linha); });
}

void TF_ProducaoAutomatizada::LimpaMonitor() {
    FFila->Enfileira([this] { mmMonitorar->clear(); });
}

void TF_ProducaoAutomatizada::SalvaMonitor(const QString& arquivo) {
    FFila->Enfileira([this, arquivo] {
        QFile f(arquivo);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        QStringEncoder para8bits(QStringConverter::Latin1);
        QString texto = mmMonitorar->toPlainText();
        if (!texto.isEmpty()) texto += u'\n';
        f.write(para8bits.encode(texto));
    });
}

// ---- Ports and sockets --------------------------------------------------------------------------

void TF_ProducaoAutomatizada::DataPacketLeitorPacket(const QString& Str) {
    FCamposRecebidos.Gravar(&TUltimosRecebidos::vRetornoComPortLeitor, Str.trimmed());
}

void TF_ProducaoAutomatizada::DataPacketBalancaPacket(const QString& Str) {
    FCamposRecebidos.Gravar(&TUltimosRecebidos::vRetornoComPortBalanca, Str.trimmed());
}

void TF_ProducaoAutomatizada::ssClientBalancaRead(QTcpSocket* Socket) {
    FCamposRecebidos.Gravar(&TUltimosRecebidos::vRetornossClientBalanca, QString::fromLatin1(Socket->readAll()));
}

void TF_ProducaoAutomatizada::ssClientAutomatizacaoRead(QTcpSocket* Socket) {
    FCamposRecebidos.Gravar(&TUltimosRecebidos::vRetornossClientAutomatizacao,
                            QString::fromLatin1(Socket->readAll()).trimmed());
}

void TF_ProducaoAutomatizada::ssServerAutomatizacaoClientRead(QTcpSocket* Socket) {
    FCamposRecebidos.Gravar(&TUltimosRecebidos::vRetornossServerAutomatizacao, QString::fromLatin1(Socket->readAll()));
}

void TF_ProducaoAutomatizada::LigaSocketBalanca(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ssClientBalancaRead(socket); });
    // Socket errors are swallowed: the reading routines decide what a missing answer means.
    connect(socket, &QTcpSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});
}

void TF_ProducaoAutomatizada::LigaSocketAutomatizacao(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ssClientAutomatizacaoRead(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});
}

void TF_ProducaoAutomatizada::LigaServidorAutomatizacao(QTcpServer* servidor) {
    connect(servidor, &QTcpServer::newConnection, this, [this, servidor] {
        while (QTcpSocket* cliente = servidor->nextPendingConnection()) {
            connect(cliente, &QTcpSocket::readyRead, this,
                    [this, cliente] { ssServerAutomatizacaoClientRead(cliente); });
            connect(cliente, &QTcpSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});
            connect(cliente, &QTcpSocket::disconnected, cliente, &QObject::deleteLater);
        }
    });
}

bool TF_ProducaoAutomatizada::PortIsOpen(int APort, const QString& AAddress) const {
    return erp::station::PortIsOpen(APort, AAddress);
}

void TF_ProducaoAutomatizada::btnTestaPortaClick() {
    const QString endereco =
        erp::modulo::setting(QStringLiteral("estacao/endereco_diagnostico"), QStringLiteral("127.0.0.1")).toString();
    erp::modulo::dialogs::Request r;
    r.kind = erp::modulo::dialogs::Kind::Informacao;
    r.text = PortIsOpen(9095, endereco) ? QStringLiteral("OPEN") : QStringLiteral("NOT OPEN");
    erp::modulo::dialogs::show(r);
}

void TF_ProducaoAutomatizada::TrataExcecao(const std::exception_ptr& e) {
    ReportaExcecaoNaoTratada(this, erp::TextoExcecao(e));
}
