// The station's device owner and the serial station's reading of a box, on real
// pseudo-terminals and the real database.

#include "devices/parametrizacaoperiferico.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "platform/base/erro.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/devices/dispositivosestacao.h"
#include "station/interface/eventos.h"
#include "station/interface/statements.h"
#include "station/engine/perifericos.h"

#include "espera.h"
#include "pseudoterminal.h"
#include "bancosuite.h"
#include "testdb.h"

#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

using namespace erp::station;
using erp::test::TestDb;

namespace {

const QByteArray kSTX("\x02");
const QByteArray kETX("\x03");
const QByteArray kCRLF("\r\n");

// 25 characters: product, pre-label number, temperature, line type, unused, pieces, unused.
QString PreEtiqueta(const QString& numero10) {
    return QStringLiteral("000000001") + numero10 + QStringLiteral("RP0010");
}

// Runs `f` on a worker thread while this thread serves the owner's events; answers its
// result.
template <class F>
auto NaThreadDeLeitura(F f) {
    auto tarefa = std::async(std::launch::async, std::move(f));
    EXPECT_TRUE(erp::test::esperar(
        [&] { return tarefa.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 30000));
    return tarefa.get();
}

// ---- The owner alone ------------------------------------------------------------------------

class Dono : public ::testing::Test {
protected:
    TDispositivosEstacao dono;
    PseudoTerminal pty;

    // The reader port on the pseudo-terminal, with the splitter's start and stop texts;
    // the owner reads the port.
    void AbreLeitor(const QString& inicio, const QString& fim) {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(dono.AbrePorta(TOrigemLeitura::Leitor, pty.slave(), inicio, fim));
    }
};

TEST_F(Dono, CadaOrigemTemSuaFilaEmOrdemDeChegada) {
    dono.Recebe(TOrigemLeitura::Leitor, QStringLiteral("a"));
    dono.Recebe(TOrigemLeitura::Balanca, QStringLiteral("x"));
    dono.Recebe(TOrigemLeitura::Leitor, QStringLiteral("b"));
    EXPECT_EQ(dono.Pendentes(TOrigemLeitura::Leitor), 2);
    // The last-received text is kept for display; the queue keeps both.
    EXPECT_EQ(dono.CamposRecebidos().Ler(&TUltimosRecebidos::vRetornoComPortLeitor), QStringLiteral("b"));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Leitor, 0)->texto, QStringLiteral("a"));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Leitor, 0)->texto, QStringLiteral("b"));
    EXPECT_FALSE(dono.Proximo(TOrigemLeitura::Leitor, 0));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Balanca, 0)->texto, QStringLiteral("x"));

    // An end request is honoured before anything is taken.
    dono.Recebe(TOrigemLeitura::Leitor, QStringLiteral("c"));
    EXPECT_FALSE(dono.Proximo(TOrigemLeitura::Leitor, 1000, [] { return true; }));
    EXPECT_EQ(dono.Pendentes(TOrigemLeitura::Leitor), 1);
}

TEST_F(Dono, AFilaCheiaDescartaOsMaisAntigos) {
    for (int i = 0; i < TDispositivosEstacao::kLimiteFila + 10; ++i)
        dono.Recebe(TOrigemLeitura::BalancaRede, QString::number(i));
    EXPECT_EQ(dono.Pendentes(TOrigemLeitura::BalancaRede), TDispositivosEstacao::kLimiteFila);
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::BalancaRede, 0)->texto, QStringLiteral("10"));
}

TEST_F(Dono, PacoteSemTextoDeFimNaoECortadoAoMeio) {
    AbreLeitor(QString::fromLatin1(kSTX), QString());
    const QByteArray etiqueta = PreEtiqueta(QStringLiteral("0003100001")).toLatin1();
    // The barcode arrives in two reads with a short pause between them.
    pty.write(kSTX + etiqueta.left(11));
    ASSERT_TRUE(erp::test::esperar([&] { return dono.BytesPorLer(TOrigemLeitura::Leitor) == 0; }, 2000));
    QThread::msleep(5);
    pty.write(etiqueta.mid(11));
    ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Leitor) > 0; }, 5000));
    erp::test::esperar([] { return false; }, 3 * TDispositivosEstacao::kSilencioPacoteMs);
    ASSERT_EQ(dono.Pendentes(TOrigemLeitura::Leitor), 1);
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Leitor, 0)->texto, QString::fromLatin1(etiqueta));
}

TEST_F(Dono, PacoteSemTextoDeFimPedacoSoltoNaoViraPacote) {
    AbreLeitor(QString::fromLatin1(kSTX), QString::fromLatin1(kCRLF));
    pty.write(kSTX + QByteArray("0000000010003"));
    erp::test::esperar([] { return false; }, 300);
    EXPECT_EQ(dono.Pendentes(TOrigemLeitura::Leitor), 0);  // no stop text yet: not a packet
    pty.write(QByteArray("100001RP0010") + kCRLF + kSTX + QByteArray("0000000010003100002RP0010") + kCRLF);
    ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Leitor) == 2; }, 5000));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Leitor, 0)->texto, PreEtiqueta(QStringLiteral("0003100001")));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Leitor, 0)->texto, PreEtiqueta(QStringLiteral("0003100002")));
}

// Starts a simulator and answers the first line it prints (a device path, or
// "listening <port>").
QString IniciaSimulador(QProcess& sim, const QString& programa, const QStringList& argumentos) {
    sim.start(programa, argumentos);
    if (!sim.waitForStarted()) return {};
    if (!erp::test::esperar([&] { return sim.canReadLine(); }, 10000)) return {};
    return QString::fromLatin1(sim.readLine()).trimmed();
}

// A scale with a start character and no end character that never pauses (the line is
// never quiet): each frame ends where the next one starts.
TEST_F(Dono, BalancaSemFimQueNaoParaDeEnviarEntregaCadaQuadro) {
    QProcess sim;
    const QString pty =
        IniciaSimulador(sim, QStringLiteral(SCALESIM_PATH),
                        {QStringLiteral("--pty"), QStringLiteral("--end"), QStringLiteral("0"),
                         QStringLiteral("--rate"), QStringLiteral("100"), QStringLiteral("--rise"), QStringLiteral("0"),
                         QStringLiteral("--settle"), QStringLiteral("0"), QStringLiteral("--removed"),
                         QStringLiteral("0"), QStringLiteral("--weights"), QStringLiteral("9.876")});
    ASSERT_TRUE(pty.startsWith(QStringLiteral("/dev/"))) << pty.toStdString();
    ASSERT_TRUE(dono.AbrePorta(TOrigemLeitura::Balanca, pty, QString::fromLatin1(kSTX), QString()));
    const bool vieram = erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Balanca) >= 20; }, 10000);
    sim.terminate();
    sim.waitForFinished();
    ASSERT_TRUE(vieram);
    while (const auto t = dono.Proximo(TOrigemLeitura::Balanca, 0)) EXPECT_EQ(t->texto, QStringLiteral("E009876"));
}

// A scale whose frames begin with the start character twice (a two-byte header), without
// an end character: nothing lies between the two, and the frame is the text after the
// second one, every time.
TEST_F(Dono, CabecalhoDeDoisInicioSemFimEntregaOQuadro) {
    AbreLeitor(QString::fromLatin1(kSTX), QString());
    for (int i = 0; i < 3; ++i) pty.write(kSTX + kSTX + "E009876");
    ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Leitor) >= 3; }, 5000));
    erp::test::esperar([] { return false; }, 3 * TDispositivosEstacao::kSilencioPacoteMs);
    EXPECT_EQ(dono.Pendentes(TOrigemLeitura::Leitor), 3);
    while (const auto t = dono.Proximo(TOrigemLeitura::Leitor, 0)) EXPECT_EQ(t->texto, QStringLiteral("E009876"));
}

// A device that sends on and on without the packet's end: the buffer stays bounded, and the
// operator is told once.
TEST_F(Dono, TextoSemFimAcimaDoLimiteAvisaUmaVez) {
    struct Caso {
        QByteArray inicio, fim;
        qsizetype limite;
    };
    const std::vector<Caso> casos = {
        {QByteArray(), QByteArray(), TDispositivosEstacao::kLimiteAcumuladoPorta},
        {kSTX, QByteArray(), TDispositivosEstacao::kLimiteAcumuladoPorta},
        {kSTX, kCRLF, erp::devices::DataPacket::kLimitePacote},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.inicio.toHex().toStdString() + "/" + c.fim.toHex().toStdString());
        AbreLeitor(QString::fromLatin1(c.inicio), QString::fromLatin1(c.fim));
        dono.TomaAvisos();
        const qsizetype total = 3 * c.limite;
        std::atomic<qsizetype> escrito{0};
        std::thread dispositivo([&] {
            pty.write(c.inicio);
            const QByteArray pedaco(512, '7');
            for (qsizetype n = 0; n < total; n += pedaco.size()) {
                pty.write(pedaco);
                escrito += pedaco.size();
            }
        });
        erp::test::esperar([&] { return escrito.load() >= total; }, 30000);
        dispositivo.join();
        // Quiet now: whatever is left goes out as one packet, within the limit.
        erp::test::esperar([] { return false; }, 4 * TDispositivosEstacao::kSilencioPacoteMs);
        QStringList avisos = dono.TomaAvisos();
        ASSERT_EQ(avisos.size(), 1) << avisos.join(u'\n').toStdString();
        EXPECT_TRUE(avisos[0].startsWith(QStringLiteral("Leitor (porta "))) << avisos[0].toStdString();
        EXPECT_TRUE(avisos[0].contains(QStringLiteral("sem fim de pacote"))) << avisos[0].toStdString();
        while (const auto t = dono.Proximo(TOrigemLeitura::Leitor, 0)) EXPECT_LE(t->texto.size(), c.limite);
        dono.Fecha(TOrigemLeitura::Leitor);
    }
}

// A port with neither a start nor a stop text whose device sends past the limit without a
// quiet moment: what is left of that text begins at no packet's start (a piece from the
// middle of the stream, a weight field read at the wrong place), so it is given up until the
// line is quiet; the next text after the quiet is a packet again.
TEST_F(Dono, SemInicioNemFimOTextoAcimaDoLimiteNaoViraPacote) {
    AbreLeitor(QString(), QString());
    const QByteArray quadro("0012345\r\n");
    std::atomic<bool> fim{false};
    std::thread dispositivo([&] {
        QByteArray muitos;
        while (muitos.size() < 3 * TDispositivosEstacao::kLimiteAcumuladoPorta) muitos += quadro;
        for (qsizetype n = 0; n < muitos.size(); n += 512) pty.write(muitos.mid(n, 512));
        fim = true;
    });
    erp::test::esperar([&] { return fim.load(); }, 30000);
    dispositivo.join();
    erp::test::esperar([] { return false; }, 4 * TDispositivosEstacao::kSilencioPacoteMs);
    EXPECT_EQ(dono.Pendentes(TOrigemLeitura::Leitor), 0);
    EXPECT_EQ(dono.TomaAvisos().size(), 1);

    pty.write(quadro);
    ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Leitor) > 0; }, 5000));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Leitor, 0)->texto, QStringLiteral("0012345"));
}

// The scale's input is cleared after each box. A frame begun before the clearing is not
// finished with what comes after it (the bytes in between went with the clearing, and the
// rest is another frame's or nobody's), whatever ends the scale's packets.
TEST_F(Dono, LimparOsBuffersDescartaOQuadroComecado) {
    struct Caso {
        QByteArray inicio, fim;
    };
    const std::vector<Caso> casos = {{kSTX, QByteArray()}, {QByteArray(), QByteArray("\r")}, {kSTX, kETX}};
    ASSERT_TRUE(pty.ok());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.inicio.toHex().toStdString() + "/" + c.fim.toHex().toStdString());
        ASSERT_TRUE(dono.AbrePorta(TOrigemLeitura::Balanca, pty.slave(), QString::fromLatin1(c.inicio),
                                   QString::fromLatin1(c.fim)));
        pty.write(c.inicio + "E012");
        ASSERT_TRUE(erp::test::esperar([&] { return dono.BytesPorLer(TOrigemLeitura::Balanca) == 0; }, 2000));
        erp::test::esperar([] { return false; }, 20);
        ASSERT_TRUE(dono.LimpaBuffers());
        pty.write("345" + c.fim + c.inicio + "E009876" + c.fim);
        ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Balanca) > 0; }, 5000));
        erp::test::esperar([] { return false; }, 4 * TDispositivosEstacao::kSilencioPacoteMs);
        QStringList recebidos;
        while (const auto t = dono.Proximo(TOrigemLeitura::Balanca, 0)) recebidos << t->texto;
        EXPECT_FALSE(recebidos.join(u'|').contains(QStringLiteral("E012"))) << recebidos.join(u'|').toStdString();
        EXPECT_EQ(recebidos.value(recebidos.size() - 1), QStringLiteral("E009876"));
        dono.Fecha(TOrigemLeitura::Balanca);
    }
}

// After each box the reading thread asks for that clearing and goes on: the box does not
// wait for a window's thread that is busy (a grid refresh, a dialog); the next cycle waits
// for it before it starts, so the frame begun before it still weighs no box.
TEST_F(Dono, LimpezaPedidaPelaLeituraNaoEsperaODonoEVemAntesDaProximaCaixa) {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(
        dono.AbrePorta(TOrigemLeitura::Balanca, pty.slave(), QString::fromLatin1(kSTX), QString::fromLatin1(kETX)));
    pty.write(kSTX + "E012");
    ASSERT_TRUE(erp::test::esperar([&] { return dono.BytesPorLer(TOrigemLeitura::Balanca) == 0; }, 2000));
    erp::test::esperar([] { return false; }, 20);

    // This thread, the owner's, is busy meanwhile: it runs no event until the ask has returned.
    auto pedido = std::async(std::launch::async, [&] { dono.PedeLimpezaBuffers(); });
    EXPECT_EQ(pedido.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    pedido.wait();
    auto espera = std::async(std::launch::async, [&] { return dono.AguardaLimpezaBuffers(10000); });
    EXPECT_TRUE(NaThreadDeLeitura([&] { return espera.get(); }));

    pty.write("345" + kETX + kSTX + "E009876" + kETX);
    ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Balanca) > 0; }, 5000));
    erp::test::esperar([] { return false; }, 4 * TDispositivosEstacao::kSilencioPacoteMs);
    QStringList recebidos;
    while (const auto t = dono.Proximo(TOrigemLeitura::Balanca, 0)) recebidos << t->texto;
    EXPECT_FALSE(recebidos.join(u'|').contains(QStringLiteral("E012"))) << recebidos.join(u'|').toStdString();
    EXPECT_EQ(recebidos.value(recebidos.size() - 1), QStringLiteral("E009876"));
}

// A clearing whose wait ran out is given up, as a blocking call that was not answered in
// time: run late, it would clear the bytes of the box that is being weighed by then.
TEST_F(Dono, LimpezaCujaEsperaAcabouNuncaRoda) {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(
        dono.AbrePorta(TOrigemLeitura::Balanca, pty.slave(), QString::fromLatin1(kSTX), QString::fromLatin1(kETX)));

    // The owner's thread is busy (it does not serve events) while the reading thread asks
    // and waits.
    auto espera = std::async(std::launch::async, [&] {
        dono.PedeLimpezaBuffers();
        return dono.AguardaLimpezaBuffers(100);
    });
    EXPECT_FALSE(espera.get());
    // The next box's frame begins; then the queued clearing is delivered.
    pty.write(kSTX + "E012");
    ASSERT_TRUE(erp::test::esperar([&] { return dono.BytesPorLer(TOrigemLeitura::Balanca) == 0; }, 2000));
    erp::test::esperar([] { return false; }, 20);
    pty.write("345" + kETX);
    ASSERT_TRUE(erp::test::esperar([&] { return dono.Pendentes(TOrigemLeitura::Balanca) > 0; }, 5000));
    EXPECT_EQ(dono.Proximo(TOrigemLeitura::Balanca, 0)->texto, QStringLiteral("E012345"));
    // Nothing is left owed: the next wait does not wait for it.
    EXPECT_TRUE(NaThreadDeLeitura([&] { return dono.AguardaLimpezaBuffers(0); }));
}

TEST_F(Dono, ChamadaBloqueanteRodaNaThreadDoDono) {
    QThread* onde = nullptr;
    const bool feita = NaThreadDeLeitura([&] { return dono.NoDono([&] { onde = QThread::currentThread(); }, 5000); });
    EXPECT_TRUE(feita);
    EXPECT_EQ(onde, dono.thread());

    // A failure inside reaches the caller.
    EXPECT_THROW(NaThreadDeLeitura([&] { return dono.NoDono([] { throw std::runtime_error("falhou"); }, 5000); }),
                 std::runtime_error);
}

TEST_F(Dono, ChamadaSemRespostaNoPrazoNuncaRoda) {
    // The owner's thread is busy (it does not serve events) while the call waits.
    std::atomic<bool> rodou{false};
    auto tarefa = std::async(std::launch::async, [&] { return dono.NoDono([&] { rodou = true; }, 100); });
    EXPECT_FALSE(tarefa.get());
    erp::test::esperar([] { return false; }, 50);  // now the queued call is delivered
    EXPECT_FALSE(rodou);
}

TEST_F(Dono, GeracaoAntigaNaoFechaOsDispositivosDaSucessora) {
    AbreLeitor(QString::fromLatin1(kSTX), QString::fromLatin1(kCRLF));
    const int antiga = dono.NovaGeracao();
    const int atual = dono.NovaGeracao();
    EXPECT_TRUE(NaThreadDeLeitura([&] { return dono.FechaTodos(antiga); }));
    EXPECT_TRUE(dono.Aberto(TOrigemLeitura::Leitor));
    EXPECT_TRUE(NaThreadDeLeitura([&] { return dono.FechaTodos(atual); }));
    EXPECT_FALSE(dono.Aberto(TOrigemLeitura::Leitor));
}

// ---- Discovery and the reading of a box ----------------------------------------------------

class Perifericos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina) values (940, 'MODELO C', 'G');
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa,
    fornecedor_esteira_automat, utiliza_esteira_automatizada, timeout_pesagem, imprime_etiqueta_erro) values
  (940, 1, 'LINHA C SERIAL', 1, 'Serial', 1, 400, 1),
  (941, 1, 'LINHA C INATIVA', 0, 'Serial', 1, 400, 0);
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, amostra) values
  (3100001, 940, 'N'), (3100002, 940, 'N'), (3100003, 941, 'N');
insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, porta, sleep,
    porta_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor, bits_dados_leitor,
    bits_parada_leitor, paridade_leitor, controle_fluxo_leitor) values
  (940, 1, 'ESTACAO_C', 'COM9', 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum'),
  (941, 1, 'ESTACAO_VAZIA', 'COM9', 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum'),
  (943, 1, 'ESTACAO_REDE', null, 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum'),
  (944, 1, 'ESTACAO_REDE_ETX', null, 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum'),
  (942, 1, 'ESTACAO_TEXTO_VAZIO', 'COM7', 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum');
-- Two scale ports: COM3 with the default item 9401 and COM5 with item 9402.
insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta, sleep, utiliza_estabilizacao_balanca, tamanho_string, numero_decimais,
    inicio_string, fim_string, posicoes_peso, posicoes_estab, caracter_estab, quantidade_verificacao_peso,
    bits_segundos, bits_dados, bits_parada, paridade, controle_fluxo, tamanho_buffer, comunicacao,
    detectar_porta_serial) values
  (9402, 940, 2, 940, 0, 'COM5', 0, 1, 6, 3, 2, 3, 2, 1, 'E', 3, 9600, 8, 1, 'Nenhum', 'Nenhum', 0, 'S', 0),
  (9401, 940, 1, 940, 1, 'COM3', 0, 1, 6, 3, 2, 3, 2, 1, 'E', 3, 9600, 8, 1, 'Nenhum', 'Nenhum', 0, 'S', 0),
  (9431, 943, 1, 940, 1, null, 0, 1, 6, 3, 2, 3, 2, 1, 'E', 3, null, null, null, null, null, 7, 'I', 0),
  (9441, 944, 1, 940, 1, null, 0, 1, 6, 3, 2, 3, 2, 1, 'E', 3, null, null, null, null, null, 8, 'I', 0),
  (9421, 942, 1, 940, 1, '', 0, 1, 6, 3, 2, 3, 2, 1, 'E', 3, 9600, 8, 1, 'Nenhum', 'Nenhum', 0, 'S', 0);
)SQL"));
        const QByteArray usuario = qgetenv("ERP_APP_USER");
        TestDb::instance().adminExec(
            QStringLiteral("insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) values "
                           "('%1', 940), ('%1', 941)")
                .arg(usuario.isEmpty() ? QStringLiteral("estacao") : QString::fromUtf8(usuario)));
        erp::test::BancoDaSuite();
    }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        erp::modulo::setSettingOverride(QStringLiteral("devices/com_pattern"), dir_.path() + QStringLiteral("/com{n}"));
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"),
                                        dir_.path() + QStringLiteral("/tmp"));
        erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
            avisos_.push_back(r);
            return int(erp::modulo::dialogs::Ok);
        });
        Liga(3, balanca_);
        Liga(4, leitor_);
        Liga(5, balanca2_);
        TAmbientePerifericos amb;
        amb.Monitoragem = [this](const QString& m) { monitor_.push_back(m); };
        amb.Progresso = [this](const QString& p) { progresso_.push_back(p); };
        amb.TerminoPedido = [this] { return parar_.load(); };
        p_ = std::make_unique<TPerifericosEstacao>(dono_, amb);
    }
    void TearDown() override {
        p_->DesconectarPerifericos();
        p_.reset();
        erp::modulo::dialogs::setHandler(nullptr);
        erp::modulo::clearSettingOverrides();
    }

    void Liga(int n, const PseudoTerminal& pty) { LigaCom(dir_.path(), n, pty); }

    static TLinhaAtual Linha(double id = 940) {
        TLinhaAtual l;
        l.id_linha_producao = id;
        l.codigo_empresa = 1;
        l.descricao = QStringLiteral("LINHA C SERIAL");
        l.FORNECEDOR_ESTEIRA_AUTOMAT = QStringLiteral("Serial");
        l.IMPRIME_ETIQUETA_ERRO = 1;
        l.timeout_pesagem = 400;
        return l;
    }

    void Configura() {
        ASSERT_TRUE(p_->VerificarPerifericos(Linha(), QStringLiteral("ESTACAO_C"), QStringLiteral("Serial")));
        ASSERT_TRUE(dono_.Aberto(TOrigemLeitura::Leitor));
        ASSERT_TRUE(dono_.Aberto(TOrigemLeitura::Balanca));
    }

    void LePreEtiqueta(const QString& texto) { leitor_.write(kSTX + texto.toLatin1() + kCRLF); }

    struct TLeitura {
        QString valor;
        QString vERRO;
    };
    // One reading on a worker thread; a reading that never comes is ended through the end
    // request, so a failing test does not hang.
    TLeitura GetValue() {
        auto tarefa = std::async(std::launch::async, [this] {
            TLeitura l;
            l.valor = p_->GetValue(l.vERRO);
            return l;
        });
        auto pronta = [&] { return tarefa.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        if (!erp::test::esperar(pronta, 20000)) {
            ADD_FAILURE() << "no reading within 20 s";
            parar_ = true;
            erp::test::esperar(pronta, 20000);
        }
        return tarefa.get();
    }

    QTemporaryDir dir_;
    PseudoTerminal balanca_, leitor_, balanca2_;
    TDispositivosEstacao dono_;
    std::unique_ptr<TPerifericosEstacao> p_;
    std::vector<erp::modulo::dialogs::Request> avisos_;
    QStringList monitor_, progresso_;
    std::atomic<bool> parar_{false};
};

TEST_F(Perifericos, SemBalancaPadraoAvisaEAbortaEmSilencio) {
    EXPECT_FALSE(p_->VerificarPerifericos(Linha(), QStringLiteral("ESTACAO_VAZIA"), QStringLiteral("Serial")));
    ASSERT_EQ(avisos_.size(), 1u);
    EXPECT_EQ(avisos_[0].text, QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique."));
    EXPECT_FALSE(dono_.Aberto(TOrigemLeitura::Leitor));
}

TEST_F(Perifericos, DuasPortasDeBalancaOIndiceEscolheAPortaDoItemPadrao) {
    Configura();
    ASSERT_EQ(dono_.QuantidadeBalancas(), 2);
    EXPECT_EQ(dono_.BalancaEmUso(), 0);  // COM3, the default item's port
    EXPECT_EQ(p_->parametroPeriferico.id_parametro_balanca_item.toInt(), 9401);
    ASSERT_EQ(dono_.ComunicacaoBalanca(1), TDispositivosEstacao::TComunicacaoBalanca::Serial);
    EXPECT_FALSE(dono_.BalancaAberta(1));
    // The generic parser settings come from the default item.
    EXPECT_EQ(p_->objBalanca.FPosicaoInicioPeso, 2);
    EXPECT_EQ(p_->objBalanca.FTamanhoPeso, 6);
    EXPECT_EQ(p_->objBalanca.FCasasDecimaisPeso, 3);
    EXPECT_EQ(p_->objBalanca.FPosicaoCaracterEstabilizacao, 1);
    EXPECT_EQ(p_->objBalanca.FCaracterPesoEstavel, QStringLiteral("E"));
    EXPECT_EQ(p_->objBalanca.FCaracterInicioString, 2);
    EXPECT_THROW(p_->BalancaDaLista(2), erp::Erro);
    EXPECT_TRUE(avisos_.empty());
}

// The scale list is the owner's and is looked at on the owner's thread; a set-up asked from
// another thread still fails, with its reason, when the default serial scale is no serial
// port of the list (a network client there, or past the list's end).
TEST_F(Perifericos, BalancaPadraoQueAListaNaoTemComoSerialFalhaDeOutraThread) {
    TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, porta, sleep,
    porta_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor, bits_dados_leitor,
    bits_parada_leitor, paridade_leitor, controle_fluxo_leitor) values
  (945, 1, 'ESTACAO_MISTA', null, 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum'),
  (946, 1, 'ESTACAO_FORA', null, 0, 'COM4', chr(2), chr(13) || chr(10), 9600, 8, 1, 'Nenhum', 'Nenhum');
-- COM6's first item is a network scale, so the list holds a network client there; two
-- network items and a serial one without a port number the default past the list's one item.
insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta, sleep, tamanho_string, numero_decimais, comunicacao, ip, ip_porta) values
  (9451, 945, 1, 940, 0, 'COM6', 0, 6, 3, 'I', '127.0.0.1', 1),
  (9452, 945, 2, 940, 1, 'COM6', 0, 6, 3, 'S', null, null),
  (9461, 946, 1, 940, 0, null, 0, 6, 3, 'I', '127.0.0.1', 1),
  (9462, 946, 2, 940, 0, null, 0, 6, 3, 'I', '127.0.0.2', 1),
  (9463, 946, 3, 940, 1, null, 0, 6, 3, 'S', null, null);
)SQL"));
    struct Caso {
        const char* estacao;
        const char* motivo;
    };
    const Caso casos[] = {
        {"ESTACAO_MISTA", "A balança padrão da estação não é serial na lista de balanças."},
        {"ESTACAO_FORA", "Índice de balança fora da lista (2)."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.estacao);
        TPerifericosEstacao p(dono_, {});
        const QString motivo = NaThreadDeLeitura([&] {
            try {
                p.VerificarPerifericos(Linha(), QString::fromLatin1(c.estacao), QStringLiteral("Serial"));
            } catch (const erp::Erro& e) {
                return e.message();
            }
            return QStringLiteral("(nenhuma falha)");
        });
        EXPECT_EQ(motivo.toStdString(), std::string(c.motivo));
        EXPECT_FALSE(dono_.Aberto(TOrigemLeitura::Balanca));
        p.DesconectarPerifericos();
    }
}

TEST_F(Perifericos, CaixaBoaDaAPreEtiquetaEOPesoEmGramas) {
    Configura();
    BalancaContinua balanca(balanca_, kSTX + "E012345" + kETX);
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    const TLeitura l = GetValue();
    EXPECT_EQ(l.vERRO, QString());
    EXPECT_EQ(l.valor, PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("12345g"));
    EXPECT_DOUBLE_EQ(p_->Peso_Gravar, 12.345);
    EXPECT_EQ(p_->vLinhaProducao, 940);
    EXPECT_EQ(p_->vLimite, 400);
    EXPECT_FALSE(p_->pesagemAtiva);
    EXPECT_TRUE(monitor_.contains(QStringLiteral("Inicio GetValue")));
    EXPECT_TRUE(progresso_.contains(QStringLiteral("Lendo Peso...")));
}

TEST_F(Perifericos, LeiturasRecusadas) {
    Configura();
    struct Caso {
        QString lido;
        QString esperado;
        QString vERRO;
    };
    const QString lido24 = PreEtiqueta(QStringLiteral("0003100001")).left(24);
    const std::vector<Caso> casos = {
        {lido24, kLeituraPlaceholder, MensagemErro(19) + QStringLiteral(": ") + lido24},
        {PreEtiqueta(QStringLiteral("0000000000")), PreEtiqueta(QStringLiteral("0000000000")), MensagemErro(1)},
        {PreEtiqueta(QStringLiteral("00031X0001")), PreEtiqueta(QStringLiteral("00031X0001")), MensagemErro(1)},
        {PreEtiqueta(QStringLiteral("0003199999")), PreEtiqueta(QStringLiteral("0003199999")), MensagemErro(4)},
        {PreEtiqueta(QStringLiteral("0003100003")), PreEtiqueta(QStringLiteral("0003100003")), MensagemErro(14)},
        // No scale frame during the whole weighing window.
        {PreEtiqueta(QStringLiteral("0003100002")), PreEtiqueta(QStringLiteral("0003100002")), MensagemErro(2)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.lido.toStdString());
        LePreEtiqueta(c.lido);
        const TLeitura l = GetValue();
        EXPECT_EQ(l.valor, c.esperado);
        EXPECT_EQ(l.vERRO, c.vERRO);
    }
}

TEST_F(Perifericos, QuadroDeBalancaIncompletoNaoEPeso) {
    Configura();
    // The frame never ends: its first digits must not be taken for a weight.
    balanca_.write(kSTX + "E012");
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    const TLeitura l = GetValue();
    EXPECT_EQ(l.vERRO, MensagemErro(2));
}

TEST_F(Perifericos, QuadrosInstaveisAindaDaoOPeso) {
    Configura();
    BalancaContinua balanca(balanca_, kSTX + "M004321" + kETX);  // never stable
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    const TLeitura l = GetValue();
    EXPECT_EQ(l.vERRO, QString());
    EXPECT_EQ(l.valor, PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("4321g"));
}

TEST_F(Perifericos, BalancaQueParaDeEnviarFicaComOUltimoQuadro) {
    Configura();
    auto tarefa = std::async(std::launch::async, [this] {
        QString vERRO;
        const QString v = p_->GetValue(vERRO);
        return vERRO.isEmpty() ? v : vERRO;
    });
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    ASSERT_TRUE(erp::test::esperar([this] { return p_->pesagemAtiva.load(); }, 10000));
    balanca_.write(kSTX + "E010000" + kETX);
    balanca_.write(kSTX + "E011000" + kETX);
    ASSERT_TRUE(erp::test::esperar(
        [&] { return tarefa.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 20000));
    EXPECT_EQ(tarefa.get(), PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("11000g"));
}

// The box's weight is what the scale sent from the cycle's start on: a frame received
// before the cycle began weighed the previous box; one received after it, while the cycle
// waits for the pre-label, is this box's (a scale that sends once, when stable, before the
// barcode is read), unless frames came after the pre-label: those decide, and when the
// parser refuses them all there is no weight (the earlier frame may be the previous box's).
TEST_F(Perifericos, QuadrosDeAntesDoCicloNaoPesamACaixaOsDoCicloSim) {
    Configura();
    struct Caso {
        QByteArray antesDoCiclo, antesDaPreEtiqueta, depoisDaPreEtiqueta;
        QString esperado;
    };
    const QString etiqueta = PreEtiqueta(QStringLiteral("0003100001"));
    const std::vector<Caso> casos = {
        {"E010000", "", "", MensagemErro(2)},
        {"", "E011870", "", etiqueta + QStringLiteral("11870g")},
        {"", "E011870", "E01A870", MensagemErro(2)},
        {"", "E011870", "E012345", etiqueta + QStringLiteral("12345g")},
    };
    // A frame on the scale port, once the owner has queued it.
    auto envia = [this](const QByteArray& corpo) {
        if (corpo.isEmpty()) return;
        const qsizetype antes = dono_.Pendentes(TOrigemLeitura::Balanca);
        balanca_.write(kSTX + corpo + kETX);
        ASSERT_TRUE(erp::test::esperar([&] { return dono_.Pendentes(TOrigemLeitura::Balanca) > antes; }, 10000));
        erp::test::esperar([] { return false; }, 20);
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.antesDoCiclo.toStdString() + "/" + c.antesDaPreEtiqueta.toStdString() + "/" +
                     c.depoisDaPreEtiqueta.toStdString());
        envia(c.antesDoCiclo);
        monitor_.clear();
        auto tarefa = std::async(std::launch::async, [this] {
            QString vERRO;
            const QString v = p_->GetValue(vERRO);
            return vERRO.isEmpty() ? v : vERRO;
        });
        ASSERT_TRUE(erp::test::esperar([this] { return monitor_.contains(QStringLiteral("Inicio GetValue")); }, 10000));
        envia(c.antesDaPreEtiqueta);
        LePreEtiqueta(etiqueta);
        if (!c.depoisDaPreEtiqueta.isEmpty()) {
            ASSERT_TRUE(erp::test::esperar([this] { return p_->pesagemAtiva.load(); }, 10000));
            balanca_.write(kSTX + c.depoisDaPreEtiqueta + kETX);
        }
        ASSERT_TRUE(erp::test::esperar(
            [&] { return tarefa.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 20000));
        EXPECT_EQ(tarefa.get(), c.esperado);
    }
}

TEST_F(Perifericos, PreEtiquetaChegadaDuranteACaixaAnteriorEAProxima) {
    Configura();
    BalancaContinua balanca(balanca_, kSTX + "E008700" + kETX);
    // Both boxes are read before the first cycle starts.
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100002")));
    const TLeitura a = GetValue();
    const TLeitura b = GetValue();
    EXPECT_EQ(a.vERRO, QString());
    EXPECT_EQ(b.vERRO, QString());
    EXPECT_EQ(a.valor, PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("8700g"));
    EXPECT_EQ(b.valor, PreEtiqueta(QStringLiteral("0003100002")) + QStringLiteral("8700g"));
}

TEST_F(Perifericos, PedidoDeTerminoDuranteAEsperaDevolveVazio) {
    Configura();
    auto tarefa = std::async(std::launch::async, [this] {
        QString vERRO;
        const QString v = p_->GetValue(vERRO);
        return v + vERRO;
    });
    erp::test::esperar([] { return false; }, 100);
    parar_ = true;
    ASSERT_TRUE(erp::test::esperar(
        [&] { return tarefa.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 5000));
    EXPECT_EQ(tarefa.get(), QString());
}

TEST_F(Perifericos, LinhaDeControladorEsperaOPedidoDeTermino) {
    TLinhaAtual l = Linha();
    l.FORNECEDOR_ESTEIRA_AUTOMAT = QStringLiteral("Torfresma");
    ASSERT_TRUE(p_->VerificarPerifericos(l, QStringLiteral("ESTACAO_C"), QStringLiteral("Torfresma")));
    EXPECT_FALSE(dono_.Aberto(TOrigemLeitura::Leitor));  // the serial devices are not set up
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    auto tarefa = std::async(std::launch::async, [this] {
        QString vERRO;
        return p_->GetValue(vERRO) + vERRO;
    });
    EXPECT_EQ(tarefa.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    parar_ = true;
    EXPECT_EQ(tarefa.get(), QString());
}

TEST_F(Perifericos, DesconectarFechaTodasAsPortas) {
    Configura();
    NaThreadDeLeitura([this] {
        p_->DesconectarPerifericos();
        return true;
    });
    EXPECT_FALSE(dono_.Aberto(TOrigemLeitura::Leitor));
    EXPECT_FALSE(dono_.Aberto(TOrigemLeitura::Balanca));
}

TEST_F(Perifericos, TextoVazioDoItemCaiNoDaEstacaoNaJanelaENoCarregador) {
    erp::db::Query q;
    q.setSql(sql::Q_ParametrosProducao);
    q.bindFloat(QStringLiteral("CODIGO_EMPRESA"), 1);
    q.bindText(QStringLiteral("NOME_ESTACAO"), QStringLiteral("ESTACAO_TEXTO_VAZIO"));
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(QStringLiteral("PORTA")).asString(), QStringLiteral("COM7"));
    const TParametrizacaoPeriferico p =
        erp::devices::CarregarParametrizacaoPeriferico(1, QStringLiteral("ESTACAO_TEXTO_VAZIO"), 0);
    EXPECT_EQ(p.PortaComunicacao, QStringLiteral("COM7"));
    EXPECT_EQ(sql::Q_ParametrosProducao, erp::devices::SqlParametrizacaoPeriferico(false));
}

TEST_F(Perifericos, BalancaDeRedeComOSimulador) {
    QProcess sim;
    const QString linha = IniciaSimulador(
        sim, QStringLiteral(SCALESIM_PATH),
        {QStringLiteral("--tcp-listen"), QStringLiteral("0"), QStringLiteral("--rate"), QStringLiteral("50"),
         QStringLiteral("--rise"), QStringLiteral("0"), QStringLiteral("--settle"), QStringLiteral("0"),
         QStringLiteral("--removed"), QStringLiteral("0"), QStringLiteral("--weights"), QStringLiteral("9.876")});
    ASSERT_TRUE(linha.startsWith(QStringLiteral("listening "))) << linha.toStdString();
    const int porta = linha.mid(10).toInt();
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.parametro_balanca_item set ip = '127.0.0.1', ip_porta = %1"
                       " where id_parametro_balanca_item = 9431")
            .arg(porta));
    ASSERT_TRUE(p_->VerificarPerifericos(Linha(), QStringLiteral("ESTACAO_REDE"), QStringLiteral("Serial")));
    ASSERT_EQ(dono_.QuantidadeBalancas(), 1);
    EXPECT_EQ(dono_.ComunicacaoBalanca(0), TDispositivosEstacao::TComunicacaoBalanca::Rede);
    ASSERT_TRUE(erp::test::esperar([&] { return dono_.Aberto(TOrigemLeitura::BalancaRede); }, 5000));
    EXPECT_TRUE(avisos_.empty());

    // Frames come in arbitrary chunks: each one is the 7 characters after the start character.
    LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
    const TLeitura l = GetValue();
    sim.terminate();
    sim.waitForFinished();
    EXPECT_EQ(l.vERRO, QString());
    EXPECT_EQ(l.valor, PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("9876g"));
}

// A network scale's frame begun in one weighing window whose rest never came (the scale
// was cut off, or the window closed between its chunks) belongs to that box: the next box's
// chunks do not complete it. Frames of 8 characters after the start character: "E", the
// weight field, ETX.
TEST_F(Perifericos, BalancaDeRedeQuadroIncompletoDaCaixaAnteriorNaoPesaAProxima) {
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost));
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.parametro_balanca_item set ip = '127.0.0.1', ip_porta = %1"
                       " where id_parametro_balanca_item = 9441")
            .arg(servidor.serverPort()));
    ASSERT_TRUE(p_->VerificarPerifericos(Linha(), QStringLiteral("ESTACAO_REDE_ETX"), QStringLiteral("Serial")));
    ASSERT_TRUE(erp::test::esperar([&] { return servidor.hasPendingConnections(); }, 5000));
    QTcpSocket* balanca = servidor.nextPendingConnection();
    ASSERT_TRUE(balanca);

    // One box: its pre-label, then, once its window is open, what the scale sends.
    auto caixa = [&](const QByteArray& envio) {
        auto tarefa = std::async(std::launch::async, [this] {
            QString vERRO;
            const QString v = p_->GetValue(vERRO);
            return vERRO.isEmpty() ? v : vERRO;
        });
        LePreEtiqueta(PreEtiqueta(QStringLiteral("0003100001")));
        EXPECT_TRUE(erp::test::esperar([this] { return p_->pesagemAtiva.load(); }, 10000));
        balanca->write(envio);
        EXPECT_TRUE(erp::test::esperar(
            [&] { return tarefa.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 20000));
        return tarefa.get();
    };
    // The first box's last frame is cut off before its ETX.
    EXPECT_EQ(caixa(kSTX + "E012345" + kETX + kSTX + "E012345"),
              PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("12345g"));
    // The next box's scale sends once.
    EXPECT_EQ(caixa(kSTX + "E009876" + kETX), PreEtiqueta(QStringLiteral("0003100001")) + QStringLiteral("9876g"));
}

TEST_F(Perifericos, LeitorEBalancaSimulados) {
    QProcess balanca, leitor;
    const QString ptyBalanca = IniciaSimulador(
        balanca, QStringLiteral(SCALESIM_PATH),
        {QStringLiteral("--pty"), QStringLiteral("--rate"), QStringLiteral("50"), QStringLiteral("--rise"),
         QStringLiteral("0"), QStringLiteral("--settle"), QStringLiteral("0"), QStringLiteral("--removed"),
         QStringLiteral("0"), QStringLiteral("--weights"), QStringLiteral("15.25")});
    const QString ptyLeitor = IniciaSimulador(
        leitor, QStringLiteral(READERSIM_PATH),
        {QStringLiteral("--pty"), QStringLiteral("--interval"), QStringLiteral("300"), QStringLiteral("--first"),
         QStringLiteral("3100001"), QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--repeat")});
    ASSERT_TRUE(ptyBalanca.startsWith(QStringLiteral("/dev/")));
    ASSERT_TRUE(ptyLeitor.startsWith(QStringLiteral("/dev/")));
    for (auto [n, caminho] : {std::pair{3, ptyBalanca}, std::pair{4, ptyLeitor}}) {
        const QString link = dir_.path() + QStringLiteral("/com%1").arg(n);
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(caminho, link));
    }
    Configura();
    const TLeitura a = GetValue();
    const TLeitura b = GetValue();
    balanca.terminate();
    leitor.terminate();
    balanca.waitForFinished();
    leitor.waitForFinished();
    EXPECT_EQ(a.vERRO, QString());
    EXPECT_EQ(b.vERRO, QString());
    // Labels sent while the port was being opened are gone; from then on every label is
    // read, in order, although each weighing lasts longer than the reader's interval.
    const QStringList seriais = {QStringLiteral("0003100001"), QStringLiteral("0003100002")};
    ASSERT_TRUE(seriais.contains(a.valor.mid(9, 10))) << a.valor.toStdString();
    EXPECT_EQ(b.valor.mid(9, 10), seriais.at(1 - seriais.indexOf(a.valor.mid(9, 10))));
    EXPECT_TRUE(a.valor.endsWith(QStringLiteral("15250g"))) << a.valor.toStdString();
    EXPECT_TRUE(b.valor.endsWith(QStringLiteral("15250g"))) << b.valor.toStdString();
}

TEST(GramasTexto, SemLocalidadeESemErroDeArredondamento) {
    EXPECT_EQ(GramasTexto(12.345), QStringLiteral("12345"));
    EXPECT_EQ(GramasTexto(8.7), QStringLiteral("8700"));
    EXPECT_EQ(GramasTexto(0.0125), QStringLiteral("12.5"));
    EXPECT_EQ(GramasTexto(0), QStringLiteral("0"));
}

}  // namespace
