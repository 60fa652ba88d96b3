#pragma once

#include "labels/caixaetiqueta.h"
#include "labels/contextojob.h"
#include "labels/etiqueta.h"
#include "labels/saidaetiqueta.h"
#include "labels/vezimpressora.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace erp::labels {

// One label job: numbers, (optionally) validates, writes and shelves each box, prints its
// labels and refreshes the caller's screen objects. It starts running as soon as it is
// created and deletes itself when it ends; the creator gets no result.
//
// The job is the thread and its turn at the printer (TVezImpressora); its box records are
// TCaixaEtiqueta's and its output TSaidaEtiqueta's, all three on the job's shared state
// (TContextoJob). Labels to a printer port come out in the order their jobs were created
// (the order of the boxes): a job takes its place in its port's queue when it is created.
// The turn passes to the next job when this one ends (printed, refused or failed alike) or
// when its last label is out and it only keeps the confirmation panel on screen.
class TGeraEtiquetaTesteira final : public QThread {
public:
    // A job of owed labels (labels/pendentes.h) prints no box of its own: in its turn at
    // the printer it prints its station's owed labels there, in box order, the doubtful
    // ones too when the operator asked for them.
    enum class Reimpressao { Nenhuma, Pendentes, PendentesEDuvidosas };
    TGeraEtiquetaTesteira(const TEtiqueta& etiqueta, bool etiquetaInterna,
                          Reimpressao reimpressao = Reimpressao::Nenhuma);
    ~TGeraEtiquetaTesteira() override;

    // Jobs not yet ended, for the station's shutdown and for tests.
    static int jobsAtivos();
    // Jobs not yet freed: a job that has ended still has its deletion queued on the
    // user-interface thread until that thread serves it.
    static int jobsVivos();
    // Jobs whose label is ready and waiting for an earlier job's turn at the printer.
    static int jobsAguardandoVez();
    // Jobs of owed labels not yet ended.
    static int reimpressoesAtivas();

    // The module's exit: every job, running or made from now on, ends as soon as it can
    // without printing further: its printer connections are cut (a printer that never
    // answers holds it no longer), it shows no dialog (no operator is left to answer) and
    // it leaves its turn at the printer. PermiteJobs lifts it (a module loaded again).
    static void CancelaJobs();
    static void PermiteJobs();
    static bool JobsCancelados();

protected:
    void run() override;

private:
    // Everything the job reads later is its own: the caller keeps using, closing or
    // freeing its statements and its slaughter-lot list while the job runs.
    void CopiaDoChamador(const TEtiqueta& e, bool etiquetaInterna);
    void Inicia();

    void Execute();
    void ExecutaEtiqueta(bool ultima);
    void NumeraCaixa();
    void GravaCaixa();
    void ImprimeCaixa();
    void AtualizaTela();
    void ConfirmaPesagem(bool ultima);

    void IniciaProcesso();
    void IniciaStatus();
    void IniciaBarraProgresso();
    void AvancaBarraProgresso();
    void AtualizaStatusImpressas();
    void AtualizaRastreabilidade();
    void AtualizaResumo();
    void AtualizaPallet();
    void AtualizaSaldoProducao();
    void MostraConfirmaPesagem();
    void OcultaConfirmaPesagem();
    void ValidaEtiqueta();

    TContextoJob contexto_;
    TEtiqueta& etiqueta = contexto_.etiqueta;
    TCaixaEtiqueta caixa_{contexto_};
    TSaidaEtiqueta saida_{contexto_, caixa_};
    Reimpressao reimpressao_ = Reimpressao::Nenhuma;
    bool validouEtq = false;
    bool FprocessoTerminado = false;
    // The time of each box label, from the job's start to the printer's answer.
    QElapsedTimer cronometro_;
    bool imprimindo_ = false;
    // The box's main layout came out: a label ended now may be on paper in part.
    bool principalImpressa_ = false;
    // The job's own label came out or was kept as owed; false when the job ends before.
    bool resolvida_ = false;

    static std::atomic<int> ativos_;
    static std::atomic<int> vivos_;
    static std::atomic<int> reimpressoes_;
};

// Creates and starts a label job.
TGeraEtiquetaTesteira* CriarEtq(const TEtiqueta& etiqueta, bool etiquetaInterna);
// Creates and starts a job of the station's owed labels on a printer.
TGeraEtiquetaTesteira* CriarReimpressao(const QString& porta, const QString& estacao, bool comDuvidosas);

}  // namespace erp::labels
