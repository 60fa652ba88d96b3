#include "station/devices/controladorservidor.h"
#include "station/devices/log.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace erp::station {

namespace {

// The address as IPv4 when it is an IPv4 address written as IPv6 (::ffff:a.b.c.d).
QHostAddress Normalizado(const QHostAddress& a) {
    bool ipv4 = false;
    const quint32 v4 = a.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(v4) : a;
}

// The system's probes of an idle connection: the first after `ocioso` seconds, then every
// `intervalo`; `tentativas` unanswered and the connection is gone. Unacknowledged data
// holds the probes back, so its wait is bounded too (`limiteMs`).
void DefineSondas(const QTcpSocket& socket, int ocioso, int intervalo, int tentativas, unsigned int limiteMs) {
    const int fd = int(socket.socketDescriptor());
    if (fd < 0) return;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ocioso, sizeof ocioso);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalo, sizeof intervalo);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &tentativas, sizeof tentativas);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limiteMs, sizeof limiteMs);
}

void LigaKeepAlive(QTcpSocket* socket) {
    // First probe after 10 s idle, then every 5 s; 3 unanswered: the connection is gone.
    // No probe goes while data is unacknowledged (a reply sent just before the power cut):
    // the system's retransmissions would otherwise keep the connection for many minutes.
    DefineSondas(*socket, 10, 5, 3, 25000);
}

// Has the system probe the connection now and then every second: when its controller was
// switched off and is back (it has just tried to connect again), the probe is answered with
// a reset and the connection is gone within a second or two, so its retry gets in.
void SondaJa(QTcpSocket& socket) {
    // The probes wait while a reply is unacknowledged: that wait is bounded too.
    DefineSondas(socket, 1, 1, 3, 4000);
}

// True when the system already knows the connection is gone (the peer closed or reset it)
// though its socket has not said so yet: a controller that connects again at once after a
// drop finds its old connection in that state.
bool JaEncerrada(QTcpSocket& s) {
    const auto fd = static_cast<int>(s.socketDescriptor());
    if (fd < 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

TControladorServidor::TControladorServidor(QObject& dono, TDestinoLeituras& destino, TConexoesControlador& conexoes)
    : FDono(dono), FDestino(destino), FConexoes(conexoes), FServidor(new QTcpServer(&dono)) {
    Liga(FServidor);
}

void TControladorServidor::Liga(QTcpServer* servidor) {
    QObject::connect(servidor, &QTcpServer::newConnection, &FDono, [this, servidor] {
        while (QTcpSocket* cliente = servidor->nextPendingConnection()) {
            QString motivo;
            if (Aceita(cliente->peerAddress(), &motivo))
                Conectado(cliente);
            else
                Recusa(cliente, motivo);
        }
    });
}

void TControladorServidor::Recusa(QTcpSocket* cliente, const QString& motivo) {
    // Closed before a byte of it is read; one notice per address and reason a minute.
    const QString texto =
        QStringLiteral("Conexão de controlador recusada (%1): %2").arg(cliente->peerAddress().toString(), motivo);
    qCWarning(lcDispositivos).noquote() << texto;
    const qint64 agora = MomentoMs();
    const auto ultima = FUltimaRecusa.constFind(texto);
    if (ultima == FUltimaRecusa.cend() || agora - *ultima >= 60000) {
        FUltimaRecusa.insert(texto, agora);
        FDestino.Avisa(texto);
    }
    cliente->abort();
    cliente->deleteLater();
}

void TControladorServidor::Conectado(QTcpSocket* cliente) {
    // A dead peer (a controller switched off without closing) must not keep the line's one
    // connection for hours: the system probes an idle connection.
    cliente->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    LigaKeepAlive(cliente);
    FConexoes.Liga(cliente, TTipoControlador::Torfresma, TOrigemLeitura::ServidorAutomatizacao);
    FConexoesServidor << QPointer<QTcpSocket>(cliente);
    // The operator sees the controller come and go (a connection that breaks in the middle
    // of a box is the controller's to send again).
    const QString quem = QStringLiteral("%1:%2").arg(cliente->peerAddress().toString()).arg(cliente->peerPort());
    FDestino.Avisa(QStringLiteral("Controlador Torfresma conectado (%1)").arg(quem));
    QObject::connect(cliente, &QTcpSocket::disconnected, &FDono, [this, quem] {
        FDestino.Avisa(QStringLiteral("Controlador Torfresma desconectado (%1)").arg(quem));
    });
    QObject::connect(cliente, &QTcpSocket::disconnected, cliente, &QObject::deleteLater);
}

bool TControladorServidor::Escuta(const QHostAddress& ip, quint16 porta, QString* erro) {
    if (FServidor->listen(ip, porta)) return true;
    if (erro) *erro = FServidor->errorString();
    return false;
}

void TControladorServidor::Permite(const QList<QPair<QHostAddress, int>>& redes) {
    FPermitidos = redes;
    FUltimaRecusa.clear();
}

bool TControladorServidor::Aceita(const QHostAddress& endereco, QString* motivo) {
    const QHostAddress a = Normalizado(endereco);
    bool permitido = a == QHostAddress(QHostAddress::LocalHost) || a == QHostAddress(QHostAddress::LocalHostIPv6);
    for (const auto& rede : FPermitidos) {
        // A network written as IPv6 of IPv4 addresses (::ffff:a.b.c.d/n) is the IPv4 one of n - 96 bits.
        const QHostAddress base = Normalizado(rede.first);
        const bool mapeada = base.protocol() != rede.first.protocol();
        const int prefixo = mapeada ? std::max(0, rede.second - 96) : rede.second;
        if (a.isInSubnet(base, prefixo)) permitido = true;
    }
    if (!permitido) {
        *motivo = QStringLiteral("endereço não permitido para a linha");
        return false;
    }
    for (const QPointer<QTcpSocket>& c : QList<QPointer<QTcpSocket>>(FConexoesServidor)) {
        if (c && c->state() == QAbstractSocket::ConnectedState && JaEncerrada(*c)) {
            // Its messages go with it, as when its close is seen (they could not be answered).
            c->abort();
            continue;
        }
        if (c && c->state() == QAbstractSocket::ConnectedState) {
            // It may be a connection its controller left without a close (a power cut) and
            // this the controller back: the old one is tested at once.
            SondaJa(*c);
            *motivo = QStringLiteral("a linha já tem um controlador conectado (%1:%2)")
                          .arg(c->peerAddress().toString())
                          .arg(c->peerPort());
            return false;
        }
    }
    return true;
}

void TControladorServidor::FechaConexoes(const QSet<QTcpSocket*>& aguardando) {
    QList<QPointer<QTcpSocket>> ficam;
    for (const QPointer<QTcpSocket>& c : std::as_const(FConexoesServidor)) {
        if (!c) continue;
        if (aguardando.contains(c.data())) {
            ficam << c;
            continue;
        }
        c->flush();
        c->abort();
    }
    FConexoesServidor = ficam;
}

int TControladorServidor::Abertas() const {
    int n = 0;
    for (const QPointer<QTcpSocket>& c : FConexoesServidor)
        if (c && c->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

}  // namespace erp::station
