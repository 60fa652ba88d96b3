#pragma once

#include "module/helpers.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>

namespace erp::db {
class Query;
}

namespace erp::station {

// ---- Error catalogue -------------------------------------------------------------------

struct TCodigoErro {
    int codigo;        // the four digits
    QString mensagem;  // the exact message, "ERROR_" + four digits + ": " + text
};

// Every production error code with its exact message, in code order.
const QList<TCodigoErro>& CatalogoErros();
// The catalogue message of `codigo`; empty when the code is not in the catalogue.
QString MensagemErro(int codigo);

// The message of a registered box.
inline const QString kMensagemLoteGerado = QStringLiteral("Gerado Lote Entrada");

// ---- Display classes -------------------------------------------------------------------

enum class TClasseEvento {
    Normal,            // not an error ("Gerado Lote Entrada" and anything unrecognised)
    ErroGeral,         // codes 1 to 4 and 6 to 9999
    CaixaJaUtilizada,  // code 5
};

// The class of an event row from its message: the message (null counts as empty) is
// trimmed; when it contains "ERROR", characters 7 to 10 are read as the code (0 when they
// are not a number).
TClasseEvento ClassificaMensagem(const QVariant& mensagem);

// ---- Number and date formats of the event grid ------------------------------------------

// Weights: thousands separators and three decimals in the station's number format; empty
// for null.
QString FormataPeso(const QVariant& valor, const QLocale& locale = erp::modulo::LocaleModulo());
// Plain numbers (pieces, order): shortest form, empty for null.
QString FormataNumeroGrade(const QVariant& valor, const QLocale& locale = erp::modulo::LocaleModulo());
// "dd/MM/yyyy hh:mm:ss"; empty for null.
QString FormataDataHora(const QVariant& valor);

// ---- Event rows --------------------------------------------------------------------------

// One row of varda_pcp.producao_automatica. Null variants are written as null.
// `data_producao` may be a date, a date-time or a text in the module's date format
// ("dd/MM/yyyy", optionally with the time).
struct TEventoProducao {
    QVariant id_linha_producao;
    QVariant id_pre_etiqueta;
    QVariant id_lote_entrada;
    QVariant data_producao;
    QString string_plc;
    QString mensagem_erro;
    QVariant id_tabela_pcp;
};

// A registered box: "Gerado Lote Entrada" with the box, its pre-label, line and order.
TEventoProducao EventoCaixaRegistrada(double idPreEtiqueta, double idLoteEntrada, const QDateTime& dataProducao,
                                      double idLinhaProducao, const QString& stringPlc, const QString& numeroOp);

// A refused box (the cycle's error path): line null when 0; order null when empty;
// pre-label null when the serial is empty or the error is "ERROR_0004"; box null when not
// greater than 0; production date as text in the module's date format, null when null.
TEventoProducao EventoCaixaRecusada(double vLinhaProducao, const QString& FNumeroCaixa, const QString& FRetorno,
                                    const QString& numero_op, const QString& vERRO, double vIdLoteEntrada,
                                    const QVariant& data_producao);

// The event of a reading thread ended by an unexpected failure: like a refused box, but
// the line is written as a number even when 0 and the pre-label whenever the serial is
// not empty; the message may be empty.
TEventoProducao EventoFalhaThread(double vLinhaProducao, const QString& FNumeroCaixa, const QString& FRetorno,
                                  const QString& numero_op, const QString& vERRO, double vIdLoteEntrada,
                                  const QVariant& data_producao);

// Records one event: draws the id from varda_pcp.sq_producao_automatica on its own, then
// inserts the row. `Q_InsereProducao_Automatica`, when given, is the caller's reusable
// statement (its text is set when empty); otherwise a statement is made for this call.
// Returns the new id. Database failures reach the caller (erp::db::DbError).
double GravaProducaoAutomatica(const TEventoProducao& evento, erp::db::Query* Q_InsereProducao_Automatica = nullptr);

// A serial or order text as the number the event columns take: null when empty; a text
// that is not a number raises erp::modulo::HelperError (an unexpected failure of the cycle).
QVariant NumeroOuNulo(const QString& texto);

}  // namespace erp::station
