#include "station/devices/dispositivosestacao.h"
#include "station/devices/log.h"

#include "platform/base/chamada.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace erp::station {

using erp::devices::FecharDispositivo;

namespace {

int Indice(TOrigemLeitura origem) {
    return int(origem);
}

QString NomeOrigem(TOrigemLeitura origem) {
    switch (origem) {
        case TOrigemLeitura::Leitor:
            return QStringLiteral("leitor");
        case TOrigemLeitura::Balanca:
            return QStringLiteral("balança serial");
        case TOrigemLeitura::BalancaRede:
            return QStringLiteral("balança de rede");
        case TOrigemLeitura::ClienteAutomatizacao:
            return QStringLiteral("controlador (cliente)");
        case TOrigemLeitura::ServidorAutomatizacao:
            return QStringLiteral("controlador (servidor)");
    }
    return {};
}

TCamposRecebidos::Campo CampoDaOrigem(TOrigemLeitura origem) {
    switch (origem) {
        case TOrigemLeitura::Leitor:
            return &TUltimosRecebidos::vRetornoComPortLeitor;
        case TOrigemLeitura::Balanca:
            return &TUltimosRecebidos::vRetornoComPortBalanca;
        case TOrigemLeitura::BalancaRede:
            return &TUltimosRecebidos::vRetornossClientBalanca;
        case TOrigemLeitura::ClienteAutomatizacao:
            return &TUltimosRecebidos::vRetornossClientAutomatizacao;
        case TOrigemLeitura::ServidorAutomatizacao:
            return &TUltimosRecebidos::vRetornossServerAutomatizacao;
    }
    return &TUltimosRecebidos::vRetornoComPortLeitor;
}

}  // namespace

qint64 MomentoMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TDispositivosEstacao::TDispositivosEstacao(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DispositivosEstacao"));
    ComPortLeitor = new QSerialPort(this);
    DataPacketLeitor = new DataPacket(this);
    FComPortBalancaProprio = new QSerialPort(this);
    ComPortBalanca = FComPortBalancaProprio;
    DataPacketBalanca = new DataPacket(this);
    ssClientBalanca = new ClienteTcp(this);
    ssClientAutomatizacao = new ClienteTcp(this);
    ssServerAutomatizacao = new QTcpServer(this);

    FAcumLeitor.pacote = DataPacketLeitor;
    FAcumLeitor.leitor = true;
    FAcumBalanca.pacote = DataPacketBalanca;
    for (TAcumulador* a : {&FAcumLeitor, &FAcumBalanca}) {
        a->silencio = new QTimer(this);
        a->silencio->setSingleShot(true);
        a->silencio->setInterval(kSilencioPacoteMs);
        connect(a->silencio, &QTimer::timeout, this, [this, a] { EntregaAcumulado(*a); });
        a->reabre = new QTimer(this);
        a->reabre->setInterval(kReaberturaMs);
        connect(a->reabre, &QTimer::timeout, this, [this, a] { TentaReabrir(*a); });
    }

    connect(DataPacketLeitor, &DataPacket::packet, this,
            [this](const QString& p) { Recebe(TOrigemLeitura::Leitor, p.trimmed()); });
    connect(DataPacketBalanca, &DataPacket::packet, this,
            [this](const QString& p) { Recebe(TOrigemLeitura::Balanca, p.trimmed()); });

    LigaSocketBalanca(ssClientBalanca);
    LigaSocketAutomatizacao(ssClientAutomatizacao);
    LigaServidorAutomatizacao(ssServerAutomatizacao);
}

std::shared_ptr<TDispositivosEstacao> TDispositivosEstacao::Cria() {
    return std::shared_ptr<TDispositivosEstacao>(new TDispositivosEstacao(),
                                                 [](TDispositivosEstacao* d) { d->deleteLater(); });
}

TDispositivosEstacao::~TDispositivosEstacao() {
    // Wakes whoever still waits for a text; they find nothing and look at their end
    // request.
    QMutexLocker trava(&FTrava);
    FChegou.wakeAll();
}

// ---- Scale list ---------------------------------------------------------------------------

void TDispositivosEstacao::NovaListaBalanca() {
    for (QObject* d : std::as_const(FListaDeBalanca)) {
        if (d == ComPortBalanca) LigaPortaBalanca(FComPortBalancaProprio);
        FecharDispositivo(d);
        d->deleteLater();
    }
    FListaDeBalanca.clear();
}

QSerialPort* TDispositivosEstacao::AdicionaBalancaSerial() {
    auto* p = new QSerialPort(this);
    FListaDeBalanca << p;
    return p;
}

ClienteTcp* TDispositivosEstacao::AdicionaBalancaRede() {
    auto* c = new ClienteTcp(this);
    LigaSocketBalanca(c);
    FListaDeBalanca << c;
    return c;
}

void TDispositivosEstacao::LigaPortaBalanca(QSerialPort* porta) {
    ComPortBalanca = porta ? porta : FComPortBalancaProprio;
    DataPacketBalanca->setComPort(ComPortBalanca);
    Assume(FAcumBalanca, ComPortBalanca);
}

void TDispositivosEstacao::AssumeLeituraLeitor() {
    Assume(FAcumLeitor, ComPortLeitor);
}

void TDispositivosEstacao::AssumeLeituraBalanca() {
    Assume(FAcumBalanca, ComPortBalanca);
}

namespace {

// True when the port's other side has hung up (or the descriptor is no longer valid).
bool Desligada(QSerialPort& porta) {
    const auto fd = static_cast<int>(porta.handle());
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

void TDispositivosEstacao::Assume(TAcumulador& a, QSerialPort* porta) {
    // The splitter no longer reads the port by itself: the owner reads it and feeds the
    // splitter whole packets (see LerPorta).
    a.pacote->setComPort(nullptr);
    if (a.conexao) disconnect(a.conexao);
    if (a.conexaoErro) disconnect(a.conexaoErro);
    a.bytes.clear();
    a.silencio->stop();
    a.descartando = false;
    a.avisouLimite = false;
    // A port set up again while its device is away keeps being tried; any other ends the
    // outage of the previous one.
    if (!(a.perdida && porta == a.porta && porta && !porta->isOpen())) {
        a.perdida = false;
        a.reabre->stop();
    }
    a.porta = porta;
    if (!porta) return;
    a.conexao = connect(porta, &QIODevice::readyRead, this, [this, &a] { LerPorta(a); });
    a.conexaoErro = connect(porta, &QSerialPort::errorOccurred, this, [this, &a](QSerialPort::SerialPortError e) {
        // A hang-up (the device side closed, the adapter unplugged): the port delivers
        // nothing more until it is opened again. Qt reports it as a resource error only
        // when the failed read left EIO behind; a hung-up terminal reads as end of file,
        // reported as a read error (again on every pass of the event loop). A read error
        // is a lost port when the port says it was hung up; others pass.
        if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && a.porta && Desligada(*a.porta)))
            PortaPerdida(a);
    });
}

namespace {

QString NomeDispositivo(bool leitor, bool volta) {
    if (leitor) return volta ? QStringLiteral("Leitor reconectado") : QStringLiteral("Leitor desconectado");
    return volta ? QStringLiteral("Balança reconectada") : QStringLiteral("Balança desconectada");
}

}  // namespace

void TDispositivosEstacao::PortaPerdida(TAcumulador& a) {
    if (!a.porta || a.perdida) return;
    a.perdida = true;
    qCWarning(lcDispositivos).noquote() << (a.leitor ? QStringLiteral("leitor") : QStringLiteral("balança serial"))
                                        << "perdeu a porta" << a.porta->portName() << ":" << a.porta->errorString();
    a.porta->close();
    a.silencio->stop();
    a.bytes.clear();
    a.descartando = false;
    a.pacote->resetBuffer();
    Avisa(NomeDispositivo(a.leitor, false) +
          QStringLiteral(" (porta %1); a estação tenta abrir a porta de novo").arg(a.porta->portName()));
    a.reabre->start();
}

void TDispositivosEstacao::TentaReabrir(TAcumulador& a) {
    if (!a.porta || !a.perdida) {
        a.reabre->stop();
        return;
    }
    if (a.porta->isOpen()) a.porta->close();
    if (!a.porta->open(QIODevice::ReadWrite)) return;  // still away; tried again later
    a.porta->clear(QSerialPort::AllDirections);
    a.perdida = false;
    a.reabre->stop();
    Avisa(NomeDispositivo(a.leitor, true) + QStringLiteral(" (porta %1)").arg(a.porta->portName()));
}

void TDispositivosEstacao::Avisa(const QString& texto) {
    QMutexLocker trava(&FTrava);
    FAvisos << texto;
    // Nobody reading them (no thread running): the oldest go first.
    while (FAvisos.size() > kLimiteAvisos) FAvisos.removeFirst();
    FChegou.wakeAll();
}

QStringList TDispositivosEstacao::TomaAvisos() {
    QMutexLocker trava(&FTrava);
    QStringList l;
    l.swap(FAvisos);
    return l;
}

void TDispositivosEstacao::LerPorta(TAcumulador& a) {
    if (!a.porta) return;
    const QByteArray chegou = a.porta->readAll();
    if (chegou.isEmpty()) return;
    if (!a.pacote->stopString().isEmpty()) {
        // The stop text ends every packet: the splitter keeps an unfinished one (up to its
        // limit).
        const quint64 antes = a.pacote->abandonados();
        a.pacote->feed(QString::fromLatin1(chegou));
        if (a.pacote->abandonados() != antes) AvisaLimite(a);
        return;
    }
    a.bytes += chegou;
    CortaNoInicio(a);
    if (a.bytes.size() > kLimiteAcumuladoPorta) {
        AvisaLimite(a);
        if (a.pacote->startString().isEmpty()) {
            // Nothing marks where a packet begins: whatever is kept of this text would begin
            // in the middle of the stream. It is given up up to the line's next quiet.
            a.bytes.clear();
            a.descartando = true;
        } else {
            // Without a start text of its own it is dropped at the next start text.
            a.bytes.remove(0, a.bytes.size() - kLimiteAcumuladoPorta / 2);
        }
    }
    // The last packet (or one with no start text) is complete once the line is quiet.
    a.silencio->start();
}

void TDispositivosEstacao::CortaNoInicio(TAcumulador& a) {
    const QByteArray inicio = a.pacote->startString().toLatin1();
    if (inicio.isEmpty()) return;
    for (;;) {
        const qsizetype i = a.bytes.indexOf(inicio);
        if (i < 0) return;
        const qsizetype proximo = a.bytes.indexOf(inicio, i + inicio.size());
        if (proximo < 0) {
            // What comes before a start text belongs to no packet.
            a.bytes.remove(0, i);
            return;
        }
        const QByteArray pacote = a.bytes.mid(i, proximo - i);
        a.bytes.remove(0, proximo);
        Entrega(a, pacote);
    }
}

void TDispositivosEstacao::AvisaLimite(TAcumulador& a) {
    if (a.avisouLimite || !a.porta) return;
    a.avisouLimite = true;
    const QString quem = a.leitor ? QStringLiteral("Leitor") : QStringLiteral("Balança");
    qCWarning(lcDispositivos).noquote() << quem << "na porta" << a.porta->portName()
                                        << ": texto sem fim de pacote acima do limite; o excesso é descartado";
    Avisa(QStringLiteral("%1 (porta %2): texto sem fim de pacote acima do limite; o excesso é descartado "
                         "(verifique os caracteres de início e de fim)")
              .arg(quem, a.porta->portName()));
}

void TDispositivosEstacao::EntregaAcumulado(TAcumulador& a) {
    if (a.descartando) {
        // The end of a text given up at the limit.
        a.descartando = false;
        a.bytes.clear();
        return;
    }
    if (a.bytes.isEmpty()) return;
    const QByteArray texto = a.bytes;
    a.bytes.clear();
    Entrega(a, texto);
}

void TDispositivosEstacao::Entrega(TAcumulador& a, const QByteArray& pacote) {
    // A whole packet, on its own: a start text with nothing after it (a header that
    // repeats the start character) is no packet, and is not left in the splitter to begin
    // the next one.
    a.pacote->resetBuffer();
    a.pacote->feed(QString::fromLatin1(pacote));
    a.pacote->resetBuffer();
}

// ---- Sockets ---------------------------------------------------------------------------------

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

}  // namespace

void TDispositivosEstacao::LigaSocketBalanca(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { Recebe(TOrigemLeitura::BalancaRede, QString::fromLatin1(socket->readAll())); });
    connect(socket, &QTcpSocket::errorOccurred, this, [socket](QAbstractSocket::SocketError) {
        qCWarning(lcDispositivos) << "balança de rede:" << socket->errorString();
    });
}

void TDispositivosEstacao::LigaSocketAutomatizacao(QTcpSocket* socket) {
    LigaControlador(socket, TTipoControlador::Aplipack, TOrigemLeitura::ClienteAutomatizacao);
}

void TDispositivosEstacao::LigaServidorAutomatizacao(QTcpServer* servidor) {
    connect(servidor, &QTcpServer::newConnection, this, [this, servidor] {
        while (QTcpSocket* cliente = servidor->nextPendingConnection()) {
            QString motivo;
            if (!AceitaControlador(cliente->peerAddress(), &motivo)) {
                // Closed before a byte of it is read; one notice per address and reason a minute.
                const QString texto = QStringLiteral("Conexão de controlador recusada (%1): %2")
                                          .arg(cliente->peerAddress().toString(), motivo);
                qCWarning(lcDispositivos).noquote() << texto;
                const qint64 agora = MomentoMs();
                const auto ultima = FUltimaRecusa.constFind(texto);
                if (ultima == FUltimaRecusa.cend() || agora - *ultima >= 60000) {
                    FUltimaRecusa.insert(texto, agora);
                    Avisa(texto);
                }
                cliente->abort();
                cliente->deleteLater();
                continue;
            }
            // A dead peer (a controller switched off without closing) must not keep the
            // line's one connection for hours: the system probes an idle connection.
            cliente->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
            LigaKeepAlive(cliente);
            LigaControlador(cliente, TTipoControlador::Torfresma, TOrigemLeitura::ServidorAutomatizacao);
            FConexoesServidor << QPointer<QTcpSocket>(cliente);
            // The operator sees the controller come and go (a connection that breaks in the
            // middle of a box is the controller's to send again).
            const QString quem =
                QStringLiteral("%1:%2").arg(cliente->peerAddress().toString()).arg(cliente->peerPort());
            Avisa(QStringLiteral("Controlador Torfresma conectado (%1)").arg(quem));
            connect(cliente, &QTcpSocket::disconnected, this,
                    [this, quem] { Avisa(QStringLiteral("Controlador Torfresma desconectado (%1)").arg(quem)); });
            connect(cliente, &QTcpSocket::disconnected, cliente, &QObject::deleteLater);
        }
    });
}

void TDispositivosEstacao::PermiteControladores(const QList<QPair<QHostAddress, int>>& redes) {
    FPermitidos = redes;
    FUltimaRecusa.clear();
}

namespace {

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

bool TDispositivosEstacao::AceitaControlador(const QHostAddress& endereco, QString* motivo) {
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

void TDispositivosEstacao::LigaControlador(QTcpSocket* socket, TTipoControlador tipo, TOrigemLeitura origem) {
    // One framer and one connection id per connection; a client socket that connects again
    // starts afresh. When it drops, the whole messages its last connection left go out; an
    // unfinished one is a refused message (the controller's, the Aplipack's, only trace of
    // that box) or, on a Torfresma connection, dropped with its other messages.
    struct TEstado {
        TQuadroControlador quadro;
        quint64 conexao = 0;
        QTimer* silencio = nullptr;
    };
    auto estado = std::make_shared<TEstado>(TEstado{TQuadroControlador(tipo), 0, new QTimer(socket)});
    estado->silencio->setSingleShot(true);
    // Bytes the station has not taken stay with the system, and the controller waits.
    socket->setReadBufferSize(kBufferControlador);
    const bool cliente = origem == TOrigemLeitura::ClienteAutomatizacao;
    auto entrega = [this, estado, origem, cliente](const QStringList& mensagens, const QList<qsizetype>& recusadas) {
        for (qsizetype i = 0; i < mensagens.size(); ++i)
            Enfileira(origem, cliente ? mensagens[i].trimmed() : mensagens[i], estado->conexao, recusadas.contains(i));
    };
    auto aguarda = [estado] {
        if (estado->quadro.AguardaSilencio())
            estado->silencio->start(estado->quadro.EsperaMs());
        else
            estado->silencio->stop();
    };
    QPointer<QTcpSocket> vivo(socket);
    // Reads while the queue has room; a full queue leaves the bytes where they are until
    // the reading thread takes a message (RetomaLeitura).
    auto le = [this, vivo, estado, entrega, aguarda, origem, cliente] {
        QTcpSocket* s = vivo.data();
        if (!s) return;
        constexpr qint64 kBloco = qint64(16) * 1024;
        bool leu = false;
        while (s->bytesAvailable() > 0) {
            if (Pendentes(origem) >= kLimiteFila) {
                QMutexLocker trava(&FTrava);
                if (!FAvisoCheia[size_t(Indice(origem))])
                    qCWarning(lcDispositivos) << "fila cheia:" << NomeOrigem(origem)
                                              << "- o controlador espera até a estação tomar as mensagens";
                FAvisoCheia[size_t(Indice(origem))] = true;
                break;
            }
            const QByteArray chegou = s->read(kBloco);
            if (chegou.isEmpty()) break;
            leu = true;
            if (estado->conexao == 0) {
                // Bytes before the connected signal was seen (accepted sockets arrive connected).
                estado->conexao = ++FUltimaConexao;
                FConexoes.insert(estado->conexao, QPointer<QTcpSocket>(s));
            }
            const QString texto = DeWindows1252(chegou);
            FCamposRecebidos.Gravar(CampoDaOrigem(origem), cliente ? texto.trimmed() : texto);
            QList<qsizetype> recusadas;
            const QStringList mensagens = estado->quadro.Recebe(chegou, &recusadas);
            entrega(mensagens, recusadas);
        }
        if (leu) aguarda();
    };
    auto novaConexao = [this, estado, socket, tipo, le] {
        estado->quadro = TQuadroControlador(tipo);
        estado->conexao = ++FUltimaConexao;
        FConexoes.insert(estado->conexao, QPointer<QTcpSocket>(socket));
        FLeituras.insert(estado->conexao, le);
    };
    if (socket->state() == QAbstractSocket::ConnectedState) novaConexao();
    connect(socket, &QAbstractSocket::connected, this, novaConexao);
    connect(estado->silencio, &QTimer::timeout, this, [vivo, estado, entrega, aguarda, le] {
        // The line is quiet only when nothing waits to be read: bytes the station has not
        // taken yet (its queue full, or this thread busy while they came) are no pause of
        // the controller's.
        if (vivo) {
            le();
            int pendentesSistema = 0;
            const qintptr fd = vivo->socketDescriptor();
            if (fd >= 0 && ::ioctl(int(fd), FIONREAD, &pendentesSistema) != 0) pendentesSistema = 0;
            if (vivo->bytesAvailable() > 0 || pendentesSistema > 0) {
                estado->silencio->start(estado->quadro.EsperaMs());
                return;
            }
        }
        QList<qsizetype> recusadas;
        const QStringList mensagens = estado->quadro.Quieto(&recusadas);
        entrega(mensagens, recusadas);
        // An unfinished message waits once more for its rest.
        aguarda();
    });
    connect(socket, &QTcpSocket::readyRead, this, le);
    connect(socket, &QAbstractSocket::disconnected, this, [this, vivo, estado, entrega, origem, cliente] {
        estado->silencio->stop();
        FLeituras.remove(estado->conexao);
        if (cliente) {
            // What the controller sent before it left is still its boxes.
            if (vivo && vivo->bytesAvailable() > 0) {
                const QByteArray resto = vivo->readAll();
                QList<qsizetype> recusadas;
                const QStringList mensagens = estado->quadro.Recebe(resto, &recusadas);
                entrega(mensagens, recusadas);
            }
            QString metade;
            QList<qsizetype> recusadas;
            const QStringList mensagens = estado->quadro.Encerrada(&metade, &recusadas);
            entrega(mensagens, recusadas);
            if (!metade.trimmed().isEmpty()) {
                // The controller gets no reply: the refused message's event is the only
                // trace of that box.
                qCWarning(lcDispositivos).noquote()
                    << NomeOrigem(origem) << ": mensagem incompleta na queda da conexão:" << metade;
                Enfileira(origem, metade.trimmed(), estado->conexao, true);
            }
        } else {
            // A controller that sent a box on this connection waits for its reply there: a
            // box queued behind the one being answered, or left unfinished, is not taken
            // once the connection has gone (it would be registered with nobody told).
            DescartaDaConexao(origem, estado->conexao);
            QMutexLocker trava(&FTrava);
            FAbandonadas.remove(estado->conexao);
        }
        FConexoes.remove(estado->conexao);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [socket, origem](QAbstractSocket::SocketError) {
        qCWarning(lcDispositivos) << NomeOrigem(origem) << ":" << socket->errorString();
    });
}

void TDispositivosEstacao::RetomaLeitura() {
    // A copy: a read may end in a close that changes the table.
    const QList<std::function<void()>> leituras = FLeituras.values();
    for (const auto& le : leituras) le();
}

void TDispositivosEstacao::PedeRetomada() {
    QMetaObject::invokeMethod(
        this, [this] { RetomaLeitura(); }, Qt::QueuedConnection);
}

void TDispositivosEstacao::AbandonaConexao(quint64 conexao) {
    if (conexao == 0) return;
    {
        QMutexLocker trava(&FTrava);
        FAguardandoResposta.remove(conexao);
        FAbandonadas.insert(conexao);
        for (auto& fila : FFilas)
            fila.erase(std::remove_if(fila.begin(), fila.end(),
                                      [conexao](const TTextoRecebido& t) { return t.conexao == conexao; }),
                       fila.end());
    }
    qCWarning(lcDispositivos) << "controller connection" << conexao << "closed without a reply";
    QMetaObject::invokeMethod(
        this,
        [this, conexao] {
            FFecharAposResposta.remove(conexao);
            if (QTcpSocket* s = FConexoes.value(conexao).data()) s->abort();
        },
        Qt::QueuedConnection);
    PedeRetomada();
}

bool TDispositivosEstacao::RespondeConexao(quint64 conexao, const QByteArray& bytes, QString* erro, int msLimite) {
    QString motivo;
    bool enviada = false;
    const bool feita = NoDono(
        [&] {
            {
                QMutexLocker trava(&FTrava);
                FAguardandoResposta.remove(conexao);
            }
            const bool fechar = FFecharAposResposta.remove(conexao);
            QTcpSocket* s = FConexoes.value(conexao).data();
            if (!s || s->state() != QAbstractSocket::ConnectedState) {
                motivo = QStringLiteral("conexão do controlador encerrada");
                return;
            }
            {
                QMutexLocker trava(&FTrava);
                if (FAbandonadas.contains(conexao)) {
                    motivo = QStringLiteral("conexão do controlador encerrada");
                    return;
                }
            }
            if (s->write(bytes) != bytes.size()) {
                // A reply that cannot be written: the connection goes, so that the
                // controller never takes the next box's reply for this one.
                motivo = s->errorString();
                s->abort();
                return;
            }
            // Handed to the system now: a close that follows (the thread ending after a
            // failure) must not discard it.
            s->flush();
            enviada = true;
            // Its close was asked for while the reply was pending: it goes once the reply
            // is out (the time limit below still holds).
            if (fechar) s->disconnectFromHost();
            // A peer that does not take its reply must not hold the connection for ever.
            QPointer<QTcpSocket> p(s);
            QTimer::singleShot(kPrazoRespostaMs, this, [p] {
                if (p && p->bytesToWrite() > 0) {
                    qCWarning(lcDispositivos) << "controlador não recebeu a resposta a tempo; conexão encerrada";
                    p->abort();
                }
            });
        },
        msLimite);
    if (!feita) {
        motivo = QStringLiteral("os dispositivos não responderam a tempo; conexão encerrada sem resposta");
        // Left open, the connection would carry the next box's reply as this one's.
        AbandonaConexao(conexao);
    }
    if (erro) *erro = motivo;
    return feita && enviada;
}

void TDispositivosEstacao::FechaConexoesServidor() {
    QSet<QTcpSocket*> aguardando;
    {
        QMutexLocker trava(&FTrava);
        for (const quint64 id : std::as_const(FAguardandoResposta)) {
            QTcpSocket* s = FConexoes.value(id).data();
            if (!s || s->state() != QAbstractSocket::ConnectedState) continue;
            aguardando.insert(s);
            FFecharAposResposta.insert(id);
        }
    }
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

int TDispositivosEstacao::ConexoesServidorAbertas() const {
    int n = 0;
    for (const QPointer<QTcpSocket>& c : FConexoesServidor)
        if (c && c->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

// ---- Queues ----------------------------------------------------------------------------------

void TDispositivosEstacao::Recebe(TOrigemLeitura origem, const QString& texto) {
    FCamposRecebidos.Gravar(CampoDaOrigem(origem), texto);
    Enfileira(origem, texto, 0);
}

void TDispositivosEstacao::Enfileira(TOrigemLeitura origem, const QString& texto, quint64 conexao, bool recusada) {
    const bool controlador =
        origem == TOrigemLeitura::ClienteAutomatizacao || origem == TOrigemLeitura::ServidorAutomatizacao;
    {
        QMutexLocker trava(&FTrava);
        // A connection closed without its reply: nothing it still sends is a box.
        if (conexao != 0 && FAbandonadas.contains(conexao)) return;
        auto& fila = FFilas[size_t(Indice(origem))];
        fila.push_back({texto, MomentoMs(), conexao, recusada});
        if (controlador) {
            // Never dropped: the socket is not read while the queue is full.
        } else if (fila.size() > size_t(kLimiteFila)) {
            fila.pop_front();
            if (!FAvisoCheia[size_t(Indice(origem))])
                qCWarning(lcDispositivos)
                    << "fila cheia:" << NomeOrigem(origem) << "- os textos mais antigos são descartados";
            FAvisoCheia[size_t(Indice(origem))] = true;
        } else if (fila.size() < size_t(kLimiteFila) / 2) {
            FAvisoCheia[size_t(Indice(origem))] = false;
        }
        FChegou.wakeAll();
    }
    emit Recebido(origem);
}

std::optional<TTextoRecebido> TDispositivosEstacao::Proximo(TOrigemLeitura origem, int msEspera,
                                                            const std::function<bool()>& parar, bool aguardaResposta) {
    // Waits in short slices so that an end request is seen even when nobody wakes us.
    constexpr int kFatiaMs = 20;
    QDeadlineTimer limite(qMax(0, msEspera));
    QMutexLocker trava(&FTrava);
    auto& fila = FFilas[size_t(Indice(origem))];
    for (;;) {
        if (parar && parar()) return std::nullopt;
        if (!fila.empty()) {
            TTextoRecebido t = std::move(fila.front());
            fila.pop_front();
            if (fila.size() + 1 == size_t(kLimiteFila)) {
                // Room again: the controller's socket is read again.
                FAvisoCheia[size_t(Indice(origem))] = false;
                PedeRetomada();
            }
            if (aguardaResposta && t.conexao != 0 && !t.texto.trimmed().isEmpty())
                FAguardandoResposta.insert(t.conexao);
            return t;
        }
        if (limite.hasExpired()) return std::nullopt;
        FChegou.wait(&FTrava, QDeadlineTimer(qMin<qint64>(kFatiaMs, limite.remainingTime())));
    }
}

void TDispositivosEstacao::DescartaDaConexao(TOrigemLeitura origem, quint64 conexao) {
    if (conexao == 0) return;
    qsizetype n = 0;
    {
        QMutexLocker trava(&FTrava);
        auto& fila = FFilas[size_t(Indice(origem))];
        const auto fim = std::remove_if(fila.begin(), fila.end(),
                                        [conexao](const TTextoRecebido& t) { return t.conexao == conexao; });
        n = std::distance(fim, fila.end());
        fila.erase(fim, fila.end());
    }
    if (n > 0) PedeRetomada();
    if (n > 0)
        qCWarning(lcDispositivos) << NomeOrigem(origem) << ": conexão encerrada com" << n
                                  << "mensagem(ns) ainda não processada(s); descartada(s) sem resposta";
}

qsizetype TDispositivosEstacao::Descarta(TOrigemLeitura origem, std::optional<qint64> anteriorA) {
    QMutexLocker trava(&FTrava);
    auto& fila = FFilas[size_t(Indice(origem))];
    qsizetype n = 0;
    while (!fila.empty() && (!anteriorA || fila.front().recebidoMs < *anteriorA)) {
        fila.pop_front();
        ++n;
    }
    if (n > 0) PedeRetomada();
    return n;
}

QStringList TDispositivosEstacao::DescartaPendentes() {
    QMutexLocker trava(&FTrava);
    QStringList leituras;
    for (const TTextoRecebido& t : FFilas[size_t(Indice(TOrigemLeitura::Leitor))]) leituras << t.texto;
    for (auto& fila : FFilas) fila.clear();
    PedeRetomada();
    return leituras;
}

qsizetype TDispositivosEstacao::Pendentes(TOrigemLeitura origem) const {
    QMutexLocker trava(&FTrava);
    return qsizetype(FFilas[size_t(Indice(origem))].size());
}

// ---- Blocking calls --------------------------------------------------------------------------

bool TDispositivosEstacao::NoDono(std::function<void()> f, int msLimite) {
    if (erp::ChamaEEspera(this, std::move(f), msLimite)) return true;
    qCWarning(lcDispositivos) << "chamada aos dispositivos sem resposta em" << msLimite << "ms";
    return false;
}

int TDispositivosEstacao::NovaGeracao() {
    return ++FGeracao;
}

int TDispositivosEstacao::Geracao() const {
    return FGeracao;
}

void TDispositivosEstacao::FechaTodosAqui() {
    FecharDispositivo(ComPortLeitor);
    FecharDispositivo(ComPortBalanca);
    for (QObject* d : std::as_const(FListaDeBalanca))
        if (d != ComPortBalanca) FecharDispositivo(d);
    FecharDispositivo(ssClientBalanca);
    FecharDispositivo(ssClientAutomatizacao);
    FecharDispositivo(ssServerAutomatizacao);
    FechaConexoesServidor();
    for (TAcumulador* a : {&FAcumLeitor, &FAcumBalanca}) {
        a->silencio->stop();
        a->bytes.clear();
        a->descartando = false;
        a->pacote->resetBuffer();
        // Closed on purpose: no device to wait for any more.
        a->reabre->stop();
        a->perdida = false;
    }
}

bool TDispositivosEstacao::FechaTodos(std::optional<int> geracao, int msLimite) {
    return NoDono(
        [this, geracao] {
            if (geracao && *geracao != FGeracao) return;
            FechaTodosAqui();
        },
        msLimite);
}

void TDispositivosEstacao::LimpaBuffersAqui() {
    if (ComPortLeitor->isOpen()) ComPortLeitor->clear(QSerialPort::Output);
    if (ComPortBalanca && ComPortBalanca->isOpen()) ComPortBalanca->clear(QSerialPort::AllDirections);
    // The scale's frame begun goes with its cleared bytes: its rest would be glued to
    // whatever the scale sends next.
    FAcumBalanca.silencio->stop();
    FAcumBalanca.bytes.clear();
    FAcumBalanca.pacote->resetBuffer();
}

bool TDispositivosEstacao::LimpaBuffers(int msLimite) {
    PedeLimpezaBuffers();
    return AguardaLimpezaBuffers(msLimite);
}

void TDispositivosEstacao::PedeLimpezaBuffers(std::optional<int> geracao) {
    quint64 pedido = 0;
    {
        QMutexLocker trava(&FTrava);
        pedido = ++FLimpezasPedidas;
    }
    auto limpa = [this, geracao, pedido] {
        {
            // Given up by a wait that ran out: it runs no more (it would clear what the scale
            // sent for the box being weighed by now).
            QMutexLocker trava(&FTrava);
            if (pedido <= FLimpezasAbandonadas) return;
            FLimpezaEmCurso = true;
        }
        const auto feita = qScopeGuard([this, pedido] {
            QMutexLocker trava(&FTrava);
            FLimpezaEmCurso = false;
            FLimpezasFeitas = qMax(FLimpezasFeitas, pedido);
            FLimpou.wakeAll();
        });
        if (!geracao || *geracao == FGeracao) LimpaBuffersAqui();
    };
    if (QThread::currentThread() == thread())
        limpa();
    else
        QMetaObject::invokeMethod(this, std::move(limpa), Qt::QueuedConnection);
}

bool TDispositivosEstacao::AguardaLimpezaBuffers(int msLimite, const std::function<bool()>& parar) {
    QDeadlineTimer limite(qMax(0, msLimite));
    QMutexLocker trava(&FTrava);
    const quint64 pedidas = FLimpezasPedidas;
    while (FLimpezasFeitas < pedidas) {
        // A clearing under way is waited for (it is short); those not begun are given up.
        if (((parar && parar()) || limite.hasExpired()) && !FLimpezaEmCurso) {
            FLimpezasAbandonadas = qMax(FLimpezasAbandonadas, pedidas);
            FLimpezasFeitas = qMax(FLimpezasFeitas, pedidas);
            return false;
        }
        FLimpou.wait(&FTrava, QDeadlineTimer(std::clamp<qint64>(limite.remainingTime(), 1, 20)));
    }
    return true;
}

}  // namespace erp::station
