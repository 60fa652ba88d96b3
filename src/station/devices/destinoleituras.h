#pragma once

#include "station/devices/origemleitura.h"

#include <QString>

namespace erp::station {

// What the device components of the owner hand their texts to: the owner's one queue per
// source, its last-received texts and its notices. Components live on the owner's thread
// and call these there; the queue itself is shared with the reading thread.
class TDestinoLeituras {
public:
    TDestinoLeituras() = default;
    TDestinoLeituras(const TDestinoLeituras&) = delete;
    TDestinoLeituras& operator=(const TDestinoLeituras&) = delete;

    // Queues a text of `origem` and keeps it as the last-received text.
    virtual void Recebe(TOrigemLeitura origem, const QString& texto) = 0;
    // Queues a controller's message that came on `conexao` (refused by the framing when
    // `recusada`), without touching the last-received text.
    virtual void Enfileira(TOrigemLeitura origem, const QString& texto, quint64 conexao, bool recusada) = 0;
    // Keeps `texto` as the last-received text of `origem` (display and diagnosis only).
    virtual void GuardaUltimo(TOrigemLeitura origem, const QString& texto) = 0;
    // A notice for the operator.
    virtual void Avisa(const QString& texto) = 0;
    // True when the queue of a controller source is full: its socket is not read until
    // the reading thread takes a message (one warning until it has room again).
    virtual bool FilaCheia(TOrigemLeitura origem) = 0;
    // A controller connection closed: its messages not taken yet can no longer be answered.
    virtual void ConexaoEncerrada(TOrigemLeitura origem, quint64 conexao) = 0;
    // The connection no longer waits for a reply (one is being sent, or none will be).
    virtual void DeixaDeAguardar(quint64 conexao) = 0;
    // The connection was closed without a reply (AbandonaConexao): nothing more goes on it.
    virtual bool Abandonada(quint64 conexao) = 0;
    // The device behind `origem` went away (its port was lost).
    virtual void DispositivoPerdido(TOrigemLeitura origem) = 0;

protected:
    ~TDestinoLeituras() = default;
};

}  // namespace erp::station
