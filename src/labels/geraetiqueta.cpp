#include "labels/geraetiqueta.h"
#include "labels/log.h"
#include "platform/base/erro.h"

#include "labels/estadoimpressora.h"
#include "labels/pendentes.h"
#include "labels/validacaoetiqueta.h"

#include "platform/db/query.h"
#include "platform/metricas/metricas.h"
#include "platform/spooler/spooler.h"

#include <QCoreApplication>

namespace erp::labels {

using erp::db::Query;

std::atomic<int> TGeraEtiquetaTesteira::ativos_{0};
std::atomic<int> TGeraEtiquetaTesteira::vivos_{0};
std::atomic<int> TGeraEtiquetaTesteira::reimpressoes_{0};

void TGeraEtiquetaTesteira::CancelaJobs() {
    TVezImpressora::CancelaTodas();
    erp::spooler::CortaConexoesImpressora();
}

void TGeraEtiquetaTesteira::PermiteJobs() {
    TVezImpressora::Permite();
    erp::spooler::LiberaConexoesImpressora();
}

bool TGeraEtiquetaTesteira::JobsCancelados() {
    return TVezImpressora::Canceladas();
}

int TGeraEtiquetaTesteira::jobsAguardandoVez() {
    return TVezImpressora::aguardando();
}

// The job is already running when this returns, and it deletes itself after finishing. The caller
// must not delete the pointer or rely on it once the job may have ended.
TGeraEtiquetaTesteira* CriarEtq(const TEtiqueta& etiqueta, bool etiquetaInterna) {
    return new TGeraEtiquetaTesteira(etiqueta, etiquetaInterna);
}

TGeraEtiquetaTesteira* CriarReimpressao(const QString& porta, const QString& estacao, bool comDuvidosas) {
    TEtiqueta e;
    e.portaImpressora = porta;
    e.nomeTerminal = estacao;
    e.guardaPendente = true;
    return new TGeraEtiquetaTesteira(e, false,
                                     comDuvidosas ? TGeraEtiquetaTesteira::Reimpressao::PendentesEDuvidosas
                                                  : TGeraEtiquetaTesteira::Reimpressao::Pendentes);
}

TGeraEtiquetaTesteira::TGeraEtiquetaTesteira(const TEtiqueta& e, bool etiquetaInterna, Reimpressao reimpressao)
    : reimpressao_(reimpressao) {
    CopiaDoChamador(e, etiquetaInterna);
    // The place in the printer's queue is taken here, on the creator's thread, in the
    // order of its boxes. A print-queue job takes one too: its template layouts and direct
    // output fields still go to the printer port; it gives the place up as soon as it
    // knows that none of its layouts does.
    contexto_.vez.TomaLugar(etiqueta.portaImpressora);
    // Counted from here on: a copy above that fails ends the job before it is live (its
    // destructor never runs).
    ++vivos_;
    Inicia();
}

void TGeraEtiquetaTesteira::CopiaDoChamador(const TEtiqueta& e, bool etiquetaInterna) {
    etiqueta = e;
    if (etiquetaInterna && e.Q_ParametrosAdicionais && e.Q_ParametrosAdicionais->isOpen()) {
        std::vector<std::pair<QString, QVariant>> parametros;
        Query* extra = e.Q_ParametrosAdicionais;
        const int linha = extra->currentRow();
        for (extra->first(); !extra->eof(); extra->next()) {
            const erp::db::Field v = extra->field(QStringLiteral("valor"));
            parametros.emplace_back(extra->field(QStringLiteral("parametro")).asString(),
                                    v.isNull() ? QVariant() : QVariant(v.asString()));
        }
        extra->first();
        for (int i = 0; i < linha; ++i) extra->next();
        saida_.defineParametrosAdicionais(std::move(parametros));
    }
    etiqueta.Q_ParametrosAdicionais = nullptr;
    if (Query* internas = e.Q_EtiquetaInterna; internas && internas->isOpen()) {
        std::vector<double> ids;
        const int linha = internas->currentRow();
        for (internas->first(); !internas->eof(); internas->next())
            ids.push_back(internas->field(QStringLiteral("ID")).asFloat());
        internas->first();
        for (int i = 0; i < linha; ++i) internas->next();
        caixa_.defineEtiquetasInternas(std::move(ids));
    }
    if (e.listaLoteAbate) {
        auto copia = std::make_shared<TListaLoteAbate>();
        for (int i = 0; i < e.listaLoteAbate->count(); ++i) {
            const TLoteAbate* l = e.listaLoteAbate->objetos[size_t(i)].get();
            copia->add(e.listaLoteAbate->nomes.value(i), l ? std::make_unique<TLoteAbate>(*l) : nullptr);
        }
        etiqueta.listaLoteAbate = std::move(copia);
    }
    if (etiquetaInterna) {
        etiqueta.etiquetaInterna = true;
        saida_.defineEtiquetasInternas(etiqueta.qtdEtiquetas);
        etiqueta.qtdEtiquetas = 1;
    } else {
        etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
        etiqueta.etiquetaInterna = false;
    }
    contexto_.dataBaseNameThread = etiqueta.dataBaseName.trimmed();
    if (contexto_.dataBaseNameThread.isEmpty()) contexto_.dataBaseNameThread = erp::db::aliasPadrao();
}

void TGeraEtiquetaTesteira::Inicia() {
    // The job frees itself once its thread has ended; the deletion runs on the
    // user-interface thread, which outlives every job.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(
            this, &QThread::finished, app,
            [this] {
                wait();
                delete this;
            },
            Qt::QueuedConnection);
    }
    ++ativos_;
    if (reimpressao_ != Reimpressao::Nenhuma) ++reimpressoes_;
    start();
    if (!isRunning() && !isFinished()) {
        // The system refused a new thread (out of resources): the job never runs. Its place
        // in the printer's queue is given back, or every later label of that printer would
        // wait for it, and the caller is told that this label was not printed.
        --ativos_;
        --vivos_;
        if (reimpressao_ != Reimpressao::Nenhuma) --reimpressoes_;
        contexto_.vez.PassaVez();
        throw erp::Erro(
            QStringLiteral("Não foi possível iniciar a impressão da etiqueta: o sistema recusou uma nova "
                           "tarefa de impressão"));
    }
}

TGeraEtiquetaTesteira::~TGeraEtiquetaTesteira() {
    --vivos_;
}

int TGeraEtiquetaTesteira::jobsAtivos() {
    return ativos_.load();
}

int TGeraEtiquetaTesteira::jobsVivos() {
    return vivos_.load();
}

void TGeraEtiquetaTesteira::run() {
    Execute();
    if (reimpressao_ != Reimpressao::Nenhuma) --reimpressoes_;
    --ativos_;
}

int TGeraEtiquetaTesteira::reimpressoesAtivas() {
    return reimpressoes_.load();
}

void TGeraEtiquetaTesteira::Execute() {
    struct Guarda {
        TGeraEtiquetaTesteira* job;
        ~Guarda() {
            job->contexto_.vez.PassaVez();
            job->FprocessoTerminado = true;
        }
    } guarda{this};
    cronometro_.start();
    QString fim;
    try {
        if (reimpressao_ != Reimpressao::Nenhuma) {
            saida_.ImprimePendentes(reimpressao_ == Reimpressao::PendentesEDuvidosas);
            AvisoEstadoImpressora::anunciaPendentes(etiqueta.portaImpressora);
            return;
        }
        if (etiqueta.usaSpoolImpressora && !saida_.EscreveNaPorta()) contexto_.vez.PassaVez();
        IniciaProcesso();
        const int total = etiqueta.qtdEtiquetas;
        for (int i = 0; i < total; ++i) {
            if (isInterruptionRequested() || TVezImpressora::Canceladas()) {
                fim = QStringLiteral("job encerrado antes de imprimir");
                break;
            }
            ExecutaEtiqueta(i == total - 1);
        }
    } catch (const TContextoJob::FimDoJob&) {
        if (imprimindo_) erp::metricas::EtiquetaFalhou(double(cronometro_.nsecsElapsed()) / 1e9);
        // A job that ends by an error ends without a further message.
        qCWarning(lcLabels, "Job de etiqueta encerrado: %s", qUtf8Printable(contexto_.mensagemSincronizada));
        fim = contexto_.mensagemSincronizada;
    } catch (...) {
        if (imprimindo_) erp::metricas::EtiquetaFalhou(double(cronometro_.nsecsElapsed()) / 1e9);
        fim = erp::TextoExcecao(std::current_exception());
        qCWarning(lcLabels, "Job de etiqueta encerrado: %s", qUtf8Printable(fim));
    }
    // Ended while waiting for its turn with nothing of the label out yet: nothing of it can
    // have reached a printer, so it is owed plainly, not as a label that may have come out.
    const bool podeTerSaido = imprimindo_ && (principalImpressa_ || !contexto_.canceladoAntesDaVez);
    if (!resolvida_ && reimpressao_ == Reimpressao::Nenhuma) saida_.GuardaAoEncerrar(fim, podeTerSaido);
}

// One label of the job: its box number, validation, box records, print, the caller's
// screen and the confirmation panel.
void TGeraEtiquetaTesteira::ExecutaEtiqueta(bool ultima) {
    resolvida_ = false;
    ++etiqueta.iteracaoEtiquetas;
    NumeraCaixa();
    validouEtq = true;
    etiqueta.retornoValidacaoTesteira = true;
    if (etiqueta.validaTesteira) ValidaEtiqueta();
    GravaCaixa();
    if (validouEtq && etiqueta.imprimeTesteira) ImprimeCaixa();
    etiqueta.retornoValidacaoTesteira = validouEtq;
    AtualizaTela();
    if (validouEtq && (saida_.etiquetaImpressa() || !etiqueta.imprimeTesteira))
        ConfirmaPesagem(ultima);
    else
        etiqueta.retornoValidacaoTesteira = saida_.etiquetaImpressa();
    // Validated out (no label asked for) or printed: nothing left owed.
    resolvida_ = true;
}

// The first label keeps a number the caller gave; "ISENTO" exempts the job from numbering.
void TGeraEtiquetaTesteira::NumeraCaixa() {
    if (etiqueta.numeroCaixa.toUpper() == QLatin1String("ISENTO")) return;
    if (etiqueta.numeroCaixa.isEmpty() || etiqueta.iteracaoEtiquetas > 1)
        etiqueta.numeroCaixa = caixa_.GeraNumeroCaixa();
}

void TGeraEtiquetaTesteira::GravaCaixa() {
    if (validouEtq && etiqueta.geraLoteEntrada) {
        // A failure before the new id is drawn must not cancel the previous box.
        etiqueta.idLoteEntradaGerado = QVariant();
        etiqueta.producao = 1;
        caixa_.GravaLoteEntrada();
    }
    if (etiqueta.atualizaLoteAbate == 1 && validouEtq) caixa_.GravaLoteAbate();
    if (validouEtq && etiqueta.atualizaPrateleira) caixa_.AlocaPrateleira();
}

// The box's labels, main layout then second layout, after the station's owed labels on
// this printer (they come out first, in box order); a label not printed is kept as owed.
void TGeraEtiquetaTesteira::ImprimeCaixa() {
    if (etiqueta.seta2ViaImpressa) {
        caixa_.MarcaSegundaVia(1);
        caixa_.InsereSegundaVia();
    }
    imprimindo_ = true;
    principalImpressa_ = false;
    saida_.iniciaEtiqueta();
    const QString recusa =
        etiqueta.guardaPendente && ReimpressaoAutomatica() ? saida_.ImprimePendentes(false) : QString();
    bool ok = false;
    if (!recusa.isEmpty()) {
        saida_.falhaDeImpressora(recusa, false);
    } else {
        ok = saida_.ImprimeEtiqueta(false);
        principalImpressa_ = ok;
        if (ok) ok = saida_.ImprimeEtiqueta(true);
    }
    imprimindo_ = false;
    if (!ok && etiqueta.guardaPendente) saida_.GuardaNaoImpressa();
    resolvida_ = true;
    if (ok) saida_.EsquecePendentesDaCaixa();
    const double segundos = double(cronometro_.nsecsElapsed()) / 1e9;
    if (ok)
        erp::metricas::EtiquetaImpressa(segundos);
    else
        erp::metricas::EtiquetaFalhou(segundos);
    cronometro_.restart();
    if (!ok && etiqueta.seta2ViaImpressa) caixa_.MarcaSegundaVia(0);
}

// A trip to the user-interface thread only when the caller gave screen objects to refresh
// (a station's label jobs give none).
void TGeraEtiquetaTesteira::AtualizaTela() {
    if (!etiqueta.BarraProgressao && !etiqueta.BarraStatus && !etiqueta.Q_Rastreabilidade && !etiqueta.Q_Resumo &&
        !etiqueta.Q_BuscaPallet && !etiqueta.Q_SaldoProducao)
        return;
    contexto_.naThreadPrincipal([this] {
        AvancaBarraProgresso();
        AtualizaStatusImpressas();
        AtualizaRastreabilidade();
        AtualizaResumo();
        AtualizaPallet();
        AtualizaSaldoProducao();
    });
}

// The pause only keeps a registered panel on screen for the operator; after the job's last
// label the next job prints meanwhile instead of waiting behind it (a box's own labels stay
// together).
void TGeraEtiquetaTesteira::ConfirmaPesagem(bool ultima) {
    if (!etiqueta.pnlConfirmaPesagem) return;
    if (ultima) contexto_.vez.PassaVez();
    contexto_.naThreadPrincipal([this] { MostraConfirmaPesagem(); });
    QThread::msleep(800);
    contexto_.naThreadPrincipal([this] { OcultaConfirmaPesagem(); });
}

void TGeraEtiquetaTesteira::IniciaProcesso() {
    FprocessoTerminado = false;
    etiqueta.iteracaoEtiquetas = 0;
    if (etiqueta.BarraStatus) contexto_.naThreadPrincipal([this] { IniciaStatus(); });
    if (etiqueta.qtdEtiquetas <= 0) etiqueta.qtdEtiquetas = 1;
    if (etiqueta.BarraProgressao) contexto_.naThreadPrincipal([this] { IniciaBarraProgresso(); });
}

void TGeraEtiquetaTesteira::IniciaStatus() {
    if (etiqueta.BarraStatus)
        etiqueta.BarraStatus->mostraTextoSimples(QStringLiteral("Etiquetas : 1 de ") +
                                                 QString::number(etiqueta.qtdEtiquetas));
}

void TGeraEtiquetaTesteira::IniciaBarraProgresso() {
    if (!etiqueta.BarraProgressao) return;
    etiqueta.BarraProgressao->defineMaximo(etiqueta.qtdEtiquetas);
    etiqueta.BarraProgressao->definePosicao(0);
}

void TGeraEtiquetaTesteira::AvancaBarraProgresso() {
    if (etiqueta.BarraProgressao) etiqueta.BarraProgressao->definePosicao(etiqueta.BarraProgressao->posicao() + 1);
}

void TGeraEtiquetaTesteira::AtualizaStatusImpressas() {
    if (etiqueta.BarraStatus)
        etiqueta.BarraStatus->mostraTextoSimples(QStringLiteral("Etiquetas Impressas: ") +
                                                 QString::number(etiqueta.iteracaoEtiquetas) + QStringLiteral(" de ") +
                                                 QString::number(etiqueta.qtdEtiquetas));
}

// Failures are only logged: this runs inside an event handler on the application's thread, and Qt
// does not support exceptions passing through its event loop.
static void reabre(Query* q) {
    if (!q) return;
    try {
        q->close();
        q->open();
    } catch (...) {
        qCWarning(lcLabels, "Consulta da janela não reaberta: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
}

void TGeraEtiquetaTesteira::AtualizaRastreabilidade() {
    reabre(etiqueta.Q_Rastreabilidade);
}
void TGeraEtiquetaTesteira::AtualizaResumo() {
    reabre(etiqueta.Q_Resumo);
}

void TGeraEtiquetaTesteira::AtualizaPallet() {
    Query* q = etiqueta.Q_BuscaPallet;
    if (!q) return;
    try {
        q->close();
    } catch (...) {
        qCWarning(lcLabels, "Consulta de pallets não fechada: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        return;
    }
    try {
        q->open();
    } catch (...) {
        qCWarning(lcLabels, "Consulta de pallets não reaberta: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        contexto_.mensagem(QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"), 20, true);
    }
}

// Keeps the operator's place by product code instead of row number, since rows can shift when the
// query runs again. If the product is no longer listed, the cursor goes to the first row.
void TGeraEtiquetaTesteira::AtualizaSaldoProducao() {
    Query* q = etiqueta.Q_SaldoProducao;
    if (!q) return;
    try {
        QString codigo;
        if (q->isOpen() && !q->eof() && q->hasField(QStringLiteral("CODIGO_PRODUTO")))
            codigo = q->field(QStringLiteral("CODIGO_PRODUTO")).asString();
        q->close();
        q->open();
        if (!codigo.isEmpty()) {
            for (q->first(); !q->eof(); q->next())
                if (q->field(QStringLiteral("CODIGO_PRODUTO")).asString() == codigo) break;
            if (q->eof()) q->first();
        }
        // An empty balance is left closed. The next refresh then finds no code to remember but
        // still opens the query again.
        if (q->recordCount() == 0) q->close();
    } catch (...) {
        qCWarning(lcLabels, "Saldo de produção não atualizado: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
}

void TGeraEtiquetaTesteira::MostraConfirmaPesagem() {
    if (etiqueta.pnlConfirmaPesagem) etiqueta.pnlConfirmaPesagem->mostraERedesenha();
}

void TGeraEtiquetaTesteira::OcultaConfirmaPesagem() {
    if (etiqueta.pnlConfirmaPesagem) etiqueta.pnlConfirmaPesagem->oculta();
}

void TGeraEtiquetaTesteira::ValidaEtiqueta() {
    const auto recusa = erp::labels::ValidaRegrasEtiqueta(etiqueta, contexto_.dataBaseNameThread);
    if (!recusa) return;
    validouEtq = false;
    contexto_.mensagem(recusa->mensagem, recusa->tamanhoFonte, recusa->disparaSomErro);
}

}  // namespace erp::labels
