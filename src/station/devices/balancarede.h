#pragma once

#include "devices/portaserial.h"
#include "station/devices/destinoleituras.h"

class QTcpSocket;

namespace erp::station {

// The network scale of the owner: a TCP client whose chunks go to the scale's queue as
// they arrive (a socket error is only logged: whoever waits for a weight decides what its
// absence means). The scales of the station's list that are on the network read the same
// way (Liga). Its socket is a child of `dono`; the owner's thread only.
class TBalancaRede {
public:
    TBalancaRede(QObject& dono, TDestinoLeituras& destino);
    TBalancaRede(const TBalancaRede&) = delete;
    TBalancaRede& operator=(const TBalancaRede&) = delete;

    erp::devices::ClienteTcp* Cliente() const { return FCliente; }
    // Reads `socket` into the network scale's queue.
    void Liga(QTcpSocket* socket);

private:
    QObject& FDono;
    TDestinoLeituras& FDestino;
    erp::devices::ClienteTcp* FCliente;
};

}  // namespace erp::station
