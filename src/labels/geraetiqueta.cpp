#include "labels/geraetiqueta.h"
#include "labels/log.h"
#include "platform/base/chamada.h"
#include "platform/base/erro.h"

#include "labels/estadoimpressora.h"
#include "labels/pendentes.h"
#include "labels/validacaoetiqueta.h"

#include "module/dialogs.h"
#include "module/helpers.h"
#include "platform/db/query.h"
#include "platform/metricas/metricas.h"
#include <QElapsedTimer>
#include "platform/spooler/spooler.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <map>
#include <set>

using namespace erp::modulo;

namespace erp::labels {

using erp::db::ParamType;
using erp::db::Query;

TFixCriticalSection TravaImpressaoEtiqueta;

std::atomic<int> TGeraEtiquetaTesteira::ativos_{0};
std::atomic<int> TGeraEtiquetaTesteira::vivos_{0};
std::atomic<bool> TGeraEtiquetaTesteira::cancelados_{false};
std::atomic<int> TGeraEtiquetaTesteira::reimpressoes_{0};

namespace {

// One printer port's queue of jobs: places are handed out in creation order and served in
// that order; a job that ends before its turn leaves its place behind, skipped when the
// turn reaches it.
struct FilaPorta {
    quint64 proxima = 0;           // the place the next job created gets
    quint64 vez = 0;               // the place whose turn it is
    std::set<quint64> encerradas;  // places after `vez` whose jobs have ended
};

std::mutex travaFilas;
std::condition_variable vezMudou;
std::map<QString, FilaPorta> filas;  // by printer port, only while a job holds a place
std::atomic<int> aguardandoVez{0};

QString chavePorta(const QString& porta) {
    return porta.trimmed().toLower();
}

}  // namespace

void TGeraEtiquetaTesteira::TomaLugarNaFila() {
    std::lock_guard trava(travaFilas);
    portaFila_ = chavePorta(etiqueta.portaImpressora);
    senha_ = filas[portaFila_].proxima++;
    naFila_ = true;
}

void TGeraEtiquetaTesteira::AguardaVez() {
    if (!naFila_ || temVez_) return;
    std::unique_lock trava(travaFilas);
    ++aguardandoVez;
    vezMudou.wait(trava, [this] { return filas[portaFila_].vez == senha_ || cancelados_.load(); });
    --aguardandoVez;
    if (cancelados_) {
        mensagemSincronizada = QStringLiteral("cancelado na saída do módulo, antes da sua vez na impressora");
        throw FimDoJob{};
    }
    temVez_ = true;
}

void TGeraEtiquetaTesteira::CancelaJobs() {
    {
        std::lock_guard trava(travaFilas);
        cancelados_ = true;
    }
    erp::spooler::CortaConexoesImpressora();
    vezMudou.notify_all();
}

void TGeraEtiquetaTesteira::PermiteJobs() {
    {
        std::lock_guard trava(travaFilas);
        cancelados_ = false;
    }
    erp::spooler::LiberaConexoesImpressora();
}

bool TGeraEtiquetaTesteira::JobsCancelados() {
    return cancelados_.load();
}

void TGeraEtiquetaTesteira::PassaVez() {
    if (!naFila_) return;
    naFila_ = false;
    temVez_ = false;
    {
        std::lock_guard trava(travaFilas);
        auto it = filas.find(portaFila_);
        if (it == filas.end()) return;
        FilaPorta& f = it->second;
        f.encerradas.insert(senha_);
        while (f.encerradas.erase(f.vez) > 0) ++f.vez;
        if (f.vez == f.proxima) filas.erase(it);
    }
    vezMudou.notify_all();
}

int TGeraEtiquetaTesteira::jobsAguardandoVez() {
    return aguardandoVez.load();
}

TGeraEtiquetaTesteira* CriarEtq(const TEtiqueta& etiqueta, bool etiquetaInterna) {
    return new TGeraEtiquetaTesteira(etiqueta, etiquetaInterna);
}

TGeraEtiquetaTesteira::TGeraEtiquetaTesteira(const TEtiqueta& e, bool etiquetaInterna, Reimpressao reimpressao)
    : etiqueta(e), reimpressao_(reimpressao) {
    // Everything the job reads later is its own: the caller keeps using, closing or
    // freeing its statement and its slaughter-lot list while the job runs.
    if (etiquetaInterna && e.Q_ParametrosAdicionais && e.Q_ParametrosAdicionais->isOpen()) {
        Query* extra = e.Q_ParametrosAdicionais;
        const int linha = extra->currentRow();
        for (extra->first(); !extra->eof(); extra->next()) {
            const erp::db::Field v = extra->field(QStringLiteral("valor"));
            parametrosAdicionais.emplace_back(extra->field(QStringLiteral("parametro")).asString(),
                                              v.isNull() ? QVariant() : QVariant(v.asString()));
        }
        extra->first();
        for (int i = 0; i < linha; ++i) extra->next();
    }
    etiqueta.Q_ParametrosAdicionais = nullptr;
    if (Query* internas = e.Q_EtiquetaInterna; internas && internas->isOpen()) {
        temEtiquetaInterna = true;
        const int linha = internas->currentRow();
        for (internas->first(); !internas->eof(); internas->next())
            idsEtiquetaInterna.push_back(internas->field(QStringLiteral("ID")).asFloat());
        internas->first();
        for (int i = 0; i < linha; ++i) internas->next();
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
        quantidadeEtiquetasInternas = etiqueta.qtdEtiquetas;
        etiqueta.qtdEtiquetas = 1;
    } else {
        etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
        etiqueta.etiquetaInterna = false;
    }
    dataBaseNameThread = etiqueta.dataBaseName.trimmed();
    if (dataBaseNameThread.isEmpty()) dataBaseNameThread = QStringLiteral("data_base");
    // The place in the printer's queue is taken here, on the creator's thread, in the
    // order of its boxes. A print-queue job takes one too: its template layouts and direct
    // output fields still go to the printer port; it gives the place up as soon as it
    // knows that none of its layouts does.
    TomaLugarNaFila();
    // Counted from here on: a copy above that fails ends the job before it is live (its
    // destructor never runs).
    ++vivos_;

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
        PassaVez();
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

void TGeraEtiquetaTesteira::naThreadPrincipal(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    erp::ChamaEEspera(app, f, erp::kSemLimite);
}

void TGeraEtiquetaTesteira::mensagem(const QString& texto, int fonte, bool somErro) {
    mensagemSincronizada = texto;
    tamanhoFonteMsg = fonte;
    disparaSomErro = somErro;
    MostraMensagem();
}

void TGeraEtiquetaTesteira::Execute() {
    struct Guarda {
        TGeraEtiquetaTesteira* job;
        ~Guarda() {
            job->PassaVez();
            job->FprocessoTerminado = true;
        }
    } guarda{this};
    // The time of each box label, from this job's start to the printer's answer, and its result.
    QElapsedTimer cronometro;
    cronometro.start();
    bool imprimindo = false;
    // The job's own label came out or was kept as owed; false when the job ends before.
    bool resolvida = false;
    QString fim;
    try {
        if (reimpressao_ != Reimpressao::Nenhuma) {
            ImprimePendentes(reimpressao_ == Reimpressao::PendentesEDuvidosas);
            AvisoEstadoImpressora::anunciaPendentes(etiqueta.portaImpressora);
            return;
        }
        if (etiqueta.usaSpoolImpressora && !EscreveNaPorta()) PassaVez();
        IniciaProcesso();
        const int total = etiqueta.qtdEtiquetas;
        for (int i = 0; i < total; ++i) {
            if (isInterruptionRequested() || cancelados_) {
                fim = QStringLiteral("job encerrado antes de imprimir");
                break;
            }
            resolvida = false;
            ++etiqueta.iteracaoEtiquetas;
            if (etiqueta.numeroCaixa.toUpper() != QLatin1String("ISENTO")) {
                if (etiqueta.numeroCaixa.isEmpty() || etiqueta.iteracaoEtiquetas > 1)
                    etiqueta.numeroCaixa = GeraNumeroCaixa();
            }
            validouEtq = true;
            etiqueta.retornoValidacaoTesteira = true;
            if (etiqueta.validaTesteira) ValidaEtiqueta();
            if (validouEtq && etiqueta.geraLoteEntrada) {
                // A failure before the new id is drawn must not cancel the previous box.
                etiqueta.idLoteEntradaGerado = QVariant();
                etiqueta.producao = 1;
                GravaLoteEntrada();
            }
            if (etiqueta.atualizaLoteAbate == 1) GravaLoteAbate();
            if (validouEtq && etiqueta.atualizaPrateleira) AlocaPrateleira();
            if (validouEtq && etiqueta.imprimeTesteira) {
                if (etiqueta.seta2ViaImpressa) {
                    MarcaSegundaVia(1);
                    InsereSegundaVia();
                }
                imprimindo = true;
                falhaImpressora_.clear();
                falhaDuvidosa_ = false;
                // A station's owed labels on this printer come out first, in box order.
                const QString recusa =
                    etiqueta.guardaPendente && ReimpressaoAutomatica() ? ImprimePendentes(false) : QString();
                bool ok = false;
                if (!recusa.isEmpty()) {
                    falhaDeImpressora(recusa, false);
                } else {
                    ok = ImprimeEtiqueta(false);
                    if (ok) ok = ImprimeEtiqueta(true);
                }
                imprimindo = false;
                if (!ok && etiqueta.guardaPendente) GuardaNaoImpressa();
                resolvida = true;
                if (ok) EsquecePendentesDaCaixa();
                const double segundos = double(cronometro.nsecsElapsed()) / 1e9;
                if (ok)
                    erp::metricas::EtiquetaImpressa(segundos);
                else
                    erp::metricas::EtiquetaFalhou(segundos);
                cronometro.restart();
                if (!ok && etiqueta.seta2ViaImpressa) MarcaSegundaVia(0);
            }
            etiqueta.retornoValidacaoTesteira = validouEtq;
            // A trip to the user-interface thread only when the caller gave screen objects
            // to refresh (a station's label jobs give none).
            if (etiqueta.BarraProgressao || etiqueta.BarraStatus || etiqueta.Q_Rastreabilidade || etiqueta.Q_Resumo ||
                etiqueta.Q_BuscaPallet || etiqueta.Q_SaldoProducao)
                naThreadPrincipal([this] {
                    AvancaBarraProgresso();
                    AtualizaStatusImpressas();
                    AtualizaRastreabilidade();
                    AtualizaResumo();
                    AtualizaPallet();
                    AtualizaSaldoProducao();
                });
            if (validouEtq && (etiquetaImpressa || !etiqueta.imprimeTesteira)) {
                // The pause only keeps a registered panel on screen for the operator; after
                // the job's last label the next job prints meanwhile instead of waiting
                // behind it (a box's own labels stay together).
                if (etiqueta.pnlConfirmaPesagem) {
                    if (i == total - 1) PassaVez();
                    naThreadPrincipal([this] { MostraConfirmaPesagem(); });
                    QThread::msleep(800);
                    naThreadPrincipal([this] { OcultaConfirmaPesagem(); });
                }
            } else {
                etiqueta.retornoValidacaoTesteira = etiquetaImpressa;
            }
            // Validated out (no label asked for) or printed: nothing left owed.
            resolvida = true;
        }
    } catch (const FimDoJob&) {
        if (imprimindo) erp::metricas::EtiquetaFalhou(double(cronometro.nsecsElapsed()) / 1e9);
        // A job that ends by an error ends without a further message.
        qCWarning(lcLabels, "Job de etiqueta encerrado: %s", qUtf8Printable(mensagemSincronizada));
        fim = mensagemSincronizada;
    } catch (...) {
        if (imprimindo) erp::metricas::EtiquetaFalhou(double(cronometro.nsecsElapsed()) / 1e9);
        fim = erp::TextoExcecao(std::current_exception());
        qCWarning(lcLabels, "Job de etiqueta encerrado: %s", qUtf8Printable(fim));
    }
    if (!resolvida) GuardaAoEncerrar(fim, imprimindo);
}

void TGeraEtiquetaTesteira::IniciaProcesso() {
    FprocessoTerminado = false;
    etiqueta.iteracaoEtiquetas = 0;
    if (etiqueta.BarraStatus) naThreadPrincipal([this] { IniciaStatus(); });
    if (etiqueta.qtdEtiquetas <= 0) etiqueta.qtdEtiquetas = 1;
    if (etiqueta.BarraProgressao) naThreadPrincipal([this] { IniciaBarraProgresso(); });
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

void TGeraEtiquetaTesteira::MostraMensagem() {
    if (cancelados_) {
        // The module is exiting: nobody is left to answer a dialog.
        qCWarning(lcLabels, "Mensagem do job de etiqueta não mostrada (saída do módulo): %s",
                  qUtf8Printable(mensagemSincronizada));
        return;
    }
    // The standard message dialog blocks this job until the operator presses OK; it leaves
    // the station window usable meanwhile ("Parar" and F10 always stop the cycle).
    MostraMensagemPadrao(mensagemSincronizada, tamanhoFonteMsg, disparaSomErro, false);
}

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
        mensagemSincronizada = QStringLiteral("Problemas com a impressão da Etiqueta Pallet!");
        tamanhoFonteMsg = 20;
        disparaSomErro = true;
        MostraMensagem();
    }
}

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

void TGeraEtiquetaTesteira::GravaLoteAbate() {
    if (!validouEtq) return;
    std::shared_ptr<TListaLoteAbate> lista = std::move(etiqueta.listaLoteAbate);
    etiqueta.listaLoteAbate.reset();
    if (!lista) return;
    try {
        for (std::unique_ptr<TLoteAbate>& lote : lista->objetos) {
            const double id = ProximoSequencial(QStringLiteral("VARDA_PCP.SQ_LOTE_ENTRADA_LOTE_ABATE"));
            // Add to the box's share of the lot, or create it, in one statement.
            Query q(dataBaseNameThread);
            q.setSql(QStringLiteral(
                "with somado as (update varda_pcp.lote_entrada_lote_abate"
                "                   set quantidade_peca = coalesce(quantidade_peca, 0) + :QUANTIDADE_PECA"
                "                 where id_lote_entrada = :ID_LOTE_ENTRADA and id_lote_abate = :ID_LOTE_ABATE"
                "                returning 1)"
                " insert into varda_pcp.lote_entrada_lote_abate"
                "        (quantidade_peca, id_lote_entrada_lote_abate, id_lote_entrada, id_lote_abate)"
                " select :QUANTIDADE_PECA, :ID_LOTE_ENTRADA_LOTE_ABATE, :ID_LOTE_ENTRADA, :ID_LOTE_ABATE"
                "  where not exists (select 1 from somado)"));
            auto flt = [&q](const QString& n, const QVariant& v) { q.bindFloatOrNull(n, v); };
            flt(QStringLiteral("QUANTIDADE_PECA"), lote->quantidadePeca);
            q.bindFloat(QStringLiteral("ID_LOTE_ENTRADA_LOTE_ABATE"), id);
            flt(QStringLiteral("ID_LOTE_ENTRADA"), etiqueta.idLoteEntradaGerado);
            flt(QStringLiteral("ID_LOTE_ABATE"), lote->idLoteAbate);
            q.execSql();
            lote.reset();
        }
    } catch (const std::exception& e) {
        const QString texto = erp::TextoExcecao(e);
        lista.reset();
        mensagem(QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r") + texto, 12, true);
        CancelaCaixa(QStringLiteral("06-") + mensagemSincronizada);
        throw FimDoJob{};
    }
}

void TGeraEtiquetaTesteira::MarcaSegundaVia(int valor) {
    Query q(dataBaseNameThread);
    q.setSql(QStringLiteral(
        "update varda_pcp.lote_entrada set segunda_via = :segunda_via where numero_caixa = :numero_caixa"));
    q.bindInteger(QStringLiteral("segunda_via"), valor);
    q.bindText(QStringLiteral("numero_caixa"), etiqueta.numeroCaixa);
    q.execSql();
}

void TGeraEtiquetaTesteira::InsereSegundaVia() {
    Query q(dataBaseNameThread);
    q.setSql(
        QStringLiteral("insert into VARDA_PCP.SEGUNDA_VIA (ID_LOTE_ENTRADA, ID_MOTIVO_SEGUNDA_VIA, ESTACAO) "
                       "values (:ID_LOTE_ENTRADA, :ID_MOTIVO_SEGUNDA_VIA, :ESTACAO)"));
    auto flt = [&q](const QString& n, const QVariant& v) { q.bindFloatOrNull(n, v); };
    flt(QStringLiteral("ID_LOTE_ENTRADA"), etiqueta.idLoteEntrada);
    flt(QStringLiteral("ID_MOTIVO_SEGUNDA_VIA"), etiqueta.idMotivoSegundaVia);
    q.bindText(QStringLiteral("ESTACAO"), etiqueta.nomeTerminal);
    q.execSql();
}

void TGeraEtiquetaTesteira::ValidaEtiqueta() {
    const auto recusa = erp::labels::ValidaRegrasEtiqueta(etiqueta, dataBaseNameThread);
    if (!recusa) return;
    validouEtq = false;
    mensagem(recusa->mensagem, recusa->tamanhoFonte, recusa->disparaSomErro);
}

}  // namespace erp::labels
