#include "station/engine/threadleitura.h"
#include "station/engine/log.h"

#include "module/dialogs.h"
#include "module/helpers.h"
#include "module/settings.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "platform/metricas/metricas.h"
#include "station/interface/eventos.h"
#include "station/interface/textosprogresso.h"
#include "station/engine/esperabanco.h"
#include "station/engine/etiquetaerro.h"
#include "station/engine/passoscaixa.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QWaitCondition>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using namespace erp::modulo;

namespace erp::station {

namespace {

const QString kAsuan = QStringLiteral("Asuan");
const QString kAplipack = QStringLiteral("Aplipack");
const QString kTorfresma = QStringLiteral("Torfresma");

QVariantMap LinhaDaInstrucao(erp::db::Query* q) {
    return q ? q->linhaComoMapa() : QVariantMap();
}

// A statement cancelled on the server (the stop's cancel request).
bool InstrucaoCancelada(const std::exception_ptr& falha) {
    try {
        std::rethrow_exception(falha);
    } catch (const erp::db::DbError& e) {
        return e.sqlState() == QLatin1String("57014");
    } catch (...) {
        return false;
    }
}

// Reading threads by age. A thread that replaces another (the periodic restart, F10 then
// "Iniciar") starts its first cycle only after the older ones have ended, so two cycles
// never run at once, and only the newest closes the station's devices when it ends.
QMutex g_travaGeracoes;

// Refusals of an outage that a thread ended before it could write: the next thread writes
// them before its first box's rows.
QMutex g_travaRecusas;
QList<TEventoProducao> g_recusasDeixadas;
QWaitCondition g_geracaoTerminou;
quint64 g_ultimaGeracao = 0;
QList<quint64> g_geracoesVivas;

}  // namespace

struct TThreadLeitura::Impl {
    quint64 geracao = 0;
    // Shared with the thread that replaces this one, which goes on with it.
    std::shared_ptr<TFonteLeitura> fonte;
    std::shared_ptr<TVinculoThread> vinculo;
    std::atomic<bool> substituicao{false};
    TLinhaAtual linhaAtual;
    TEtiquetaErroDados etiquetaErro;
    // The box being processed.
    TCaixaCiclo caixa;
    std::unique_ptr<TPassosCaixa> passos;
    erp::db::Query Q_InsereProducao_Automatica;
    erp::db::Query Q_LinhaDaCaixa;
    bool avisouSemLayoutErro = false;  // the operator heard of a line without its error layout
    // The monitor log's name, told by the window's thread once it has written it (the
    // thread may be gone by then: the state is shared).
    struct TLogGravado {
        QMutex trava;
        QString arquivo;
    };
    std::shared_ptr<TLogGravado> log = std::make_shared<TLogGravado>();
    std::atomic<bool> falhou{false};  // read by the window when it replaces the thread
    bool abortada = false;
    bool semInicio = false;  // asked to end before its predecessors had ended
    // The box in hand as it was read, kept while its cycle waits for the database.
    struct TCaixaEmMaos {
        QString leitura;
        QString erroLeitura;
    };
    std::optional<TCaixaEmMaos> emMaos;
    bool retomada = false;                     // the next cycle takes the box in hand up again
    std::optional<QDeadlineTimer> prazoCaixa;  // how long the box in hand may still wait
    // Refusals decided while the database was away, written once it is back.
    QList<TEventoProducao> recusasPendentes;
};

// ---- TVinculoThread ------------------------------------------------------------------------

bool TVinculoThread::TerminoPedido() const {
    QMutexLocker trava(&FTrava);
    return !FThread || FThread->TerminoPedido();
}

bool TVinculoThread::SubstituicaoPedida() const {
    QMutexLocker trava(&FTrava);
    return FThread && FThread->SubstituicaoPedida();
}

void TVinculoThread::Monitoragem(const QString& texto) const {
    QMutexLocker trava(&FTrava);
    if (FThread) FThread->Monitoragem(texto);
}

void TVinculoThread::Progresso(const QString& texto) const {
    QMutexLocker trava(&FTrava);
    if (FThread) FThread->Progresso(texto);
}

void TVinculoThread::Religa(TThreadLeitura* thread) {
    QMutexLocker trava(&FTrava);
    FThread = thread;
}

void TVinculoThread::Solta(TThreadLeitura* thread) {
    QMutexLocker trava(&FTrava);
    if (FThread == thread) FThread = nullptr;
}

// ---- TThreadLeitura --------------------------------------------------------------------------

TThreadLeitura::TThreadLeitura(TJanelaEstacao& janela, QObject* AEdit, const TFabricaFonte& fabricaFonte)
    : TThreadLeituraBase(janela, AEdit), d(std::make_unique<Impl>()) {
    {
        QMutexLocker trava(&g_travaGeracoes);
        d->geracao = ++g_ultimaGeracao;
        g_geracoesVivas << d->geracao;
    }
    try {
        d->vinculo = std::make_shared<TVinculoThread>(this);
        Prepara(janela, fabricaFonte, nullptr);
    } catch (...) {
        // No destructor runs for a thread whose construction failed: its age must not hold
        // back the threads of later starts, nor make the thread it was to replace leave the
        // devices open at its end.
        {
            QMutexLocker trava(&g_travaGeracoes);
            if (g_ultimaGeracao == d->geracao) --g_ultimaGeracao;
        }
        FimDaGeracao();
        throw;
    }
}

TThreadLeitura::TThreadLeitura(TJanelaEstacao& janela, QObject* AEdit, TThreadLeitura& anterior)
    : TThreadLeituraBase(janela, AEdit), d(std::make_unique<Impl>()) {
    {
        QMutexLocker trava(&g_travaGeracoes);
        d->geracao = ++g_ultimaGeracao;
        g_geracoesVivas << d->geracao;
    }
    try {
        Prepara(janela, {}, &anterior);
    } catch (...) {
        {
            QMutexLocker trava(&g_travaGeracoes);
            if (g_ultimaGeracao == d->geracao) --g_ultimaGeracao;
        }
        FimDaGeracao();
        throw;
    }
}

void TThreadLeitura::Prepara(TJanelaEstacao& janela, const TFabricaFonte& fabricaFonte, TThreadLeitura* anterior) {
    d->linhaAtual = janela.LinhaAtual();
    vEsteira = anterior ? anterior->vEsteira : d->linhaAtual.FORNECEDOR_ESTEIRA_AUTOMAT;
    d->caixa.vImprimiEtiquetaErro = d->linhaAtual.IMPRIME_ETIQUETA_ERRO;
    d->Q_LinhaDaCaixa.setSql(sql::Q_LinhaDaCaixa);

    if (anterior) {
        // The devices go on as they are: set up, open, with what they have queued.
        d->fonte = anterior->d->fonte;
        d->vinculo = anterior->d->vinculo;
    } else if (fabricaFonte) {
        d->fonte = fabricaFonte(*this, d->abortada);
    }
    if (d->abortada) return;

    // What the thread needs of the window is taken now, on the window's thread, so that the
    // running thread never reads a window statement or control.
    TAmbientePassos ambiente;
    ambiente.estacao.vEsteira = vEsteira;
    ambiente.estacao.nomeEstacao = janela.NomeEstacao();
    const QVariantMap producao = LinhaDaInstrucao(janela.Instrucao(QStringLiteral("Q_ParametrosProducao")));
    ambiente.estacao.portaImpressora = producao.value(QStringLiteral("porta_impressora_1")).toString().trimmed();
    ambiente.estacao.processo = LinhaDaInstrucao(janela.Instrucao(QStringLiteral("Q_Processo")));
    ambiente.codigo_empresa = d->linhaAtual.codigo_empresa;
    d->etiquetaErro.portaImpressora = ambiente.estacao.portaImpressora;
    d->etiquetaErro.nomeEstacao = ambiente.estacao.nomeEstacao;
    try {
        d->etiquetaErro.codigoEmpresa = EmpresaAtual();
    } catch (const std::exception& e) {
        qCWarning(lcEngine) << "session company unknown for the error label:" << erp::TextoExcecao(e);
    }
    // Each step keeps its own statements, made once for the thread.
    ambiente.TerminoPedido = [this] { return TerminoPedido(); };
    ambiente.Monitoragem = [this](const QString& t) { Monitoragem(t); };
    ambiente.AguardaBanco = [this] { return AguardaBancoDeVolta(); };
    ambiente.Registrada = [this] {
        if (vEsteira == kTorfresma) d->fonte->Responde(QStringLiteral("200: Transação OK"));
    };
    ambiente.Indefinida = [this] { d->fonte->EncerraSemResposta(); };
    d->passos = std::make_unique<TPassosCaixa>(std::move(ambiente));
}

bool TThreadLeitura::AguardaBancoDeVolta() {
    MostraProgresso(TextoSemBanco());
    return AguardaBanco([this] { return TerminoPedido(); }, [this](const QString& t) { Monitoragem(t); });
}

bool TThreadLeitura::Abortada() const {
    return d->abortada;
}

std::shared_ptr<TVinculoThread> TThreadLeitura::Vinculo() const {
    return d->vinculo;
}

bool TThreadLeitura::SubstituicaoPedida() const {
    return d->substituicao;
}

TThreadLeituraBase* TThreadLeitura::Substituta(TJanelaEstacao& janela, QObject* AEdit) {
    // A PLC source is bound to this thread alone; a thread that is ending, has failed or
    // is already being replaced has nothing to hand over.
    if (!d->fonte || !d->vinculo || vEsteira == kAsuan || !Iniciado() || Terminado() || TerminoPedido() || d->falhou ||
        d->substituicao)
        return nullptr;
    auto* nova = new TThreadLeitura(janela, AEdit, *this);
    d->substituicao = true;
    return nova;
}

TThreadLeitura::~TThreadLeitura() {
    QMutexLocker trava(&g_travaGeracoes);
    g_geracoesVivas.removeAll(d->geracao);
    g_geracaoTerminou.wakeAll();
}

bool TThreadLeitura::AguardaAnteriores() {
    QMutexLocker trava(&g_travaGeracoes);
    for (;;) {
        const bool haAnterior =
            std::any_of(g_geracoesVivas.cbegin(), g_geracoesVivas.cend(), [&](quint64 g) { return g < d->geracao; });
        if (!haAnterior) return true;
        if (TerminoPedido()) return false;
        g_geracaoTerminou.wait(&g_travaGeracoes, 50);
    }
}

void TThreadLeitura::FimDaGeracao() {
    QMutexLocker trava(&g_travaGeracoes);
    g_geracoesVivas.removeAll(d->geracao);
    g_geracaoTerminou.wakeAll();
}

bool TThreadLeitura::MaisNova() const {
    QMutexLocker trava(&g_travaGeracoes);
    return d->geracao == g_ultimaGeracao;
}

QString TThreadLeitura::ArquivoLog() const {
    QMutexLocker trava(&d->log->trava);
    return d->log->arquivo;
}

void TThreadLeitura::ZeraVariaveisThread() {
    d->caixa.Zera();
}

void TThreadLeitura::DesconectarThread() {
    if (d->fonte) d->fonte->Desconecta();
}

void TThreadLeitura::EscreveTagEscrita(const QString& valor) {
    if (d->fonte) d->fonte->EscreveTagEscrita(valor);
}

void TThreadLeitura::NaJanela(std::function<void(TJanelaEstacao&)> tarefa, const std::function<void()>& semJanela) {
    const bool ligada = ComJanela([&](TJanelaEstacao& j) {
        TJanelaEstacao* janela = &j;
        j.NaJanela([janela, tarefa = std::move(tarefa)] { tarefa(*janela); });
    });
    if (!ligada && semJanela) semJanela();
}

void TThreadLeitura::Monitoragem(const QString& texto) {
    ComJanela([&](TJanelaEstacao& j) { j.Monitoragem(texto); });
}

void TThreadLeitura::Aguardando() {
    if (vEsteira == kAplipack)
        MostraProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    else if (vEsteira == kAsuan && d->fonte)
        d->fonte->Aguardando();
    else if (vEsteira != kAsuan)
        MostraProgresso(QStringLiteral("ERP Disponível - Aguardando..."));
}

void TThreadLeitura::Sincronizar() {
    if (vEsteira == kAplipack)
        MostraProgresso(QStringLiteral("Executando Processo..."));
    else if (vEsteira == kAsuan && d->fonte)
        d->fonte->Sincronizar();
    else if (vEsteira != kAsuan)
        MostraProgresso(QStringLiteral("Lendo Peso..."));
}

void TThreadLeitura::Execute() {
    // The monitor memo and the devices belong to one thread at a time: a thread that
    // replaces another begins once that one has finished its box and saved its log.
    if (!AguardaAnteriores()) {
        d->semInicio = true;
        Finaliza();
        return;
    }
    if (d->vinculo) d->vinculo->Religa(this);
    erp::metricas::ThreadLeitura(int(d->linhaAtual.id_linha_producao), true);
    ComJanela([](TJanelaEstacao& j) { j.LimpaMonitor(); });
    Monitoragem(QStringLiteral("Inicio do Execute "));
    if (const QString aviso = erp::modulo::AvisoPermissaoConfiguracao(); !aviso.isEmpty()) Monitoragem(aviso);
    Aguardando();
    Monitoragem(QStringLiteral("Inicia While Inicial"));
    try {
        if (!d->fonte) {
            // The source could not be prepared (a line whose link is not available): nothing
            // to wait for; the window is told through the failure flags set at creation.
            Monitoragem(QStringLiteral("Nenhuma fonte de leitura preparada para a linha"));
        } else {
            while (!TerminoPedido() && !d->substituicao) CicloDaCaixa();
        }
    } catch (...) {
        TrataFalha(std::current_exception());
    }
    Finaliza();
}

void TThreadLeitura::UmCiclo() {
    Monitoragem(QStringLiteral("ZeraVariaveisThread"));
    ZeraVariaveisThread();
    TCaixaCiclo& caixa = d->caixa;
    caixa.FRetorno = LeCaixa(caixa.vERRO);
    QElapsedTimer cronometro;
    cronometro.start();
    // From the reading on, the box's statements stay in one session (a new handle of the
    // host is taken between boxes).
    std::optional<erp::db::SessionWork> sessao;
    if (erp::db::Database* db = erp::db::Database::find(erp::db::aliasPadrao()); db && !caixa.FRetorno.isEmpty())
        sessao.emplace(*db);
    d->fonte->LinhaDaLeitura(caixa.vLinhaProducao, caixa.vImprimiEtiquetaErro);
    if (!caixa.FRetorno.isEmpty()) {
        Monitoragem(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + caixa.FRetorno);
        Monitoragem(QStringLiteral("Passo DSR = 0 "));
        Sincronizar();
        // A reading error of GetValue (a reading of the wrong length) skips every step.
        d->passos->Executa(caixa, utiliza_rendimento);
        if (caixa.vIdLoteEntrada > 0) {
            Aguardando();
            ComJanela([](TJanelaEstacao& j) { j.ExecutaBotaoAtualizar(); });
        }
    }
    if (!caixa.vERRO.isEmpty()) CaminhoErro();
    // A box (or a reading refused as one) was decided: registered once its row exists,
    // whatever failed after it (its label), refused otherwise.
    if (!caixa.FRetorno.isEmpty() || !caixa.vERRO.isEmpty()) {
        if (caixa.vIdLoteEntrada > 0)
            erp::metricas::CaixaRegistrada(int(caixa.vLinhaProducao));
        else
            erp::metricas::CaixaRecusada(int(caixa.vLinhaProducao), caixa.vERRO.left(10));
        erp::metricas::TempoCiclo(double(cronometro.nsecsElapsed()) / 1e9);
    }
}

QString TThreadLeitura::LeCaixa(QString& erroLeitura) {
    if (std::exchange(d->retomada, false) && d->emMaos) {
        erroLeitura = d->emMaos->erroLeitura;
        Monitoragem(QStringLiteral("Caixa retomada com a leitura já feita: ") + d->emMaos->leitura);
    } else {
        d->emMaos.reset();
        const QString leitura = d->fonte->GetValue(erroLeitura);
        d->emMaos = Impl::TCaixaEmMaos{leitura, erroLeitura};
    }
    // The refusals of the outage go before this box's rows (an outage still going on holds
    // this box too).
    if (!d->emMaos->leitura.isEmpty()) GravaRecusasPendentes();
    return d->emMaos->leitura;
}

void TThreadLeitura::CicloDaCaixa() {
    const auto solta = [this] {
        d->emMaos.reset();
        d->prazoCaixa.reset();
        d->retomada = false;
    };
    for (;;) {
        std::exception_ptr falha;
        try {
            UmCiclo();
        } catch (...) {
            falha = std::current_exception();
        }
        if (!falha) return solta();
        if (!ConexaoPerdida(falha) || TerminoPedido()) {
            solta();
            std::rethrow_exception(falha);
        }
        // A box whose row was written is decided (its answer went out with the row): it is
        // never run again. Any other box in hand waits, within its bound, and runs again.
        TCaixaCiclo& caixa = d->caixa;
        const bool registrada = caixa.vIdLoteEntrada > 0;
        const bool comCaixa =
            !registrada && ((d->emMaos && !d->emMaos->leitura.isEmpty()) || !d->fonte->LeituraRetida().isEmpty());
        if (registrada) {
            erp::metricas::CaixaRegistrada(int(caixa.vLinhaProducao));
            solta();
        }
        if (comCaixa && !d->prazoCaixa) d->prazoCaixa = PrazoEsperaBanco();
        qCWarning(lcEngine) << "database lost during the cycle:" << erp::TextoExcecao(falha);
        Monitoragem((comCaixa ? QStringLiteral("Conexão perdida no ciclo; a caixa aguarda o banco de dados: ")
                              : QStringLiteral("Conexão perdida no ciclo: ")) +
                    erp::TextoExcecao(falha));
        MostraProgresso(TextoSemBanco());
        const TFimEspera fim =
            AguardaBanco([this] { return TerminoPedido(); }, [this](const QString& t) { Monitoragem(t); },
                         comCaixa ? *d->prazoCaixa : QDeadlineTimer(QDeadlineTimer::Forever));
        if (fim == TFimEspera::Desistiu) {
            solta();
            std::rethrow_exception(falha);
        }
        if (fim == TFimEspera::PrazoEsgotado) {
            RecusaSemBanco();
            return solta();
        }
        GravaRecusasPendentes();
        if (!comCaixa) {
            Aguardando();
            return;
        }
        d->retomada = true;
    }
}

void TThreadLeitura::RecusaSemBanco() {
    TCaixaCiclo& caixa = d->caixa;
    const int segundos = SegundosEsperaBanco();
    const QString leitura = caixa.FRetorno.isEmpty() ? d->fonte->LeituraRetida() : caixa.FRetorno;
    caixa.vERRO = TextoRecusaSemBanco(segundos);
    qCWarning(lcEngine) << "box refused: database unavailable for more than" << segundos << "s:" << leitura;
    Monitoragem(QStringLiteral("Caixa recusada: banco de dados indisponível por mais de %1 s: ").arg(segundos) +
                leitura);
    if (vEsteira == kTorfresma) d->fonte->Responde(QStringLiteral("400: ") + caixa.vERRO);
    d->fonte->DescartaLeituraRetida();
    TEventoProducao ev =
        EventoCaixaRecusada(caixa.vLinhaProducao, QString(), leitura.left(kLarguraStringPlc), caixa.numero_op(),
                            caixa.vERRO.left(kLarguraMensagemErro), 0, caixa.data_producao());
    ev.id_pre_etiqueta = caixa.intake.id_pre_etiqueta_evento;
    d->recusasPendentes << ev;
    erp::metricas::CaixaRecusada(int(caixa.vLinhaProducao), caixa.vERRO.left(10));
    // The conveyor goes on: the next box waits for the database in its turn.
    Aguardando();
    if (vEsteira != kAsuan) MostraProgresso(TextoSemBanco());
}

void TThreadLeitura::GravaRecusasPendentes() {
    {
        QMutexLocker trava(&g_travaRecusas);
        if (!g_recusasDeixadas.isEmpty())
            d->recusasPendentes = std::exchange(g_recusasDeixadas, {}) + d->recusasPendentes;
    }
    while (!d->recusasPendentes.isEmpty()) {
        try {
            GravaProducaoAutomatica(d->recusasPendentes.constFirst(), &d->Q_InsereProducao_Automatica);
        } catch (const erp::db::DbError& e) {
            if (!e.isConnectionLost()) throw;
            // Still away: written after the next wait.
            qCInfo(lcEngine) << "refusal event waits for the database:" << e.message();
            return;
        }
        d->recusasPendentes.removeFirst();
        Monitoragem(QStringLiteral("Recusa gravada após a volta do banco de dados"));
        if (d->recusasPendentes.isEmpty()) {
            // The wait of the refused box ended without the database: its return is told here.
            Monitoragem(QStringLiteral("Conexão com o banco de dados restabelecida"));
            erp::metricas::BancoDisponivel(true);
        }
    }
}

void TThreadLeitura::CaminhoErro() {
    const TCaixaCiclo& caixa = d->caixa;
    const QString mensagem = caixa.vERRO.left(kLarguraMensagemErro);
    TEventoProducao ev = EventoCaixaRecusada(caixa.vLinhaProducao, QString(), caixa.FRetorno.left(kLarguraStringPlc),
                                             caixa.numero_op(), mensagem, caixa.vIdLoteEntrada, caixa.data_producao());
    // The pre-label as intake judged it: null when there is none, it is not a number or it
    // does not exist; the raw reading stays in string_plc.
    ev.id_pre_etiqueta = caixa.intake.id_pre_etiqueta_evento;
    // A label the dispatch could not start has the dispatch step's row already; the error
    // path writes its own as for every refusal (the box then has its success row and two
    // ERROR_9992 rows). The controller still gets one answer per message: its "200" went
    // out with the box row, and the source sends no second one.
    const double idEvento = GravaProducaoAutomatica(ev, &d->Q_InsereProducao_Automatica);

    if (caixa.vImprimiEtiquetaErro == 1) {
        d->Q_LinhaDaCaixa.close();
        d->Q_LinhaDaCaixa.bindFloat(QStringLiteral("id_linha_producao"), caixa.vLinhaProducao);
        const std::optional<QVariantMap> linha = d->Q_LinhaDaCaixa.abreLinhaOpcional();
        d->Q_LinhaDaCaixa.close();
        d->etiquetaErro.idLayoutErro = linha ? linha->value(QStringLiteral("id_layout_pre_etq_erro")).toDouble() : 0;
        ImpressaoErro(
            d->etiquetaErro, 1, QString::number(qint64(idEvento)), caixa.idioma_padrao,
            [this](const QString& t) { Monitoragem(t); }, {},
            [this](const QString& t) {
                // Once a cycle, without holding the box: the monitor keeps its line per box.
                if (std::exchange(d->avisouSemLayoutErro, true)) return;
                NaJanela([t](TJanelaEstacao&) { erp::modulo::MostraMensagemPadrao(t, 20, true); }, {});
            });
    }
    if (vEsteira == kTorfresma) d->fonte->Responde(QStringLiteral("400: ") + caixa.vERRO);
    Aguardando();
    ComJanela([](TJanelaEstacao& j) { j.ExecutaBotaoAtualizar(); });
}

void TThreadLeitura::TrataFalha(const std::exception_ptr& excecao) {
    const QString falha = erp::TextoExcecao(excecao);
    if (TerminoPedido() && InstrucaoCancelada(excecao)) {
        // The stop cancelled the statement that held the thread (one waiting on a lock): the
        // thread ends as asked, no failure. The box's statements up to it may have been
        // committed: the controller gets no answer for it (its connection is closed).
        qCInfo(lcEngine) << "reading thread stopped during a statement:" << falha;
        Monitoragem(QStringLiteral("Instrução cancelada pela parada do ciclo: ") + falha);
        return;
    }
    d->falhou = true;
    qCWarning(lcEngine) << "reading thread failed:" << falha;
    // A thread already replaced fails alone: the window belongs to its successor.
    const bool substituida = d->substituicao;
    ComJanela([&](TJanelaEstacao& j) {
        if (!substituida) {
            j.setErroThread(true);
            j.setReiniciaThread(j.ReiniciarProcessoAutomaticamente());
        }
        j.Monitoragem(QStringLiteral("Falha no ciclo: ") + falha);
    });
    // A Torfresma controller waits for the answer to the box the thread failed on; it gets
    // one (never a second: the source answers each message once).
    if (vEsteira == kTorfresma && d->fonte) {
        try {
            d->fonte->Responde(QStringLiteral("400: ") +
                               (d->caixa.vERRO.isEmpty() ? MensagemErro(9999) : d->caixa.vERRO));
        } catch (...) {
            qCWarning(lcEngine) << "controller not answered:" << erp::TextoExcecao(std::current_exception());
        }
    }
    // A lost connection: the event is written once the database answers again (the layer
    // reconnects on the next statement), and only then does the thread end, so that the
    // window's automatic restart finds the database there. The operator's stop ends the
    // wait; the event is then not written.
    if (ConexaoPerdida(excecao) && !AguardaBancoDeVolta()) {
        qCWarning(lcEngine) << "failure event not recorded: the thread ended while the database was unavailable";
        return;
    }
    try {
        const TCaixaCiclo& caixa = d->caixa;
        TEventoProducao ev = EventoFalhaThread(caixa.vLinhaProducao, QString(), caixa.FRetorno.left(kLarguraStringPlc),
                                               caixa.numero_op(), caixa.vERRO.left(kLarguraMensagemErro),
                                               caixa.vIdLoteEntrada, caixa.data_producao());
        // The serial is written whenever it is a number; a serial that is not one cannot be.
        bool ok = false;
        const double serial = caixa.FNumeroCaixa().trimmed().toDouble(&ok);
        ev.id_pre_etiqueta = ok ? QVariant(serial) : QVariant();
        GravaProducaoAutomatica(ev, &d->Q_InsereProducao_Automatica);
    } catch (...) {
        qCWarning(lcEngine) << "failure event not recorded:" << erp::TextoExcecao(std::current_exception());
    }
    ComJanela([](TJanelaEstacao& j) { j.ExecutaBotaoAtualizar(); });
}

void TThreadLeitura::EntregaRecusasPendentes() {
    if (d->recusasPendentes.isEmpty()) return;
    // The line stops (or the thread failed) with refusals of the outage not yet written: a
    // short wait for the database, then whatever is still owed goes to the next thread.
    constexpr int kEsperaMs = 3000;
    try {
        if (AguardaBanco(
                {}, [this](const QString& t) { Monitoragem(t); }, QDeadlineTimer(kEsperaMs)) == TFimEspera::Voltou)
            GravaRecusasPendentes();
    } catch (...) {
        qCWarning(lcEngine) << "refusals of the outage not written:" << erp::TextoExcecao(std::current_exception());
    }
    if (d->recusasPendentes.isEmpty()) return;
    qCWarning(lcEngine) << d->recusasPendentes.size() << "refusal(s) of the outage left for the next thread";
    QMutexLocker trava(&g_travaRecusas);
    g_recusasDeixadas += std::exchange(d->recusasPendentes, {});
}

void TThreadLeitura::Finaliza() {
    EntregaRecusasPendentes();
    try {
        // A thread already replaced leaves the devices to its successor; a window that is
        // gone has closed its devices itself.
        if (d->fonte && MaisNova() && JanelaLigada()) d->fonte->Desconecta();
    } catch (...) {
        qCWarning(lcEngine) << "closing the devices failed:" << erp::TextoExcecao(std::current_exception());
    }
    // A thread that ends without having been asked to is a failure for the window: it stops,
    // or restarts when the operator asked for that. A thread that had no reading source (the
    // line's link is not available here, already recorded at creation) only stops: a new
    // thread would fail the same way, again and again.
    if (!TerminoPedido() && !d->falhou && !d->substituicao) {
        const bool semFonte = !d->fonte;
        ComJanela([semFonte](TJanelaEstacao& j) {
            j.setErroThread(true);
            j.setReiniciaThread(!semFonte && j.ReiniciarProcessoAutomaticamente());
        });
    }
    // The source no longer reaches this thread: a successor links it to itself.
    if (d->vinculo) d->vinculo->Solta(this);
    // A thread that never began wrote no line: the memo still holds its predecessor's,
    // which that one saves itself. The log goes to the module's private folder (never a
    // name in the shared temporary folder that another user could have put a link at).
    try {
        const QString arquivo = QDir(PastaTemporaria())
                                    .filePath(QStringLiteral("logEsteira") +
                                              QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyyy_hhmmss")) +
                                              QStringLiteral(".doc"));
        if (!d->semInicio)
            ComJanela([&](TJanelaEstacao& j) {
                j.SalvaMonitor(arquivo, [log = d->log](const QString& gravado) {
                    QMutexLocker trava(&log->trava);
                    log->arquivo = gravado;
                });
            });
    } catch (...) {
        qCWarning(lcEngine) << "monitor log not saved:" << erp::TextoExcecao(std::current_exception());
    }
    // A thread that hands its devices over leaves the running state to the thread that goes
    // on (which clears it when it ends, begun or not).
    if (!d->substituicao) erp::metricas::ThreadLeitura(int(d->linhaAtual.id_linha_producao), false);
    FimDaGeracao();
}

}  // namespace erp::station
