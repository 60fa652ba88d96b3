#pragma once

#include "station/interface/interfacejanela.h"
#include "station/ui/controleciclo.h"
#include "station/ui/monitorestacao.h"
#include "station/ui/painelinicio.h"
#include "station/ui/telaestacao.h"

#include <QColor>
#include <QDateTime>
#include <QMainWindow>

#include <atomic>
#include <functional>
#include <memory>

namespace erp::db {
class Query;
}
namespace erp::station {
class TControleImpressao;
class TDispositivosEstacao;
class TGradeEstacao;
class TInstrucoesEstacao;
class TModeloEventos;
class TOperadorEstacao;
}  // namespace erp::station

// The operator's window of the automated production station: line and date, start and
// stop of the production cycle, the day's events coloured by error code, the monitor log.
// It owns the statements and device components the reading thread copies and receives
// what ports and sockets deliver for the reading thread.
//
// The window is split by concern: its controls are built by TControlesEstacao, the
// start/stop display is TPainelInicio, the start, stop and restarts of the cycle are
// TControleCiclo, the monitor log TMonitorEstacao, and the ports and sockets with their
// event sinks live in the widget-free device owner TDispositivosEstacao, which the reading
// thread shares.
class TF_ProducaoAutomatizada : public QMainWindow,
                                public erp::station::TControlesEstacao,
                                public erp::station::TJanelaEstacao {
    Q_OBJECT
public:
    explicit TF_ProducaoAutomatizada(QWidget* parent = nullptr);
    ~TF_ProducaoAutomatizada() override;

    // The day's events shown in the grid (the model folds the refreshes each box asks for).
    erp::station::TModeloEventos* DS_MainTable;

    // ---- The device owner: its ports and sockets, shared with the reading threads ----
    erp::station::TDispositivosEstacao* FDispositivos;
    std::shared_ptr<erp::station::TDispositivosEstacao> FDispositivosCompartilhados;

    int FcodControleConexao = 0;

    // The start, stop and restarts of the cycle, with its current reading thread.
    erp::station::TControleCiclo* Ciclo() const { return FCiclo.get(); }

    // ---- Operations ----
    void FormShow();
    void HabilitaBotaoInicio();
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
    void setErroThread(bool valor) override { FCiclo->setErroThread(valor); }
    void setReiniciaThread(bool valor) override { FCiclo->setReiniciaThread(valor); }
    bool ReiniciarProcessoAutomaticamente() const override { return FReiniciaMarcado; }
    erp::station::TLinhaAtual LinhaAtual() const override;
    QString NomeEstacao() const override;
    int codControleConexao() const override { return FcodControleConexao; }
    erp::db::Query* Instrucao(const QString& nome) override;

public slots:
    // The operator's start/stop, handed to the cycle.
    void btnInicioClick();
    void btnatualizarClick();

    // Port and socket events, handed to the device owner (which queues them for the
    // reading thread).
    void DataPacketLeitorPacket(const QString& Str);
    void DataPacketBalancaPacket(const QString& Str);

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
    void TrataExcecao(const std::exception_ptr& e);

    erp::station::TFilaInterface* FFila;
    std::unique_ptr<erp::station::TInstrucoesEstacao> FInstrucoes;
    erp::station::TGradeEstacao* FGrade = nullptr;
    std::unique_ptr<erp::station::TMonitorEstacao> FMonitor;
    std::unique_ptr<erp::station::TPainelInicio> FPainel;
    std::unique_ptr<erp::station::TOperadorEstacao> FOperador;
    void CriaOperador();
    erp::station::TControleImpressao* FControleImpressao = nullptr;
    std::atomic<bool> FReiniciaMarcado{false};
    std::unique_ptr<erp::station::TControleCiclo> FCiclo;
    bool FMostrada = false;
    bool FPosicionando = false;
};

extern TF_ProducaoAutomatizada* F_ProducaoAutomatizada;
