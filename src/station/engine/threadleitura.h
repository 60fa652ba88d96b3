#pragma once

#include "station/interface/interfacejanela.h"

#include <QMutex>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace erp::station {

class TThreadLeitura;

// The reading thread a source works for: its end request, its monitor lines and progress
// texts. A source handed over to the thread that replaces its own (the periodic
// restart) follows it: the successor takes the link over when it begins its first cycle.
// With no thread (between the two) the end is requested and nothing is shown.
class TVinculoThread {
public:
    explicit TVinculoThread(TThreadLeitura* thread) : FThread(thread) {}
    bool TerminoPedido() const;
    // The thread is being replaced: no new box is begun, the box begun is finished.
    bool SubstituicaoPedida() const;
    void Monitoragem(const QString& texto) const;
    void Progresso(const QString& texto) const;
    void Religa(TThreadLeitura* thread);
    // Drops `thread` when it is still the one linked.
    void Solta(TThreadLeitura* thread);

private:
    mutable QMutex FTrava;
    TThreadLeitura* FThread;
};

// Where the thread's box readings come from: the station's scale and reader, a conveyor
// controller or the PLC. One per thread; it blocks in GetValue until a box has been read
// or the thread was asked to end.
class TFonteLeitura {
public:
    virtual ~TFonteLeitura() = default;
    // The reading string of one box; empty when nothing was read (end requested, or a
    // reading error in `vERRO`).
    virtual QString GetValue(QString& vERRO) = 0;
    // After GetValue: a source that looked the box's pre-label up itself hands back what it
    // found (the box's line, that line's error-label switch), so that a reading error
    // found after that lookup is recorded with the box's line. Fields it did not find are
    // left as they are.
    virtual void LinhaDaLeitura(double& vLinhaProducao, int& vImprimiEtiquetaErro) const {
        (void)vLinhaProducao;
        (void)vImprimiEtiquetaErro;
    }
    // Closes the source's ports and sockets; any thread, bounded in time.
    virtual void Desconecta() = 0;
    // The conveyor's answer to a box ("200: Transação OK", "400: " + error) for sources
    // that take one; others ignore it.
    virtual void Responde(const QString& resposta) { (void)resposta; }
    // The box's state is unknown (the database went away while its row was written, and
    // the wait for it was cut short): a source that answers the conveyor gives it no answer
    // at all for that box (the controller sends it again), never a refusal.
    virtual void EncerraSemResposta() {}
    // A source that looks a box up in the database while it reads it keeps the reading it
    // took when the database went away in the middle: the next GetValue takes that box up
    // again instead of a new one. The reading kept (empty: none); Descarta drops it (the
    // box was refused).
    virtual QString LeituraRetida() const { return {}; }
    virtual void DescartaLeituraRetida() {}
    // The conveyor handshake of a PLC source: ready for a box, box taken (queued by the
    // thread), and the write tag set by the window's stop path. Others ignore them.
    virtual void Aguardando() {}
    virtual void Sincronizar() {}
    virtual void EscreveTagEscrita(const QString& valor) { (void)valor; }
};

// The production cycle engine: one thread per run of the station. Created on the window's
// thread, started by the window, it waits for a box, takes it through intake, order
// resolution, weights and lot separation, registers it and dispatches its label, or
// records its refusal, box after box until it is asked to end.
class TThreadLeitura final : public TThreadLeituraBase {
    Q_OBJECT
public:
    // Prepares the thread's reading source on the window's thread (device discovery and
    // set-up). It may change `vEsteira` (the line "TODAS" of Aplipack lines). Null with
    // `abortar` set: the operator was told and the thread must not run; null otherwise:
    // the thread reads nothing and ends at once (a line whose link is not available).
    using TFabricaFonte = std::function<std::unique_ptr<TFonteLeitura>(TThreadLeitura& thread, bool& abortar)>;

    // Window's thread.
    TThreadLeitura(TJanelaEstacao& janela, QObject* AEdit, const TFabricaFonte& fabricaFonte);
    ~TThreadLeitura() override;

    // Discovery gave up after telling the operator: the maker drops the thread unstarted.
    bool Abortada() const;

    // What the reading source reaches of this thread (the maker binds the source's waits
    // and monitor lines to it).
    std::shared_ptr<TVinculoThread> Vinculo() const;
    // The periodic replacement between boxes (window's thread): makes the thread that goes
    // on with this one's reading source, its ports, sockets and queued readings as they are
    // (nothing is closed, cleared or opened again), and asks this one to end once the box
    // it is processing is done. Null when this thread cannot hand its source over (not
    // running, ending, failed, a PLC line): the window then stops it and starts anew.
    TThreadLeituraBase* Substituta(TJanelaEstacao& janela, QObject* AEdit) override;
    bool SubstituicaoPedida() const;

    // A line of the window's monitor log, and the progress text (any thread, in order).
    void Monitoragem(const QString& texto);
    void Progresso(const QString& texto) { MostraProgresso(texto); }

    void ZeraVariaveisThread() override;
    void DesconectarThread() override;
    void EscreveTagEscrita(const QString& valor) override;

    // Runs `tarefa` on the window's thread, in order with the monitor lines, without
    // waiting; `semJanela` runs instead, at once, when the window is gone.
    void NaJanela(std::function<void(TJanelaEstacao&)> tarefa, const std::function<void()>& semJanela);

    // The monitor log file the thread's end wrote (its name with "_2", "_3"... when a log of
    // the same second was there); empty until the window's thread has written it, and when
    // no file could be written.
    QString ArquivoLog() const;

protected:
    void Execute() override;

private:
    // The successor of `anterior`, with its source.
    TThreadLeitura(TJanelaEstacao& janela, QObject* AEdit, TThreadLeitura& anterior);
    void Prepara(TJanelaEstacao& janela, const TFabricaFonte& fabricaFonte, TThreadLeitura* anterior);
    void Aguardando();
    void Sincronizar();
    void UmCiclo();
    // One box's cycle, run again from its start with the same reading when the database
    // went away in the middle, once it is back; a box that waited past its bound is refused.
    void CicloDaCaixa();
    // The reading of the box: the one in hand when its cycle is run again, else the source's.
    QString LeCaixa(QString& erroLeitura);
    void RecusaSemBanco();
    void GravaRecusasPendentes();
    // At the thread's end: the refusals still owed are written, or left to the next thread.
    void EntregaRecusasPendentes();
    void CaminhoErro();
    void TrataFalha(const std::exception_ptr& falha);
    // Waits, with the progress text saying so, until the database answers again; false
    // when the thread was asked to end first.
    bool AguardaBancoDeVolta();
    void Finaliza();
    bool AguardaAnteriores();
    void FimDaGeracao();
    bool MaisNova() const;

    struct Impl;
    std::unique_ptr<Impl> d;
};

// Builds the reading thread for the window (the module registers it as the thread maker).
// Returns null when device discovery gave up after telling the operator (the window stays
// stopped); raises on other failures.
TThreadLeituraBase* CriaThreadLeitura(TJanelaEstacao& janela, QObject* AEdit);

// Registers CriaThreadLeitura as the module's reading thread maker.
void RegistraThreadLeitura();

}  // namespace erp::station
