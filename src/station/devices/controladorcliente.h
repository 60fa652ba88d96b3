#pragma once

#include "devices/portaserial.h"
#include "station/devices/conexoescontrolador.h"

namespace erp::station {

// The conveyor controller the station connects to (Aplipack): a TCP client whose messages
// are framed by the controllers' connections. Its socket is a child of `dono`; the owner's
// thread only.
class TControladorCliente {
public:
    TControladorCliente(QObject& dono, TConexoesControlador& conexoes);
    TControladorCliente(const TControladorCliente&) = delete;
    TControladorCliente& operator=(const TControladorCliente&) = delete;

    erp::devices::ClienteTcp* Cliente() const { return FCliente; }
    // Connects to `host`:`porta` (kept for the next attempts).
    void Conecta(const QString& host, quint16 porta);
    // Tries again to connect to the host of the last Conecta, when there is one and no
    // attempt is under way.
    void Reconecta();
    // Drops the connection or the attempt under way.
    void Aborta();

private:
    erp::devices::ClienteTcp* FCliente;
};

}  // namespace erp::station
