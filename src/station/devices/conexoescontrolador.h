#pragma once

#include "station/devices/destinoleituras.h"
#include "station/devices/quadrocontrolador.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

#include <memory>

namespace erp::station {

// The conveyor controllers' connections of the owner, whichever side opened them: each
// connection gets an id, its bytes are cut into messages (TQuadroControlador) queued with
// that id, and the reply to a message goes back on the connection it came from.
//
// A client socket that connects again starts afresh with a new id. When a connection
// drops, the whole messages it left go out; an unfinished one is a refused message (the
// Aplipack's only trace of that box) or, on a Torfresma connection, dropped with its other
// messages. A socket is not read while its queue is full: the bytes stay with the system
// and the controller waits (TCP). Owner's thread only; connections run in `dono`'s context.
class TConexoesControlador {
public:
    TConexoesControlador(QObject& dono, TDestinoLeituras& destino, int bufferSocket, int prazoRespostaMs);
    TConexoesControlador(const TConexoesControlador&) = delete;
    TConexoesControlador& operator=(const TConexoesControlador&) = delete;

    // Frames the connections of `socket` into queued messages of `origem`.
    void Liga(QTcpSocket* socket, TTipoControlador tipo, TOrigemLeitura origem);
    // Writes `bytes` on `conexao`; false with the reason in `motivo` when the connection
    // is gone or the write failed (the connection is then dropped). A reply the peer does
    // not take within the reply's time limit drops the connection.
    bool Responde(quint64 conexao, const QByteArray& bytes, QString* motivo);
    // Closes `conexao` without a reply.
    void Abandona(quint64 conexao);
    // The open connections among `aguardando` (waiting for a reply) are closed right
    // after their reply; answers their sockets.
    QSet<QTcpSocket*> FechaAposResposta(const QSet<quint64>& aguardando);
    // The sockets read again after their queue was full.
    void RetomaLeitura();

private:
    class TLeitura;

    QObject& FDono;
    TDestinoLeituras& FDestino;
    const int FBufferSocket;
    const int FPrazoRespostaMs;
    quint64 FUltimaConexao = 0;
    QHash<quint64, QPointer<QTcpSocket>> FConexoes;       // by id
    QHash<quint64, std::shared_ptr<TLeitura>> FLeituras;  // the connections' reads
    QSet<quint64> FFecharAposResposta;
};

}  // namespace erp::station
