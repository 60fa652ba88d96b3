#pragma once

#include "labels/etiqueta.h"
#include "labels/etiquetazpl.h"

#include <QHash>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace erp::db {
class Query;
}

namespace erp::labels {

class TParametrosEtiquetaList;

// A critical section that fills a cache line of its own.
struct alignas(64) TFixCriticalSection {
    std::mutex secao;
};

// The module-wide label printing lock: a job that prints to a port holds it only while it
// writes a label to the printer, so two labels never reach a printer interleaved. Labels
// handed to the print queue do not take it.
extern TFixCriticalSection TravaImpressaoEtiqueta;

// One label job: numbers, (optionally) validates, writes and shelves each box, prints its
// labels and refreshes the caller's screen objects. It starts running as soon as it is
// created and deletes itself when it ends; the creator gets no result.
//
// Labels to a printer port come out in the order their jobs were created (the order of
// the boxes), whatever order their statements end in: a job takes its place in its port's
// queue when it is created, and its first write to the printer waits for its turn. The
// turn passes to the next job when this one ends (printed, refused or failed alike) or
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
    struct FimDoJob {};  // ends the job silently after its own message

    void Execute();
    void IniciaProcesso();
    void IniciaStatus();
    void IniciaBarraProgresso();
    void AvancaBarraProgresso();
    void AtualizaStatusImpressas();
    void MostraMensagem();
    void AtualizaRastreabilidade();
    void AtualizaResumo();
    void AtualizaPallet();
    void AtualizaSaldoProducao();
    void MostraConfirmaPesagem();
    void OcultaConfirmaPesagem();
    void GravaLoteAbate();
    void MarcaSegundaVia(int valor);
    void InsereSegundaVia();

    // Label validation.
    void ValidaEtiqueta();

    // Box records.
    QString GeraNumeroCaixa();
    void GravaLoteEntrada();
    void CancelaCaixa(const QString& motivo);
    bool AlocaPrateleira();

    // Printing.
    bool ImprimeEtiqueta(bool layoutSecundario);
    void MarcaRegistroAbate();
    void MontaColunaLayout(erp::db::Query& campos, erp::db::Query& dados, QString& lista);
    bool ImprimeArquivoPorta(const QString& arquivo, const QString& porta);
    int ImprimeArquivoSpool(const QString& arquivo, const QString& impressora);
    bool ImprimeEtiquetaTemplate(double idLayout);
    bool ImprimeEtiquetaColunas(double idLayout, erp::db::Query& layout);
    using ValorParametro = std::function<std::pair<TTipoDados, QVariant>()>;
    struct LinhaParametro {
        const char* nome;
        ValorParametro modelo;   // template layouts
        ValorParametro colunas;  // column layouts
    };
    std::vector<LinhaParametro> TabelaParametros();
    void PreencheParametrosTemplate(TParametrosEtiquetaList& lista, const QStringList& nomes);
    QHash<QString, QVariant> PreencheParametrosColunas(erp::db::Query& q);
    QVariant EmpresaDaLinha();
    QVariant caixaDaEtiqueta() const;
    QString MaquinaEstacao();

    void mensagem(const QString& texto, int fonte, bool somErro);
    // A label the printer did not take (refused by its state, not reachable, a failed
    // write; `duvidosa` when its data may have reached the printer): a station label
    // notes it for its printer alarm, any other job tells the operator in a dialog.
    void falhaDeImpressora(const QString& texto, bool duvidosa);
    // Owed labels.
    // Prints the station's owed labels on this job's printer in this job's turn; returns
    // the printer's refusal when it takes none or stops taking them (empty: all printed).
    QString ImprimePendentes(bool comDuvidosas);
    // The job's own label did not come out: kept as owed and told to the alarm.
    void GuardaNaoImpressa();
    // The job ends before its station label came out or was kept (the module's exit, a
    // failure before or while printing): the registered box owes it; `enviando` when its
    // data may have reached the printer.
    void GuardaAoEncerrar(const QString& motivo, bool enviando);
    // The box's label came out (a second copy too): it is owed no more.
    void EsquecePendentesDaCaixa();
    void naThreadPrincipal(const std::function<void()>& f);

    // Printer turn.
    void TomaLugarNaFila();
    // Whether a layout of this job writes to the printer port (a template layout, or a
    // column layout with direct output fields) rather than to the print queue only; true
    // when the layouts cannot be read.
    bool EscreveNaPorta();
    void AguardaVez();
    void PassaVez();
    // Runs one write to the printer in this job's turn, under the printing lock.
    template <class F>
    auto NaImpressora(F&& escrita) {
        AguardaVez();
        std::lock_guard trava(TravaImpressaoEtiqueta.secao);
        return escrita();
    }

public:
    bool validouEtq = false;
    bool etiquetaImpressa = false;
    bool Impressaodll = false;
    QString mensagemSincronizada;
    qint32 tamanhoFonteMsg = 0;
    bool disparaSomErro = false;
    qint32 quantidadeEtiquetasInternas = 0;
    TEtiqueta etiqueta;
    QString dataBaseNameThread;
    // The caller's extra label parameters (name, value), read once when the job is made:
    // the job never reads the caller's statement from its own thread.
    std::vector<std::pair<QString, QVariant>> parametrosAdicionais;
    // The ids of the caller's internal-label statement, read when the job is made.
    std::vector<double> idsEtiquetaInterna;
    bool temEtiquetaInterna = false;
    bool FprocessoTerminado = false;

private:
    // Per select column of the column layout being printed: whether it carries a data value.
    std::vector<bool> colunaEhValor;
    QString portaFila_;
    quint64 senha_ = 0;
    bool naFila_ = false;
    bool temVez_ = false;
    Reimpressao reimpressao_ = Reimpressao::Nenhuma;
    QString falhaImpressora_;  // the first printer failure of the label being printed
    bool falhaDuvidosa_ = false;

    static std::atomic<int> ativos_;
    static std::atomic<int> vivos_;
    static std::atomic<bool> cancelados_;
    static std::atomic<int> reimpressoes_;
};

// Creates and starts a label job.
TGeraEtiquetaTesteira* CriarEtq(const TEtiqueta& etiqueta, bool etiquetaInterna);
// Creates and starts a job of the station's owed labels on a printer.
TGeraEtiquetaTesteira* CriarReimpressao(const QString& porta, const QString& estacao, bool comDuvidosas);

}  // namespace erp::labels
