#include "devices/portaserial.h"

#include "platform/db/database.h"
#include "module/dialogs.h"
#include "pseudoterminal.h"
#include "platform/db/query.h"
#include "module/settings.h"
#include "espera.h"
#include "bancosuite.h"
#include "testdb.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

using namespace erp::devices;
using namespace erp::modulo;

using erp::test::TestDb;

namespace {

using erp::test::esperar;

class Portas : public ::testing::Test {
protected:
    // The parent row goes in before its items. All three items start on COM3 with no detected port
    // given, which portaGravada shows as "COM3|"; that text is how a test proves that nothing was
    // stored.
    static void SetUpTestSuite() {
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, porta)
values (600, 1, 'T_PORTAS', 'COM3');
insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    padrao, porta, comunicacao, detectar_porta_serial)
values (601, 600, 1, 1, 'COM3', 'S', 1),
       (602, 600, 2, 0, 'COM3', 'S', 1),
       (603, 600, 3, 0, 'COM3', 'S', 1);
)SQL"));
        erp::test::BancoDaSuite();
    }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        erp::modulo::setSettingOverride(QStringLiteral("devices/com_pattern"), dir_.path() + QStringLiteral("/com{n}"));
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"),
                                        dir_.path() + QStringLiteral("/tmp"));
        // Detection also probes the device families found here, never the machine's own
        // (a short path: the port columns hold 30 characters).
        ASSERT_TRUE(dev_.isValid());
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_dispositivos"), dev_.path());
        erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
            avisos_.push_back(r);
            return int(erp::modulo::dialogs::Ok);
        });
    }
    void TearDown() override {
        erp::modulo::dialogs::setHandler(nullptr);
        erp::modulo::clearSettingOverrides();
    }

    // COMn of this test -> the pseudo-terminal's slave side.
    void ligar(int n, const PseudoTerminal& pty) { LigaCom(dir_.path(), n, pty); }
    QString portIni() const { return dir_.path() + QStringLiteral("/tmp/PORT.INI"); }
    QStringList textosAvisos() const {
        QStringList r;
        for (const auto& a : avisos_) r << a.text;
        return r;
    }
    static QString portaGravada(double item) {
        erp::db::Query q;
        q.setSql(
            QStringLiteral("select porta, porta_serial_detectada from varda_pcp.parametro_balanca_item "
                           "where id_parametro_balanca_item = :id"));
        q.bindFloat(QStringLiteral("id"), item);
        q.open();
        return q.field(QStringLiteral("porta")).asString() + u'|' +
               q.field(QStringLiteral("porta_serial_detectada")).asString();
    }

    static TParametrizacaoPeriferico leitor(const QString& nomePorta) {
        TParametrizacaoPeriferico p;
        p.Parametrizado = true;
        p.PortaComunicacaoLeitor = nomePorta;
        p.BitsSegundosLeitor = 9600;
        p.BitsDadosLeitor = 7;
        p.BitsParadaLeitor = 2;
        p.ParidadeLeitor = ppPar;
        p.ControleFluxoLeitor = cfNenhum;
        p.StringInicioLeitor = QString(QChar(2));
        p.StringFimLeitor = QStringLiteral("\r\n");
        return p;
    }
    static TParametrizacaoPeriferico balanca(const QString& nomePorta) {
        TParametrizacaoPeriferico p;
        p.Parametrizado = true;
        p.PortaComunicacao = nomePorta;
        p.BitsSegundos = 9600;
        p.BitsDados = 8;
        p.BitsParada = 1;
        p.Paridade = ppNenhum;
        p.ControleFluxo = cfNenhum;
        return p;
    }

    // The scale configured on COM3 (item `item` of the settings) looked for, into `porta`.
    static void DetectaBalanca(double item, QSerialPort& porta) {
        TParametrizacaoPeriferico p = balanca(QStringLiteral("COM3"));
        p.detectar_porta_serial = 1;
        p.id_parametro_balanca_item = item;
        porta.setPortName(CaminhoPortaSerial(QStringLiteral("COM3")));
        DetectarPortaSerialBalanca(p, &porta);
    }

    QTemporaryDir dir_;
    QTemporaryDir dev_{QStringLiteral("/tmp/d-XXXXXX")};
    std::vector<erp::modulo::dialogs::Request> avisos_;
};

TEST(TabelasDePorta, ValoresDoRegistro) {
    const std::pair<int, bool> balanca[] = {{110, true},    {9600, true},   {14400, true}, {56000, true},
                                            {256000, true}, {31250, false}, {0, false},    {9601, false}};
    for (auto [v, ok] : balanca) EXPECT_EQ(TaxaBalanca(v).has_value(), ok) << v;
    // The reader has its own table, in which 1200, 57600 and 115200 are refused. A refused rate
    // yields no value, and that is what lets the configuring functions leave the port's earlier
    // rate in place.
    const std::pair<int, bool> leitor[] = {{2400, true},    {38400, true},  {1200, false},
                                           {115200, false}, {57600, false}, {9600, true}};
    for (auto [v, ok] : leitor) EXPECT_EQ(TaxaLeitor(v).has_value(), ok) << v;
    EXPECT_FALSE(BitsDeDados(4).has_value());
    EXPECT_FALSE(BitsDeDados(9).has_value());
    EXPECT_EQ(BitsDeDados(5), QSerialPort::Data5);
    EXPECT_EQ(BitsDeDados(8), QSerialPort::Data8);
    // Stop bits have no refused case, unlike rates and data bits. Values other than 1 and 1.5 fall
    // to two stop bits, as 2.5 and even 0 show.
    const std::pair<double, QSerialPort::StopBits> parada[] = {{1, QSerialPort::OneStop},
                                                               {1.5, QSerialPort::OneAndHalfStop},
                                                               {2, QSerialPort::TwoStop},
                                                               {2.5, QSerialPort::TwoStop},
                                                               {0, QSerialPort::TwoStop}};
    for (auto [v, b] : parada) EXPECT_EQ(BitsDeParada(v), b) << v;
    EXPECT_EQ(ParidadePorta(ppNenhum), QSerialPort::NoParity);
    EXPECT_EQ(ParidadePorta(ppPar), QSerialPort::EvenParity);
    EXPECT_EQ(ParidadePorta(ppImpar), QSerialPort::OddParity);
    EXPECT_EQ(ParidadePorta(ppMarca), QSerialPort::MarkParity);
    EXPECT_EQ(ParidadePorta(ppEspaco), QSerialPort::SpaceParity);
    EXPECT_EQ(ControleFluxoPorta(cfNenhum), QSerialPort::NoFlowControl);
    EXPECT_EQ(ControleFluxoPorta(cfHardware), QSerialPort::HardwareControl);
    EXPECT_EQ(ControleFluxoPorta(cfSoftware), QSerialPort::SoftwareControl);
}

// This test runs outside the fixture, so it clears the overrides itself to see the default
// mapping. COM numbers count from one and ttyS from zero, hence COM1 gives ttyS0 and com12 gives
// ttyS11. Case and surrounding blanks do not matter, an empty name stays empty, and COMX, having
// no number, is taken as a plain device name under /dev.
TEST(TabelasDePorta, NomesDePortaViramDispositivos) {
    erp::modulo::clearSettingOverrides();
    const std::pair<const char*, const char*> padrao[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"pts/3", "/dev/pts/3"},
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {" COM3 ", "/dev/ttyS2"},
        {"", ""},
        {"COMX", "/dev/COMX"},
    };
    for (auto [nome, caminho] : padrao)
        EXPECT_EQ(CaminhoPortaSerial(QString::fromLatin1(nome)), QString::fromLatin1(caminho)) << nome;
    // With a pattern set, the number is inserted without subtracting one: COM7 gives com7, where
    // the default mapping would give ttyS6.
    erp::modulo::setSettingOverride(QStringLiteral("devices/com_pattern"), QStringLiteral("/dev/serial/com{n}"));
    EXPECT_EQ(CaminhoPortaSerial(QStringLiteral("COM7")), QStringLiteral("/dev/serial/com7"));
    erp::modulo::clearSettingOverrides();
}

TEST_F(Portas, LeitorParametrizadoAbreComSuasConfiguracoesESeparaPacotes) {
    PseudoTerminal pty;
    ligar(4, pty);
    QSerialPort porta;
    DataPacket pacote;
    QStringList recebidos;
    QObject::connect(&pacote, &DataPacket::packet, [&](const QString& t) { recebidos << t; });

    ASSERT_TRUE(ConfigurarPortaLeitor(&porta, &pacote, leitor(QStringLiteral("COM4"))));
    EXPECT_TRUE(avisos_.empty()) << textosAvisos().join(u';').toStdString();
    EXPECT_TRUE(porta.isOpen());
    EXPECT_EQ(porta.baudRate(), 9600);
    EXPECT_EQ(porta.dataBits(), QSerialPort::Data7);
    EXPECT_EQ(porta.stopBits(), QSerialPort::TwoStop);
    EXPECT_EQ(porta.parity(), QSerialPort::EvenParity);
    EXPECT_EQ(pacote.comPort(), &porta);

    // The literal is split after \x02 because a C++ hex escape takes in every hex digit that
    // follows, and the label starts with zeros. The data covers noise before a start mark, a stop
    // text arriving in a separate write, and a third packet cut in the middle.
    pty.write(QByteArray("ruido\x02") + "0000000010001000031RP0010\r\n\x02SEGUNDO");
    pty.write("\r\n\x02TERC");
    // The rest of TERCEIRO is sent after two packets have come out, so its stop text cannot arrive
    // together with the earlier data.
    ASSERT_TRUE(esperar([&] { return recebidos.size() >= 2; }));
    pty.write("EIRO\r\n");
    ASSERT_TRUE(esperar([&] { return recebidos.size() >= 3; }));
    EXPECT_EQ(recebidos, (QStringList{QStringLiteral("0000000010001000031RP0010"), QStringLiteral("SEGUNDO"),
                                      QStringLiteral("TERCEIRO")}));
    FecharDispositivo(&porta);
}

TEST_F(Portas, SeparadorDePacotesSemTextos) {
    struct Caso {
        const char* inicio;
        const char* fim;
        std::vector<const char*> pedacos;
        QStringList esperados;
    };
    const Caso casos[] = {
        {"", "\r", {"AB", "C\rDE\r", "F"}, {QStringLiteral("ABC"), QStringLiteral("DE")}},
        // Without a stop text a packet still needs its start text.
        {"##", "", {"x#", "#123", "45", "##6"}, {QStringLiteral("123"), QStringLiteral("6")}},
        {"", "", {"um", "dois"}, {QStringLiteral("um"), QStringLiteral("dois")}},
        {"<", ">", {"<a><b", "c>lixo<d>"}, {QStringLiteral("a"), QStringLiteral("bc"), QStringLiteral("d")}},
        // A packet cut off by the next start text is no packet; the next one is whole.
        {"<", ">", {"<12", "3<abc", ">"}, {QStringLiteral("abc")}},
        // A stop text that begins like the start text, cut in two by the reads, still ends
        // its packet; it was a new start only when the rest does not follow.
        {"#", "##", {"#abc#", "#"}, {QStringLiteral("abc")}},
        {"#", "##", {"#abc#", "xyz##"}, {QStringLiteral("xyz")}},
        {"S", "ST", {"S12S", "T", "S3", "S", "4ST"}, {QStringLiteral("12"), QStringLiteral("4")}},
    };
    for (const Caso& c : casos) {
        DataPacket p;
        p.setStartString(QString::fromLatin1(c.inicio));
        p.setStopString(QString::fromLatin1(c.fim));
        QStringList recebidos;
        QObject::connect(&p, &DataPacket::packet, [&](const QString& t) { recebidos << t; });
        for (const char* pedaco : c.pedacos) p.feed(QString::fromLatin1(pedaco));
        EXPECT_EQ(recebidos, c.esperados) << c.inicio << "|" << c.fim;
    }
    // A packet given up at the size limit keeps the characters that may begin the next one.
    DataPacket p;
    p.setStartString(QStringLiteral("#"));
    p.setStopString(QStringLiteral("##"));
    QStringList recebidos;
    QObject::connect(&p, &DataPacket::packet, [&](const QString& t) { recebidos << t; });
    p.feed(QStringLiteral("#") + QString(70000, u'x') + QStringLiteral("#"));
    p.feed(QStringLiteral("DATA##"));
    EXPECT_EQ(recebidos, QStringList{QStringLiteral("DATA")});
}

TEST_F(Portas, PortaInexistenteOuOcupadaAvisaEFalha) {
    const QString esperado =
        QStringLiteral("Porta de Comunicação parametrizada \"COM9\" não existe ou está indisponível.");
    QSerialPort porta;
    DataPacket pacote;
    // COM9 has no link yet, so the reader and the scale both fail on a missing device. Each call
    // adds one warning of its own, with identical text.
    EXPECT_FALSE(ConfigurarPortaLeitor(&porta, &pacote, leitor(QStringLiteral("COM9"))));
    EXPECT_FALSE(ConfigurarPortaBalanca(&porta, balanca(QStringLiteral("COM9"))));
    ASSERT_EQ(avisos_.size(), 2u);
    for (const auto& a : avisos_) {
        EXPECT_EQ(a.text, esperado);
        EXPECT_EQ(a.kind, erp::modulo::dialogs::Kind::Aviso);
        EXPECT_EQ(a.caption, QStringLiteral(".:: Advertência ::."));
    }
    EXPECT_FALSE(porta.isOpen());

    // Held by another component of this program.
    PseudoTerminal pty;
    ligar(9, pty);
    EXPECT_TRUE(PortaSerialDisponivel(QStringLiteral("COM9")));
    QSerialPort dona;
    dona.setPortName(CaminhoPortaSerial(QStringLiteral("COM9")));
    // The link now exists, so a failure from here on can come only from the port being in use. The
    // message is the same as for a missing port.
    ASSERT_TRUE(dona.open(QIODevice::ReadWrite));
    avisos_.clear();
    EXPECT_FALSE(ConfigurarPortaBalanca(&porta, balanca(QStringLiteral("COM9"))));
    ASSERT_EQ(avisos_.size(), 1u);
    EXPECT_EQ(avisos_[0].text, esperado);
    EXPECT_FALSE(porta.isOpen());
    dona.close();
    // Availability is judged afresh on each call: once the owner closes the port, it is reported
    // as free again.
    EXPECT_TRUE(PortaSerialDisponivel(QStringLiteral("COM9")));
}

TEST_F(Portas, PortaPresaPorOutroProgramaEstaIndisponivel) {
    PseudoTerminal pty;
    ligar(8, pty);
    const QString caminho = CaminhoPortaSerial(QStringLiteral("COM8"));
    QProcess outro;
    outro.start(QStringLiteral(READERSIM_PATH),
                {QStringLiteral("--device"), caminho, QStringLiteral("--interval"), QStringLiteral("60000"),
                 QStringLiteral("--labels"), QStringLiteral("X")});
    // This only tells that the process was launched, not that it has opened the device. Asking
    // about availability now could run ahead of it, hence the wait for its label below.
    ASSERT_TRUE(outro.waitForStarted());
    // The simulator's first label reaches our side once it holds the port.
    QByteArray lido;
    ASSERT_TRUE(esperar([&] {
        lido += pty.read(10);
        return lido.contains('X');
    }));
    EXPECT_FALSE(PortaSerialDisponivel(QStringLiteral("COM8")));
    outro.terminate();
    // The port is released when the other process ends, so the next check has to wait for that end
    // and not just for the request to stop.
    outro.waitForFinished();
    EXPECT_TRUE(PortaSerialDisponivel(QStringLiteral("COM8")));
}

TEST_F(Portas, TaxasForaDaTabelaMantemAAnterior) {
    PseudoTerminal pty;
    ligar(3, pty);
    QSerialPort porta;
    // Values set before configuring make the fallback visible. 31250 baud and 9 data bits are
    // outside the tables, so 4800 and 7 must survive, while 2.5 stop bits still turns into two.
    porta.setBaudRate(4800);
    TParametrizacaoPeriferico b = balanca(QStringLiteral("COM3"));
    b.BitsSegundos = 31250;
    b.BitsDados = 9;
    b.BitsParada = 2.5;
    porta.setDataBits(QSerialPort::Data7);
    ASSERT_TRUE(ConfigurarPortaBalanca(&porta, b));
    EXPECT_EQ(porta.baudRate(), 4800);
    EXPECT_EQ(porta.dataBits(), QSerialPort::Data7);
    EXPECT_EQ(porta.stopBits(), QSerialPort::TwoStop);

    // The same port object, already open, is configured again as a reader. 115200 is refused and
    // leaves 4800, then 19200 is accepted, so a refused rate does not block a later valid one.
    TParametrizacaoPeriferico l = leitor(QStringLiteral("COM3"));
    l.BitsSegundosLeitor = 115200;
    DataPacket pacote;
    ASSERT_TRUE(ConfigurarPortaLeitor(&porta, &pacote, l));
    EXPECT_EQ(porta.baudRate(), 4800);
    l.BitsSegundosLeitor = 19200;
    ASSERT_TRUE(ConfigurarPortaLeitor(&porta, &pacote, l));
    EXPECT_EQ(porta.baudRate(), 19200);
    EXPECT_TRUE(avisos_.empty());
}

TEST_F(Portas, PortIniGravadoAoFecharEUsadoSemParametros) {
    PseudoTerminal pty;
    ligar(4, pty);
    {
        QSerialPort porta;
        DataPacket pacote;
        ASSERT_TRUE(ConfigurarPortaLeitor(&porta, &pacote, leitor(QStringLiteral("COM4"))));
        // Opening and configuring write nothing; the file comes from closing an open port.
        ASSERT_FALSE(QFile::exists(portIni()));
        FecharDispositivo(&porta);
        EXPECT_FALSE(porta.isOpen());
    }
    ASSERT_TRUE(QFile::exists(portIni()));
    {
        QSettings ini(portIni(), QSettings::IniFormat);
        // The file holds the resolved device path, not the COM4 that was configured. Stop bits,
        // parity and flow control are stored as words or text rather than enum numbers.
        EXPECT_EQ(ini.value(QStringLiteral("ComPort/Port")).toString(), CaminhoPortaSerial(QStringLiteral("COM4")));
        EXPECT_EQ(ini.value(QStringLiteral("ComPort/BaudRate")).toInt(), 9600);
        EXPECT_EQ(ini.value(QStringLiteral("ComPort/DataBits")).toInt(), 7);
        EXPECT_EQ(ini.value(QStringLiteral("ComPort/StopBits")).toString(), QStringLiteral("2"));
        EXPECT_EQ(ini.value(QStringLiteral("ComPort/Parity")).toString(), QStringLiteral("Even"));
        EXPECT_EQ(ini.value(QStringLiteral("ComPort/FlowControl")).toString(), QStringLiteral("None"));
    }

    // A port that is not connected leaves PORT.INI alone.
    QFile::remove(portIni());
    QSerialPort fechada;
    fechada.setPortName(CaminhoPortaSerial(QStringLiteral("COM4")));
    FecharDispositivo(&fechada);
    EXPECT_FALSE(QFile::exists(portIni()));

    // A station without parameters: the reader opens where PORT.INI says.
    QSerialPort modelo;
    modelo.setPortName(CaminhoPortaSerial(QStringLiteral("COM4")));
    modelo.setBaudRate(2400);
    modelo.setDataBits(QSerialPort::Data6);
    modelo.setParity(QSerialPort::OddParity);
    // Saving directly works on a port that was never opened, unlike FecharDispositivo, which skips
    // a closed one. That allows the file to be prepared with values that differ from the reader
    // settings used above.
    ASSERT_TRUE(SalvarConfiguracaoIni(modelo, portIni()));
    const TParametrizacaoPeriferico nada;
    QSerialPort porta;
    DataPacket pacote;
    QStringList recebidos;
    QObject::connect(&pacote, &DataPacket::packet, [&](const QString& t) { recebidos << t; });
    ASSERT_TRUE(ConfigurarPortaLeitor(&porta, &pacote, nada));
    EXPECT_TRUE(avisos_.empty()) << textosAvisos().join(u';').toStdString();
    EXPECT_EQ(porta.baudRate(), 2400);
    EXPECT_EQ(porta.dataBits(), QSerialPort::Data6);
    EXPECT_EQ(porta.parity(), QSerialPort::OddParity);
    pty.write("0000000010001000031RP0010");
    // No start or stop text is configured here, so each chunk read becomes a packet and the label
    // may arrive in several. The test therefore joins them and waits for all 25 characters.
    ASSERT_TRUE(esperar([&] { return recebidos.join(QString()).size() >= 25; }));
    EXPECT_EQ(recebidos.join(QString()), QStringLiteral("0000000010001000031RP0010"));
    // This close writes PORT.INI again with the values just loaded from it, so the scale below
    // still finds 2400 baud and the same port.
    FecharDispositivo(&porta);

    // The scale takes the settings but opens nothing: the record names no port.
    QSerialPort escala;
    // False comes back without a warning here, so a caller cannot take the result alone as a sign
    // that the user was told something.
    EXPECT_FALSE(ConfigurarPortaBalanca(&escala, nada));
    EXPECT_FALSE(escala.isOpen());
    EXPECT_EQ(escala.baudRate(), 2400);
    EXPECT_EQ(escala.portName(), porta.portName());
    EXPECT_TRUE(avisos_.empty());
}

TEST_F(Portas, TestarPortaSerialDevolveOQueChegou) {
    PseudoTerminal pty;
    ligar(5, pty);
    // The literal is broken after \x02 because E is a hex digit and would be absorbed into the
    // escape. The bytes are written before the port is opened and wait in the pseudo-terminal
    // until the test call reads them.
    pty.write(
        "\x02"
        "E012345\x03");
    QSerialPort porta;
    EXPECT_EQ(TestarPortaSerial(&porta, QStringLiteral("COM5")), QStringLiteral("\x02"
                                                                                "E012345\x03"));
    EXPECT_TRUE(porta.isOpen());
    // An empty answer has two meanings: a silent port, which stays open, and a missing one, which
    // leaves the object closed. The state of the port tells them apart, and asking for COM6 also
    // gives up the COM5 opened earlier.
    EXPECT_EQ(TestarPortaSerial(&porta, QStringLiteral("COM5")), QString()) << "nothing more was sent";
    EXPECT_EQ(TestarPortaSerial(&porta, QStringLiteral("COM6")), QString()) << "no such port";
    EXPECT_FALSE(porta.isOpen());
}

TEST_F(Portas, TestarPortaSerialComOSimulador) {
    QProcess sim;
    sim.start(QStringLiteral(SCALESIM_PATH),
              {QStringLiteral("--pty"), QStringLiteral("--rate"), QStringLiteral("100"), QStringLiteral("--rise"),
               QStringLiteral("0"), QStringLiteral("--settle"), QStringLiteral("0"), QStringLiteral("--removed"),
               QStringLiteral("0"), QStringLiteral("--weights"), QStringLiteral("7.5")});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(esperar([&] { return sim.canReadLine(); }));
    // The simulator creates its own pseudo-terminal and prints the device path as its first line.
    // Linking that path as com5 by hand does what ligar does for a PseudoTerminal object.
    const QString escravo = QString::fromLatin1(sim.readLine()).trimmed();
    const QString link = dir_.path() + QStringLiteral("/com5");
    ASSERT_TRUE(QFile::link(escravo, link));
    QSerialPort porta;
    QString lido;
    // A single call may return before a reading arrives, so it is repeated until some text comes,
    // up to 200 times so that a silent simulator ends in a failure and not in an endless loop.
    for (int i = 0; i < 200 && lido.isEmpty(); ++i) lido = TestarPortaSerial(&porta, QStringLiteral("COM5"));
    sim.terminate();
    sim.waitForFinished();
    // The text may hold more than one reading, so the frame is searched for and not compared
    // whole. A weight of 7.5 appears as 007500, which is 7.5 times 1000 padded to six digits.
    EXPECT_TRUE(
        lido.contains(QStringLiteral("\x02"
                                     "E007500\x03")))
        << lido.toStdString();
}

TEST_F(Portas, DeteccaoEncontraABalancaEmOutraPortaEGuarda) {
    PseudoTerminal atual, outra;
    ligar(3, atual);
    ligar(7, outra);
    outra.write(
        "\x02"
        "E012345\x03");
    QSerialPort porta;
    DetectaBalanca(601.0, porta);
    EXPECT_TRUE(avisos_.empty()) << textosAvisos().join(u';').toStdString();
    EXPECT_EQ(portaGravada(601), QStringLiteral("COM7|COM7"));
    EXPECT_EQ(porta.portName(), QSerialPort(CaminhoPortaSerial(QStringLiteral("COM7"))).portName());
    EXPECT_TRUE(porta.isOpen());
}

TEST_F(Portas, DeteccaoProvaAsFamiliasDeDispositivosDoLinux) {
    // No COMn answers; the scale is on a USB adapter, found under its device path, which
    // is stored exactly as written.
    PseudoTerminal usb0, acm0;
    ASSERT_TRUE(usb0.ok() && acm0.ok());
    const QString pasta = dev_.path();
    ASSERT_TRUE(QFile::link(usb0.slave(), pasta + QStringLiteral("/ttyUSB1")));
    ASSERT_TRUE(QFile::link(acm0.slave(), pasta + QStringLiteral("/ttyACM0")));
    acm0.write(
        "\x02"
        "E012345\x03");
    EXPECT_EQ(PortasSeriaisCandidatas().mid(20),
              (QStringList{pasta + QStringLiteral("/ttyUSB1"), pasta + QStringLiteral("/ttyACM0")}));
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca,"
                       " item_balanca, padrao, porta, comunicacao, detectar_porta_serial)"
                       " values (604, 600, 4, 0, 'COM3', 'S', 1) on conflict do nothing"));
    QSerialPort porta;
    DetectaBalanca(604.0, porta);
    EXPECT_TRUE(avisos_.empty()) << textosAvisos().join(u';').toStdString();
    const QString achada = pasta + QStringLiteral("/ttyACM0");
    EXPECT_EQ(portaGravada(604), achada + u'|' + achada);
    EXPECT_TRUE(porta.isOpen());
}

TEST_F(Portas, DeteccaoNaPortaAtualNaoGuardaNada) {
    PseudoTerminal atual, outra;
    ligar(3, atual);
    ligar(7, outra);
    atual.write(
        "\x02"
        "E012345\x03");
    outra.write(
        "\x02"
        "E012345\x03");
    QSerialPort porta;
    DetectaBalanca(602.0, porta);
    EXPECT_TRUE(avisos_.empty());
    EXPECT_EQ(portaGravada(602), QStringLiteral("COM3|"));
    EXPECT_EQ(porta.portName(), QSerialPort(CaminhoPortaSerial(QStringLiteral("COM3"))).portName());
}

TEST_F(Portas, DeteccaoSemBalancaAvisaENaoGuarda) {
    PseudoTerminal atual;
    ligar(3, atual);
    QSerialPort porta;
    DetectaBalanca(603.0, porta);
    ASSERT_EQ(avisos_.size(), 1u);
    EXPECT_EQ(avisos_[0].text, QStringLiteral("Atenção! Balança não localizada! Verifique se a Balança está ligada e "
                                              "conectada na Estação de Trabalho!!"));
    EXPECT_EQ(avisos_[0].kind, erp::modulo::dialogs::Kind::Aviso);
    EXPECT_EQ(portaGravada(603), QStringLiteral("COM3|"));

    // Detection switched off: nothing is probed.
    avisos_.clear();
    TParametrizacaoPeriferico p = balanca(QStringLiteral("COM3"));
    p.detectar_porta_serial = 0;
    p.id_parametro_balanca_item = 603.0;
    QSerialPort intocada;
    intocada.setPortName(CaminhoPortaSerial(QStringLiteral("COM3")));
    DetectarPortaSerialBalanca(p, &intocada);
    EXPECT_TRUE(avisos_.empty());
    EXPECT_FALSE(intocada.isOpen());
}

TEST_F(Portas, GravarPortaSerialBalancaIgnoraNomeEmBrancoEPropagaErros) {
    TParametrizacaoPeriferico p;
    p.id_parametro_balanca_item = 603.0;
    // A name of blanks is dropped before anything is written, so the row keeps COM3. An id without
    // a row, below, raises a DbError that reaches the caller.
    GravarPortaSerialBalanca(p, QStringLiteral("   "));
    EXPECT_EQ(portaGravada(603), QStringLiteral("COM3|"));
    p.id_parametro_balanca_item = 99999.0;
    EXPECT_THROW(GravarPortaSerialBalanca(p, QStringLiteral("COM2")), erp::db::DbError);
}

TEST_F(Portas, BalancaDeRedeConectaNoSimuladorLocal) {
    QTcpServer servidor;
    // Port 0 lets the system choose a free one, read back through serverPort, so parallel runs do
    // not collide.
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost, 0));
    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.balancaComunicacao = QStringLiteral("I");
    p.balancaIP = QStringLiteral("127.0.0.1");
    p.balancaIpPorta = servidor.serverPort();
    ClienteTcp cliente;
    // The result is false even though the connection succeeds, so callers have to ask
    // SocketConectado whether a network scale is ready.
    EXPECT_FALSE(ConfigurarPortaBalanca(&cliente, p)) << "a network client always answers false";
    EXPECT_TRUE(SocketConectado(&cliente));
    EXPECT_TRUE(avisos_.empty()) << textosAvisos().join(u';').toStdString();
    EXPECT_EQ(cliente.host(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(esperar([&] { return servidor.hasPendingConnections(); }));

    FecharDispositivo(&cliente);
    EXPECT_EQ(cliente.state(), QAbstractSocket::UnconnectedState);
    FecharDispositivo(&servidor);
    EXPECT_FALSE(servidor.isListening());
}

TEST_F(Portas, ConexaoRecusadaAvisaQueNaoAbriu) {
    quint16 livre = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        // A listener is opened just to learn a free port number, and closing it at the end of the
        // block means the connection attempt is refused. The communication letter is left unset:
        // passing a ClienteTcp is enough to take the network route.
        livre = s.serverPort();
    }
    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.balancaIP = QStringLiteral("127.0.0.1");
    p.balancaIpPorta = livre;
    ClienteTcp cliente;
    EXPECT_FALSE(ConfigurarPortaBalanca(&cliente, p));
    ASSERT_EQ(avisos_.size(), 1u);
    // The opening failure names host and port, then a carriage return and the socket's error text.
    // That last part varies with the system, so only the prefix is compared, plus the fact that
    // something follows it.
    const QString prefixo = QStringLiteral("Não foi possível abrir a porta de comunicação \"127.0.0.1:%1\r").arg(livre);
    EXPECT_TRUE(avisos_[0].text.startsWith(prefixo)) << avisos_[0].text.toStdString();
    EXPECT_GT(avisos_[0].text.size(), prefixo.size()) << "the error text follows";
    // Asking for the state of an unconnected client is not a silent query: it raises the second
    // warning itself, which is why the count is checked before and after this call.
    EXPECT_FALSE(SocketConectado(&cliente));
    ASSERT_EQ(avisos_.size(), 2u);
    EXPECT_EQ(avisos_[1].text,
              QStringLiteral("Porta de Comunicação parametrizada \"127.0.0.1:%1\" não existe ou está indisponível.")
                  .arg(livre));
}

TEST_F(Portas, DispositivoDesconhecido) {
    QObject outro;
    ClienteTcp cliente;
    DataPacket pacote;
    EXPECT_FALSE(ConfigurarPortaBalanca(&outro, TParametrizacaoPeriferico{}));
    // A ClienteTcp is accepted as a scale but not as a reader, so it is refused here just like the
    // plain QObject above.
    EXPECT_FALSE(ConfigurarPortaLeitor(&cliente, &pacote, leitor(QStringLiteral("COM4"))));
    ASSERT_EQ(avisos_.size(), 2u);
    for (const auto& a : avisos_)
        EXPECT_EQ(a.text, QStringLiteral("Dispositivo desconhecido.\rEntre em contato com o suporte técnico!"));
    // Closing an unknown object or a null pointer must simply return, so cleanup code can call it
    // without checking what it holds.
    FecharDispositivo(&outro);
    FecharDispositivo(nullptr);
}

}  // namespace
