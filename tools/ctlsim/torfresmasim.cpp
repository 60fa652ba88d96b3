// Torfresma conveyor controller simulator: connects to the station's TCP server, sends one
// reading string per box and reads the station's reply to each.
#include "ctlsim.h"
#include "simio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>

namespace {

void linha(const QString& t) {
    std::printf("%s\n", qUtf8Printable(t));
    std::fflush(stdout);
}

struct Pendente {
    int numero;
    QDeadlineTimer prazo;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("torfresmasim"));
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Torfresma conveyor controller simulator: connects to the station, sends reading strings "
                       "and prints the station's replies."));
    p.addHelpOption();
    auto opt = [&](const char* name, const char* help, const char* value, const char* def) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(def)});
    };
    auto flag = [&](const char* name, const char* help) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help)});
    };
    opt("host", "Station address.", "address", "127.0.0.1");
    opt("port", "Station port (the line's port_automatizacao).", "port", "9101");
    opt("readings", "Reading strings to send, comma separated.", "list", "");
    opt("file", "File with one reading string per line.", "path", "");
    ctlsim::adicionarOpcoesBanco(p, 1);
    opt("product", "Generated boxes: product code.", "n", "100");
    opt("first", "Generated boxes: first pre-label serial.", "n", "1000001");
    opt("count", "Generated boxes: how many.", "n", "10");
    opt("pieces", "Generated boxes: pieces (2 digits).", "n", "10");
    opt("temperature", "Temperature mark.", "c", "R");
    opt("line-type", "Line type mark.", "c", "N");
    opt("weights", "Box weights in kg, taken in turn.", "list", "12.345,14.250,11.870");
    opt("interval", "Milliseconds between messages (with --per-reply: pause after each reply).", "ms", "3000");
    flag("per-reply", "Send the next message only once the previous one has its reply.");
    flag("repeat", "Start over after the last message.");
    opt("eol", "Line end after each message: crlf, lf, cr or none.", "eol", "crlf");
    opt("together", "Send this many messages back to back in one write.", "n", "1");
    opt("pieces-per-message", "Split each write into this many pieces.", "n", "1");
    opt("piece-gap", "Milliseconds between the pieces of a write.", "ms", "20");
    opt("garbage", "Send this text first, as a message of its own (escapes \\xHH \\r \\n \\t \\\\).", "text", "");
    opt("garbage-size", "Send this many bytes of printable noise first, as a message of its own.", "bytes", "");
    opt("bind", "Local address to connect from (a second loopback address, a namespace's address).", "address", "");
    opt("reply-timeout", "Exit with status 3 when a reply has not come this many ms after its message.", "ms", "");
    opt("connect-timeout", "Give up connecting after this many ms (default: keep trying).", "ms", "");
    p.process(app);

    QByteArray fim;
    if (!ctlsim::fimDeLinha(p.value(QStringLiteral("eol")), &fim)) {
        std::fprintf(stderr, "--eol: crlf, lf, cr or none\n");
        return 1;
    }
    QList<double> pesos;
    if (!ctlsim::lerPesos(p.value(QStringLiteral("weights")), &pesos)) {
        std::fprintf(stderr, "--weights: kilograms with a decimal point, comma separated\n");
        return 1;
    }
    const QChar temperatura = p.value(QStringLiteral("temperature")).append(u' ').at(0);
    const QChar tipoLinha = p.value(QStringLiteral("line-type")).append(u' ').at(0);

    QList<QByteArray> mensagens;
    QList<ctlsim::Caixa> caixas;
    QString erro;
    bool dadas = false;
    if (!ctlsim::mensagensDadas(p, QStringLiteral("readings"), &mensagens, &dadas, &erro)) {
        std::fprintf(stderr, "%s\n", qPrintable(erro));
        return 1;
    }
    if (!dadas && p.isSet(QStringLiteral("db"))) {
        if (!ctlsim::caixasDoBanco(p, false, &caixas, &erro)) {
            std::fprintf(stderr, "%s\n", qPrintable(erro));
            return 1;
        }
    } else if (!dadas) {
        const qint64 primeira = p.value(QStringLiteral("first")).toLongLong();
        for (int i = 0; i < p.value(QStringLiteral("count")).toInt(); ++i) {
            ctlsim::Caixa c;
            c.produto = p.value(QStringLiteral("product"));
            c.preEtiqueta = primeira + i;
            caixas << c;
        }
    }
    for (qsizetype i = 0; i < caixas.size(); ++i) {
        caixas[i].pecas = p.value(QStringLiteral("pieces")).toInt();
        caixas[i].pesoKg = pesos.at(i % pesos.size());
        mensagens << ctlsim::leituraTorfresma(caixas.at(i), temperatura, tipoLinha);
    }
    if (p.isSet(QStringLiteral("garbage"))) mensagens.prepend(unescapeText(p.value(QStringLiteral("garbage"))));
    if (p.isSet(QStringLiteral("garbage-size")))
        mensagens.prepend(ctlsim::ruido(std::max(0LL, p.value(QStringLiteral("garbage-size")).toLongLong())));
    if (mensagens.isEmpty()) {
        std::fprintf(stderr, "nothing to send\n");
        return 1;
    }

    const QString host = p.value(QStringLiteral("host"));
    const auto porta = quint16(p.value(QStringLiteral("port")).toUInt());
    const int intervalo = std::max(0, p.value(QStringLiteral("interval")).toInt());
    const bool porResposta = p.isSet(QStringLiteral("per-reply"));
    const bool repetir = p.isSet(QStringLiteral("repeat"));
    const int juntas = std::max(1, p.value(QStringLiteral("together")).toInt());
    const int pedacos = std::max(1, p.value(QStringLiteral("pieces-per-message")).toInt());
    const int intervaloPedaco = std::max(0, p.value(QStringLiteral("piece-gap")).toInt());
    const bool exigeResposta = p.isSet(QStringLiteral("reply-timeout"));
    // Without --reply-timeout a missing reply is reported and the simulator goes on.
    const int prazoResposta = exigeResposta ? std::max(1, p.value(QStringLiteral("reply-timeout")).toInt()) : 30000;
    QDeadlineTimer prazoConexao = QDeadlineTimer::Forever;
    if (p.isSet(QStringLiteral("connect-timeout")))
        prazoConexao = QDeadlineTimer(std::max(0, p.value(QStringLiteral("connect-timeout")).toInt()));
    QHostAddress origem;
    if (!p.value(QStringLiteral("bind")).isEmpty() && !origem.setAddress(p.value(QStringLiteral("bind")))) {
        std::fprintf(stderr, "--bind: an IP address\n");
        return 1;
    }
    quitOnSignals();

    QTcpSocket socket;
    qsizetype proxima = 0;  // index in mensagens
    int enviadas = 0;
    std::deque<Pendente> pendentes;
    QList<int> reenviar;  // messages whose connection dropped before their reply (indexes)
    QList<int> pendentesIndice;
    QByteArray recebido;
    std::deque<QByteArray> pedacosAEnviar;
    bool terminou = false;
    QTimer envio, silencio, pedaco, vigia, reconexao;
    envio.setSingleShot(true);
    silencio.setSingleShot(true);
    pedaco.setSingleShot(true);
    reconexao.setSingleShot(true);

    auto sair = [&](int codigo) {
        if (terminou) return;
        terminou = true;
        socket.flush();
        socket.disconnectFromHost();
        app.exit(codigo);
    };
    auto tudoEnviado = [&] { return !repetir && proxima >= mensagens.size() && reenviar.isEmpty(); };
    auto talvezTerminar = [&] {
        if (tudoEnviado() && pendentes.empty() && pedacosAEnviar.empty()) sair(0);
    };
    auto escreverPedaco = [&] {
        if (pedacosAEnviar.empty() || socket.state() != QAbstractSocket::ConnectedState) return;
        socket.write(pedacosAEnviar.front());
        socket.flush();
        pedacosAEnviar.pop_front();
        if (!pedacosAEnviar.empty()) pedaco.start(intervaloPedaco);
    };
    QObject::connect(&pedaco, &QTimer::timeout, &app, escreverPedaco);

    std::function<void()> enviar = [&] {
        if (terminou || socket.state() != QAbstractSocket::ConnectedState || !pedacosAEnviar.empty()) return;
        if (porResposta && !pendentes.empty()) return;
        QByteArray bloco;
        for (int k = 0; k < juntas; ++k) {
            int indice;
            if (!reenviar.isEmpty()) {
                indice = reenviar.takeFirst();
            } else {
                if (proxima >= mensagens.size()) {
                    if (!repetir) break;
                    proxima = 0;
                }
                indice = int(proxima++);
            }
            const QByteArray& m = mensagens.at(indice);
            bloco += m + fim;
            ++enviadas;
            pendentes.push_back({enviadas, QDeadlineTimer(prazoResposta + intervaloPedaco * pedacos)});
            pendentesIndice << indice;
            // A long noise message is shown by its beginning and its size.
            const QString mostrada =
                m.size() > 200 ? QString::fromLatin1(m.left(60)) + QStringLiteral("... (%1 bytes)").arg(m.size())
                               : QString::fromLatin1(m);
            linha(QStringLiteral("enviada %1: %2").arg(enviadas).arg(mostrada));
        }
        if (bloco.isEmpty()) {
            talvezTerminar();
            return;
        }
        const qsizetype tamanho = (bloco.size() + pedacos - 1) / pedacos;
        for (qsizetype i = 0; i < bloco.size(); i += tamanho) pedacosAEnviar.push_back(bloco.mid(i, tamanho));
        escreverPedaco();
        if (!porResposta && !tudoEnviado()) envio.start(intervalo);
    };
    QObject::connect(&envio, &QTimer::timeout, &app, [&] { enviar(); });

    auto tratarRespostas = [&](bool tudo) {
        for (const QByteArray& r : ctlsim::separarRespostas(recebido, tudo)) {
            if (pendentes.empty()) {
                linha(QStringLiteral("resposta sem mensagem: %1").arg(ctlsim::decodificarCp1252(r)));
                continue;
            }
            linha(QStringLiteral("resposta %1: %2").arg(pendentes.front().numero).arg(ctlsim::decodificarCp1252(r)));
            pendentes.pop_front();
            pendentesIndice.removeFirst();
            if (porResposta && pendentes.empty()) {
                if (tudoEnviado())
                    talvezTerminar();
                else
                    envio.start(intervalo);
            }
        }
        talvezTerminar();
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, &app, [&] {
        recebido += socket.readAll();
        tratarRespostas(false);
        silencio.start(150);  // a reply has no terminator: the last one ends when the line goes quiet
    });
    QObject::connect(&silencio, &QTimer::timeout, &app, [&] { tratarRespostas(true); });

    QObject::connect(&vigia, &QTimer::timeout, &app, [&] {
        if (pendentes.empty() || !pendentes.front().prazo.hasExpired()) return;
        std::fprintf(stderr, "sem resposta à mensagem %d\n", pendentes.front().numero);
        if (exigeResposta) {
            sair(3);
            return;
        }
        pendentes.pop_front();
        pendentesIndice.removeFirst();
        if (porResposta && pendentes.empty()) envio.start(intervalo);
        talvezTerminar();
    });
    vigia.start(50);

    auto conectar = [&] {
        if (terminou) return;
        if (prazoConexao.hasExpired()) {
            std::fprintf(stderr, "cannot connect to %s:%u: %s\n", qPrintable(host), unsigned(porta),
                         qPrintable(socket.errorString()));
            sair(1);
            return;
        }
        socket.abort();
        if (!origem.isNull() && !socket.bind(origem)) {
            std::fprintf(stderr, "cannot bind to %s: %s\n", qPrintable(origem.toString()),
                         qPrintable(socket.errorString()));
            sair(1);
            return;
        }
        socket.connectToHost(host, porta);
    };
    QObject::connect(&reconexao, &QTimer::timeout, &app, conectar);
    QObject::connect(&socket, &QTcpSocket::connected, &app, [&] {
        linha(QStringLiteral("conectado %1:%2").arg(host).arg(porta));
        enviar();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError) {
        if (socket.state() != QAbstractSocket::ConnectedState && !reconexao.isActive()) reconexao.start(500);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, [&] {
        if (terminou) return;
        // Replies that came just before the station closed still count.
        recebido += socket.readAll();
        silencio.stop();
        tratarRespostas(true);
        if (terminou) return;
        linha(QStringLiteral("desconectado"));
        envio.stop();
        pedaco.stop();
        pedacosAEnviar.clear();
        if (!pendentes.empty()) {
            std::fprintf(stderr, "connection dropped with %zu message(s) unanswered\n", pendentes.size());
            if (exigeResposta) {
                sair(3);
                return;
            }
            // A controller sends an unanswered box again: the station refuses it if it was
            // registered after all, so no box is lost and none is registered twice.
            reenviar = pendentesIndice + reenviar;
            pendentes.clear();
            pendentesIndice.clear();
        }
        if (!reconexao.isActive()) reconexao.start(500);
    });
    linha(QStringLiteral("conectando %1:%2 (%3 mensagens)").arg(host).arg(porta).arg(mensagens.size()));
    conectar();
    return app.exec();
}
