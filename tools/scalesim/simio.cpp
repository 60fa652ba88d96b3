#include "simio.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

void SimOutput::addOptions(QCommandLineParser& p) {
    p.addOption({QStringLiteral("stdout"), QStringLiteral("Write to standard output (the default).")});
    p.addOption({QStringLiteral("pty"),
                 QStringLiteral("Create a pseudo-terminal and write to it; its device path is printed on the "
                                "first line of standard output.")});
    p.addOption(
        {QStringLiteral("device"), QStringLiteral("Write to an existing serial device."), QStringLiteral("path")});
    p.addOption({QStringLiteral("baud"), QStringLiteral("Baud rate of --device (default 9600)."),
                 QStringLiteral("rate"), QStringLiteral("9600")});
    p.addOption({QStringLiteral("tcp-listen"),
                 QStringLiteral("Listen on this TCP port (0: any free one, printed as \"listening <port>\") and "
                                "write to every connected client."),
                 QStringLiteral("port")});
    p.addOption({QStringLiteral("host"), QStringLiteral("Address for --tcp-listen (default 127.0.0.1)."),
                 QStringLiteral("address"), QStringLiteral("127.0.0.1")});
}

std::unique_ptr<SimOutput> SimOutput::fromOptions(const QCommandLineParser& p) {
    std::unique_ptr<SimOutput> o(new SimOutput);
    if (p.isSet(QStringLiteral("pty"))) {
        o->kind_ = Kind::Pty;
        o->master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (o->master_ < 0 || ::grantpt(o->master_) != 0 || ::unlockpt(o->master_) != 0) {
            std::perror("pseudo-terminal");
            return nullptr;
        }
        const char* slave = ::ptsname(o->master_);
        // Raw mode on the slave side, kept by one descriptor of our own, so that what we
        // write waits there unchanged until the station opens the port.
        o->slaveKeep_ = ::open(slave, O_RDWR | O_NOCTTY);
        if (o->slaveKeep_ >= 0) {
            termios t{};
            ::tcgetattr(o->slaveKeep_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(o->slaveKeep_, TCSANOW, &t);
        }
        ::fcntl(o->master_, F_SETFL, ::fcntl(o->master_, F_GETFL) | O_NONBLOCK);
        o->notifier_ = new QSocketNotifier(o->master_, QSocketNotifier::Read, o.get());
        QObject::connect(o->notifier_, &QSocketNotifier::activated, o.get(), [raw = o.get()] { raw->drainMaster(); });
        std::printf("%s\n", slave);
        std::fflush(stdout);
    } else if (p.isSet(QStringLiteral("device"))) {
        o->kind_ = Kind::Device;
        o->serial_ = new QSerialPort(o.get());
        o->serial_->setPortName(p.value(QStringLiteral("device")));
        o->serial_->setBaudRate(p.value(QStringLiteral("baud")).toInt());
        if (!o->serial_->open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(p.value(QStringLiteral("device"))),
                         qPrintable(o->serial_->errorString()));
            return nullptr;
        }
    } else if (p.isSet(QStringLiteral("tcp-listen"))) {
        o->kind_ = Kind::Tcp;
        o->server_ = new QTcpServer(o.get());
        if (!o->server_->listen(QHostAddress(p.value(QStringLiteral("host"))),
                                quint16(p.value(QStringLiteral("tcp-listen")).toUInt()))) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(o->server_->errorString()));
            return nullptr;
        }
        SimOutput* raw = o.get();
        QObject::connect(o->server_, &QTcpServer::newConnection, raw, [raw] {
            while (QTcpSocket* c = raw->server_->nextPendingConnection()) {
                raw->clients_.append(c);
                QObject::connect(c, &QTcpSocket::disconnected, raw, [raw, c] {
                    raw->clients_.removeAll(c);
                    c->deleteLater();
                });
                QObject::connect(c, &QTcpSocket::readyRead, c, [c] { c->readAll(); });
            }
        });
        std::printf("listening %u\n", unsigned(o->server_->serverPort()));
        std::fflush(stdout);
    }
    return o;
}

SimOutput::~SimOutput() {
    if (slaveKeep_ >= 0) ::close(slaveKeep_);
    if (master_ >= 0) ::close(master_);
}

bool SimOutput::hasReceiver() const {
    return kind_ != Kind::Tcp || !clients_.isEmpty();
}

void SimOutput::drainMaster() {
    char buf[512];
    while (::read(master_, buf, sizeof buf) > 0) {
    }
}

void SimOutput::write(const QByteArray& data) {
    switch (kind_) {
        case Kind::Stdout:
            std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
            std::fflush(stdout);
            break;
        case Kind::Pty:
            // A full buffer (nobody reading) drops the frame, as a real line would.
            if (::write(master_, data.constData(), size_t(data.size())) < 0 && errno != EAGAIN) std::perror("write");
            break;
        case Kind::Device:
            serial_->write(data);
            serial_->flush();
            break;
        case Kind::Tcp:
            for (QTcpSocket* c : clients_) {
                c->write(data);
                c->flush();
            }
            break;
    }
}

QByteArray unescapeText(const QString& text) {
    const QByteArray in = text.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '\\' || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const char e = in.at(++i);
        switch (e) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                const QByteArray hex = in.mid(i + 1, 2);
                bool ok = false;
                const int v = hex.toInt(&ok, 16);
                if (ok && hex.size() == 2) {
                    out += char(v);
                    i += 2;
                } else {
                    out += "\\x";
                }
                break;
            }
            default:
                out += '\\';
                out += e;
        }
    }
    return out;
}

namespace {
int sinalPipe[2] = {-1, -1};
void aoSinal(int) {
    const char c = 1;
    [[maybe_unused]] auto r = ::write(sinalPipe[1], &c, 1);
}
}  // namespace

void quitOnSignals() {
    if (::pipe(sinalPipe) != 0) return;
    auto* n = new QSocketNotifier(sinalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(n, &QSocketNotifier::activated, QCoreApplication::instance(), &QCoreApplication::quit);
    std::signal(SIGINT, aoSinal);
    std::signal(SIGTERM, aoSinal);
}
