#pragma once

#include "station/interface/interfacejanela.h"
#include "station/ui/monitorestacao.h"
#include "station/ui/painelinicio.h"
#include "station/ui/telaestacao.h"
#include "station/ui/threadsestacao.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QTcpServer;
class QTimer;

namespace erp::db {
class Query;
}
namespace erp::station {
class TControleImpressao;
class TDispositivosEstacao;
class TGradeEstacao;
class TInstrucoesEstacao;
class TReinicioAutomatico;
class TModeloEventos;
class TOperadorEstacao;
}  // namespace erp::station

// The operator's window of the automated production station: line and date, start and
// stop of the production cycle, the day's events coloured by error code, the monitor log.
// It owns the statements and device components the reading thread copies and receives
// what ports and sockets deliver for the reading thread.
//
// The window is split by concern: its controls are built by TControlesEstacao, the
// start/stop display is TPainelInicio, the monitor log TMonitorEstacao, and the ports and
// sockets with their event sinks live in the widget-free device owner
// TDispositivosEstacao, which the reading thread shares.
class TF_ProducaoAutomatizada : public QMainWindow,
                                public erp::station::TControlesEstacao,
                                public erp::station::TJanelaEstacao {
    Q_OBJECT
public:
    explicit TF_ProducaoAutomatizada(QWidget* parent = nullptr);
    ~TF_ProducaoAutomatizada() override;

    // The day's events shown in the grid (the model folds the refreshes each box asks for).
    erp::station::TModeloEventos* DS_MainTable;

    QTimer* tmReiniciaThread;  // restart timer
    // The restart after a failure, with its growing pause.
    erp::station::TReinicioAutomatico* FReinicio;
    // Period of the restart timer, ms (25 minutes; shorter in tests).
    void DefineIntervaloReinicio(int ms);

    // ---- The device owner: its ports and sockets, shared with the reading threads ----
    erp::station::TDispositivosEstacao* FDispositivos;
    std::shared_ptr<erp::station::TDispositivosEstacao> FDispositivosCompartilhados;

    // ---- State shared with the reading thread ----
    std::atomic<bool> vErroThread{false};
    std::atomic<bool> vReiniciaThread{false};
    int FcodControleConexao = 0;

    // The current reading thread (module-wide through this window); null when none.
    QPointer<erp::station::TThreadLeituraBase> FThreadAtual;

    // ---- Operations ----
    void FormShow();
    void HabilitaBotaoInicio();
    void ControlaProcesso(int AIniciar);
    void ExecutarDepoisThread(erp::station::TThreadLeituraBase* thread);
    bool PortIsOpen(int APort, const QString& AAddress) const;
    // Positions Q_Empresa on the line with that id (the line selector follows); false when
    // the line is not in the list.
    bool SelecionaLinha(double idLinhaProducao);
    // The window's state (for tests and the host): true while the cycle runs.
    bool EmExecucao() const;
    // Colour of the start panel: green idle, 204,0,0 running, medium grey disabled.
    QColor CorPainelInicio() const;
    // Where the window reads the server's current date and time (tests set their own;
    // by default the server's clock read when the window is shown, run on by the local
    // monotonic clock). Set before the window is shown.
    void DefineRelogio(std::function<QDateTime()> relogio);
    // The operator's view: last box, state banner, shift figures.
    erp::station::TOperadorEstacao* Operador() const { return FOperador.get(); }

    // ---- erp::station::TJanelaEstacao ----
    void Monitoragem(const QString& FMsg) override;
    void LimpaMonitor() override;
    using erp::station::TJanelaEstacao::SalvaMonitor;
    void SalvaMonitor(const QString& arquivo, std::function<void(const QString& gravado)> gravado) override;
    void ExecutaBotaoAtualizar() override;
    void NaJanela(std::function<void()> tarefa) override;
    erp::station::TCamposRecebidos& CamposRecebidos() override;
    erp::station::TDispositivosEstacao* Dispositivos() override { return FDispositivos; }
    void setErroThread(bool valor) override { vErroThread = valor; }
    void setReiniciaThread(bool valor) override { vReiniciaThread = valor; }
    bool ReiniciarProcessoAutomaticamente() const override { return FReiniciaMarcado; }
    erp::station::TLinhaAtual LinhaAtual() const override;
    QString NomeEstacao() const override;
    int codControleConexao() const override { return FcodControleConexao; }
    erp::db::Query* Instrucao(const QString& nome) override;

public slots:
    void btnInicioClick();
    void btnatualizarClick();
    void tmReiniciaThreadTimer();

    // Port and socket events, handed to the device owner (which queues them for the
    // reading thread).
    void DataPacketLeitorPacket(const QString& Str);
    void DataPacketBalancaPacket(const QString& Str);
    void LigaServidorAutomatizacao(QTcpServer* servidor);

signals:
    // The error table button (the error list report is opened by whoever connects here).
    void TabelaErrosSolicitada();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LigaEventos();
    void LinhaAlterada();
    void CaptionPorFornecedor();
    // The hidden port diagnostic: whether the controller's port answers.
    void btnTestaPortaClick();
    void CriaThreadEInicia();
    void TrataExcecao(const std::exception_ptr& e);
    void IniciaAutomaticamente();
    // An attempt of the automatic restart; a failed one schedules the next.
    void TentaReinicio();

    erp::station::TFilaInterface* FFila;
    std::unique_ptr<erp::station::TInstrucoesEstacao> FInstrucoes;
    erp::station::TGradeEstacao* FGrade = nullptr;
    std::unique_ptr<erp::station::TMonitorEstacao> FMonitor;
    std::unique_ptr<erp::station::TPainelInicio> FPainel;
    std::unique_ptr<erp::station::TOperadorEstacao> FOperador;
    void CriaOperador();
    erp::station::TControleImpressao* FControleImpressao = nullptr;
    std::atomic<bool> FReiniciaMarcado{false};
    // True while the restart timer or the automatic restart replaces the thread: the
    // readings waiting in the device queues belong to the cycle that goes on.
    bool FContinuacao = false;
    // The threads the periodic restart replaced, and how threads are let go.
    erp::station::TThreadsEstacao FThreads;
    int FIntervaloReinicio = 1500000;  // 25 minutes
    // True while a cycle is being made and started: its maker may wait for the operator in
    // a dialog, and the window must not be closed (and deleted) under it meanwhile.
    bool FCriandoThread = false;
    bool FFecharDepoisDeCriar = false;
    bool FMostrada = false;
    QElapsedTimer FExecucaoThread;  // since the current thread was started
    bool FPosicionando = false;
};

extern TF_ProducaoAutomatizada* F_ProducaoAutomatizada;
