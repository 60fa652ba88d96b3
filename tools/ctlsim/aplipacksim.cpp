// Aplipack conveyor controller simulator: a TCP server the station connects to; it sends
// one message per box to every connected station.
#include "ctlsim.h"
#include "simio.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <unistd.h>

namespace {

// Flushes after each line, because standard output into a pipe is buffered in blocks and a program
// reading it would otherwise get the lines late.
void linha(const QString& t) {
    std::printf("%s\n", qUtf8Printable(t));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("aplipacksim"));
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Aplipack conveyor controller simulator: a TCP server sending one message per box to the "
                       "stations connected to it. Commands on standard input: nao-lido, repetir, enviar TEXT, "
                       "queda, sair."));
    p.addHelpOption();
    auto opt = [&](const char* name, const char* help, const char* value, const char* def) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(def)});
    };
    auto flag = [&](const char* name, const char* help) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help)});
    };
    opt("host", "Listening address.", "address", "127.0.0.1");
    opt("port", "Listening port (the line's port_automatizacao; 0: any free one).", "port", "9102");
    opt("messages", "Messages to send as they are, comma separated.", "list", "");
    opt("file", "File with one message per line.", "path", "");
    ctlsim::adicionarOpcoesBanco(p, 2);
    opt("product", "Generated boxes: product code (at most 6 digits).", "n", "100");
    opt("prefix", "Generated boxes: first character of the pre-label id.", "c", "A");
    opt("first", "Generated boxes: number of the first pre-label id (6 digits after the prefix).", "n", "11");
    opt("count", "Generated boxes: how many.", "n", "10");
    opt("pieces", "Pieces (2 digits).", "n", "10");
    opt("weights", "Box weights in kg, taken in turn.", "list", "7.250,8.100,6.875");
    opt("no-read-every", "Every n-th message is \"NO LEIDO\" instead of the box (0: never).", "n", "0");
    flag("twice", "Send every message twice in a row.");
    opt("interval", "Milliseconds between messages.", "ms", "3000");
    flag("repeat", "Start over after the last message.");
    opt("eol", "Line end after each message: crlf, lf, cr or none.", "eol", "crlf");
    opt("together", "Send this many messages back to back in one write.", "n", "1");
    opt("pieces-per-message", "Split each write into this many pieces.", "n", "1");
    opt("piece-gap", "Milliseconds between the pieces of a write.", "ms", "20");
    opt("no-read-text", "The text of a \"NO LEIDO\" message (default the 25-character one).", "text", "");
    opt("drop-in-message", "Send only the first half of the n-th message, then drop every connection (0: never).", "n",
        "0");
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
    QList<QByteArray> mensagens;
    QList<ctlsim::Caixa> caixas;
    QString erro;
    bool dadas = false;
    if (!ctlsim::mensagensDadas(p, QStringLiteral("messages"), &mensagens, &dadas, &erro)) {
        std::fprintf(stderr, "%s\n", qPrintable(erro));
        return 1;
    }
    if (!dadas && p.isSet(QStringLiteral("db"))) {
        if (!ctlsim::caixasDoBanco(p, true, &caixas, &erro)) {
            std::fprintf(stderr, "%s\n", qPrintable(erro));
            return 1;
        }
    } else if (!dadas) {
        const int primeira = p.value(QStringLiteral("first")).toInt();
        for (int i = 0; i < p.value(QStringLiteral("count")).toInt(); ++i) {
            ctlsim::Caixa c;
            c.produto = p.value(QStringLiteral("product"));
            c.idAlfa =
                p.value(QStringLiteral("prefix")).left(1) + QString::number(primeira + i).rightJustified(6, u'0');
            caixas << c;
        }
    }
    const int pecas = p.value(QStringLiteral("pieces")).toInt();
    for (qsizetype i = 0; i < caixas.size(); ++i) {
        caixas[i].pecas = pecas;
        caixas[i].pesoKg = pesos.at(i % pesos.size());
        const QByteArray m = ctlsim::mensagemAplipack(caixas.at(i));
        if (m.isEmpty()) {
            std::fprintf(stderr,
                         "box %s does not fit the message layout (id of 7, product of at most 6 digits, "
                         "weight under 100 kg)\n",
                         qPrintable(caixas.at(i).idAlfa));
            return 1;
        }
        mensagens << m;
    }
    if (mensagens.isEmpty()) {
        std::fprintf(stderr, "nothing to send\n");
        return 1;
    }
    const QByteArray naoLido = p.isSet(QStringLiteral("no-read-text"))
                                   ? p.value(QStringLiteral("no-read-text")).toLatin1()
                                   : ctlsim::mensagemAplipackNaoLida();
    const int juntas = std::max(1, p.value(QStringLiteral("together")).toInt());
    const int pedacos = std::max(1, p.value(QStringLiteral("pieces-per-message")).toInt());
    const int intervaloPedaco = std::max(0, p.value(QStringLiteral("piece-gap")).toInt());
    const int quedaNa = std::max(0, p.value(QStringLiteral("drop-in-message")).toInt());
    const int naoLidoCada = std::max(0, p.value(QStringLiteral("no-read-every")).toInt());
    const bool duasVezes = p.isSet(QStringLiteral("twice"));
    const bool repetir = p.isSet(QStringLiteral("repeat"));

    QTcpServer servidor;
    if (!servidor.listen(QHostAddress(p.value(QStringLiteral("host"))),
                         quint16(p.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(servidor.errorString()));
        return 1;
    }
    linha(QStringLiteral("listening %1").arg(servidor.serverPort()));
    quitOnSignals();

    QList<QTcpSocket*> clientes;
    QByteArray ultima;
    qsizetype proxima = 0;
    int enviadas = 0;
    // What goes out is written in pieces (--pieces-per-message), --piece-gap apart; the
    // pieces of one write never mix with the next (a write waits for the previous one).
    std::deque<QByteArray> pedacosAEnviar;
    bool quedaAposPedacos = false;
    QTimer pedaco;
    pedaco.setSingleShot(true);
    auto escreverPedaco = [&] {
        if (pedacosAEnviar.empty()) return;
        for (QTcpSocket* c : clientes) {
            c->write(pedacosAEnviar.front());
            c->flush();
        }
        pedacosAEnviar.pop_front();
        if (!pedacosAEnviar.empty()) {
            pedaco.start(intervaloPedaco);
        } else if (quedaAposPedacos) {
            // The half message leaves first, then the connection goes.
            quedaAposPedacos = false;
            QTimer::singleShot(100, &app, [&] {
                for (QTcpSocket* c : QList<QTcpSocket*>(clientes)) c->abort();
            });
        }
    };
    QObject::connect(&pedaco, &QTimer::timeout, &app, escreverPedaco);
    auto saida = [&](const QByteArray& bloco) {
        const qsizetype tamanho = (bloco.size() + pedacos - 1) / pedacos;
        for (qsizetype i = 0; i < bloco.size(); i += tamanho) pedacosAEnviar.push_back(bloco.mid(i, tamanho));
        if (!pedaco.isActive()) escreverPedaco();
    };
    // One message into `bloco`; false when it was the one cut by a drop.
    auto compor = [&](const QByteArray& m, QByteArray& bloco) {
        ultima = m;
        ++enviadas;
        if (quedaNa > 0 && enviadas == quedaNa) {
            bloco += m.left(m.size() / 2);
            quedaAposPedacos = true;
            linha(QStringLiteral("metade %1: %2").arg(enviadas).arg(QString::fromLatin1(m.left(m.size() / 2))));
            return false;
        }
        bloco += m + fim;
        linha(QStringLiteral("enviada %1: %2").arg(enviadas).arg(QString::fromLatin1(m)));
        return true;
    };
    auto escrever = [&](const QByteArray& m) {
        QByteArray bloco;
        compor(m, bloco);
        saida(bloco);
    };
    QObject::connect(&servidor, &QTcpServer::newConnection, &app, [&] {
        while (QTcpSocket* c = servidor.nextPendingConnection()) {
            clientes << c;
            linha(QStringLiteral("conectado %1:%2").arg(c->peerAddress().toString()).arg(c->peerPort()));
            QObject::connect(c, &QTcpSocket::disconnected, &app, [&, c] {
                clientes.removeAll(c);
                c->deleteLater();
                linha(QStringLiteral("desconectado"));
            });
            // The station does not answer an Aplipack controller; anything it sends is shown.
            QObject::connect(c, &QTcpSocket::readyRead, &app, [c] {
                linha(QStringLiteral("recebido: %1").arg(ctlsim::decodificarCp1252(c->readAll())));
            });
        }
    });

    QTimer relogio;
    int passo = 0;  // counts sends, to send every message a second time with --twice
    int vez = 0;    // counts new messages, for --no-read-every
    QObject::connect(&relogio, &QTimer::timeout, &app, [&] {
        // A controller with no station connected keeps its boxes until one connects; a
        // write still going out in pieces is waited for.
        if (clientes.isEmpty() || !pedacosAEnviar.empty()) return;
        QByteArray bloco;
        for (int k = 0; k < juntas; ++k) {
            if (duasVezes && passo % 2 == 1 && !ultima.isEmpty()) {
                ++passo;
                if (!compor(ultima, bloco)) break;
                continue;
            }
            if (proxima >= mensagens.size()) {
                if (!repetir) {
                    relogio.stop();
                    linha(QStringLiteral("fim"));
                    break;
                }
                proxima = 0;
            }
            ++passo;
            ++vez;
            const bool inteira = naoLidoCada > 0 && vez % naoLidoCada == 0 ? compor(naoLido, bloco)
                                                                           : compor(mensagens.at(proxima++), bloco);
            if (!inteira) break;
        }
        if (!bloco.isEmpty()) saida(bloco);
    });
    relogio.start(std::max(1, p.value(QStringLiteral("interval")).toInt()));

    // Commands on standard input, one per line.
    QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray linhaEntrada;
    QObject::connect(&entrada, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            entrada.setEnabled(false);  // standard input closed: the timer goes on alone
            return;
        }
        linhaEntrada.append(buf, n);
        qsizetype nl;
        while ((nl = linhaEntrada.indexOf('\n')) >= 0) {
            const QByteArray cmd = linhaEntrada.left(nl).trimmed();
            linhaEntrada.remove(0, nl + 1);
            if (cmd == "nao-lido") {
                escrever(naoLido);
            } else if (cmd == "repetir") {
                if (!ultima.isEmpty()) escrever(ultima);
            } else if (cmd.startsWith("enviar ")) {
                escrever(cmd.mid(7));
            } else if (cmd == "queda") {
                for (QTcpSocket* c : QList<QTcpSocket*>(clientes)) c->abort();
            } else if (cmd == "sair") {
                app.quit();
            } else if (!cmd.isEmpty()) {
                std::fprintf(stderr, "unknown command: %s\n", cmd.constData());
            }
        }
    });
    return app.exec();
}
