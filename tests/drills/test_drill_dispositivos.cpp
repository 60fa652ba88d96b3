// Device and link drills: the station window with its reading thread on the suite's
// database and the virtual label printer, while a device or a link fails under it: the
// serial scale unplugged and plugged back (pseudo-terminals behind the station's COM
// names), a barcode reader sending noise, a conveyor controller dropping its connection in
// the middle of a message, the PLC simulator going away and coming back. Each drill ends
// with every box registered whole or refused whole, the operator told in words and the
// station working again on its own.
#include "fixturejanela.h"
#include "labels/geraetiqueta.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "plcsim_processo.h"
#include "station/devices/dispositivosestacao.h"
#include "station/interface/eventos.h"
#include "station/devices/quadrocontrolador.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "espera.h"
#include "estacaoteste.h"
#include "pseudoterminal.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace erp::station;
using erp::test::PreEtiqueta;
using erp::test::TestDb;

namespace {

constexpr double kLinhaTorfresma = 1;
constexpr double kLinhaAplipack = 2;
constexpr double kLinhaAsuan = 3;
constexpr double kLinhaSerial = 4;

const QByteArray kSTX("\x02");
const QByteArray kETX("\x03");
const QByteArray kCRLF("\r\n");
const QString kEscritaPlc = QStringLiteral("ns=2;s=Esteira.Escrita");

// A Torfresma reading string: the pre-label and the weight in grams.
QByteArray LeituraTorfresma(qint64 serial) {
    return PreEtiqueta(serial) + "12345g";
}
// The PLC's reading string (31 characters).
QString LeituraPlc(qint64 serial) {
    return QStringLiteral("000000100") + QString::number(serial).rightJustified(10, u'0') +
           QStringLiteral("R1010%12000g");
}
const QByteArray k200 = ParaWindows1252(QStringLiteral("200: Transação OK"));

class Drill : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() {
        // Every station prints on the virtual printer.
        ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela(""));
        sim_ = new plcsim::Processo();
        ASSERT_TRUE(sim_->iniciar()) << sim_->erro().toStdString();
        // The Aplipack line's order goes to the plain destination (no lot samples); the
        // serial line gives up a weighing after 1.5 s.
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
update varda_pcp.tabela_pcp set id_ordem_venda = 1 where id_tabela_pcp = 1002;
update varda_pcp.item_tabela_pcp set id_ordem_venda = 1 where id_tabela_pcp = 1002;
update varda_pcp.linha_producao set timeout_pesagem = 1500 where id_linha_producao = 4;
)SQL"));
    }
    static void TearDownTestSuite() {
        EncerraSuiteJanela();
        delete sim_;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(true));
        erp::modulo::setSettingOverride(QStringLiteral("opc/pasta_biblioteca"), QStringLiteral(ERP_OPC_DIR));
        MarcaEventosAnteriores();
    }

    void TearDown() override {
        if (w_ && w_->EmExecucao()) w_->btnInicioClick();
        FechaJanela(30000);
        RestauraPasta();
    }

    // Opens the window as `estacao` on `linha`, presses "Iniciar" and waits for the monitor
    // line that says the thread waits for its first box.
    void Inicia(const char* estacao, double linha, const QString& aguardando) {
        qputenv("ClientName", estacao);
        ASSERT_NO_FATAL_FAILURE(AbreEInicia(linha));
        ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(aguardando); })) << Monitor().toStdString();
    }

    // The serial station started with the scale on COM3 and the reader on COM4, its first
    // box (`serial`) read and weighed by a scale that sends all the time; the scale then
    // stops sending.
    void PrimeiraCaixaSerial(PseudoTerminal& balanca, PseudoTerminal& leitor, qint64 serial) {
        Liga(3, balanca);
        Liga(4, leitor);
        ASSERT_NO_FATAL_FAILURE(Inicia("SIMULADOR", kLinhaSerial, QStringLiteral("Inicio GetValue")));
        BalancaContinua pesando(balanca, kSTX + "E012345" + kETX);
        leitor.write(kSTX + PreEtiqueta(serial) + kCRLF);
        ASSERT_TRUE(EsperaEventos(1)) << Monitor().toStdString();
    }

    struct Evento {
        QString preEtiqueta, loteEntrada, mensagem;
    };
    static QList<Evento> Eventos() {
        PGconn* c = TestDb::instance().connectAdmin();
        PQclear(PQexec(c, "set client_min_messages = warning"));
        PGresult* r = PQexec(c,
                             "select coalesce(id_pre_etiqueta::text, '-'), coalesce(id_lote_entrada::text, '-'), "
                             "coalesce(mensagem_erro, '') from varda_pcp.producao_automatica where "
                             "id_producao_automatica not in (select id from public.eventos_anteriores) order by "
                             "id_producao_automatica");
        QList<Evento> l;
        for (int i = 0; i < PQntuples(r); ++i)
            l << Evento{QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1)),
                        QString::fromUtf8(PQgetvalue(r, i, 2))};
        PQclear(r);
        PQfinish(c);
        return l;
    }
    // The messages of this test's events, each with its pre-label ("-" when none).
    static QStringList Resumo() {
        QStringList l;
        for (const Evento& e : Eventos())
            l << e.preEtiqueta + QStringLiteral(" ") + e.mensagem.left(10) +
                     (e.loteEntrada == QLatin1String("-") ? QString() : QStringLiteral(" +caixa"));
        return l;
    }
    static bool EsperaEventos(int n, int ms = 20000) {
        return erp::test::esperar([&] { return Eventos().size() >= n; }, ms);
    }
    // Box rows of a pre-label.
    static int Caixas(qint64 serial) {
        return TestDb::instance()
            .adminValue(QStringLiteral("select count(distinct le.id_lote_entrada) from varda_pcp.lote_entrada le join "
                                       "varda_pcp.producao_automatica pa on pa.id_lote_entrada = le.id_lote_entrada "
                                       "where pa.id_pre_etiqueta = %1")
                            .arg(serial))
            .toInt();
    }
    static void Deixa(int ms) {
        erp::test::esperar([] { return false; }, ms);
    }

    static inline plcsim::Processo* sim_ = nullptr;
};

const QString kRegistrada = kMensagemLoteGerado.left(10) + QStringLiteral(" +caixa");
QString Recusa(int codigo) {
    return MensagemErro(codigo).left(10);
}

// ---- Serial scale and reader -----------------------------------------------------------------

// The scale's cable pulled out and put back: the station notices the port is gone, says so
// once, refuses a box that comes meanwhile for its missing weight, opens the port again by
// itself when the scale is back (a new device behind the same name) and weighs the next
// box. With error labels on, the outage prints the refused box's one error label and
// nothing more, however many attempts the station makes meanwhile.
TEST_F(Drill, BalancaDesligadaERecolocada) {
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.linha_producao set imprime_etiqueta_erro = 1, id_layout_pre_etq_erro = 3 "
                       "where id_linha_producao = 4"));
    auto balanca = std::make_unique<PseudoTerminal>();
    PseudoTerminal leitor;
    ASSERT_NO_FATAL_FAILURE(PrimeiraCaixaSerial(*balanca, leitor, 1000031));

    // Unplugged: the device side of the line is gone.
    Desliga(3);
    balanca.reset();
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Balança desconectada")); }))
        << Monitor().toStdString();
    leitor.write(kSTX + PreEtiqueta(1000032) + kCRLF);
    ASSERT_TRUE(EsperaEventos(2)) << Monitor().toStdString();

    // Plugged back: a new device at the same port name.
    balanca = std::make_unique<PseudoTerminal>();
    Liga(3, *balanca);
    auto pesando = std::make_unique<BalancaContinua>(*balanca, kSTX + "E012345" + kETX);
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Balança reconectada")); }))
        << Monitor().toStdString();
    leitor.write(kSTX + PreEtiqueta(1000033) + kCRLF);
    ASSERT_TRUE(EsperaEventos(3)) << Monitor().toStdString();
    pesando.reset();

    // The box without its weight is refused as the cycle refuses a reading that failed
    // (the event carries the reading, not the pre-label).
    EXPECT_EQ(Resumo(), (QStringList{QStringLiteral("1000031 ") + kRegistrada, QStringLiteral("- ") + Recusa(2),
                                     QStringLiteral("1000033 ") + kRegistrada}));
    EXPECT_EQ(Caixas(1000031), 1);
    EXPECT_EQ(Caixas(1000032), 0);
    EXPECT_EQ(Caixas(1000033), 1);
    // One line each way for the one outage, however many attempts it took.
    EXPECT_EQ(Monitor().count(QStringLiteral("Balança desconectada")), 1) << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("Balança reconectada")), 1) << Monitor().toStdString();
    EXPECT_TRUE(w_->EmExecucao());
    // Two box labels and the refused box's error label.
    EXPECT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 3; }));
    Deixa(300);
    EXPECT_EQ(impressora_->quantidade(), 3);
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.linha_producao set imprime_etiqueta_erro = 0 where id_linha_producao = 4"));
}

// A frame the scale sent just before its cable was pulled weighs no box read after the
// station saw the scale go: the box is refused for its missing weight.
TEST_F(Drill, QuadroDeAntesDaBalancaSumirNaoPesaACaixaSeguinte) {
    auto balanca = std::make_unique<PseudoTerminal>();
    PseudoTerminal leitor;
    ASSERT_NO_FATAL_FAILURE(PrimeiraCaixaSerial(*balanca, leitor, 1000039));
    // The next cycle has cleared the scale's buffers; then one frame comes and waits in
    // the queue (a scale that sends when stable), and the cable is pulled.
    Deixa(1500);
    balanca->write(kSTX + "E012345" + kETX);
    ASSERT_TRUE(
        erp::test::esperar([&] { return w_->FDispositivos->Pendentes(erp::station::TOrigemLeitura::Balanca) >= 1; }));
    Desliga(3);
    balanca.reset();
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Balança desconectada")); }))
        << Monitor().toStdString();
    leitor.write(kSTX + PreEtiqueta(1000040) + kCRLF);
    ASSERT_TRUE(EsperaEventos(2)) << Monitor().toStdString();
    EXPECT_EQ(Resumo(), (QStringList{QStringLiteral("1000039 ") + kRegistrada, QStringLiteral("- ") + Recusa(2)}));
    EXPECT_EQ(Caixas(1000040), 0);
}

// The reader's cable pulled out and put back: nothing can be read meanwhile, so no box is
// refused; the operator is told once each way and the next label read is a box.
TEST_F(Drill, LeitorDesligadoERecolocado) {
    PseudoTerminal balanca;
    auto leitor = std::make_unique<PseudoTerminal>();
    Liga(3, balanca);
    Liga(4, *leitor);
    Inicia("SIMULADOR", kLinhaSerial, QStringLiteral("Inicio GetValue"));
    BalancaContinua pesando(balanca, kSTX + "E012345" + kETX);
    leitor->write(kSTX + PreEtiqueta(1000037) + kCRLF);
    ASSERT_TRUE(EsperaEventos(1)) << Monitor().toStdString();

    Desliga(4);
    leitor.reset();
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Leitor desconectado")); }))
        << Monitor().toStdString();
    Deixa(1500);
    leitor = std::make_unique<PseudoTerminal>();
    Liga(4, *leitor);
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Leitor reconectado")); }))
        << Monitor().toStdString();
    leitor->write(kSTX + PreEtiqueta(1000038) + kCRLF);
    ASSERT_TRUE(EsperaEventos(2)) << Monitor().toStdString();

    EXPECT_EQ(Resumo(),
              (QStringList{QStringLiteral("1000037 ") + kRegistrada, QStringLiteral("1000038 ") + kRegistrada}));
    EXPECT_EQ(Monitor().count(QStringLiteral("Leitor desconectado")), 1) << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("Leitor reconectado")), 1) << Monitor().toStdString();
    EXPECT_TRUE(w_->EmExecucao());
}

// A reader that sends noise between its good readings: bytes outside any packet, a packet
// too short, one of control characters, one cut off by the next reading's start and one
// too long for any reading. Each good reading is one box; each packet that was a reading
// gone wrong is one refusal; nothing twice, and the line runs on.
TEST_F(Drill, LeitorComRuido) {
    PseudoTerminal balanca, leitor;
    Liga(3, balanca);
    Liga(4, leitor);
    Inicia("SIMULADOR", kLinhaSerial, QStringLiteral("Inicio GetValue"));
    BalancaContinua pesando(balanca, kSTX + "E008700" + kETX);

    struct Passo {
        QByteArray bytes;
        QString resultado;  // the event it gives, empty for none
    };
    const QByteArray nuls("\x02\x00\x00\x01\x00\r\n", 7);
    const std::vector<Passo> passos = {
        {QByteArray("\xff\xfe lixo sem inicio \x7f\r\n"), QString()},
        {kSTX + PreEtiqueta(1000034) + kCRLF, QStringLiteral("1000034 ") + kRegistrada},
        {kSTX + "12345" + kCRLF, QStringLiteral("- ") + Recusa(19)},
        {nuls, QStringLiteral("- ") + Recusa(19)},
        {kSTX + PreEtiqueta(1000035).left(13) + kSTX + PreEtiqueta(1000035) + kCRLF,
         QStringLiteral("1000035 ") + kRegistrada},
        {kSTX + QByteArray(qsizetype(70) * 1024, 'A') + kCRLF, QString()},
        {kSTX + PreEtiqueta(1000036) + kCRLF, QStringLiteral("1000036 ") + kRegistrada},
    };
    QStringList esperado;
    for (const Passo& p : passos) {
        SCOPED_TRACE(p.bytes.left(40).toStdString());
        // In pieces, while the station reads: a pseudo-terminal holds only a few kilobytes.
        for (qsizetype i = 0; i < p.bytes.size(); i += 1024) {
            leitor.write(p.bytes.mid(i, 1024));
            Deixa(2);
        }
        if (p.resultado.isEmpty()) {
            Deixa(300);
            continue;
        }
        esperado << p.resultado;
        ASSERT_TRUE(EsperaEventos(int(esperado.size()))) << Monitor().toStdString();
        Deixa(100);
        ASSERT_EQ(Resumo(), esperado) << Monitor().toStdString();
    }
    Deixa(1500);
    EXPECT_EQ(Resumo(), esperado);
    for (qint64 serial : {1000034, 1000035, 1000036}) EXPECT_EQ(Caixas(serial), 1) << serial;
    EXPECT_TRUE(w_->EmExecucao());
}

// ---- Conveyor controllers ----------------------------------------------------------------------

// The Torfresma controller's connection breaks in the middle of a reading string; it
// connects again and sends that box again: one box, one answer, on the new connection.
TEST_F(Drill, TorfresmaCaiNoMeioDaMensagem) {
    const quint16 porta = erp::test::PortaLivre();
    PortaDaLinha(kLinhaTorfresma, porta);
    Inicia("ESTACAO01", kLinhaTorfresma, QStringLiteral("Inicio GetValue"));
    const QByteArray m = LeituraTorfresma(1000001) + "\r\n";

    QTcpSocket antiga;
    antiga.connectToHost(QHostAddress::LocalHost, porta);
    ASSERT_TRUE(antiga.waitForConnected(5000));
    antiga.write(m.left(17));
    antiga.flush();
    antiga.abort();

    QTcpSocket nova;
    nova.connectToHost(QHostAddress::LocalHost, porta);
    ASSERT_TRUE(nova.waitForConnected(5000));
    nova.write(m);
    nova.flush();
    QByteArray recebido;
    ASSERT_TRUE(erp::test::esperar([&] {
        recebido += nova.readAll();
        return recebido.size() >= k200.size();
    }));
    Deixa(1500);
    recebido += nova.readAll();
    EXPECT_EQ(recebido, k200);
    EXPECT_EQ(Resumo(), QStringList{QStringLiteral("1000001 ") + kRegistrada});
    EXPECT_EQ(Caixas(1000001), 1);
    // The operator saw the controller leave and come back.
    EXPECT_TRUE(erp::test::esperar([&] {
        return Monitor().count(QStringLiteral("Controlador Torfresma desconectado")) == 1;
    })) << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("Controlador Torfresma conectado")), 2) << Monitor().toStdString();
    EXPECT_TRUE(w_->EmExecucao());
    // The line prints error labels: the dropped connection printed none.
    EXPECT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 1; }));
    Deixa(300);
    EXPECT_EQ(impressora_->quantidade(), 1);
}

// The Aplipack controller drops the station in the middle of a message and comes back:
// the station connects again (one line each way), the half message is no box but a refused
// message (the controller gets no reply: its event is the only trace of it), and the
// message sent again on the new connection is one box.
TEST_F(Drill, AplipackCaiNoMeioDaMensagem) {
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost, 0));
    const quint16 porta = servidor.serverPort();
    PortaDaLinha(kLinhaAplipack, porta, QStringLiteral("127.0.0.1"));
    Inicia("ESTACAO01", kLinhaAplipack, QStringLiteral("Aguardando Valor"));
    ASSERT_TRUE(erp::test::esperar([&] { return servidor.hasPendingConnections(); }));
    QTcpSocket* c = servidor.nextPendingConnection();

    c->write("01A000011;000100010;12.50\r\n");
    c->flush();
    ASSERT_TRUE(EsperaEventos(1));
    const QByteArray m = "01A000012;000100010;12.60";
    c->write(m.left(12));
    c->flush();
    Deixa(20);
    c->abort();

    ASSERT_TRUE(erp::test::esperar([&] { return servidor.hasPendingConnections(); })) << Monitor().toStdString();
    QTcpSocket* d = servidor.nextPendingConnection();
    d->write(m + "\r\n");
    d->flush();
    ASSERT_TRUE(EsperaEventos(2));
    Deixa(1500);
    EXPECT_EQ(Resumo(), (QStringList{QStringLiteral("1000011 ") + kRegistrada, QStringLiteral("- ERROR_0019"),
                                     QStringLiteral("1000012 ") + kRegistrada}));
    EXPECT_EQ(Caixas(1000012), 1);
    EXPECT_EQ(Monitor().count(QStringLiteral("Controlador Aplipack desconectado")), 1) << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("Controlador Aplipack conectado novamente")), 1)
        << Monitor().toStdString();
    // The line prints error labels: the two boxes' labels and the refused half's.
    EXPECT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 3; }));
    Deixa(300);
    EXPECT_EQ(impressora_->quantidade(), 3);
}

// ---- PLC ---------------------------------------------------------------------------------------

// The PLC simulator stops and starts again at the same address while the line runs: the
// operator is told, the station connects again by itself and the next box registers. The
// line prints error labels: the outage is one refusal and one error label, however long
// it lasts.
TEST_F(Drill, PlcReiniciado) {
    TestDb::instance().adminExec(QStringLiteral(R"SQL(
update varda_pcp.parametro_balanca set plc_tag_server = '%1', plc_tag_identificador = 'ns=2;s=Esteira.Identificador',
  plc_tag_read_item1 = 'ns=2;s=Esteira.Leitura', plc_tag_write_item1 = '%2' where estacao = 'SIMULADOR';
update varda_pcp.linha_producao set imprime_etiqueta_erro = 1, id_layout_pre_etq_erro = 3 where id_linha_producao = 3;
)SQL")
                                     .arg(sim_->endpoint(), kEscritaPlc));
    for (const char* c : {"set Esteira.Identificador 0", "set Esteira.Escrita 0"})
        ASSERT_EQ(sim_->comando(QString::fromLatin1(c)), QStringLiteral("ok"));
    Inicia("SIMULADOR", kLinhaAsuan, QStringLiteral("Inicio Asuan(PLC)"));
    ASSERT_EQ(sim_->comando(QStringLiteral("caixa ") + LeituraPlc(1000021)), QStringLiteral("ok"));
    ASSERT_TRUE(EsperaEventos(1)) << Monitor().toStdString();
    ASSERT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 1; }));

    const int porta = sim_->porta();
    sim_->parar();
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Falha na leitura")); }))
        << Monitor().toStdString();
    Deixa(3000);  // many polls of the dead link
    ASSERT_TRUE(sim_->iniciar(30000, {QStringLiteral("--porta"), QString::number(porta)}))
        << sim_->erro().toStdString();
    ASSERT_TRUE(
        erp::test::esperar([&] { return Monitor().contains(QStringLiteral("Leitura do PLC restabelecida")); }, 30000))
        << Monitor().toStdString();
    ASSERT_EQ(sim_->comando(QStringLiteral("caixa ") + LeituraPlc(1000022)), QStringLiteral("ok"));
    ASSERT_TRUE(erp::test::esperar([] { return Caixas(1000022) == 1; }, 30000)) << Monitor().toStdString();
    Deixa(500);

    EXPECT_EQ(Resumo(), (QStringList{QStringLiteral("1000021 ") + kRegistrada, QStringLiteral("- ") + Recusa(9996),
                                     QStringLiteral("1000022 ") + kRegistrada}));
    EXPECT_EQ(Monitor().count(QStringLiteral("Falha na leitura")), 1) << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("Leitura do PLC restabelecida")), 1);
    // Two box labels and the outage's one error label.
    EXPECT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 3; }));
    Deixa(300);
    EXPECT_EQ(impressora_->quantidade(), 3);
    EXPECT_TRUE(w_->EmExecucao());
}

}  // namespace
