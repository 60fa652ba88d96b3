#pragma once

#include "labels/etiquetazpl.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace erp::labels {

// What a Zebra label printer says of itself in its host status answer (~HS).
struct EstadoImpressora {
    bool respondeu = false;  // false: the printer gave no (readable) answer
    bool semPapel = false;
    bool semFita = false;
    bool cabecaAberta = false;
    bool pausada = false;
    bool bufferCheio = false;
    bool parouDeResponder = false;  // no answer from a printer that did answer before
    bool semConexao = false;        // nothing takes the connection (port closed, refused)
    bool conexaoDerrubada = false;  // the connection was closed or reset before any answer

    // A label sent now would not come out: paused, out of paper or ribbon, head open.
    bool impedeImpressao() const { return semPapel || semFita || cabecaAberta || pausada; }
    bool ok() const { return respondeu && !impedeImpressao() && !bufferCheio; }
    // The state in the operator's words: "Impressora OK", "Impressora sem papel, pausada",
    // "Impressora com estado desconhecido (não responde ao status)".
    QString texto() const;
    bool operator==(const EstadoImpressora&) const = default;
};

// A label refused before it was sent: the printer's state says it would not come out.
class RecusaImpressora : public ErroEtiqueta {
public:
    using ErroEtiqueta::ErroEtiqueta;
};

// Decodes a host status answer: three frames STX ... ETX, the first with the paper out,
// pause and buffer full flags, the second with the head open and ribbon out flags.
// Empty when the bytes hold no complete, well-formed answer.
std::optional<EstadoImpressora> DecodificaStatusHS(const QByteArray& resposta);

// Asks the network printer at "socket://host:port" its host status on a connection of
// its own and waits at most `esperaMs` for the answer (respondeu false when none came).
EstadoImpressora ConsultaStatusHS(const QString& porta, int esperaMs);

// The label job's checks around a label sent to a network printer port. Any other port
// is not asked. The wait comes from the setting devices/espera_status_impressora_ms
// (2000 by default; 0 switches the query off).
//
// Before the label: the operator's text of why it must not be sent (empty: send it). A
// printer that has never answered the status is taken for one that does not know the
// query: the label goes, its state shows as unknown, and it is asked again only after a
// while. A printer that did answer before and now does not is not reading: refused.
QString VerificaImpressoraAntes(const QString& porta);
// After the label: asks again so that a change shows at once (nothing is refused).
void VerificaImpressoraDepois(const QString& porta);
// Forgets what the printers answered (tests).
void EsqueceEstadosImpressoras();

// Publishes each change of a printer's state to whoever shows it (the station window).
// Lives on the user-interface thread; its signal reaches receivers there queued.
class AvisoEstadoImpressora : public QObject {
    Q_OBJECT
public:
    static AvisoEstadoImpressora* instancia();
    // Frees the instance (the module's exit, on the application's thread, once no label
    // job runs): a module unloaded afterwards leaves nothing of it behind.
    static void libera();
    // Emits estadoMudou on the instance (made if there is none) under the lock libera
    // takes, so the instance is never freed under an announcement from a label job.
    static void anuncia(const QString& porta, const QString& texto, int nivel);
    // nivel: 0 ok, 1 unknown (no answer), 2 a fault that stops or delays labels.
    // A station label that did not come out and is now owed (labels/pendentes.h).
    static void anunciaFalha(const QString& porta, const QString& numeroCaixa, const QString& motivo);
    // The owed labels of a printer changed (one printed, a reprint ended).
    static void anunciaPendentes(const QString& porta);
signals:
    void estadoMudou(const QString& porta, const QString& texto, int nivel);
    void etiquetaNaoImpressa(const QString& porta, const QString& numeroCaixa, const QString& motivo);
    void pendentesMudaram(const QString& porta);
};

// The level of a state as AvisoEstadoImpressora gives it.
int NivelEstado(const EstadoImpressora& e);

}  // namespace erp::labels
