#pragma once

#include "station/engine/intakepreetiqueta.h"
#include "station/engine/pesos.h"
#include "station/engine/registrocaixa.h"
#include "station/engine/resolucaoordem.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// The steps one box goes through once its reading is in: intake, order resolution, piece
// limits, weights, piece balance, the pre-label's hold, lot separation and registration.
namespace erp::station {

class TSeparacaoLote;
class TTravaPreEtiqueta;

// One box on its way through the cycle: its reading, what each step found, its ids.
struct TCaixaCiclo {
    // ---- Kept from one box to the next (Zera leaves them) ----
    // The line of the last pre-label looked up and its error-label switch: an error found
    // before this box's lookup is recorded with the previous box's line.
    double vLinhaProducao = 0;
    int vImprimiEtiquetaErro = 0;
    double idioma_padrao = 0;  // label language of the last order resolved (the error label's)
    QString OrigemAnterior;    // origin code of the last box resolved

    // ---- This box's ----
    // Empty: no error so far. The first step that fails sets it; every later step is skipped.
    QString vERRO;
    QString FRetorno;           // the reading string; empty when nothing was read
    TResultadoIntake intake;    // the reading's fields, the pre-label and its line
    TResultadoResolucao ordem;  // order, order item and product
    TResultadoPesos pesos;      // net weight and its limits
    double Peso_Gravar = 0;     // kg: gross from the reading, net after the weights
    double vIdLoteEntrada = 0;  // the box row written, 0 when none

    const QString& FNumeroCaixa() const { return intake.campos.FNumeroCaixa; }
    const QString& numero_op() const { return ordem.numero_op; }
    const QVariant& data_producao() const { return ordem.data_producao; }

    // A new box: its own fields cleared, the ones kept between boxes left as they are.
    void Zera();
};

// What the steps need of the thread that runs them.
struct TAmbientePassos {
    TEstacaoCiclo estacao;      // the station's part of every box
    double codigo_empresa = 0;  // company of the line current at creation
    std::function<bool()> TerminoPedido;
    std::function<void(const QString&)> Monitoragem;
    // Waits until the database answers again; false when it gave up.
    std::function<bool()> AguardaBanco;
    // The box row (with its success event) is written: the controller's answer goes now,
    // before what may still fail after it.
    std::function<void()> Registrada;
    // The registration ended with the box's state unknown.
    std::function<void()> Indefinida;
};

// Runs on the reading thread; each step's statements are made once and reused box after box.
class TPassosCaixa {
public:
    explicit TPassosCaixa(TAmbientePassos ambiente);
    ~TPassosCaixa();
    TPassosCaixa(const TPassosCaixa&) = delete;
    TPassosCaixa& operator=(const TPassosCaixa&) = delete;

    // The steps in order, each only while `vERRO` is empty. `utiliza_rendimento`: the
    // thread's configuration value, read from the configuration when still empty.
    // Database failures propagate (the thread's failure handler); the pre-label is let go
    // whatever happens.
    void Executa(TCaixaCiclo& caixa, QVariant& utiliza_rendimento);

private:
    struct TPasso {
        const char* nome;
        void (TPassosCaixa::*executa)(TCaixaCiclo& caixa);
    };
    static const TPasso kPassos[];

    void Intake(TCaixaCiclo& caixa);
    void BuscaDetalhesProduto(TCaixaCiclo& caixa);
    void VerificaLimitePecas(TCaixaCiclo& caixa);
    void AplicaPesos(TCaixaCiclo& caixa);
    void VerificaSaldoPecas(TCaixaCiclo& caixa);
    void TravaPreEtiqueta(TCaixaCiclo& caixa);
    void SeparacaoLote(TCaixaCiclo& caixa);
    void Registra(TCaixaCiclo& caixa);

    TAmbientePassos FAmbiente;
    std::unique_ptr<TIntakePreEtiqueta> FIntake;
    std::unique_ptr<TResolucaoOrdem> FResolucao;
    std::unique_ptr<TSeparacaoLote> FLote;
    std::unique_ptr<TRegistroCaixa> FRegistro;
    // The pre-label is this station's alone from its lot to its registration.
    std::unique_ptr<TTravaPreEtiqueta> FTrava;
    QVariant* FUtilizaRendimento = nullptr;  // during Executa
};

}  // namespace erp::station
