#pragma once

#include "platform/db/database.h"

#include <QString>

namespace erp::db {
class Query;
}

namespace erp::labels {

// The box number of a production line: the next value of VARDA_PCP.SQ_NUMERO_CAIXA in the
// picture `formato_numero_caixa` of the line company's box-number parameters ("00000000"
// when empty), followed by the line's factory code as three digits when the parameters
// ask for it (`imprime_empresa` = 1). Shared by the label job and the reading thread so
// that both number boxes by one rule.
struct TNumeroCaixa {
    QString numero;         // empty when it could not be made
    QString codigoFabrica;  // the line's factory code as read (empty when unknown)
    QString falha;          // why the number is empty, for the log
};

TNumeroCaixa GeraNumeroCaixa(double idLinhaProducao, const QString& aliasBanco = erp::db::aliasPadrao());

}  // namespace erp::labels
