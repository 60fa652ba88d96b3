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
// (logged), when the line has no error layout, or when as many label jobs as the station
// allows are still pending (a printer that does not answer): those are said once per box
// on the monitor through `aviso` instead of a job that could only fail or pile up.
// `jobsAtivos` counts the pending label jobs (the label jobs' own count when empty).
// A line without an error layout is also given to `avisoOperador` (the operator's message;
// the caller says it once a cycle). Never raises.
extern const QString kAvisoLinhaSemLayoutErro;
bool ImpressaoErro(const TEtiquetaErroDados& dados, int qtd, const QString& NumeroCaixa, double idioma,
                   const std::function<void(const QString&)>& aviso = {}, const std::function<int()>& jobsAtivos = {},
                   const std::function<void(const QString&)>& avisoOperador = {});

}  // namespace erp::station
