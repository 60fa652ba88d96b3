#pragma once

#include "labels/etiqueta.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The checks a label job runs on a label before it writes or prints the box: the piece
// and raw-material traceability balances, the factory code, the order, lot, product,
// pieces, tare, weight, item state, language and weight range, the production and
// validity dates, and the yield set-up. The first refusal ends the checks; the operator
// is told its message, in its font size, with the error sound.
namespace erp::labels {

// Traceability balance of one received raw-material item.
struct TRastreioOrigem {
    double idOrdemRecebimento = 0;  // receiving order
    QDateTime dataRecebimento;
    double idRastreioOrigem = 0;  // received item
    double pesoRecepcionado = 0;  // kg
    double pesoProduzido = 0;     // kg already produced from it
    double saldoProduzir = 0;     // kg still available
    QString unidadeMedida;
};

// Fills `rastreio` with the balance of received item `idRastreio`, read on the database
// `aliasBanco`; without a row every number is 0 and the unit is empty. Database failures
// reach the caller.
void BuscaSaldoRastreio(TRastreioOrigem& rastreio, double idRastreio, const QString& aliasBanco);

// Why a label was refused: the operator's message, its font size and the error sound.
struct RecusaEtiqueta {
    QString mensagem;
    int tamanhoFonte = 0;
    bool disparaSomErro = true;
};

// Runs every check on `etiqueta` in order against the database `aliasBanco`; the first
// refusal is returned and nothing after it runs. When every refusing check passed, an
// item of the generic order whose planned quantity the box exceeds is concluded.
// A statement that fails inside a refusing check refuses with its own error.
std::optional<RecusaEtiqueta> ValidaRegrasEtiqueta(const TEtiqueta& etiqueta, const QString& aliasBanco);

}  // namespace erp::labels
