#pragma once

#include "station/devices/conexoescontrolador.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace erp::station {

// The conveyor controller that connects to the station (Torfresma): a TCP server that
// takes one connection at a time, from this machine's loopback or the permitted networks
// only, each framed by the controllers' connections. A connection coming or going gives one
// notice; a refused one a notice per address and reason a minute. Its server is a child of
// `dono`; the owner's thread only.
class TControladorServidor {
public:
    TControladorServidor(QObject& dono, TDestinoLeituras& destino, TConexoesControlador& conexoes);
    TControladorServidor(const TControladorServidor&) = delete;
    TControladorServidor& operator=(const TControladorServidor&) = delete;

    QTcpServer* Servidor() const { return FServidor; }
    // Takes the connections `servidor` accepts.
    void Liga(QTcpServer* servidor);
    // Listens on `ip`:`porta`; false with the reason in `erro`.
    bool Escuta(const QHostAddress& ip, quint16 porta, QString* erro);
    void Permite(const QList<QPair<QHostAddress, int>>& redes);
    // Drops every connection accepted, but those of `aguardando` (closed after their reply).
    void FechaConexoes(const QSet<QTcpSocket*>& aguardando);
    int Abertas() const;

private:
    // Whether a new connection from `endereco` is taken; the reason for the operator when
    // it is not. A connection the peer has already closed or reset is closed first and does
    // not count.
    bool Aceita(const QHostAddress& endereco, QString* motivo);
    void Recusa(QTcpSocket* cliente, const QString& motivo);
    void Conectado(QTcpSocket* cliente);

    QObject& FDono;
    TDestinoLeituras& FDestino;
    TConexoesControlador& FConexoes;
    QTcpServer* FServidor;
    QList<QPointer<QTcpSocket>> FConexoesServidor;
    QList<QPair<QHostAddress, int>> FPermitidos;
    QHash<QString, qint64> FUltimaRecusa;  // notices of refused connections
};

}  // namespace erp::station
