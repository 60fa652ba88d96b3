#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QObject>
#include <QString>

#include <memory>

class QSerialPort;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

// Where a device simulator writes: standard output, a pseudo-terminal it creates (the
// station opens the slave side, printed on the first line of standard output), an
// existing serial device, or the clients of a TCP server on a loopback (or given) address.
class SimOutput : public QObject {
    Q_OBJECT
public:
    // Adds --stdout, --pty, --device, --baud, --tcp-listen, --host.
    static void addOptions(QCommandLineParser& parser);
    // Opens the output chosen on the command line; on failure prints why and answers null.
    static std::unique_ptr<SimOutput> fromOptions(const QCommandLineParser& parser);

    ~SimOutput() override;
    void write(const QByteArray& data);
    bool isStdout() const { return kind_ == Kind::Stdout; }
    bool hasReceiver() const;

private:
    enum class Kind { Stdout, Pty, Device, Tcp };
    SimOutput() = default;
    void drainMaster();

    Kind kind_ = Kind::Stdout;
    int master_ = -1;
    int slaveKeep_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QSerialPort* serial_ = nullptr;
    QTcpServer* server_ = nullptr;
    QList<QTcpSocket*> clients_;
};

// "\x02", "\r", "\n", "\t", "\\" in command-line texts.
QByteArray unescapeText(const QString& text);
// Quits the application on SIGINT and SIGTERM.
void quitOnSignals();
