#pragma once

#include "station/engine/perifericos.h"
#include "station/engine/threadleitura.h"

#include <QString>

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
// so that only this machine reaches the port unless the plant opens it on purpose).
class TFonteTorfresma final : public TFonteLeitura {
public:
    static constexpr int kEsperaRespostaMs = 3000;

    TFonteTorfresma(TDispositivosEstacao& dono, TAmbientePerifericos ambiente);
    ~TFonteTorfresma() override;

    // Discovery (window's thread): closes what a previous run left, then listens. A listen
    // that fails warns the operator ("Não foi possível abrir a porta de comunicação ...");
    // the thread still runs and waits for the end request.
    void Prepara(double port_automatizacao);

    // The next message in arrival order, trimmed; empty when the thread was asked to end.
    QString GetValue(QString& vERRO) override;
    // Answers the message GetValue handed out last, once: a second answer to the same
    // message (a label that failed after the "200") is not sent.
    void Responde(const QString& resposta) override;
    // Closes the listener and every connection it accepted.
    void Desconecta() override;

private:
    bool Parar() const;
    void Monitor(const QString& texto) const;

    TDispositivosEstacao& FDono;
    std::shared_ptr<TDispositivosEstacao> FManterDono;
    TAmbientePerifericos FAmbiente;
    std::optional<quint64> FConexaoPendente;  // the message taken and not answered yet
    int FGeracao = -1;
};

}  // namespace erp::station
