// The conveyor controller simulators over real loopback sockets: the bytes they send and
// how they read the station's replies.
#include "ctlsim.h"

#include "espera.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

using erp::test::esperar;

QStringList args(const char* texto) {
    return QString::fromUtf8(texto).split(u' ', Qt::SkipEmptyParts);
}

QByteArray cp1252(const char* utf8) {
    QByteArray b;
    for (const QChar c : QString::fromUtf8(utf8)) b += char(c.unicode());  // these texts are Latin-1
    return b;
}

// Plays the station's end of a Torfresma link: collects what the controller sends and,
// each time the bytes of the next expected message are complete, answers it.
class EstacaoTorfresma {
public:
    EstacaoTorfresma() { EXPECT_TRUE(servidor_.listen(QHostAddress::LocalHost, 0)); }
    quint16 porta() const { return servidor_.serverPort(); }

    // `mensagens`: the expected messages with their line ends; `respostas`: the reply
    // to each (an empty one is never sent).
    void responder(QList<QByteArray> mensagens, QList<QByteArray> respostas) {
        mensagens_ = std::move(mensagens);
        respostas_ = std::move(respostas);
        QObject::connect(&servidor_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* c = servidor_.nextPendingConnection()) {
                ++conexoes;
                QObject::connect(c, &QTcpSocket::readyRead, [this, c] { chegou(c); });
            }
        });
    }
    void chegou(QTcpSocket* c) {
        recebido += c->readAll();
        if (derrubarApos >= 0 && recebido.size() >= derrubarApos) {
            derrubarApos = -1;
            descartado_ = recebido.size();  // what came on the dropped connection is sent again
            c->abort();
            return;
        }
        QByteArray lote;  // replies of messages completed together go out together
        while (respondidas_ < mensagens_.size()) {
            qsizetype fim = descartado_;
            for (int i = 0; i <= respondidas_; ++i) fim += mensagens_.at(i).size();
            if (recebido.size() < fim) break;
            lote += respostas_.value(respondidas_);
            ++respondidas_;
        }
        if (!lote.isEmpty()) c->write(lote);
        if (!lote.isEmpty() && fecharAoResponder) {
            fecharAoResponder = false;
            c->disconnectFromHost();  // the reply goes out first
        }
    }

    QByteArray recebido;
    int conexoes = 0;
    qsizetype derrubarApos = -1;     // close the first connection once this many bytes came
    bool fecharAoResponder = false;  // close the first connection right after its first reply

private:
    QTcpServer servidor_;
    QList<QByteArray> mensagens_;
    QList<QByteArray> respostas_;
    int respondidas_ = 0;
    qsizetype descartado_ = 0;
};

struct Execucao {
    int codigo = -1;
    QString saida;
};

Execucao rodar(const char* programa, const QStringList& argumentos, const std::function<bool()>& ate = {}) {
    QProcess p;
    p.start(QString::fromLatin1(programa), argumentos);
    Execucao e;
    if (!p.waitForStarted() || !esperar([&] { return p.state() == QProcess::NotRunning || (ate && ate()); })) {
        p.kill();
        p.waitForFinished();
        e.saida = QStringLiteral("TIMEOUT ") + QString::fromUtf8(p.readAllStandardOutput());
        return e;
    }
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        p.waitForFinished();
    }
    e.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.saida = QString::fromUtf8(p.readAllStandardOutput());
    return e;
}

TEST(SimuladorTorfresma, BytesEnviadosERespostas) {
    const QByteArray ok = cp1252("200: Transação OK");
    const QByteArray recusa = cp1252("400: ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)");
    struct Caso {
        const char* argumentos;
        QList<QByteArray> mensagens;
        QList<QByteArray> respostas;
    };
    const Caso casos[] = {
        {"--count 2 --first 1000001 --product 100 --weights 12.345 --per-reply",
         {"0000001000001000001RN010012345g\r\n", "0000001000001000002RN010012345g\r\n"},
         {ok, recusa}},
        {"--readings 0000001010001000005CP0070,X --pieces 7 --eol lf --together 2",
         {"0000001010001000005CP0070\n", "X\n"},
         {recusa, ok}},
        {"--first 42 --count 1 --pieces 3 --temperature C --line-type X --weights 9.9996 --pieces-per-message 3 "
         "--eol none",
         {"0000001000000000042CX003010000g"},  // whole grams
         {ok}},
        {"--garbage \\x01lixo --readings 0000001000001000003RN0100 --eol cr",
         {"\x01lixo\r", "0000001000001000003RN0100\r"},
         {recusa, ok}},
    };
    for (const Caso& c : casos) {
        EstacaoTorfresma estacao;
        estacao.responder(c.mensagens, c.respostas);
        const Execucao e =
            rodar(TORFRESMASIM_PATH, args("--interval 1 --reply-timeout 10000 --port") +
                                         QStringList{QString::number(estacao.porta())} + args(c.argumentos));
        EXPECT_EQ(e.codigo, 0) << c.argumentos << "\n" << e.saida.toStdString();
        EXPECT_EQ(estacao.recebido, c.mensagens.join()) << c.argumentos;
        for (int i = 0; i < c.respostas.size(); ++i)
            EXPECT_TRUE(e.saida.contains(
                QStringLiteral("resposta %1: %2\n").arg(i + 1).arg(ctlsim::decodificarCp1252(c.respostas.at(i)))))
                << c.argumentos << "\n"
                << e.saida.toStdString();
    }
}

TEST(SimuladorTorfresma, RespostaQueNaoVemFalha) {
    EstacaoTorfresma estacao;
    estacao.responder({"A\r\n"}, {QByteArray()});
    const Execucao e = rodar(TORFRESMASIM_PATH, args("--readings A --reply-timeout 300 --port") +
                                                    QStringList{QString::number(estacao.porta())});
    EXPECT_EQ(e.codigo, 3) << e.saida.toStdString();
    EXPECT_EQ(estacao.recebido, QByteArray("A\r\n"));
}

TEST(SimuladorTorfresma, ConexaoCaidaReenviaACaixaSemResposta) {
    EstacaoTorfresma estacao;
    estacao.responder({"A\r\n", "B\r\n"}, {"200: Transa\xe7\xe3o OK", "200: Transa\xe7\xe3o OK"});
    estacao.derrubarApos = 3;  // "A" arrives, the connection drops before its reply
    const Execucao e = rodar(TORFRESMASIM_PATH, args("--readings A,B --per-reply --interval 1 --port") +
                                                    QStringList{QString::number(estacao.porta())});
    EXPECT_EQ(e.codigo, 0) << e.saida.toStdString();
    EXPECT_EQ(estacao.conexoes, 2);
    EXPECT_EQ(estacao.recebido, QByteArray("A\r\nA\r\nB\r\n"));
}

TEST(SimuladorTorfresma, RespostaAntesDaQuedaNaoReenvia) {
    EstacaoTorfresma estacao;
    estacao.responder({"A\r\n", "B\r\n"}, {"200: Transa\xe7\xe3o OK", "200: Transa\xe7\xe3o OK"});
    estacao.fecharAoResponder = true;
    const Execucao e = rodar(TORFRESMASIM_PATH, args("--readings A,B --per-reply --interval 1 --port") +
                                                    QStringList{QString::number(estacao.porta())});
    EXPECT_EQ(e.codigo, 0) << e.saida.toStdString();
    EXPECT_EQ(estacao.conexoes, 2);
    EXPECT_EQ(estacao.recebido, QByteArray("A\r\nB\r\n"));
    EXPECT_TRUE(e.saida.contains(QStringLiteral("resposta 1: 200: Transação OK\n"))) << e.saida.toStdString();
}

// Plays the station's end of an Aplipack link: a client reading the controller's lines.
class EstacaoAplipack {
public:
    bool conectar(quint16 porta) {
        socket_ = std::make_unique<QTcpSocket>();
        QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] { recebido += socket_->readAll(); });
        socket_->connectToHost(QHostAddress::LocalHost, porta);
        return socket_->waitForConnected(5000);
    }
    bool conectado() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }
    QList<QByteArray> linhas() const {
        QList<QByteArray> l = recebido.split('\n');
        l.removeLast();  // after the last line end
        return l;
    }
    QByteArray recebido;

private:
    std::unique_ptr<QTcpSocket> socket_;
};

TEST(SimuladorAplipack, MensagensNoLayout) {
    struct Caso {
        const char* argumentos;
        QList<QByteArray> linhas;
    };
    const Caso casos[] = {
        {"--count 2 --first 11 --weights 7.25,12.5",
         {"01A000011;000100010;7.250\r", "01A000012;000100010;12.50\r", "01A000011;000100010;7.250\r"}},
        {"--count 2 --prefix P --first 7 --product 101 --pieces 4 --weights 9.9996 --no-read-every 2 --twice",
         {"01P000007;000101004;10.00\r", "01P000007;000101004;10.00\r", "01NO LEIDO000000000;0.000\r",
          "01NO LEIDO000000000;0.000\r", "01P000008;000101004;10.00\r", "01P000008;000101004;10.00\r"}},
        {"--messages X1,X2 --eol lf", {"X1", "X2", "X1"}},
    };
    for (const Caso& c : casos) {
        QProcess sim;
        sim.start(QStringLiteral(APLIPACKSIM_PATH), args("--port 0 --interval 5 --repeat") + args(c.argumentos));
        ASSERT_TRUE(esperar([&] { return sim.canReadLine(); })) << c.argumentos;
        const QString escuta = QString::fromLatin1(sim.readLine()).trimmed();
        ASSERT_TRUE(escuta.startsWith(QStringLiteral("listening "))) << escuta.toStdString();
        EstacaoAplipack estacao;
        ASSERT_TRUE(estacao.conectar(quint16(escuta.section(u' ', 1).toUInt())));
        ASSERT_TRUE(esperar([&] { return estacao.linhas().size() >= c.linhas.size(); })) << c.argumentos;
        EXPECT_EQ(estacao.linhas().mid(0, c.linhas.size()), c.linhas) << c.argumentos;
        sim.terminate();
        sim.waitForFinished();
    }
}

TEST(SimuladorAplipack, ComandosQuedaENaoLido) {
    QProcess sim;
    // A long interval: the messages below come from the commands.
    sim.start(QStringLiteral(APLIPACKSIM_PATH), args("--port 0 --interval 600000 --count 1"));
    ASSERT_TRUE(esperar([&] { return sim.canReadLine(); }));
    const auto porta = quint16(QString::fromLatin1(sim.readLine()).trimmed().section(u' ', 1).toUInt());
    EstacaoAplipack primeira;
    ASSERT_TRUE(primeira.conectar(porta));
    ASSERT_TRUE(esperar([&] { return sim.readAllStandardOutput().contains("conectado 127"); }));
    sim.write("nao-lido\nrepetir\nqueda\n");
    ASSERT_TRUE(esperar([&] { return !primeira.conectado(); }));
    EXPECT_EQ(primeira.recebido, QByteArray("01NO LEIDO000000000;0.000\r\n01NO LEIDO000000000;0.000\r\n"));
    // The station reconnects and the controller goes on.
    EstacaoAplipack segunda;
    ASSERT_TRUE(segunda.conectar(porta));
    ASSERT_TRUE(esperar([&] { return sim.readAllStandardOutput().contains("conectado 127"); }));
    sim.write("enviar 01A000099;000100010;5.000\n");
    ASSERT_TRUE(esperar([&] { return segunda.linhas().size() == 1; }));
    EXPECT_EQ(segunda.recebido, QByteArray("01A000099;000100010;5.000\r\n"));
    sim.write("sair\n");
    EXPECT_TRUE(sim.waitForFinished());
}

TEST(Layouts, CamposForaDoLugar) {
    ctlsim::Caixa c;
    c.idAlfa = QStringLiteral("A000011");
    c.produto = QStringLiteral("100");
    c.pecas = 10;
    struct Caso {
        const char* nome;
        std::function<void(ctlsim::Caixa&)> muda;
        QByteArray esperado;
    };
    const Caso casos[] = {
        {"box", [](ctlsim::Caixa&) {}, "01A000011;000100010;7.250"},
        {"short id", [](ctlsim::Caixa& x) { x.idAlfa = QStringLiteral("A00001"); }, ""},
        {"id with a blank", [](ctlsim::Caixa& x) { x.idAlfa = QStringLiteral("A 00001"); }, ""},
        {"product of 7 digits", [](ctlsim::Caixa& x) { x.produto = QStringLiteral("1234567"); }, ""},
        {"100 pieces", [](ctlsim::Caixa& x) { x.pecas = 100; }, ""},
        {"weight of 99.996 kg", [](ctlsim::Caixa& x) { x.pesoKg = 99.996; }, ""},
        {"weight of 0.5 kg", [](ctlsim::Caixa& x) { x.pesoKg = 0.5; }, "01A000011;000100010;0.500"},
    };
    for (const Caso& k : casos) {
        ctlsim::Caixa x = c;
        x.pesoKg = 7.25;
        k.muda(x);
        EXPECT_EQ(ctlsim::mensagemAplipack(x), k.esperado) << k.nome;
    }
    EXPECT_EQ(ctlsim::mensagemAplipackNaoLida().size(), 25);
}

}  // namespace
