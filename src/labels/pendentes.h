#pragma once

#include "labels/etiqueta.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace erp::labels {

// A box label owed by a station: its box was registered, its label did not come out.
// Kept in varda_estacao.etiqueta_pendente until it is printed, so that a station started
// again still owes it.
struct EtiquetaPendente {
    qint64 id = 0;
    QString estacao;
    QString porta;
    QString numeroCaixa;
    double idLoteEntrada = 0;
    double idLayout = 0;
    QString motivo;
    // 'P' owed, 'E' being sent, 'D' doubtful (printed only on the operator's request).
    QChar situacao;
};

// The label record as an owed label keeps it: every value the label's layouts and
// statements read (no screen objects, statements or lists).
QByteArray SerializaEtiqueta(const TEtiqueta& e);
// Raises ErroEtiqueta when the bytes hold no record.
TEtiqueta DesserializaEtiqueta(const QByteArray& dados);

// Keeps the label of the job's box as owed, or, already owed, notes the new reason.
// `duvidosa`: its data may have reached the printer, or it failed for a reason of its
// own: it is printed again only on the operator's request.
void GuardaPendente(const QString& alias, const TEtiqueta& e, const QString& motivo, bool duvidosa);

// The station's owed labels (owed, being sent and doubtful), in box order.
std::vector<EtiquetaPendente> ListaPendentes(const QString& alias, const QString& estacao);

// Whether the station owes labels on this printer ('P'; with `comDuvidosas` 'D' too).
bool HaPendentes(const QString& alias, const QString& estacao, const QString& porta, bool comDuvidosas);

// Takes the station's first owed label on this printer, in box order, for sending: it is
// marked 'E' in the same statement, so no other job or station takes it meanwhile.
// `excluidos`: ids already tried by the caller. Empty when none is left.
std::optional<std::pair<EtiquetaPendente, TEtiqueta>> ReservaPendente(const QString& alias, const QString& estacao,
                                                                      const QString& porta, bool comDuvidosas,
                                                                      const std::vector<qint64>& excluidos);

// The box's label came out by other means (a second copy): owed and doubtful labels of
// the box are printed. Returns how many.
int MarcaCaixaImpressa(const QString& alias, double idLoteEntrada);

enum class FimPendente { Impressa, Pendente, Duvidosa };
// The end of a sending: printed, owed again (nothing reached the printer) or doubtful.
void ConcluiPendente(const QString& alias, qint64 id, FimPendente fim, const QString& motivo);

// Labels a previous run of the station left being sent (it ended while sending them):
// whether they came out is unknown, so they become doubtful. Returns how many.
int RecuperaEnvios(const QString& alias, const QString& estacao);

// Whether owed labels are printed as soon as the printer answers again (setting
// estacao/reimpressao_automatica, on by default); off, they wait for the operator.
bool ReimpressaoAutomatica();

}  // namespace erp::labels
