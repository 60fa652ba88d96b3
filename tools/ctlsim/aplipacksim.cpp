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
#include <unistd.h>

namespace {

// Flushes after each line, because standard output into a pipe is buffered in blocks and a program
// reading it would otherwise get the lines late.
void linha(const QString& t) {
    std::printf("%s\n", qUtf8Printable(t));
    std::fflush(stdout);
}

}  // namespace

// Works in two stages. The full message list is built and checked first, and a bad option or box
// ends the program with 1 before the port opens. Then one event loop serves the connections, the
// send timer and the typed commands. All of them run on this thread, so they share clientes,
// ultima and the counters without locks.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("aplipacksim"));
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Aplipack conveyor controller simulator: a TCP server sending one message per box to the "
                       "stations connected to it. Commands on standard input: nao-lido, repetir, enviar TEXT, "
                       "queda, sair."));
    p.addHelpOption();
    // Declares an option that takes a value. The default is returned by value() but does not make
    // isSet() true, a difference the choice of message source relies on.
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
    p.process(app);

    // Bytes added to each message only when it is written, so the list and the log hold the bare
    // message.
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
    // Sources are tried in order: messages given by option or file win, then the database if --db
    // was passed, and otherwise boxes are generated.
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
            // With prefix A and first 11, the ids run A000011, A000012 and so on. The padding
            // fills up to six digits but does not cut a longer number.
            c.idAlfa =
                p.value(QStringLiteral("prefix")).left(1) + QString::number(primeira + i).rightJustified(6, u'0');
            caixas << c;
        }
    }
    const int pecas = p.value(QStringLiteral("pieces")).toInt();
    for (qsizetype i = 0; i < caixas.size(); ++i) {
        // Set for database boxes as well as generated ones, so --pieces and --weights apply to
        // both.
        caixas[i].pecas = pecas;
        // The weights wrap around: with the three defaults, the fourth box gets 7.250 again.
        caixas[i].pesoKg = pesos.at(i % pesos.size());
        const QByteArray m = ctlsim::mensagemAplipack(caixas.at(i));
        // An empty result marks a box that cannot be encoded, and the whole run stops instead of
        // leaving the box out.
        if (m.isEmpty()) {
            std::fprintf(stderr,
                         "box %s does not fit the message layout (id of 7, product of at most 6 digits, "
                         "weight under 100 kg)\n",
                         qPrintable(caixas.at(i).idAlfa));
            return 1;
        }
        mensagens << m;
    }
    // Reached, for example, with --count 0.
    if (mensagens.isEmpty()) {
        std::fprintf(stderr, "nothing to send\n");
        return 1;
    }
    // A negative number becomes 0, as does text that is not a number, and 0 turns the no-read
    // messages off.
    const int naoLidoCada = std::max(0, p.value(QStringLiteral("no-read-every")).toInt());
    const bool duasVezes = p.isSet(QStringLiteral("twice"));
    const bool repetir = p.isSet(QStringLiteral("repeat"));

    QTcpServer servidor;
    if (!servidor.listen(QHostAddress(p.value(QStringLiteral("host"))),
                         quint16(p.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(servidor.errorString()));
        return 1;
    }
    // Prints the port actually bound, which is the only way to learn it when --port is 0.
    linha(QStringLiteral("listening %1").arg(servidor.serverPort()));
    quitOnSignals();

    QList<QTcpSocket*> clientes;
    // Last message sent by any route, timer or command, kept for --twice and for repetir.
    QByteArray ultima;
    qsizetype proxima = 0;
    int enviadas = 0;
    // Every send passes through here, which keeps ultima and the count right. A typed command is
    // counted and logged even when no station is connected.
    auto escrever = [&](const QByteArray& m) {
        ultima = m;
        ++enviadas;
        for (QTcpSocket* c : clientes) {
            c->write(m + fim);
            c->flush();
        }
        linha(QStringLiteral("enviada %1: %2").arg(enviadas).arg(QString::fromLatin1(m)));
    };
    QObject::connect(&servidor, &QTcpServer::newConnection, &app, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* c = servidor.nextPendingConnection()) {
            clientes << c;
            linha(QStringLiteral("conectado %1:%2").arg(c->peerAddress().toString()).arg(c->peerPort()));
            // The socket leaves the list first, so no later send uses it, and is deleted through
            // the event loop because its own signal is still running. The pointer is captured by
            // value since the loop variable is gone by then.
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
        // A controller with no station connected keeps its boxes until one connects.
        if (clientes.isEmpty()) return;
        // Odd steps repeat the last message, giving A, A, B, B. A repeat does not advance vez, so
        // it does not count towards --no-read-every.
        if (duasVezes && passo % 2 == 1 && !ultima.isEmpty()) {
            ++passo;
            escrever(ultima);
            return;
        }
        // The end is noticed one interval after the last message. Stopping the timer does not end
        // the program, and typed commands still work. With --repeat the same tick sends the first
        // message again.
        if (proxima >= mensagens.size()) {
            if (!repetir) {
                relogio.stop();
                linha(QStringLiteral("fim"));
                return;
            }
            proxima = 0;
        }
        ++passo;
        ++vez;
        // A no-read message leaves proxima where it is, so the box goes out on a later tick. With
        // 3 the order is box 1, box 2, NO LEIDO, box 3.
        if (naoLidoCada > 0 && vez % naoLidoCada == 0)
            escrever(ctlsim::mensagemAplipackNaoLida());
        else
            escrever(mensagens.at(proxima++));
    });
    // At least 1 ms, because a zero interval would fire on every pass of the event loop.
    relogio.start(std::max(1, p.value(QStringLiteral("interval")).toInt()));

    // Commands on standard input, one per line.
    QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
    // Keeps an unfinished line between reads: "rep" followed by "etir\n" still makes one command.
    QByteArray linhaEntrada;
    QObject::connect(&entrada, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // At end of file the descriptor stays readable, so an enabled notifier would fire
            // without pause.
            entrada.setEnabled(false);  // standard input closed: the timer goes on alone
            return;
        }
        linhaEntrada.append(buf, n);
        qsizetype nl;
        while ((nl = linhaEntrada.indexOf('\n')) >= 0) {
            const QByteArray cmd = linhaEntrada.left(nl).trimmed();
            linhaEntrada.remove(0, nl + 1);
            if (cmd == "nao-lido") {
                escrever(ctlsim::mensagemAplipackNaoLida());
            } else if (cmd == "repetir") {
                if (!ultima.isEmpty()) escrever(ultima);
            } else if (cmd.startsWith("enviar ")) {
                // Skips the seven characters of "enviar " including the space. Trimming removes
                // that space when no text follows, so a bare "enviar" ends up as an unknown
                // command.
                escrever(cmd.mid(7));
            } else if (cmd == "queda") {
                // Loops over a copy, because abort() triggers the disconnected handler, which
                // removes the socket from clientes. The server goes on listening, so stations can
                // connect again.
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
