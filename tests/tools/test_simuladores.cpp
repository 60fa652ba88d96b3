#include "devices/portaserial.h"
#include "devices/rotinabalanca.h"

#include "module/dialogs.h"
#include "module/settings.h"

#include "espera.h"
#include "localesessao.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <QThread>

#include <functional>

using namespace erp::devices;
using namespace erp::modulo;

namespace {

using erp::test::esperar;

// A program still running after 30 seconds is killed and gives "TIMEOUT", so a hang shows up as a
// failed comparison. The exit code and standard error are not looked at.
QByteArray rodar(const char* programa, const QStringList& argumentos) {
    QProcess p;
    p.start(QString::fromLatin1(programa), argumentos);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return "TIMEOUT";
    }
    return p.readAllStandardOutput();
}

// There is no quoting: an argument cannot contain a space, and an empty text gives an empty list.
QStringList args(const char* texto) {
    return QString::fromLatin1(texto).split(u' ', Qt::SkipEmptyParts);
}

TEST(SimuladorBalanca, LayoutsDoQuadro) {
    struct Caso {
        const char* argumentos;
        QByteArray primeiro;
    };
    // Positions count from 1 inside the start and stop bytes, whose codes are decimal (40 is an
    // opening parenthesis). In the second case 8.5 with two decimals and width 7 becomes 0000850
    // at positions 3 to 9, then S at 10, padded to 12. The STX literal is split from the text
    // because the hex escape would otherwise take in the following E and digits.
    const Caso casos[] = {
        {"", QByteArray("\x02"
                        "E012345\x03")},
        {"--start 0 --end 0 --crlf --weight-pos 3 --width 7 --decimals 2 --stable-pos 10 --stable-char S --length 12 "
         "--weights 8.5",
         QByteArray("  0000850S  \r\n")},
        {"--start 40 --end 41 --seq-pos 2 --seq-width 3 --weights 1.5", QByteArray("(E001 001500)")},
        {"--stable-pos 0 --width 4 --decimals 1 --weights 2.5", QByteArray("\x02"
                                                                           " 0025\x03")},
    };
    for (const Caso& c : casos) {
        const QByteArray saida = rodar(SCALESIM_PATH, args("--stdout --frames 2 --rate 200 --rise 0 --settle 0 "
                                                           "--removed 0 --stable 1000") +
                                                          args(c.argumentos));
        // Without rise, settle or removal both frames fall in the stable phase, so they are equal,
        // sequence number included.
        EXPECT_EQ(saida, c.primeiro + c.primeiro) << c.argumentos;
    }
}

TEST(SimuladorBalanca, AgendaDePeso) {
    // 100 ms per frame: two frames in each phase.
    const QByteArray saida = rodar(SCALESIM_PATH, args("--stdout --frames 10 --rate 10 --rise 200 --settle 200 "
                                                       "--stable 200 --removed 200 --start 0 --end 0 --crlf "
                                                       "--weights 10,20"));
    // Trimming drops the last line end, which would otherwise add an eleventh, empty element.
    const QList<QByteArray> quadros = saida.trimmed().split('\n');
    ASSERT_EQ(quadros.size(), 10);
    QByteArray estados;
    for (const QByteArray& q : quadros) estados += q.at(0);
    // Rise and settle send M, stable and removed send E, and the last two frames are the rise of
    // the next box. An empty scale therefore also reads as stable, with weight zero.
    EXPECT_EQ(estados, QByteArray("MMMMEEEEMM"));
    EXPECT_EQ(quadros[0].trimmed(), QByteArray("M005000"));
    EXPECT_EQ(quadros[1].trimmed(), QByteArray("M010000"));
    EXPECT_NE(quadros[2].trimmed(), QByteArray("M010000"));
    EXPECT_EQ(quadros[4].trimmed(), QByteArray("E010000"));
    EXPECT_EQ(quadros[5].trimmed(), QByteArray("E010000"));
    EXPECT_EQ(quadros[6].trimmed(), QByteArray("E000000"));
    EXPECT_EQ(quadros[9].trimmed(), QByteArray("M020000")) << "next box";
}

TEST(SimuladorLeitor, PreEtiquetas) {
    struct Caso {
        const char* argumentos;
        QByteArray saida;
    };
    // The generated label starts with the product in 9 digits and the pre-label in 10: 123 and 42
    // give 000000123 and 0000000042. The stop text arrives as the characters of an escape, which
    // the simulator turns into byte 3. Given a label list, the run ends by itself without a count.
    const Caso casos[] = {
        {"--count 2", QByteArray("\x02"
                                 "0000000010001000031RP0010\r\n\x02"
                                 "0000000010001000032RP0010\r\n")},
        {"--count 1 --product 123 --first 42 --temperature C --line-type X --pieces 7 --start << --stop \\x03",
         QByteArray("<<0000001230000000042CX0070\x03")},
        {"--labels A,B --start [ --stop ]", QByteArray("[A][B]")},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(rodar(READERSIM_PATH, args("--stdout --interval 1") + args(c.argumentos)), c.saida) << c.argumentos;
}

class SimuladoresNaEstacao : public ::testing::Test {
protected:
    void SetUp() override {
        erp::modulo::setSettingOverride(QStringLiteral("devices/com_pattern"), dir_.path() + QStringLiteral("/com{n}"));
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"),
                                        dir_.path() + QStringLiteral("/tmp"));
        erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
            avisos_ << r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        localeC_.emplace(QLocale::c());
    }
    void TearDown() override {
        erp::modulo::dialogs::setHandler(nullptr);
        erp::modulo::clearSettingOverrides();
        localeC_.reset();
        for (QProcess* p : {&sim_}) {
            p->terminate();
            p->waitForFinished();
        }
    }
    QString primeiraLinha() {
        if (!esperar([&] { return sim_.canReadLine(); })) return {};
        return QString::fromLatin1(sim_.readLine()).trimmed();
    }
    QTemporaryDir dir_;
    std::optional<erp::test::LocaleQtDoTeste> localeC_;
    QStringList avisos_;
    QProcess sim_;
};

TEST_F(SimuladoresNaEstacao, BalancaDeRedeAteOPesoEstavel) {
    sim_.start(QStringLiteral(SCALESIM_PATH), args("--tcp-listen 0 --rate 50 --rise 100 --settle 100 --stable 400 "
                                                   "--removed 100 --weights 12.345"));
    ASSERT_TRUE(sim_.waitForStarted());
    const QString linha = primeiraLinha();
    ASSERT_TRUE(linha.startsWith(QStringLiteral("listening "))) << linha.toStdString();

    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.balancaComunicacao = QStringLiteral("I");
    p.balancaIP = QStringLiteral("127.0.0.1");
    // Listening on port 0 lets the system pick a free port; the number after the space is the one
    // to connect to.
    p.balancaIpPorta = quint16(linha.section(u' ', 1).toUInt());
    ClienteTcp cliente;
    ConfigurarPortaBalanca(&cliente, p);
    ASSERT_TRUE(SocketConectado(&cliente));
    EXPECT_TRUE(avisos_.isEmpty()) << avisos_.join(u';').toStdString();

    // This layout matches the simulator's default frame: E012345 after STX is the status at 1 and
    // six weight digits from 2, read with three decimals as 12.345.
    TBalanca b;
    b.FCaracterInicioString = 2;
    b.FTamanhoBuffer = 7;
    b.FPosicaoCaracterEstabilizacao = 1;
    b.FCaracterPesoEstavel = QStringLiteral("E");
    b.FPosicaoInicioPeso = 2;
    b.FTamanhoPeso = 6;
    b.FCasasDecimaisPeso = 3;
    b.FUtilizaEstabilizacaoBalanca = 1;
    int quadros = 0;
    QObject::connect(&cliente, &QIODevice::readyRead, [&] {
        QString pedaco = QString::fromLatin1(cliente.readAll());
        // A TCP chunk may hold part of a frame or several, so the chunk is passed once and empty
        // strings then drain what is buffered. Stopping at a stable weight above zero keeps later
        // frames of the chunk from replacing it.
        for (QString q = b.geraStringLeitura(pedaco); !q.isEmpty(); q = b.geraStringLeitura(QString())) {
            b.processarString(q);
            ++quadros;
            if (b.FPesoEstavel && b.FPeso > 0) break;
        }
    });
    ASSERT_TRUE(esperar([&] { return b.FPesoEstavel && b.FPeso > 0; }));
    EXPECT_NEAR(double(b.FPeso), 12.345, 1e-9);
    EXPECT_GT(quadros, 0);
    FecharDispositivo(&cliente);
}

TEST_F(SimuladoresNaEstacao, LeitorNumPseudoTerminal) {
    sim_.start(QStringLiteral(READERSIM_PATH), args("--pty --interval 50 --count 3 --repeat --first 1000031"));
    ASSERT_TRUE(sim_.waitForStarted());
    const QString escravo = primeiraLinha();
    ASSERT_TRUE(escravo.startsWith(QStringLiteral("/dev/pts/"))) << escravo.toStdString();
    // The port pattern set in SetUp turns COM4 into this link, so it must exist before the port is
    // opened.
    ASSERT_TRUE(QFile::link(escravo, dir_.path() + QStringLiteral("/com4")));

    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.PortaComunicacaoLeitor = QStringLiteral("COM4");
    p.BitsSegundosLeitor = 9600;
    p.BitsDadosLeitor = 8;
    p.BitsParadaLeitor = 1;
    p.StringInicioLeitor = QString(QChar(2));
    p.StringFimLeitor = QStringLiteral("\r\n");
    QSerialPort porta;
    DataPacket pacote;
    QStringList recebidos;
    QObject::connect(&pacote, &DataPacket::packet, [&](const QString& t) { recebidos << t; });
    ASSERT_TRUE(ConfigurarPortaLeitor(&porta, &pacote, p));
    // Opening clears what was waiting; the simulator goes round its three labels.
    ASSERT_TRUE(esperar([&] { return recebidos.size() >= 4; }));
    // Reception may begin at any of the three labels, so membership is checked and not order.
    const QStringList gerados = {QStringLiteral("0000000010001000031RP0010"),
                                 QStringLiteral("0000000010001000032RP0010"),
                                 QStringLiteral("0000000010001000033RP0010")};
    for (const QString& r : recebidos) {
        EXPECT_TRUE(gerados.contains(r)) << r.toStdString();
    }
    EXPECT_TRUE(avisos_.isEmpty());
    FecharDispositivo(&porta);
}

}  // namespace
