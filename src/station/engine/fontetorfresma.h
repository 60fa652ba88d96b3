#pragma once

#include "station/engine/perifericos.h"
#include "station/engine/threadleitura.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace erp::station {

class TDispositivosEstacao;

// The link to a Torfresma conveyor controller: the station listens on the line's
// port_automatizacao, the controller connects and sends one reading string per box, and
// gets one reply per message on the connection that sent it, in order: "200: Transação OK"
// once the box is registered, "400: " + the error when it was refused or the thread failed
// on it. Replies are Windows-1252 bytes without a terminator.
//
// The listening address is the setting "estacao/endereco_controlador" (default 127.0.0.1,
// so that only this machine reaches the port unless the plant opens it on purpose; 0.0.0.0,
// "::" or "*": every interface). A station that listens on this machine only says so in the
// monitor when its cycle starts. Connections are taken only from the addresses the line
// allows (ControladoresPermitidos) and from this machine's loopback, one at a time.
//
// A message the framing refused (too long without its layout) is refused with ERROR_0019
// and answered once.
class TFonteTorfresma final : public TFonteLeitura {
public:
    static constexpr int kEsperaRespostaMs = 3000;

    TFonteTorfresma(TDispositivosEstacao& dono, TAmbientePerifericos ambiente);
    ~TFonteTorfresma() override;

    // Discovery (window's thread): closes what a previous run left, then listens. A listen
    // that fails warns the operator ("Não foi possível abrir a porta de comunicação ...");
    // the thread still runs and waits for the end request.
    // `host_automatizacao` and the line's id give the default of the allowed addresses.
    void Prepara(double port_automatizacao, const QString& host_automatizacao = QString(), double idLinha = 0);

    // The addresses (with prefix lengths) a controller of the line may connect from: the
    // setting "estacao/controladores_permitidos_<line id>", else
    // "estacao/controladores_permitidos" (addresses or networks "a.b.c.d/n", comma
    // separated), else the line's controller host when it names one (a name is looked up).
    // Entries that are no address are left out, in `invalidas`.
    static QList<QPair<QHostAddress, int>> ControladoresPermitidos(const QString& host_automatizacao, double idLinha,
                                                                   QStringList* invalidas = nullptr);

    // The next message in arrival order, trimmed; empty when the thread was asked to end.
    QString GetValue(QString& vERRO) override;
    // Answers the message GetValue handed out last, once: a second answer to the same
    // message (a label that failed after the "200") is not sent.
    void Responde(const QString& resposta) override;
    // The box's state is unknown: its connection is closed without a reply.
    void EncerraSemResposta() override;
    // Closes the listener and every connection it accepted.
    void Desconecta() override;

private:
    bool Parar() const;
    void Monitor(const QString& texto) const;

    TDispositivosEstacao& FDono;
    std::shared_ptr<TDispositivosEstacao> FManterDono;
    TAmbientePerifericos FAmbiente;
    std::optional<quint64> FConexaoPendente;  // the message taken and not answered yet
    QStringList FAvisosInicio;                // for the monitor when the cycle starts
    int FGeracao = -1;
};

}  // namespace erp::station
