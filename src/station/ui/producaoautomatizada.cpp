#include "station/ui/producaoautomatizada.h"
#include "station/ui/controleimpressao.h"
#include "station/ui/gradeestacao.h"
#include "station/ui/instrucoesestacao.h"
#include "station/ui/telacheia.h"
#include "platform/base/formatos.h"
#include "platform/base/versao.h"

#include "module/dialogs.h"
#include "ui/erro.h"
#include "ui/mensagempadrao.h"
#include "ui/relatorioerros.h"
#include "station/interface/eventos.h"
#include "module/helpers.h"
#include "station/ui/modeloeventos.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "module/settings.h"
#include "station/interface/statements.h"
#include "station/devices/dispositivosestacao.h"
#include "station/ui/indicadorimpressora.h"
#include "station/ui/operadorestacao.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace erp::modulo;
using namespace erp::ui;

using erp::db::Query;
using erp::station::TOrigemLeitura;

TF_ProducaoAutomatizada* F_ProducaoAutomatizada = nullptr;

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    setWindowFlags(erp::station::TPainelInicio::Bordas(true));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setLocale(erp::modulo::LocaleModulo());
    resize(1137, 568);

    FInstrucoes = std::make_unique<erp::station::TInstrucoesEstacao>();

    FDispositivosCompartilhados = erp::station::TDispositivosEstacao::Cria();
    FDispositivos = FDispositivosCompartilhados.get();

    FFila = new erp::station::TFilaInterface(this);

    DS_MainTable = new erp::station::TModeloEventos(this);
    erp::station::TGradeEstacao::TJanela grade;
    grade.linha = [this]() -> std::optional<double> {
        if (cbLinha->currentIndex() < 0) return std::nullopt;
        return LinhaAtual().id_linha_producao;
    };
    grade.lida = [this] { FOperador->GradeAtualizada(); };
    grade.falha = [this](const std::exception_ptr& e) { TrataExcecao(e); };
    grade.naJanela = [this](std::function<void()> tarefa) { FFila->Enfileira(std::move(tarefa)); };
    MontaTela(this, DS_MainTable);
    grade.data = edtData;
    FGrade = new erp::station::TGradeEstacao(DS_MainTable, std::move(grade), this);
    FMonitor = std::make_unique<erp::station::TMonitorEstacao>(mmMonitorar, FFila);
    lblImpressora->defineMonitor([this](const QString& linha) { FMonitor->Monitoragem(linha); });
    FControleImpressao = new erp::station::TControleImpressao(
        {pnAlarme, lblImpressora, DS_MainTable, [this] { return edtEstacao->text(); },
         [this](const QString& texto) {
             if (EmExecucao()) edtprogresso->setText(texto);
         },
         [this](const QString& linha) { FMonitor->Monitoragem(linha); }},
        this);
    FPainel = std::make_unique<erp::station::TPainelInicio>(*this);
    CriaOperador();
    FCiclo = std::make_unique<erp::station::TControleCiclo>(
        erp::station::TControleCiclo::TJanela{this, this, this, FPainel.get(), FOperador.get(), FDispositivos});
    LigaEventos();
    qApp->installEventFilter(this);
}

void TF_ProducaoAutomatizada::CriaOperador() {
    erp::station::TOperadorEstacao::TJanela j;
    j.emExecucao = [this] { return EmExecucao(); };
    j.progresso = [this] { return edtprogresso->text(); };
    j.nivelImpressora = [this] { return lblImpressora->Nivel(); };
    j.textoImpressora = [this] { return lblImpressora->text(); };
    j.linha = [this] { return cbLinha->currentIndex() < 0 ? -1.0 : LinhaAtual().id_linha_producao; };
    j.descricaoLinha = [this] { return LinhaAtual().descricao; };
    j.estacao = [this] { return NomeEstacao(); };
    j.agora = [this] { return FGrade->Agora(); };
    j.inicioDia = [this] { return FInstrucoes->InicioDia(); };
    FOperador = std::make_unique<erp::station::TOperadorEstacao>(pnUltimaCaixa, lblEstadoLinha, pnTurno, DS_MainTable,
                                                                 std::move(j), nullptr);
    connect(edtprogresso, &QLineEdit::textChanged, FOperador.get(), &erp::station::TOperadorEstacao::AtualizaEstado);
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada() {
    qApp->removeEventFilter(this);
    FCiclo->SoltaThreads(false);
    if (F_ProducaoAutomatizada == this) F_ProducaoAutomatizada = nullptr;
}

void TF_ProducaoAutomatizada::LigaEventos() {
    connect(btnInicio, &QPushButton::clicked, this, [this] {
        try {
            btnInicioClick();
        } catch (...) {
            TrataExcecao(std::current_exception());
        }
    });
    connect(btnatualizar, &QToolButton::clicked, this, [this] {
        try {
            FGrade->AcompanhaDia();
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
            FInstrucoes->PosicionaLinha(indice);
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
    connect(edtprogresso, &QLineEdit::textChanged, this, [this] { FPainel->CorProgresso(); });
    connect(cbReiniciaThread, &QCheckBox::toggled, this, [this](bool marcado) { FReiniciaMarcado = marcado; });
    connect(cbMonitorar, &QCheckBox::toggled, this, [this](bool marcado) { FMonitor->setMonitorando(marcado); });

    FPainel->CorProgresso();
    FPainel->Colore(erp::station::kCorPainelDesabilitado);
    pnInicio->setEnabled(false);
}

// ---- Show, lines, parameters ---------------------------------------------------------------

void TF_ProducaoAutomatizada::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FMostrada) return;
    FMostrada = true;
    try {
        FormShow();
        FCiclo->IniciaAutomaticamente();
    } catch (...) {
        TrataExcecao(std::current_exception());
    }
}

void TF_ProducaoAutomatizada::FormShow() {
    setWindowState(windowState() | Qt::WindowMaximized);
    erp::station::TelaCheiaSemGerenciador(this);

    FPosicionando = true;
    FInstrucoes->AbreLinhas(cbLinha);
    FPosicionando = false;
    FInstrucoes->PosicionaLinha(0);
    LinhaAlterada();
    FInstrucoes->AbreValidacaoAplipack();

    const QVariant linhaKiosk = erp::modulo::setting(QStringLiteral("estacao/linha"));
    if (linhaKiosk.isValid() && !linhaKiosk.toString().trimmed().isEmpty()) {
        bool ok = false;
        const double id = linhaKiosk.toString().trimmed().toDouble(&ok);
        if (ok) SelecionaLinha(id);
    }

    CaptionPorFornecedor();
    HabilitaBotaoInicio();
    FGrade->IniciaRelogio([] { return DataServidor(); });
    edtData->setDate(FGrade->Dia());
    edtEstacao->setText(NomeTerminal());
    FInstrucoes->AbreParametros(edtEstacao->text());
    // Unattended (kiosk) stations start again by themselves after a failure unless told not to.
    cbReiniciaThread->setChecked(
        erp::modulo::setting(QStringLiteral("estacao/reinicio_automatico"),
                             erp::modulo::setting(QStringLiteral("estacao/inicio_automatico"), false))
            .toBool());
    edtprogresso->setText(QStringLiteral("Aguardando iniciar o processo..."));
    FCiclo->Prepara();
    FcodControleConexao = 10;
    HabilitaBotaoInicio();
    btnatualizarClick();
    FControleImpressao->Inicia();
}

void TF_ProducaoAutomatizada::CaptionPorFornecedor() {
    // The caption names the conveyor's kind; the station's version follows it, so that the
    // installed version can be read off the screen.
    const QString caption = LinhaAtual().FORNECEDOR_ESTEIRA_AUTOMAT == QStringLiteral("Asuan")
                                ? QStringLiteral("Produção Automática - Asuan")
                                : QStringLiteral("Produção Automática - Conexão Balança/Leitor Serial");
    setWindowTitle(caption + QStringLiteral(" - versão ") + QString::fromLatin1(erp::kVersao));
}

void TF_ProducaoAutomatizada::LinhaAlterada() {
    HabilitaBotaoInicio();
    FInstrucoes->AbreProcesso();
}

bool TF_ProducaoAutomatizada::SelecionaLinha(double idLinhaProducao) {
    for (int i = 0; i < cbLinha->count(); ++i) {
        if (cbLinha->itemData(i).toDouble() == idLinhaProducao) {
            if (cbLinha->currentIndex() == i) {
                FInstrucoes->PosicionaLinha(i);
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
    return FInstrucoes->Linha();
}

QString TF_ProducaoAutomatizada::NomeEstacao() const {
    return edtEstacao->text();
}

erp::db::Query* TF_ProducaoAutomatizada::Instrucao(const QString& nome) {
    if (nome.toUpper() == QStringLiteral("MAINTABLE")) return FGrade->Instrucao();
    return FInstrucoes->Instrucao(nome);
}

// ---- Start panel and cycle control ----------------------------------------------------------

void TF_ProducaoAutomatizada::HabilitaBotaoInicio() {
    FPainel->HabilitaBotaoInicio();
}

QColor TF_ProducaoAutomatizada::CorPainelInicio() const {
    return FPainel->Cor();
}

bool TF_ProducaoAutomatizada::EmExecucao() const {
    return FPainel->EmExecucao();
}

void TF_ProducaoAutomatizada::btnInicioClick() {
    FCiclo->IniciaOuPara();
}

void TF_ProducaoAutomatizada::closeEvent(QCloseEvent* event) {
    if (!FCiclo->Fecha()) {
        // Asked to close from a dialog of the cycle's start: closes once the start is done.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TF_ProducaoAutomatizada::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* k = static_cast<QKeyEvent*>(event);
        // F10 stops the cycle from any dialog of the module open over the station window,
        // modal or not (an error window, a question): the line never waits for an answer.
        const bool daJanela = w && (w->window() == this || (F_ProducaoAutomatizada == this && w->window()->isWindow() &&
                                                            w->window() != this && isVisible()));
        if (daJanela && k->key() == Qt::Key_F10) {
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
    FGrade->Le();
}

void TF_ProducaoAutomatizada::DefineRelogio(std::function<QDateTime()> relogio) {
    FGrade->DefineRelogio(std::move(relogio));
}

void TF_ProducaoAutomatizada::ExecutaBotaoAtualizar() {
    DS_MainTable->PedeAtualizacao();
}

void TF_ProducaoAutomatizada::NaJanela(std::function<void()> tarefa) {
    FFila->Enfileira(std::move(tarefa));
}

void TF_ProducaoAutomatizada::Monitoragem(const QString& FMsg) {
    FMonitor->Monitoragem(FMsg);
    // The cycle's failure, with its reason, for the state banner (any thread).
    static const QString kFalha = QStringLiteral("Falha no ciclo: ");
    if (FMsg.startsWith(kFalha))
        FFila->Enfileira([this, motivo = FMsg.mid(kFalha.size())] { FOperador->CicloFalhou(motivo); });
}

void TF_ProducaoAutomatizada::LimpaMonitor() {
    FMonitor->Limpa();
}

void TF_ProducaoAutomatizada::SalvaMonitor(const QString& arquivo,
                                           std::function<void(const QString& gravado)> gravado) {
    FMonitor->Salva(arquivo, std::move(gravado));
}

// ---- Ports and sockets --------------------------------------------------------------------------

// The sinks hand what arrives to the device owner, which queues it for the reading thread.

erp::station::TCamposRecebidos& TF_ProducaoAutomatizada::CamposRecebidos() {
    return FDispositivos->CamposRecebidos();
}

void TF_ProducaoAutomatizada::DataPacketLeitorPacket(const QString& Str) {
    FDispositivos->Recebe(TOrigemLeitura::Leitor, Str.trimmed());
}

void TF_ProducaoAutomatizada::DataPacketBalancaPacket(const QString& Str) {
    FDispositivos->Recebe(TOrigemLeitura::Balanca, Str.trimmed());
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
