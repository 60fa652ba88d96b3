// The conveyor controller links end to end: the station window with the module's reading
// thread, a Torfresma controller and an Aplipack controller played by the test over
// loopback sockets, the suite's real database and the virtual label printer.
#include "fixturejanela.h"
#include "devices/portaserial.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "platform/db/papel.h"
#include "station/devices/dispositivosestacao.h"
#include "labels/geraetiqueta.h"
#include "station/interface/eventos.h"
#include "station/interface/textosprogresso.h"
#include "station/engine/registrocaixa.h"
#include "station/devices/quadrocontrolador.h"
#include "station/engine/esperabanco.h"
#include "station/engine/fontetorfresma.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"
#include "simuladorcontrolador.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "espera.h"
#include "estacaoteste.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

using namespace erp::station;
using erp::test::TestDb;
using erp::test::Valor;

namespace {

constexpr double kLinhaTorfresma = 1;
constexpr double kLinhaAplipack = 2;

// A reading string of product 100 with 10 pieces and its weight in grams.
QByteArray Leitura(qint64 serial, int gramas = 12345) {
    return "000000100" + QByteArray::number(serial).rightJustified(10, '0') + "RN0100" + QByteArray::number(gramas) +
           "g";
}
const QByteArray k200 = ParaWindows1252(QStringLiteral("200: Transação OK"));
QByteArray Resposta400(int codigo) {
    return ParaWindows1252(QStringLiteral("400: ") + MensagemErro(codigo));
}

// A controller connected to the station: everything it received so far.
struct Controlador {
    QTcpSocket socket;
    QByteArray recebido;
    bool Conecta(quint16 porta) {
        socket.connectToHost(QHostAddress::LocalHost, porta);
        return socket.waitForConnected(5000);
    }
    void Envia(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Waits until `tamanho` bytes have come.
    bool Espera(qsizetype tamanho) {
        return erp::test::esperar([&] {
            recebido += socket.readAll();
            return recebido.size() >= tamanho;
        });
    }
};

// A controller simulator of tools/ctlsim beside the station.
struct Simulador : erp::test::SimuladorControlador {
    Simulador(const char* programa, const QStringList& argumentos)
        : SimuladorControlador(QString::fromUtf8(programa), argumentos) {
        EXPECT_TRUE(Iniciou()) << programa;
    }
};

QStringList Args(const QString& texto) {
    return texto.split(u' ', Qt::SkipEmptyParts);
}

class Controladores : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela("ESTACAO01"));
        // The Aplipack line's order goes to the plain destination: no lot samples here.
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
update varda_pcp.tabela_pcp set id_ordem_venda = 1 where id_tabela_pcp = 1002;
update varda_pcp.item_tabela_pcp set id_ordem_venda = 1 where id_tabela_pcp = 1002;
)SQL"));
    }
    static void TearDownTestSuite() { EncerraSuiteJanela(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(false));
        MarcaEventosAnteriores();
    }

    void TearDown() override {
        FechaJanela();
        RestauraPasta();
    }

    // Opens the window on `linha` and presses "Iniciar"; waits until the thread waits for a
    // box.
    void Inicia(double linha, const QString& aguardando) {
        ASSERT_NO_FATAL_FAILURE(AbreEInicia(linha));
        ASSERT_TRUE(erp::test::esperar([&] { return w_->edtprogresso->text() == aguardando; }));
    }
    // A Torfresma line listening on a free port.
    quint16 IniciaTorfresma() {
        const quint16 porta = erp::test::PortaLivre();
        PortaDaLinha(kLinhaTorfresma, porta);
        Inicia(kLinhaTorfresma, QStringLiteral("ERP Disponível - Aguardando..."));
        return porta;
    }

    struct Evento {
        QString preEtiqueta, loteEntrada, stringPlc, mensagem;
    };
    QList<Evento> Eventos() const {
        PGconn* c = TestDb::instance().connectAdmin();
        PGresult* r = PQexec(c,
                             "select coalesce(id_pre_etiqueta::text, '-'), coalesce(id_lote_entrada::text, '-'), "
                             "coalesce(string_plc, ''), coalesce(mensagem_erro, '') from varda_pcp.producao_automatica "
                             "where id_producao_automatica not in (select id from public.eventos_anteriores) order by "
                             "id_producao_automatica");
        QList<Evento> l;
        for (int i = 0; i < PQntuples(r); ++i)
            l << Evento{QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1)),
                        QString::fromUtf8(PQgetvalue(r, i, 2)), QString::fromUtf8(PQgetvalue(r, i, 3))};
        PQclear(r);
        PQfinish(c);
        return l;
    }
    bool EsperaEventos(int n) {
        return erp::test::esperar([&] { return Eventos().size() >= n; });
    }
    static QString Caixas(qint64 serial) {
        return Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada le join varda_pcp.producao_automatica "
                                    "pa on pa.id_lote_entrada = le.id_lote_entrada where pa.id_pre_etiqueta = %1")
                         .arg(serial));
    }
};

// ---- Torfresma ---------------------------------------------------------------------------

TEST_F(Controladores, TorfresmaCaixaBoaERecusa) {
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    c.Envia("  " + Leitura(1000001) + "  \r\n");
    ASSERT_TRUE(c.Espera(k200.size()));
    EXPECT_EQ(c.recebido, k200);
    ASSERT_TRUE(EsperaEventos(1));
    EXPECT_EQ(Eventos()[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Eventos()[0].stringPlc, QString::fromLatin1(Leitura(1000001)));
    EXPECT_EQ(Caixas(1000001), QStringLiteral("1"));
    const QString numero =
        Valor(QStringLiteral("select le.numero_caixa from varda_pcp.lote_entrada le join "
                             "varda_pcp.producao_automatica pa on pa.id_lote_entrada = "
                             "le.id_lote_entrada where pa.id_pre_etiqueta = 1000001"));
    ASSERT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 1; }));
    EXPECT_TRUE(impressora_->etiquetas().first().zpl.contains(numero.toLatin1()));

    // A refused box: its one answer comes next, right after the "200" (nothing in between).
    c.recebido.clear();
    c.Envia(Leitura(0) + "\r\n");
    const QByteArray recusa = Resposta400(1);
    ASSERT_TRUE(c.Espera(recusa.size()));
    EXPECT_EQ(c.recebido, recusa);
    ASSERT_TRUE(EsperaEventos(2));
    EXPECT_EQ(Eventos()[1].mensagem, MensagemErro(1));
    EXPECT_EQ(Eventos()[1].loteEntrada, QStringLiteral("-"));
    EXPECT_TRUE(w_->EmExecucao());
}

TEST_F(Controladores, TorfresmaMensagensJuntasEEmPedacos) {
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    // Two messages in one write: two cycles, two answers in their order.
    c.Envia(Leitura(1000002) + "\r\n" + Leitura(0) + "\r\n");
    const QByteArray esperado = k200 + Resposta400(1);
    ASSERT_TRUE(c.Espera(esperado.size()));
    EXPECT_EQ(c.recebido, esperado);

    // One message in three pieces: one cycle, one answer.
    c.recebido.clear();
    const QByteArray m = Leitura(1000003) + "\r\n";
    for (const QByteArray& p : {m.left(8), m.mid(8, 12), m.mid(20)}) {
        c.Envia(p);
        erp::test::esperar([] { return false; }, 30);
    }
    ASSERT_TRUE(c.Espera(k200.size()));
    EXPECT_EQ(c.recebido, k200);
    ASSERT_TRUE(EsperaEventos(3));
    const QList<Evento> ev = Eventos();
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[1].mensagem, MensagemErro(1));
    EXPECT_EQ(ev[2].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[2].preEtiqueta, QStringLiteral("1000003"));
    EXPECT_EQ(Caixas(1000003), QStringLiteral("1"));
}

// A controller that ends its messages with nothing: a piece that comes late (a segment the
// network sends again) is still the same box, one cycle and one answer.
TEST_F(Controladores, TorfresmaSemFimDeLinhaComPedacoAtrasado) {
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    const QByteArray m = Leitura(1000008);
    c.Envia(m.left(20));
    erp::test::esperar([] { return false; }, 300);
    c.Envia(m.mid(20));
    ASSERT_TRUE(c.Espera(k200.size()));
    erp::test::esperar([] { return false; }, 1500);
    c.recebido += c.socket.readAll();
    EXPECT_EQ(c.recebido, k200);
    ASSERT_TRUE(EsperaEventos(1));
    EXPECT_EQ(Eventos().size(), 1);
    EXPECT_EQ(Caixas(1000008), QStringLiteral("1"));
}

// A line takes one controller connection at a time: a second one is closed at once and
// gets nothing; once the first has gone, the next connection's box is answered there.
TEST_F(Controladores, TorfresmaRespondeNaConexaoQueEnviou) {
    const quint16 porta = IniciaTorfresma();
    Controlador a, b;
    ASSERT_TRUE(a.Conecta(porta));
    ASSERT_TRUE(erp::test::esperar([&] { return w_->Dispositivos()->ConexoesServidorAbertas() == 1; }));
    ASSERT_TRUE(b.Conecta(porta));
    b.Envia(Leitura(0) + "\r\n");
    EXPECT_TRUE(erp::test::esperar([&] { return b.socket.state() == QAbstractSocket::UnconnectedState; }));
    a.Envia(Leitura(1000004) + "\r\n");
    ASSERT_TRUE(a.Espera(k200.size()));
    ASSERT_TRUE(EsperaEventos(1));
    a.socket.disconnectFromHost();
    ASSERT_TRUE(erp::test::esperar([&] { return w_->Dispositivos()->ConexoesServidorAbertas() == 0; }));

    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    c.Envia(Leitura(0) + "\r\n");
    const QByteArray recusa = Resposta400(1);
    ASSERT_TRUE(c.Espera(recusa.size()));
    ASSERT_TRUE(EsperaEventos(2));
    erp::test::esperar([] { return false; }, 300);
    c.recebido += c.socket.readAll();
    b.recebido += b.socket.readAll();
    EXPECT_EQ(a.recebido, k200);
    EXPECT_EQ(c.recebido, recusa);
    EXPECT_TRUE(b.recebido.isEmpty());
    EXPECT_EQ(Eventos().size(), 2);
}

TEST_F(Controladores, TorfresmaLixoDepoisCaixaBoa) {
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    c.Envia(QByteArray("\x00\x01###lixo\xff\r\n", 12) + Leitura(1000005) + "\r\n");
    ASSERT_TRUE(EsperaEventos(2));
    // The garbage is a message without a pre-label: refused and answered, then the box.
    const QByteArray esperado = Resposta400(1) + k200;
    ASSERT_TRUE(c.Espera(esperado.size()));
    EXPECT_EQ(c.recebido, esperado);
    const QList<Evento> ev = Eventos();
    EXPECT_EQ(ev[0].mensagem, MensagemErro(1));
    EXPECT_EQ(ev[1].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_TRUE(w_->EmExecucao());
}

TEST_F(Controladores, TorfresmaFalhaDaThreadNoMeioDaCaixaAindaResponde) {
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    TestDb::instance().adminExec(
        QStringLiteral("alter table varda_pcp.lote_entrada add constraint teste_falha check (peso < 0) not valid"));
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    c.Envia(Leitura(1000006) + "\r\n");
    const bool terminou = erp::test::esperar([&] { return !t; });
    TestDb::instance().adminExec(QStringLiteral("alter table varda_pcp.lote_entrada drop constraint teste_falha"));
    ASSERT_TRUE(terminou);
    ASSERT_TRUE(c.Espera(Resposta400(9999).size()));
    EXPECT_EQ(c.recebido, Resposta400(9999));
    EXPECT_EQ(Caixas(1000006), QStringLiteral("0"));
    EXPECT_FALSE(w_->EmExecucao());
    // The thread's end closed the connection.
    EXPECT_TRUE(erp::test::esperar([&] { return c.socket.state() == QAbstractSocket::UnconnectedState; }));
}

// The box row is written, then the thread fails (here the order item cannot be closed as
// complete): the box is registered, so the controller is told "200", once.
TEST_F(Controladores, TorfresmaFalhaDaThreadDepoisDoRegistroResponde200) {
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    erp::test::FechamentoDoItemFalha falha(
        QStringLiteral("before update on varda_pcp.item_tabela_pcp for each row when (new.situacao = 'C')"));
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    c.Envia(Leitura(1000007) + "\r\n");
    const bool terminou = erp::test::esperar([&] { return !t; });
    falha.Desfaz();
    ASSERT_TRUE(terminou);
    // One box; the failure event names it too.
    EXPECT_EQ(Valor(QStringLiteral("select count(distinct le.id_lote_entrada) || '/' || count(*) from "
                                   "varda_pcp.lote_entrada le join varda_pcp.producao_automatica pa on "
                                   "pa.id_lote_entrada = le.id_lote_entrada where pa.id_pre_etiqueta = 1000007")),
              QStringLiteral("1/2"));
    EXPECT_TRUE(erp::test::esperar([&] { return c.socket.state() == QAbstractSocket::UnconnectedState; }));
    c.recebido += c.socket.readAll();
    EXPECT_EQ(c.recebido, k200);
}

// Boxes whose label cannot be dispatched (the label queue is full): the controller gets one
// answer per message, the "200" sent with the box row, and never a "400" after it; each
// such box has its success row and its two ERROR_9992 rows.
TEST_F(Controladores, TorfresmaEtiquetaNaoDespachadaTemUmaSoResposta) {
    const int n = erp::station::kMaxJobsEtiquetaPendentes + 2;
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) select 7400000 + g, 'V' || g, 1, 'N', localtimestamp(0) "
                       "from generate_series(1, %1) g")
            .arg(n));
    std::unique_lock trava(erp::labels::TravaImpressaoEtiqueta.secao);
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    for (int i = 1; i <= n; ++i) c.Envia(Leitura(7400000 + i) + "\r\n");
    const bool respondeu = c.Espera(n * k200.size());
    // Time for a second answer that must not come.
    erp::test::esperar([] { return false; }, 300);
    c.recebido += c.socket.readAll();
    trava.unlock();
    ASSERT_TRUE(respondeu) << c.recebido.constData();
    EXPECT_EQ(c.recebido, k200.repeated(n));
    const QString linhas = Valor(
        QStringLiteral("select count(*) filter (where mensagem_erro = 'Gerado Lote Entrada') || '/' || count(*) filter "
                       "(where mensagem_erro = '%1' and id_lote_entrada is not null) from "
                       "varda_pcp.producao_automatica where id_pre_etiqueta between 7400001 and %2")
            .arg(MensagemErro(9992))
            .arg(7400000 + n));
    EXPECT_EQ(linhas, QStringLiteral("%1/4").arg(n)) << linhas.toStdString();
    FechaJanela(30000);
}

// The periodic restart keeps the controller's connection: a box sent right after it is
// answered on the same connection by the next thread.
TEST_F(Controladores, TorfresmaReinicioPeriodicoMantemAConexao) {
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) select 7410000 + g, 'W' || g, 1, 'N', localtimestamp(0) "
                       "from generate_series(1, 2) g"));
    const quint16 porta = IniciaTorfresma();
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    c.Envia(Leitura(7410001) + "\r\n");
    ASSERT_TRUE(c.Espera(k200.size()));
    QPointer<TThreadLeituraBase> primeira = w_->Ciclo()->ThreadAtual();
    w_->Ciclo()->tmReiniciaThreadTimer();
    c.Envia(Leitura(7410002) + "\r\n");
    ASSERT_TRUE(c.Espera(2 * k200.size())) << c.recebido.constData();
    EXPECT_EQ(c.recebido, k200 + k200);
    EXPECT_TRUE(erp::test::esperar([&] { return !primeira; }));
    EXPECT_NE(w_->Ciclo()->ThreadAtual().data(), nullptr);
    EXPECT_EQ(c.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(Caixas(7410002), QStringLiteral("1"));
    EXPECT_TRUE(w_->EmExecucao());
}

TEST_F(Controladores, PararEnquantoEsperaFechaServidorEConexoes) {
    const quint16 porta = IniciaTorfresma();
    Controlador a, b;
    ASSERT_TRUE(a.Conecta(porta));
    ASSERT_TRUE(b.Conecta(porta));
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !t; }, 5000));
    EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
    EXPECT_TRUE(erp::test::esperar([&] {
        return a.socket.state() == QAbstractSocket::UnconnectedState &&
               b.socket.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_FALSE(w_->FDispositivos->Aberto(TOrigemLeitura::ServidorAutomatizacao));
    Controlador outro;
    EXPECT_FALSE(outro.Conecta(porta));
    EXPECT_TRUE(a.recebido.isEmpty());
}

// The reply of one message goes out once: a label that fails after the "200" does not
// send a second answer, which would shift every later answer by one box.
TEST(FonteTorfresma, UmaRespostaPorMensagem) {
    auto dono = TDispositivosEstacao::Cria();
    TFonteTorfresma fonte(*dono, {});
    const quint16 porta = erp::test::PortaLivre();
    fonte.Prepara(porta);
    ASSERT_TRUE(dono->Aberto(TOrigemLeitura::ServidorAutomatizacao));
    Controlador c;
    ASSERT_TRUE(c.Conecta(porta));
    QString vERRO;
    for (qint64 serial : {1000007, 1000008}) {
        c.Envia(Leitura(serial) + "   \n");
        ASSERT_TRUE(erp::test::esperar([&] { return dono->Pendentes(TOrigemLeitura::ServidorAutomatizacao) == 1; }));
        EXPECT_EQ(fonte.GetValue(vERRO), QString::fromLatin1(Leitura(serial)));
        fonte.Responde(QStringLiteral("200: Transação OK"));
        fonte.Responde(QStringLiteral("400: ") + MensagemErro(9992));
    }
    ASSERT_TRUE(c.Espera(2 * k200.size()));
    EXPECT_EQ(c.recebido, k200 + k200);
    fonte.Desconecta();
    EXPECT_TRUE(erp::test::esperar([&] { return c.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(dono->Aberto(TOrigemLeitura::ServidorAutomatizacao));
}

// The operator stops, or the periodic restart sets the next thread's listener up, while a
// box is being processed: the box still gets its answer, and its connection closes after
// it; the idle connection and the old listener close at once.
TEST(FonteTorfresma, ParadaNoMeioDaCaixaAindaResponde) {
    for (const bool reinicio : {false, true}) {
        SCOPED_TRACE(reinicio ? "restart" : "stop");
        auto dono = TDispositivosEstacao::Cria();
        TFonteTorfresma fonte(*dono, {});
        const quint16 porta = erp::test::PortaLivre();
        fonte.Prepara(porta);
        Controlador c, ocioso;
        ASSERT_TRUE(c.Conecta(porta));
        ASSERT_TRUE(ocioso.Conecta(porta));
        c.Envia(Leitura(1000009) + "\r\n");
        ASSERT_TRUE(erp::test::esperar([&] { return dono->Pendentes(TOrigemLeitura::ServidorAutomatizacao) == 1; }));
        QString vERRO;
        ASSERT_EQ(fonte.GetValue(vERRO), QString::fromLatin1(Leitura(1000009)));
        // The controller's next box, queued behind the one being answered.
        c.Envia(Leitura(1000010) + "\r\n");
        ASSERT_TRUE(erp::test::esperar([&] { return dono->Pendentes(TOrigemLeitura::ServidorAutomatizacao) == 1; }));

        TFonteTorfresma seguinte(*dono, {});
        if (reinicio)
            seguinte.Prepara(porta);
        else
            fonte.Desconecta();
        EXPECT_TRUE(erp::test::esperar([&] { return ocioso.socket.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_EQ(dono->Aberto(TOrigemLeitura::ServidorAutomatizacao), reinicio);

        fonte.Responde(QStringLiteral("200: Transação OK"));
        ASSERT_TRUE(c.Espera(k200.size()));
        EXPECT_EQ(c.recebido, k200);
        EXPECT_TRUE(erp::test::esperar([&] { return c.socket.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_EQ(dono->ConexoesServidorAbertas(), 0);
        // Nobody could be told about the queued box: it is not taken (the controller sends
        // it again), and it got no reply of its own.
        EXPECT_TRUE(erp::test::esperar([&] { return dono->Pendentes(TOrigemLeitura::ServidorAutomatizacao) == 0; }));
        EXPECT_EQ(c.recebido, k200);
        seguinte.Desconecta();
    }
}

// ---- Aplipack ----------------------------------------------------------------------------

class ControladorAplipack {
public:
    bool Escuta(quint16 porta = 0) { return servidor.listen(QHostAddress::LocalHost, porta); }
    bool AceitaEstacao() {
        if (!erp::test::esperar([&] { return servidor.hasPendingConnections(); })) return false;
        conexao = servidor.nextPendingConnection();
        return conexao != nullptr;
    }
    void Envia(const QByteArray& m) {
        conexao->write(m + "\r\n");
        conexao->flush();
    }
    QTcpServer servidor;
    QTcpSocket* conexao = nullptr;
};

TEST_F(Controladores, AplipackCaixaBoaRepetidaENaoLida) {
    ControladorAplipack ap;
    ASSERT_TRUE(ap.Escuta());
    PortaDaLinha(kLinhaAplipack, ap.servidor.serverPort(), QStringLiteral("127.0.0.1"));
    Inicia(kLinhaAplipack, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    ASSERT_TRUE(ap.AceitaEstacao());
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();

    const QByteArray caixa = "01A000011;000100010;12.50";
    ap.Envia(caixa);
    ASSERT_TRUE(EsperaEventos(1));
    QList<Evento> ev = Eventos();
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[0].stringPlc, QStringLiteral("0000001000001000011R1010%12500g"));
    EXPECT_EQ(ev[0].preEtiqueta, QStringLiteral("1000011"));
    const QString caixaRow = QStringLiteral("varda_pcp.lote_entrada where id_lote_entrada = ") + ev[0].loteEntrada;
    EXPECT_NEAR(Valor(QStringLiteral("select peso + tara_total from ") + caixaRow).toDouble(), 12.5, 1e-6);

    // The same message again is the same box: no cycle. Each "NO LEIDO" is a box.
    ap.Envia(caixa);
    ap.Envia("01NO LEIDO000000000;0.000");
    ap.Envia("01NO LEIDO000000000;0.000");
    ASSERT_TRUE(EsperaEventos(3));
    ev = Eventos();
    EXPECT_EQ(ev[1].mensagem, MensagemErro(23));
    EXPECT_EQ(ev[1].stringPlc, QStringLiteral("01NO LEIDO000000000;0.000"));
    EXPECT_EQ(ev[2].mensagem, MensagemErro(23));
    // The next box after them is taken.
    ap.Envia("01A000012;000100010;12.60");
    ASSERT_TRUE(EsperaEventos(4));
    ev = Eventos();
    ASSERT_EQ(ev.size(), 4);
    EXPECT_EQ(ev[3].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Caixas(1000011), QStringLiteral("1"));
    // The wait is logged once per wait, not once per pass.
    EXPECT_LE(Monitor().count(QStringLiteral("Aguardando Valor")), 8) << Monitor().toStdString();
}

// The periodic restart keeps the station's connection to the Aplipack controller: the next
// thread reads the next box from it, with no new connection.
TEST_F(Controladores, AplipackReinicioPeriodicoMantemAConexao) {
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) select 7420000 + g, 'X00000' || g, 2, 'N', localtimestamp(0) "
                       "from generate_series(1, 2) g"));
    ControladorAplipack ap;
    ASSERT_TRUE(ap.Escuta());
    PortaDaLinha(kLinhaAplipack, ap.servidor.serverPort(), QStringLiteral("127.0.0.1"));
    Inicia(kLinhaAplipack, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    ASSERT_TRUE(ap.AceitaEstacao());
    ap.Envia("01X000001;000100010;12.50");
    ASSERT_TRUE(EsperaEventos(1));
    QPointer<TThreadLeituraBase> primeira = w_->Ciclo()->ThreadAtual();
    w_->Ciclo()->tmReiniciaThreadTimer();
    ap.Envia("01X000002;000100010;12.60");
    ASSERT_TRUE(EsperaEventos(2)) << Monitor().toStdString();
    EXPECT_TRUE(erp::test::esperar([&] { return !primeira; }));
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 2);
    EXPECT_EQ(ev[1].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[1].preEtiqueta, QStringLiteral("7420002"));
    EXPECT_EQ(ap.conexao->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(ap.servidor.hasPendingConnections());
    EXPECT_TRUE(w_->EmExecucao());
}

TEST_F(Controladores, AplipackReiniciadoEReconectado) {
    ControladorAplipack ap;
    ASSERT_TRUE(ap.Escuta());
    const quint16 porta = ap.servidor.serverPort();
    PortaDaLinha(kLinhaAplipack, porta, QStringLiteral("127.0.0.1"));
    Inicia(kLinhaAplipack, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    ASSERT_TRUE(ap.AceitaEstacao());

    // The controller restarts: its connection and its port go away and come back.
    ap.conexao->abort();
    ap.servidor.close();
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().contains(QStringLiteral("desconectado")); }))
        << Monitor().toStdString();
    ControladorAplipack novo;
    ASSERT_TRUE(novo.Escuta(porta));
    ASSERT_TRUE(novo.AceitaEstacao());
    novo.Envia("01A000013;000100010;12.70");
    ASSERT_TRUE(EsperaEventos(1));
    EXPECT_EQ(Eventos()[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Monitor().count(QStringLiteral("Controlador Aplipack desconectado")), 1) << Monitor().toStdString();

    // Stop while waiting: the station lets the controller go.
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !t; }, 5000));
    EXPECT_TRUE(erp::test::esperar([&] { return novo.conexao->state() == QAbstractSocket::UnconnectedState; }));
}

// A controller host that does not answer a connection (no refusal either): the attempt is
// given up after a few seconds and counted as an outage, and the station connects soon
// after the controller is back, not when the system finally gives up on the first attempt.
TEST_F(Controladores, AplipackQueNaoRespondeETentadoDeNovo) {
    // A port whose queue of connections is full: the system leaves a new one unanswered.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &tamanho), 0);
    const quint16 porta = ntohs(a.sin_port);
    QTcpSocket enchimento[2];
    for (QTcpSocket& e : enchimento) e.connectToHost(QHostAddress::LocalHost, porta);
    erp::test::esperar([] { return false; }, 200);

    PortaDaLinha(kLinhaAplipack, porta, QStringLiteral("127.0.0.1"));
    Inicia(kLinhaAplipack, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    const bool foraDoAr = erp::test::esperar(
        [&] { return Monitor().contains(QStringLiteral("Controlador Aplipack desconectado")); }, 10000);
    for (QTcpSocket& e : enchimento) e.abort();
    ::close(fd);
    ASSERT_TRUE(foraDoAr) << Monitor().toStdString();

    ControladorAplipack ap;
    ASSERT_TRUE(ap.Escuta(porta));
    ASSERT_TRUE(ap.AceitaEstacao());
    ap.Envia("01A000015;000100010;12.90");
    ASSERT_TRUE(EsperaEventos(1));
    EXPECT_EQ(Eventos()[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
}

// "TODAS" takes the controller of the user's Aplipack line. A controller that is not up
// when the line starts: the operator is warned, and the station connects once it is.
TEST_F(Controladores, AplipackTodasComControladorQueSobeDepois) {
    const quint16 porta = erp::test::PortaLivre();
    PortaDaLinha(kLinhaAplipack, porta, QStringLiteral("127.0.0.1"));
    Inicia(0, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    EXPECT_EQ(dialogos_,
              QStringList{erp::devices::MensagemPortaIndisponivel(QStringLiteral("127.0.0.1:%1").arg(porta))});
    ControladorAplipack ap;
    ASSERT_TRUE(ap.Escuta(porta));
    ASSERT_TRUE(ap.AceitaEstacao());
    ap.Envia("01A000014;000100010;12.80");
    ASSERT_TRUE(EsperaEventos(1));
    EXPECT_EQ(Eventos()[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Eventos()[0].preEtiqueta, QStringLiteral("1000014"));
}

// Set-up failures warn the operator and leave the line running, waiting for its stop.
TEST_F(Controladores, PortasQueNaoAbremAvisam) {
    QTcpServer ocupada;
    ASSERT_TRUE(ocupada.listen(QHostAddress::LocalHost, 0));
    PortaDaLinha(kLinhaTorfresma, ocupada.serverPort());
    Inicia(kLinhaTorfresma, QStringLiteral("ERP Disponível - Aguardando..."));
    ASSERT_EQ(dialogos_.size(), 1);
    EXPECT_TRUE(dialogos_[0].startsWith(
        QStringLiteral("Não foi possível abrir a porta de comunicação \"127.0.0.1:%1").arg(ocupada.serverPort())))
        << dialogos_[0].toStdString();
    EXPECT_TRUE(w_->EmExecucao());
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !t; }, 5000));
    w_->close();
    delete w_;
    w_ = nullptr;

    dialogos_.clear();
    PortaDaLinha(kLinhaAplipack, 0);  // no host, no port
    Inicia(kLinhaAplipack, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    ASSERT_EQ(dialogos_.size(), 1);
    EXPECT_TRUE(dialogos_[0].startsWith(QStringLiteral("Não foi possível abrir a porta de comunicação \"")))
        << dialogos_[0].toStdString();
    EXPECT_TRUE(w_->EmExecucao());
}

// ---- Through the controller simulators ------------------------------------------------------

// The station's insert of a box row, waiting on a lock the test holds: its backend, or empty.
QString InsercaoBloqueada() {
    QString pid;
    erp::test::esperar([&] {
        pid = TestDb::instance().adminValue(
            QStringLiteral("select coalesce(string_agg(pid::text, ','), '') from pg_stat_activity where "
                           "wait_event_type = 'Lock' and query ilike '%%insert into varda_pcp.lote_entrada%%'"));
        return !pid.isEmpty();
    });
    return pid;
}

// The reply of a box falls due while the window's thread is busy past the reply's time
// limit: the reply is not handed over, so the connection closes (left open, the controller
// would read the next box's reply as this one's). The controller sends the box again and is
// told it is registered already; the next box gets its own reply.
TEST_F(Controladores, SimuladorTorfresmaRespostaQueNaoSaiATempoFechaAConexao) {
    const quint16 porta = IniciaTorfresma();
    PGconn* trava = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(trava, QStringLiteral("begin; lock table varda_pcp.lote_entrada in share mode"));
    Simulador sim(TORFRESMASIM_PATH,
                  Args(QStringLiteral("--first 3000001 --count 2 --per-reply --interval 100 --port %1").arg(porta)));
    const QString pid = InsercaoBloqueada();
    // The window's thread is busy from before the row is written until after the reply's limit.
    erp::test::execOrThrow(trava, QStringLiteral("rollback"));
    PQfinish(trava);
    ASSERT_FALSE(pid.isEmpty()) << sim.Tudo();
    QThread::msleep(TFonteTorfresma::kEsperaRespostaMs + 1500);

    ASSERT_EQ(sim.Termina(30000), 0) << sim.Tudo();
    const QString saida = sim.Saida();
    EXPECT_TRUE(saida.contains(QStringLiteral("desconectado"))) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("resposta 2: 400: ") + MensagemErro(5))) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("resposta 3: 200: Transação OK"))) << saida.toStdString();
    EXPECT_FALSE(saida.contains(QStringLiteral("resposta sem mensagem"))) << saida.toStdString();
    EXPECT_EQ(Caixas(3000001), QStringLiteral("1"));
    EXPECT_EQ(Caixas(3000002), QStringLiteral("1"));
}

// 10 MB of noise without a line end, then a box after the reply: the noise is one refused
// message (one event, one reply), the box the next.
TEST_F(Controladores, SimuladorTorfresmaTextoLongoSemFimDeLinhaUmaRecusa) {
    const quint16 porta = IniciaTorfresma();
    Simulador sim(TORFRESMASIM_PATH,
                  Args(QStringLiteral("--garbage-size 10000000 --eol none --first 3000003 --count "
                                      "1 --per-reply --interval 1000 --reply-timeout 30000 --port %1")
                           .arg(porta)));
    ASSERT_EQ(sim.Termina(60000), 0) << sim.Tudo();
    const QString saida = sim.Saida();
    EXPECT_TRUE(saida.contains(QStringLiteral("resposta 1: 400: ") + MensagemErro(19))) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("resposta 2: 200: Transação OK"))) << saida.toStdString();
    EXPECT_FALSE(saida.contains(QStringLiteral("resposta sem mensagem"))) << saida.toStdString();
    ASSERT_TRUE(EsperaEventos(2));
    erp::test::esperar([] { return false; }, 500);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 2);
    EXPECT_EQ(ev[0].mensagem, MensagemErro(19));
    EXPECT_EQ(ev[1].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Caixas(3000003), QStringLiteral("1"));
}

// The operator stops while the station waits for the database, which went away while the
// box row was being written: nobody knows whether the box is registered, so the controller
// gets no reply (a "400" would make it drop a box that may be registered); its connection
// closes and it sends the box again later.
TEST_F(Controladores, SimuladorTorfresmaParadaSemBancoFechaSemResposta) {
    const quint16 porta = IniciaTorfresma();
    PGconn* trava = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(trava, QStringLiteral("begin; lock table varda_pcp.lote_entrada in share mode"));
    Simulador sim(TORFRESMASIM_PATH,
                  Args(QStringLiteral("--first 3000004 --count 1 --per-reply --port %1").arg(porta)));
    const QString pid = InsercaoBloqueada();
    const QString banco = TestDb::instance().name();
    // The database refuses the station's new sessions (not the administrator's).
    TestDb::instance().adminExec(QStringLiteral("alter database \"%1\" connection limit 0").arg(banco));
    if (!pid.isEmpty() && !pid.contains(u','))
        TestDb::instance().adminExec(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    erp::test::execOrThrow(trava, QStringLiteral("rollback"));
    PQfinish(trava);
    const bool aguardando = erp::test::esperar([&] { return w_->edtprogresso->text() == TextoSemBanco(); });
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    w_->btnInicioClick();
    const bool terminou = erp::test::esperar([&] { return !t; });
    const bool desconectou = sim.Espera(QStringLiteral("desconectado"));
    TestDb::instance().adminExec(QStringLiteral("alter database \"%1\" connection limit -1").arg(banco));
    // The suite's session is back before the next test opens its window.
    QDeadlineTimer prazo(20000);
    EXPECT_TRUE(AguardaBanco([&] { return prazo.hasExpired(); }, {}));
    // The session opened again has no role yet: it gets it back as the suite's first one did.
    if (PGconn* sessao = erp::test::BancoDaSuite().handle())
        erp::db::HabilitaPapel(sessao, QStringLiteral("VARDA_USER"), qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    ASSERT_FALSE(pid.isEmpty());
    ASSERT_TRUE(aguardando) << Monitor().toStdString();
    ASSERT_TRUE(terminou);
    EXPECT_TRUE(desconectou) << sim.Tudo();
    erp::test::esperar([] { return false; }, 300);
    EXPECT_FALSE(sim.Saida().contains(QStringLiteral("resposta"))) << sim.Tudo();
}

// A controller of the line's network: the station listens on every interface and takes the
// controller from the address the settings allow (127.0.0.2 here, another machine for the
// station), refuses one from an address not allowed (127.0.0.3) and a second connection
// while one is open, each with a monitor line.
TEST_F(Controladores, SimuladorTorfresmaSoEnderecosPermitidosUmPorVez) {
    erp::modulo::setSettingOverride(QStringLiteral("estacao/endereco_controlador"), QStringLiteral("0.0.0.0"));
    erp::modulo::setSettingOverride(QStringLiteral("estacao/controladores_permitidos"), QStringLiteral("127.0.0.2"));
    const quint16 porta = IniciaTorfresma();
    EXPECT_FALSE(Monitor().contains(QStringLiteral("escuta só nesta máquina"))) << Monitor().toStdString();
    {
        Simulador intruso(TORFRESMASIM_PATH,
                          Args(QStringLiteral("--bind 127.0.0.3 --host 127.0.0.1 --first 3000005 --count 1 "
                                              "--per-reply --port %1")
                                   .arg(porta)));
        EXPECT_TRUE(erp::test::esperar([&] {
            return Monitor().contains(
                QStringLiteral("Conexão de controlador recusada (127.0.0.3): endereço não permitido para a linha"));
        })) << Monitor().toStdString()
            << intruso.Tudo();
        EXPECT_TRUE(intruso.Espera(QStringLiteral("desconectado"))) << intruso.Tudo();
    }
    Simulador sim(TORFRESMASIM_PATH,
                  Args(QStringLiteral("--bind 127.0.0.2 --host 127.0.0.1 --first 3000006 --count 1 --per-reply "
                                      "--reply-timeout 15000 --port %1")
                           .arg(porta)));
    ASSERT_EQ(sim.Termina(30000), 0) << sim.Tudo();
    EXPECT_TRUE(sim.Saida().contains(QStringLiteral("resposta 1: 200: Transação OK"))) << sim.Tudo();
    EXPECT_EQ(Caixas(3000006), QStringLiteral("1"));
    EXPECT_EQ(Caixas(3000005), QStringLiteral("0"));

    // One controller at a time.
    Controlador a, b;
    ASSERT_TRUE(a.Conecta(porta));
    ASSERT_TRUE(erp::test::esperar([&] { return w_->Dispositivos()->ConexoesServidorAbertas() == 1; }));
    ASSERT_TRUE(b.Conecta(porta));
    EXPECT_TRUE(erp::test::esperar([&] { return b.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(erp::test::esperar([&] {
        return Monitor().contains(QStringLiteral("a linha já tem um controlador conectado"));
    })) << Monitor().toStdString();
    a.Envia(Leitura(3000007) + "\r\n");
    ASSERT_TRUE(a.Espera(k200.size()));
    EXPECT_EQ(a.recebido, k200);
}

// A station that listens on this machine only tells the operator when its cycle starts.
TEST_F(Controladores, TorfresmaSoNestaMaquinaAvisaNoInicio) {
    IniciaTorfresma();
    EXPECT_TRUE(erp::test::esperar([&] {
        return Monitor().contains(
            QStringLiteral("Atenção: o servidor do controlador Torfresma escuta só nesta máquina"));
    })) << Monitor().toStdString();
}

// An Aplipack controller that sends without line ends.
class ControladoresAplipack : public Controladores {
protected:
    // The line connected to the simulator; false when it does not connect.
    bool IniciaComSimulador(Simulador& sim) {
        const quint16 porta = sim.Porta();
        if (porta == 0) return false;
        PortaDaLinha(kLinhaAplipack, porta, QStringLiteral("127.0.0.1"));
        Inicia(kLinhaAplipack, QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
        return sim.Espera(QStringLiteral("conectado"));
    }
    static qint64 Serial(int n) { return 4000000 + n; }
};

// A short "NO LEIDO" between boxes, no line ends: it is a message of its own, and the boxes
// around it are whole.
TEST_F(ControladoresAplipack, NaoLidoCurtoSemFimDeLinha) {
    Simulador sim(APLIPACKSIM_PATH, Args(QStringLiteral("--port 0 --eol none --prefix P --first 1 --count 2 "
                                                        "--no-read-every 2 --interval 400"))
                                        << QStringLiteral("--no-read-text") << QStringLiteral("NO LEIDO"));
    ASSERT_TRUE(IniciaComSimulador(sim)) << sim.Tudo();
    ASSERT_TRUE(sim.Espera(QStringLiteral("fim"))) << sim.Tudo();
    ASSERT_TRUE(EsperaEventos(3)) << Monitor().toStdString();
    erp::test::esperar([] { return false; }, 1500);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 3) << Monitor().toStdString();
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[1].mensagem, MensagemErro(23));
    EXPECT_EQ(ev[1].stringPlc, QStringLiteral("NO LEIDO"));
    EXPECT_EQ(ev[2].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Caixas(Serial(1)), QStringLiteral("1"));
    EXPECT_EQ(Caixas(Serial(2)), QStringLiteral("1"));
}

// A message without line end split by a pause of 1.5 s: one box, registered.
TEST_F(ControladoresAplipack, MensagemPartidaPorPausaLonga) {
    Simulador sim(APLIPACKSIM_PATH, Args(QStringLiteral("--port 0 --eol none --prefix P --first 3 --count 1 "
                                                        "--pieces-per-message 2 --piece-gap 1500 --interval 200")));
    ASSERT_TRUE(IniciaComSimulador(sim)) << sim.Tudo();
    ASSERT_TRUE(EsperaEventos(1)) << Monitor().toStdString();
    erp::test::esperar([] { return false; }, 1500);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1) << Monitor().toStdString();
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Caixas(Serial(3)), QStringLiteral("1"));
}

// The controller drops its connection in the middle of a message: the half is recorded as a
// refused message (an Aplipack controller gets no reply: the event is the only trace).
TEST_F(ControladoresAplipack, MetadeNaQuedaERecusada) {
    Simulador sim(APLIPACKSIM_PATH,
                  Args(QStringLiteral("--port 0 --prefix P --first 4 --count 2 --drop-in-message 2 --interval 300")));
    ASSERT_TRUE(IniciaComSimulador(sim)) << sim.Tudo();
    ASSERT_TRUE(sim.Espera(QStringLiteral("metade 2: "))) << sim.Tudo();
    ASSERT_TRUE(EsperaEventos(2)) << Monitor().toStdString();
    const QList<Evento> ev = Eventos();
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[1].mensagem, MensagemErro(19));
    EXPECT_EQ(ev[1].stringPlc, QStringLiteral("01P000005;00"));
    EXPECT_EQ(Caixas(Serial(5)), QStringLiteral("0"));
}

// A message with neither a pre-label id nor a weight: the weight's check comes later and its
// error is the one recorded.
TEST_F(ControladoresAplipack, SemIdESemPesoERROR_0002) {
    Simulador sim(APLIPACKSIM_PATH,
                  Args(QStringLiteral("--port 0 --messages 010000000;000100010;abcde --interval 200")));
    ASSERT_TRUE(IniciaComSimulador(sim)) << sim.Tudo();
    ASSERT_TRUE(EsperaEventos(1)) << Monitor().toStdString();
    EXPECT_EQ(Eventos()[0].mensagem, MensagemErro(2));
}

// A burst larger than the queue while nobody takes the messages: the socket is no longer
// read (the controller waits), and every message is there afterwards, in order.
TEST(DispositivosControlador, FilaCheiaParaDeLerEmVezDeDescartar) {
    constexpr int kMensagens = TDispositivosEstacao::kLimiteFila + 2000;
    Simulador sim(APLIPACKSIM_PATH, Args(QStringLiteral("--port 0 --prefix P --first 100000 --count %1 --together %1 "
                                                        "--interval 50")
                                             .arg(kMensagens)));
    const quint16 porta = sim.Porta();
    ASSERT_NE(porta, 0) << sim.Tudo();
    auto dono = TDispositivosEstacao::Cria();
    dono->ConectaControlador(QStringLiteral("127.0.0.1"), porta);
    ASSERT_TRUE(sim.Espera(QStringLiteral("enviada %1:").arg(kMensagens))) << sim.Tudo();
    erp::test::esperar([] { return false; }, 1000);
    EXPECT_LT(dono->Pendentes(TOrigemLeitura::ClienteAutomatizacao), kMensagens);
    int tomadas = 0;
    bool emOrdem = true;
    erp::test::esperar(
        [&] {
            while (const std::optional<TTextoRecebido> t = dono->Proximo(TOrigemLeitura::ClienteAutomatizacao, 0)) {
                emOrdem = emOrdem && t->texto.mid(2, 7) == QStringLiteral("P%1").arg(100000 + tomadas);
                ++tomadas;
            }
            return tomadas >= kMensagens;
        },
        30000);
    EXPECT_EQ(tomadas, kMensagens);
    EXPECT_TRUE(emOrdem);
}

// A controller switched off in the middle of its connection leaves it open on the station
// (no close ever came) and connects again once it is back: the line's one connection must
// not keep it out. Its first new connection is refused, the old one is probed at once, and a
// retry a moment later is let in (the system's idle probe alone takes many seconds).
TEST(DispositivosControlador, ControladorQueVoltaDepoisDeCairSemFecharEntra) {
    auto dono = TDispositivosEstacao::Cria();
    ASSERT_TRUE(dono->EscutaControladores(QHostAddress::LocalHost, 0));
    const quint16 porta = dono->PortaControladores();
    Controlador antigo;
    ASSERT_TRUE(antigo.Conecta(porta));
    ASSERT_TRUE(erp::test::esperar([&] { return dono->ConexoesServidorAbertas() == 1; }));
    // Its socket vanishes without a close or reset reaching the station (a power cut).
    const int fd = int(antigo.socket.socketDescriptor());
    const int reparo = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &reparo, sizeof reparo) != 0)
        GTEST_SKIP() << "no TCP_REPAIR here (needs CAP_NET_ADMIN): cannot leave a connection half open";
    antigo.socket.abort();
    erp::test::esperar([] { return false; }, 300);
    ASSERT_EQ(dono->ConexoesServidorAbertas(), 1);

    Controlador primeira;
    ASSERT_TRUE(primeira.Conecta(porta));
    EXPECT_TRUE(erp::test::esperar([&] { return primeira.socket.state() == QAbstractSocket::UnconnectedState; }));
    erp::test::esperar([] { return false; }, 2500);
    Controlador nova;
    ASSERT_TRUE(nova.Conecta(porta));
    nova.Envia(Leitura(1) + "\r\n");
    std::optional<TTextoRecebido> t;
    erp::test::esperar(
        [&] {
            t = dono->Proximo(TOrigemLeitura::ServidorAutomatizacao, 0);
            return t.has_value();
        },
        3000);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->texto, QString::fromLatin1(Leitura(1)));
    EXPECT_EQ(nova.socket.state(), QAbstractSocket::ConnectedState);
}

// Which peer addresses the controller server lets in, by the line's settings, on a server
// that listens on every interface (IPv4 peers then come as ::ffff:a.b.c.d) or on IPv4 only.
TEST(DispositivosControlador, EnderecosPermitidos) {
    struct Caso {
        const char* permitidos;  // the setting; nullptr: none, the line's host decides
        const char* host;        // the line's controller host
        QList<const char*> entram, naoEntram;
    };
    const Caso casos[] = {
        {"127.0.0.2", "", {"127.0.0.2", "127.0.0.1"}, {"127.0.0.3"}},
        {" 127.0.0.2 , 127.0.0.3 ", "", {"127.0.0.2", "127.0.0.3"}, {"127.0.0.4"}},
        {"127.0.0.0/30", "", {"127.0.0.2", "127.0.0.3"}, {"127.0.0.4"}},
        {"127.0.0.4/255.255.255.252", "", {"127.0.0.5"}, {"127.0.0.3"}},
        {"::ffff:127.0.0.2", "", {"127.0.0.2"}, {"127.0.0.3"}},
        {"::ffff:127.0.0.0/126", "", {"127.0.0.2"}, {"127.0.0.4"}},
        {"127.0.0.2/33, x", "127.0.0.2", {"127.0.0.1"}, {"127.0.0.2"}},
        {nullptr, "127.0.0.2", {"127.0.0.2"}, {"127.0.0.3"}},
        {nullptr, " ", {"127.0.0.1"}, {"127.0.0.2"}},
    };
    for (const QHostAddress& escuta : {QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::AnyIPv4)}) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(c.permitidos ? c.permitidos : "(none)") + " / host '" + c.host + "' / " +
                         escuta.toString().toStdString());
            erp::modulo::clearSettingOverrides();
            if (c.permitidos)
                erp::modulo::setSettingOverride(QStringLiteral("estacao/controladores_permitidos"),
                                                QString::fromLatin1(c.permitidos));
            auto dono = TDispositivosEstacao::Cria();
            dono->PermiteControladores(TFonteTorfresma::ControladoresPermitidos(QString::fromLatin1(c.host), 1));
            ASSERT_TRUE(dono->EscutaControladores(escuta, 0));
            const quint16 porta = dono->PortaControladores();
            const auto entra = [&](const char* origem) {
                QTcpSocket s;
                if (!s.bind(QHostAddress(QString::fromLatin1(origem)))) return false;
                s.connectToHost(QHostAddress::LocalHost, porta);
                if (!s.waitForConnected(3000)) return false;
                // A refused connection is closed at once; a taken one stays.
                erp::test::esperar([&] { return s.state() != QAbstractSocket::ConnectedState; }, 300);
                const bool ficou = s.state() == QAbstractSocket::ConnectedState;
                s.abort();
                erp::test::esperar([&] { return dono->ConexoesServidorAbertas() == 0; }, 2000);
                return ficou;
            };
            for (const char* e : c.entram) EXPECT_TRUE(entra(e)) << e;
            for (const char* e : c.naoEntram) EXPECT_FALSE(entra(e)) << e;
        }
    }
    erp::modulo::clearSettingOverrides();
}

}  // namespace
