#pragma once

#include "devices/portaserial.h"
#include "station/devices/destinoleituras.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

class QTimer;

namespace erp::station {

// One serial source of the owner: the pre-label reader or the serial scale. Its own port
// (or, for the scale, one of the station's scale list) and its packet splitter; the owner
// reads the port and hands the splitter whole packets, which go to the source's queue
// trimmed.
//
// A port whose splitter has no stop text has no way to tell where a packet ends: its bytes
// are gathered until the line stays quiet for `silencioMs` and only then cut into packets,
// so a packet split over two reads is never taken as two. A port whose device went away
// (the port reports a hang-up) is closed and opened again every `reaberturaMs` until the
// device is back, one notice when it is lost and one when it is open again.
//
// Its Qt objects are children of `dono` and its connections run in `dono`'s context (the
// owner's thread only).
class TLeituraSerial {
public:
    struct TLimites {
        int silencioMs;
        int reaberturaMs;
        qsizetype acumuladoMaximo;
    };
    TLeituraSerial(QObject& dono, TDestinoLeituras& destino, TOrigemLeitura origem, TLimites limites);
    TLeituraSerial(const TLeituraSerial&) = delete;
    TLeituraSerial& operator=(const TLeituraSerial&) = delete;

    // The port in use: the source's own one unless UsaPorta gave another.
    QSerialPort* Porta() const { return FEmUso; }
    QSerialPort* PortaPropria() const { return FPropria; }
    erp::devices::DataPacket* Pacote() const { return FPacote; }
    // Makes `porta` (the own one when null) the port in use and reads it.
    void UsaPorta(QSerialPort* porta);
    // After the port in use was set up (start, stop, port), the owner takes over its reading.
    void Assume();
    // Closes the port in use (FecharDispositivo).
    void Fecha();
    // Forgets the bytes gathered and the packet begun.
    void EsquecePacote();
    // After a close on purpose: forgets the packet begun and any text being given up, and
    // no longer waits for the device.
    void Esquece();
    // Clears the port's buffers (`direcoes`) when it is open.
    void Limpa(QSerialPort::Directions direcoes);

private:
    bool Leitor() const { return FOrigem == TOrigemLeitura::Leitor; }
    void PortaPerdida();
    void TentaReabrir();
    void LerPorta();
    void CortaNoInicio();
    void AvisaLimite();
    void EntregaAcumulado();
    void Entrega(const QByteArray& pacote);

    QObject& FDono;
    TDestinoLeituras& FDestino;
    const TOrigemLeitura FOrigem;
    const TLimites FLimites;
    QSerialPort* FPropria;
    QSerialPort* FEmUso;
    erp::devices::DataPacket* FPacote;
    QTimer* FSilencio;
    QTimer* FReabre;              // while the device is away
    QPointer<QSerialPort> FLida;  // the port the owner reads
    QMetaObject::Connection FConexao;
    QMetaObject::Connection FConexaoErro;
    QByteArray FBytes;
    bool FPerdida = false;
    bool FAvisouLimite = false;  // one notice per set-up of the port
    bool FDescartando = false;   // a text past the limit, given up until the line is quiet
};

}  // namespace erp::station
