#pragma once

#include "labels/contextojob.h"

#include <QString>

#include <vector>

namespace erp::db {
class Query;
}

namespace erp::labels {

// The box records of a label job: the box's number, its row with its side records
// (reprocessing, internal labels, the success event), its slaughter-lot shares, its shelf
// slot and its second-copy marks, and the undoing of all of that when a later step fails.
// A failure that ends the job shows its message, cancels the box and ends the job
// (TContextoJob::FimDoJob).
class TCaixaEtiqueta {
public:
    explicit TCaixaEtiqueta(TContextoJob& job) : job_(job), etiqueta(job.etiqueta) {}

    // The ids of the caller's internal-label statement, read when the job is made, to link
    // to each box written.
    void defineEtiquetasInternas(std::vector<double> ids) {
        temEtiquetaInterna = true;
        idsEtiquetaInterna = std::move(ids);
    }

    // A new box number (empty when it cannot be made); the line's factory code is kept.
    QString GeraNumeroCaixa();
    void GravaLoteEntrada();
    void GravaLoteAbate();
    void CancelaCaixa(const QString& motivo);
    bool AlocaPrateleira();
    void MarcaSegundaVia(int valor);
    void InsereSegundaVia();

private:
    void InsereLoteEntrada();
    void SubstituiCaixaAnterior();
    void LigaEtiquetasInternas();
    void InsereProducaoAutomatica();

    TContextoJob& job_;   // the job's shared state
    TEtiqueta& etiqueta;  // the job's record (job_.etiqueta)
    std::vector<double> idsEtiquetaInterna;
    bool temEtiquetaInterna = false;
};

}  // namespace erp::labels
