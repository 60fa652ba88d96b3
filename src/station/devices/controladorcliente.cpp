#include "station/devices/controladorcliente.h"

namespace erp::station {

TControladorCliente::TControladorCliente(QObject& dono, TConexoesControlador& conexoes)
    : FCliente(new erp::devices::ClienteTcp(&dono)) {
    conexoes.Liga(FCliente, TTipoControlador::Aplipack, TOrigemLeitura::ClienteAutomatizacao);
}

void TControladorCliente::Conecta(const QString& host, quint16 porta) {
    FCliente->setHost(host);
    FCliente->setPort(porta);
    FCliente->start();
}

void TControladorCliente::Reconecta() {
    if (FCliente->host().isEmpty() || FCliente->state() != QAbstractSocket::UnconnectedState) return;
    FCliente->start();
}

void TControladorCliente::Aborta() {
    FCliente->abort();
}

}  // namespace erp::station
