#pragma once

#include "labels/etiqueta.h"

#include <QString>
#include <QVariant>

#include <functional>

// The error label of a refused box: a small label from the line's error layout that
// repeats the event on paper, so the box carries its error.
namespace erp::station {

using erp::labels::TEtiqueta;

struct TEtiquetaErroDados {
    QString portaImpressora;  // the station's PORTA_IMPRESSORA_1
    double idLayoutErro = 0;  // ID_LAYOUT_PRE_ETQ_ERRO of the box's line
    QVariant codigoEmpresa;   // the session's company
    QString nomeEstacao;
};

// The label record of the error label for event `NumeroCaixa` in language `idioma` (14
// when 0).
TEtiqueta MontaEtiquetaErro(const TEtiquetaErroDados& dados, int qtd, const QString& NumeroCaixa, double idioma);

// Fills the record and starts its label job. False when anything failed on the way
// (logged), or when the line has no error layout: that is said once per box on the
// monitor through `aviso` instead of a job that could only fail. Never raises.
bool ImpressaoErro(const TEtiquetaErroDados& dados, int qtd, const QString& NumeroCaixa, double idioma,
                   const std::function<void(const QString&)>& aviso = {});

}  // namespace erp::station
