#pragma once

#include "devices/parametrizacaoperiferico.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>

#include <optional>

class QTcpServer;

namespace erp::devices {

// Serial ports, the packet splitter of a pre-label reader or scale port, and the TCP
// client of a network scale, as set up from a station's parameter record.
//
// Port names. The database names ports the way the stations always did ("COM3"). On this
// system a name is resolved by CaminhoPortaSerial:
//   - an absolute path is used as it is ("/dev/ttyUSB0", "/dev/pts/4");
//   - "COMn" (any letter case) goes through the pattern of the setting
//     "devices/com_pattern", default "/dev/ttyS{n-1}" ({n} is the number as written,
//     {n-1} one less), so existing station rows keep working;
//   - any other name lies under /dev ("ttyUSB0" -> "/dev/ttyUSB0").
//
// Every routine here works on components of the calling thread (Qt objects are used in
// the thread they live in); warnings go through erp::modulo::dialogs as Aviso boxes with the
// caption ".:: Advertência ::.".

QString CaminhoPortaSerial(const QString& nomePorta);

// TCP client of a network scale (or of a conveyor controller): the host and port are set
// first and start() connects to them.
class ClienteTcp : public QTcpSocket {
    Q_OBJECT
public:
    explicit ClienteTcp(QObject* parent = nullptr) : QTcpSocket(parent) {}
    void setHost(const QString& host) { host_ = host; }
    const QString& host() const { return host_; }
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    void start() { connectToHost(host_, port_); }
    bool isActive() const { return state() == QAbstractSocket::ConnectedState; }

private:
    QString host_;
    quint16 port_ = 0;
};

// Cuts what arrives on a serial port into packets: a packet begins after the start text
// and ends before the stop text (neither is part of it). With no start text a packet
// begins with the first character; with no stop text everything received after the
// start so far is one packet. With both texts, a start text that comes before the
// packet's stop text begins a new packet and the unfinished one is dropped. Bytes are
// taken as 8-bit characters.
class DataPacket : public QObject {
    Q_OBJECT
public:
    explicit DataPacket(QObject* parent = nullptr) : QObject(parent) {}
    void setComPort(QSerialPort* port);
    QSerialPort* comPort() const { return port_; }
    void setStartString(const QString& s) { start_ = s; }
    const QString& startString() const { return start_; }
    void setStopString(const QString& s) { stop_ = s; }
    const QString& stopString() const { return stop_; }
    // Forgets a packet begun but not finished.
    void resetBuffer() { buffer_.clear(); }
    // Feeds received text directly (what the port's readyRead does).
    void feed(const QString& texto);
    // Packets begun and given up unfinished at the size limit (the device sent more than
    // kLimitePacote characters without a stop text), since construction.
    static constexpr qsizetype kLimitePacote = qsizetype(64) * 1024;
    quint64 abandonados() const { return abandonados_; }

signals:
    void packet(const QString& texto);

private:
    void lerPorta();

    QPointer<QSerialPort> port_;
    QMetaObject::Connection conexao_;
    QString start_;
    QString stop_;
    QString buffer_;
    quint64 abandonados_ = 0;
};

// Value tables of the record's serial settings. A rate outside the table (scale or reader
// table) and data bits outside 5..8 answer nothing: the port keeps what it had.
std::optional<qint32> TaxaBalanca(int bitsSegundos);
std::optional<qint32> TaxaLeitor(int bitsSegundos);
std::optional<QSerialPort::DataBits> BitsDeDados(int bitsDados);
QSerialPort::StopBits BitsDeParada(double bitsParada);
QSerialPort::Parity ParidadePorta(TParidadePeriferico paridade);
QSerialPort::FlowControl ControleFluxoPorta(TControleFluxo controle);

// The six basic settings of a serial port in an INI file (section [ComPort]: Port,
// BaudRate, StopBits, DataBits, Parity, FlowControl). Loading a missing file changes
// nothing.
bool SalvarConfiguracaoIni(const QSerialPort& porta, const QString& arquivo);
void CarregarConfiguracaoIni(QSerialPort& porta, const QString& arquivo);

// Scale device (QSerialPort or ClienteTcp) set up from the record. True when a serial
// port was opened; a network client always answers false (check it with SocketConectado).
bool ConfigurarPortaBalanca(QObject* dispositivo, TParametrizacaoPeriferico parametros);
// Reader port with its packet splitter; true when the port was opened.
bool ConfigurarPortaLeitor(QObject* porta, DataPacket* pacote, TParametrizacaoPeriferico parametros);
// Closes a serial port (storing its settings in PORT.INI first), a TCP client or a TCP
// server; anything else or a closed device is left alone.
void FecharDispositivo(QObject* dispositivo);
// Stores a serial port's settings in pasta + arquivo (the temporary folder when the
// folder is blank). Failures are ignored.
void GravarConfiguracaoPorta(QObject* porta, const QString& pasta, const QString& arquivo);
// A port that exists and that no one else holds (the lock-file convention of serial
// ports, LCK..<device>, as QSerialPort keeps it).
bool PortaSerialDisponivel(const QString& nomePorta);
// Waits about 600 ms for the client to connect; warns and answers false otherwise.
bool SocketConectado(ClienteTcp* cliente);
// Reopens `porta` on `nomePorta` and answers what it sends within about 125 ms (empty
// when nothing came or the port did not open). The port is left open.
QString TestarPortaSerial(QSerialPort* porta, const QString& nomePorta);
// When the record asks for it, finds the port on which the scale sends (the current one,
// then COM1..COM20) and stores a port found elsewhere for the scale item.
void DetectarPortaSerialBalanca(TParametrizacaoPeriferico parametros, QSerialPort* porta);
// The ports detection probes, in order: "COM1" to "COM20" (through the settings' pattern),
// then the device files of the families ttyUSB, ttyACM and ttyS found in the device folder
// (setting "devices/pasta_dispositivos", default /dev), each family in number order.
QStringList PortasSeriaisCandidatas();
void GravarPortaSerialBalanca(TParametrizacaoPeriferico parametros, const QString& nomePorta);

// The warning texts of the port routines.
QString MensagemPortaIndisponivel(const QString& nomePorta);
extern const char* const kMensagemDispositivoDesconhecido;
extern const char* const kMensagemBalancaNaoLocalizada;

}  // namespace erp::devices
