#pragma once

#include "labels/etiqueta.h"
#include "station/engine/pesos.h"
#include "station/engine/resolucaoordem.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

// Box registration and label dispatch: once a box has passed intake, order resolution and
// the weight rules, it gets its stock-entry id, movement species and box number, the box
// row and its success event (written together, so neither exists without the other), and a
// label job that prints its label without being waited for.
namespace erp::station {

using erp::labels::TEtiqueta;

// Column widths of the event row that outside text may reach.
inline constexpr int kLarguraStringPlc = 4000;
inline constexpr int kLarguraMensagemErro = 4000;

// Label jobs that may be pending at once; past it a box gets its print failure instead of
// yet another job (a printer that no longer answers must not pile up threads).
inline constexpr int kMaxJobsEtiquetaPendentes = 16;

// What the station contributes to every box: fixed while the thread runs.
struct TEstacaoCiclo {
    QString vEsteira;         // conveyor supplier of the line
    QString nomeEstacao;      // station name shown in the window
    QString portaImpressora;  // PORTA_IMPRESSORA_1 of the station's device parameters, trimmed
    QVariantMap processo;     // the window's current process row (Q_Processo), keys in lower case; empty when none
};

// One box as the earlier steps left it.
struct TCaixaRegistro {
    QString FRetorno;          // reading string as received
    QString FCodigoProduto;    // product code (normalised)
    QString FNumeroCaixa;      // pre-label serial text
    QVariant id_pre_etiqueta;  // the serial as a number, null when it is not one
    QString FPecas;            // piece count text
    double vLinhaProducao = 0;
    QVariant utiliza_rendimento;
    TResultadoResolucao ordem;
    TResultadoPesos pesos;
    // Called once the box row (with its success event) is written, before the steps that
    // follow it (order quantity check, label dispatch), which may still fail.
    std::function<void(double vIdLoteEntrada)> registrada;
    // Called when the registration ends with the box's state unknown: the connection went
    // while its row was written and the thread was asked to end before the row could be
    // looked up (the failure that follows must not be taken as a refusal).
    std::function<void()> indefinida;
};

struct TResultadoRegistro {
    QString vERRO;              // empty: registered and label job started
    double vIdLoteEntrada = 0;  // the box row written, 0 when none
    QString numeroCaixa;
    double idProducaoAutomatica = 0;  // the success event, 0 when none
    // The print failure event the dispatch wrote (`vERRO` is then ERROR_9992), 0 when none:
    // the refusal of this label is recorded once, by that row.
    double idEventoFalhaImpressao = 0;
};

// Runs on the reading thread; its statements are made once and reused box after box.
class TRegistroCaixa {
public:
    using Monitor = std::function<void(const QString&)>;
    // `labelJobsAtivos` counts label jobs still running (tests pass their own); by default the
    // label generator's count.
    TRegistroCaixa(TEstacaoCiclo estacao, TResolucaoOrdem* resolucao, Monitor monitor,
                   std::function<int()> labelJobsAtivos = {});
    ~TRegistroCaixa();
    TRegistroCaixa(const TRegistroCaixa&) = delete;
    TRegistroCaixa& operator=(const TRegistroCaixa&) = delete;

    // The registration steps of one box. A box number that cannot be made refuses the box
    // (nothing written); a pre-label whose box another registration already wrote gives
    // ERROR_0005 (nothing written). A label that cannot be dispatched gives ERROR_9992 after
    // the box and its success event exist, with its own event row. Database failures
    // propagate (the cycle's failure handler).
    TResultadoRegistro Registra(const TCaixaRegistro& caixa);

    // The label record of a registered box (also used by the benchmark and the tests).
    TEtiqueta MontaEtiqueta(const TCaixaRegistro& caixa, const QString& numeroCaixa, double idLoteEntrada, int qtd);
    // Label layout of the box: the order item's (reprocessing layout when asked), else the
    // layout of the product's material when it is active, else 0.
    double BuscaLayoutImpressao(const TCaixaRegistro& caixa);

    // Waits until the database answers again after a lost connection; false when it gave
    // up. With it, a box whose row was being written when the connection went is looked up
    // once the database is back: registered (the cycle goes on with its label) or not (the
    // loss propagates). Without it the loss propagates at once.
    void setAguardaBanco(std::function<bool()> aguarda);

    // Starts the label job; false with ERROR_9992 in `vERRO` when it could not be started
    // (its label is then owed, as one the printer did not take).
    bool ImprimeEtiquetaTesteira(const TCaixaRegistro& caixa, int qtd, const QString& numeroCaixa, double idLoteEntrada,
                                 QString& vERRO);

private:
    // A registered box whose label job could not be started owes its label.
    void GuardaEtiquetaDevida(const TCaixaRegistro& caixa, int qtd, const QString& numeroCaixa, double idLoteEntrada,
                              const QString& motivo);

    struct Impl;
    std::unique_ptr<Impl> d;
};

namespace sql {
// The box row and its success event in one statement.
extern const QString Q_InsereLoteEntrada;
extern const QString Q_Layout_Ordem;
extern const QString Q_Layout;
// Factory code, production warehouse and error layout of a line. Parameter id_linha_producao.
extern const QString Q_LinhaDaCaixa;
}  // namespace sql

}  // namespace erp::station
