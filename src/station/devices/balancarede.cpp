#include "station/devices/balancarede.h"
#include "station/devices/log.h"

#include <QTcpSocket>

namespace erp::station {

TBalancaRede::TBalancaRede(QObject& dono, TDestinoLeituras& destino)
    : FDono(dono), FDestino(destino), FCliente(new erp::devices::ClienteTcp(&dono)) {
    Liga(FCliente);
}

void TBalancaRede::Liga(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, &FDono, [this, socket] {
        FDestino.Recebe(TOrigemLeitura::BalancaRede, QString::fromLatin1(socket->readAll()));
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &FDono, [socket](QAbstractSocket::SocketError) {
        qCWarning(lcDispositivos) << "balança de rede:" << socket->errorString();
    });
}

}  // namespace erp::station
