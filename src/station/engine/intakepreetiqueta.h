#pragma once

#include "platform/db/database.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

// Pre-label intake of a box (the reading cut into its fields, the pre-label and its line
// checked).
namespace erp::station {

// ---- The reading string -----------------------------------------------------------------

// The fields of one reading string, cut at their fixed positions. Every field that the
// cycle later uses as a number is checked here, so that outside input never makes the
// cycle fail: each carries its own error (empty when usable).
struct TCamposLeitura {
    QString FCodigoProduto;    // positions 1-9 as a number turned back into text
    QString FNumeroCaixa;      // positions 10-19 as read
    QString FTemperatura;      // position 20
    QString FTipoLinha;        // position 21
    QString FPecas;            // positions 23-24 as read
    QString FPeso;             // position 26 to the end, the first "g" removed
    QVariant id_pre_etiqueta;  // the serial as a number; null when it is not one
    double pecas = 0;          // the piece count; 0 when empty
    double Peso_Gravar = 0;    // gross weight, kg; 0 when not a number
    QString erroCodigo;        // ERROR_0001: product code missing, zero or not a number
    QString erroSerial;        // ERROR_0001: serial missing, zero or not a number
    QString erroPeso;          // ERROR_0002: weight missing, not a number or not above 0
    QString erroPecas;         // ERROR_0010: pieces not a number, or (PLC) missing or "00"
};

// `vEsteira`: the line's conveyor supplier ("Asuan" requires a piece count).
TCamposLeitura CortaLeitura(const QString& FRetorno, const QString& vEsteira);

// ---- Intake ---------------------------------------------------------------------------------

struct TEntradaIntake {
    QString FRetorno;
    QString vEsteira;
    double vLinhaProducao = 0;     // the previous box's line
    int vImprimiEtiquetaErro = 0;  // the previous value
};

struct TResultadoIntake {
    QString vERRO;
    TCamposLeitura campos;
    double vLinhaProducao = 0;  // the pre-label's line (0: no pre-label), or the previous one
    double codigo_empresa = 0;  // company of the pre-label's line
    int vImprimiEtiquetaErro = 0;
    // The pre-label for the event row: the serial as a number, null when there is none,
    // it is not a number or the pre-label does not exist (ERROR_0004).
    QVariant id_pre_etiqueta_evento;
    // The pre-label's line row (Q_LinhaProducao), column names in lower case; empty when
    // the line was not found.
    QVariantMap linha;
};

namespace sql {
// Registered boxes of a pre-label. Parameter id_pre_etiqueta.
extern const QString Q_CaixaUtilizada;
// The pre-label with its line's company. Parameter id_pre_etiqueta.
extern const QString Q_PreEtiquetaLinha;
// One active automated line of the user. Parameter id_linha_producao.
extern const QString Q_LinhaProducao;
}  // namespace sql

class TIntakePreEtiqueta {
public:
    explicit TIntakePreEtiqueta(const QString& alias = erp::db::aliasPadrao());
    ~TIntakePreEtiqueta();
    TIntakePreEtiqueta(const TIntakePreEtiqueta&) = delete;
    TIntakePreEtiqueta& operator=(const TIntakePreEtiqueta&) = delete;

    // Product code and serial (ERROR_0001), duplicate box (ERROR_0005), pre-label and line
    // (ERROR_0004, ERROR_0014), sample not collected (ERROR_0018), weight (ERROR_0002) and
    // pieces (ERROR_0010), in that order; the first failure wins. Database failures
    // propagate.
    TResultadoIntake Executa(const TEntradaIntake& e);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace erp::station
