// A PostgreSQL failover under a running Torfresma line: the station window with the module's
// reading thread on the host's handle (connected to a primary and its synchronous standby,
// both listed, as the plant's settings list them), the Torfresma controller simulator of
// tools/ctlsim feeding boxes one per reply, and the virtual label printer. The primary
// crashes (immediate mode) and the standby is promoted a few seconds later.
//
// The station holds the box in hand through the outage and the line keeps running by itself
// (nobody presses "Iniciar"; the window's automatic restart is on, should the reading thread
// end after all): every message has exactly one reply, none is cut by the station closing
// the connection, every "200" has its box row and its success event on the promoted server,
// no pre-label has two boxes, box numbers are unique (the promoted server's sequences go on
// past every number handed out before), and boxes flow again within 5 s of the promotion.
#include "clusterstandby.h"
#include "espera.h"
#include "estacaoteste.h"
#include "module/datamodule.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <iostream>

using namespace erp::station;
using erp::test::TestDb;

namespace {

constexpr double kLinhaTorfresma = 1;

// The suite's primary and standby, made before the suite database (this environment is
// registered before the test main's): the suite database is made on the primary and
// streamed to the standby, and every administrator connection of the suite lists both
// servers, so it finds the promoted one after the failover.
erp::test::ClusterComStandby* g_par = nullptr;

class ParPrivado : public ::testing::Environment {
public:
    void SetUp() override {
        g_par = new erp::test::ClusterComStandby(QStringLiteral(ERP_DRILL_SOURCE_DIR));
        QString erro;
        ASSERT_TRUE(g_par->Inicia(&erro)) << erro.toStdString();
        for (const char* v : {"ERP_PG_TEMPLATE", "ERP_APP_USER", "ERP_ROLE_PASSWORD"})
            qputenv(v, g_par->Variavel(QLatin1String(v)).toUtf8());
        qputenv("ERP_PG_CONNINFO", g_par->Variavel(QStringLiteral("ERP_PG_CONNINFO_FAILOVER")).toUtf8());
    }
    void TearDown() override {
        delete g_par;
        g_par = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const g_ambiente = ::testing::AddGlobalTestEnvironment(new ParPrivado);

quint16 PortaLivre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QString Valor(const QString& sql) {
    return TestDb::instance().adminValue(sql);
}

// The controller simulator: what it printed so far.
class Controlador {
public:
    explicit Controlador(const QStringList& argumentos) {
        processo_.start(QStringLiteral(TORFRESMASIM_PATH), argumentos);
        EXPECT_TRUE(processo_.waitForStarted(10000));
    }
    ~Controlador() {
        if (processo_.state() != QProcess::NotRunning) {
            processo_.kill();
            processo_.waitForFinished(5000);
        }
    }
    const QString& Saida() {
        saida_ += QString::fromUtf8(processo_.readAllStandardOutput());
        erros_ += QString::fromUtf8(processo_.readAllStandardError());
        return saida_;
    }
    std::string Tudo() { return (Saida() + QStringLiteral("\n-- stderr --\n") + erros_).toStdString(); }
    bool Terminou() {
        Saida();
        return processo_.state() == QProcess::NotRunning;
    }
    int Codigo() const { return processo_.exitStatus() == QProcess::NormalExit ? processo_.exitCode() : -1; }
    int Enviadas() {
        return int(
            Saida().count(QRegularExpression(QStringLiteral("^enviada \\d+: "), QRegularExpression::MultilineOption)));
    }
    int Respostas200() {
        return int(Saida().count(
            QRegularExpression(QStringLiteral("^resposta \\d+: 200: "), QRegularExpression::MultilineOption)));
    }

private:
    QProcess processo_;
    QString saida_, erros_;
};

QStringList g_dialogos;

class DrillFailover : public erp::test::EstacaoTeste {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "ESTACAO01");
        erp::modulo::setSettingOverride(QStringLiteral("database/role_password"), qgetenv("ERP_ROLE_PASSWORD"));
        // The host's handle (both servers, the one that takes writes) under the module's own
        // data module, as in the plant: a reset of the handle goes through the servers and
        // the module's after-connect statements set the new session up.
        modulo_ = new erp::modulo::TDataModule_Library;
        conexao_ = TestDb::instance().connectApp();
        modulo_->Database1.adoptHandle(conexao_);
        impressora_ = new ZebraSim;
        ASSERT_TRUE(impressora_->listen());
        TestDb::instance().adminExec(
            QStringLiteral(
                "update varda_pcp.parametro_balanca set porta_impressora_1 = '%1' where estacao = 'ESTACAO01'")
                .arg(impressora_->uri()));
        // The suite database is a copy of the template (CREATE DATABASE copies its pages
        // through the WAL): its sequences' pages came with the template's numbers not yet
        // WAL-logged ahead, so the first numbers the copy hands out are not WAL-logged
        // either and a promoted standby hands them out again. A plant's database is not
        // made so; here every used sequence is set where it is, which WAL-logs it.
        TestDb::instance().adminExec(QStringLiteral(
            "select setval(format('%I.%I', schemaname, sequencename)::regclass, last_value, true) from pg_sequences "
            "where last_value is not null"));
        RegistraEstacao(&g_dialogos);
    }
    static void TearDownTestSuite() {
        DesfazRegistroEstacao();
        delete impressora_;
        if (modulo_) modulo_->Database1.detachHandle();
        delete modulo_;
        modulo_ = nullptr;
        PQfinish(conexao_);
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        g_dialogos.clear();
        erp::modulo::setSettingOverride(QStringLiteral("database/role_password"), qgetenv("ERP_ROLE_PASSWORD"));
        PreparaPasta(false);
    }
    void TearDown() override {
        FechaJanela(20000);
        RestauraPasta();
    }

    // Watched on every poll: whether the reading thread was ever seen ended, and whether the
    // line was ever seen stopped (the start button back to "Iniciar").
    void Observa() {
        encerrada_ = encerrada_ || !w_->EmExecucao();
        parada_ = parada_ || w_->btnInicio->text() == QStringLiteral("Iniciar");
    }
    int ReiniciosAutomaticos() const {
        return int(
            w_->mmMonitorar->toPlainText().count(QStringLiteral("Reinício automático: iniciando novo processo")));
    }

    bool encerrada_ = false, parada_ = false;

    static ZebraSim* impressora_;
    static erp::modulo::TDataModule_Library* modulo_;
    static PGconn* conexao_;
};
ZebraSim* DrillFailover::impressora_ = nullptr;
erp::modulo::TDataModule_Library* DrillFailover::modulo_ = nullptr;
PGconn* DrillFailover::conexao_ = nullptr;

TEST_F(DrillFailover, PrimarioCaiStandbyPromovidoCaixasContinuam) {
    constexpr int kCaixas = 120;
    constexpr int kAntesDaQueda = 15;
    constexpr int kPausaPromocaoMs = 3000;
    const quint16 porta = PortaLivre();
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.linha_producao set port_automatizacao = %1, host_automatizacao = null where "
                       "id_linha_producao = %2")
            .arg(porta)
            .arg(kLinhaTorfresma));
    erp::modulo::setSettingOverride(QStringLiteral("estacao/reinicio_automatico"), true);
    const auto semReinicio =
        qScopeGuard([] { erp::modulo::setSettingOverride(QStringLiteral("estacao/reinicio_automatico"), false); });
    ASSERT_NO_FATAL_FAILURE(AbreEInicia(kLinhaTorfresma, true));
    ASSERT_TRUE(AguardandoCaixa());

    // The line's unused pre-labels, a box per reply. A message whose connection the station
    // closes before its reply is sent again after reconnecting, as the controller does.
    // (The station's login, its role enabled with ERP_ROLE_PASSWORD.)
    const QMap<QString, QString> kw = TestDb::instance().appKeywords();
    QStringList conninfo;
    for (auto it = kw.cbegin(); it != kw.cend(); ++it) conninfo << it.key() + u'=' + it.value();
    Controlador ctl({QStringLiteral("--port"), QString::number(porta), QStringLiteral("--db"), conninfo.join(u' '),
                     QStringLiteral("--line"), QStringLiteral("1"), QStringLiteral("--max"), QString::number(kCaixas),
                     QStringLiteral("--per-reply"), QStringLiteral("--interval"), QStringLiteral("50")});
    ASSERT_TRUE(erp::test::esperar([&] { return ctl.Respostas200() >= kAntesDaQueda || ctl.Terminou(); }, 60000))
        << ctl.Tudo();
    ASSERT_FALSE(ctl.Terminou()) << ctl.Tudo();

    QString erro;
    ASSERT_TRUE(g_par->Derruba(&erro)) << erro.toStdString();
    erp::test::esperar(
        [&] {
            Observa();
            return false;
        },
        kPausaPromocaoMs);
    ASSERT_TRUE(g_par->Promove(&erro)) << erro.toStdString();
    QElapsedTimer promovido;
    promovido.start();
    const int na_promocao = ctl.Respostas200();
    // Messages sent up to the promotion (their numbers are 1..n): the box the crash met is
    // among them.
    const int enviadasNaPromocao = ctl.Enviadas();

    // Boxes flow again: the first "200" after the promotion.
    qint64 voltouMs = -1;
    const bool voltou = erp::test::esperar(
        [&] {
            Observa();
            if (ctl.Respostas200() > na_promocao) voltouMs = promovido.elapsed();
            return voltouMs >= 0 || ctl.Terminou();
        },
        60000);
    ASSERT_TRUE(voltou && voltouMs >= 0) << ctl.Tudo() << "\n" << w_->mmMonitorar->toPlainText().toStdString();
    std::cout << "[ failover ] first box registered " << voltouMs << " ms after the promotion (reading thread "
              << (encerrada_ ? "ended, automatic restarts: " : "never ended, automatic restarts: ")
              << ReiniciosAutomaticos() << ")" << std::endl;
    RecordProperty("primeira_caixa_apos_promocao_ms", int(voltouMs));
    EXPECT_LT(voltouMs, 5000);

    // Every box answered, the simulator ends by itself.
    ASSERT_TRUE(erp::test::esperar(
        [&] {
            Observa();
            return ctl.Terminou();
        },
        180000))
        << ctl.Tudo();
    EXPECT_EQ(ctl.Codigo(), 0) << ctl.Tudo();

    // The line ran by itself: never stopped, and the reading thread never ended.
    EXPECT_FALSE(parada_);
    EXPECT_FALSE(encerrada_) << ReiniciosAutomaticos() << " automatic restart(s)";

    // One reply per message: a reply only to a message, no message left waiting for its
    // reply (the simulator says "sem resposta" after 30 s), none cut by the station closing
    // its connection before the reply (a "desconectado" right after it).
    const QString saida = ctl.Saida();
    const std::string tudo = ctl.Tudo();
    EXPECT_FALSE(QString::fromStdString(tudo).contains(QStringLiteral("sem resposta"))) << tudo;
    EXPECT_FALSE(saida.contains(QStringLiteral("resposta sem mensagem"))) << tudo;
    QMap<int, QString> enviadas, respostas;
    QMap<int, int> quantasRespostas;
    QMap<QString, int> respostasDaCaixa;  // per reading (pre-label)
    QList<int> cortadas;                  // messages whose connection was closed before their reply
    int ultimaEnviada = 0;
    static const QRegularExpression linha(QStringLiteral("^(enviada|resposta) (\\d+): (.*)$|^desconectado$"),
                                          QRegularExpression::MultilineOption);
    for (auto it = linha.globalMatch(saida); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1).isEmpty()) {
            if (ultimaEnviada && !quantasRespostas.contains(ultimaEnviada)) cortadas << ultimaEnviada;
            continue;
        }
        const int n = m.captured(2).toInt();
        if (m.captured(1) == QStringLiteral("enviada")) {
            enviadas.insert(n, m.captured(3));
            ultimaEnviada = n;
        } else {
            respostas.insert(n, m.captured(3));
            ++quantasRespostas[n];
            ++respostasDaCaixa[enviadas.value(n)];
        }
    }
    // Every box sent after the promotion is registered: none refused for a number the
    // promoted server handed out again, none failed.
    for (auto it = respostas.cbegin(); it != respostas.cend(); ++it) {
        if (it.key() <= enviadasNaPromocao) continue;
        EXPECT_TRUE(it.value().startsWith(QStringLiteral("200: ")))
            << "message " << it.key() << ": " << it.value().toStdString();
    }
    EXPECT_TRUE(cortadas.isEmpty()) << cortadas.size() << " message(s) cut, the first " << cortadas.value(0) << "\n"
                                    << tudo;
    EXPECT_GE(respostasDaCaixa.size(), kCaixas) << tudo;
    for (auto it = enviadas.cbegin(); it != enviadas.cend(); ++it) {
        EXPECT_EQ(respostasDaCaixa.value(it.value()), 1) << "reading " << it.value().toStdString();
        EXPECT_EQ(quantasRespostas.value(it.key()), 1) << "message " << it.key() << ": " << it.value().toStdString();
    }

    // Every "200" has its box row and its success event on the promoted server.
    QStringList aceitas;  // pre-label serials, in the order of their replies
    for (auto it = respostas.cbegin(); it != respostas.cend(); ++it)
        if (it.value().startsWith(QStringLiteral("200: ")))
            aceitas << QString::number(enviadas.value(it.key()).mid(9, 10).toLongLong());
    EXPECT_GT(aceitas.size(), kAntesDaQueda);
    const QString lista = aceitas.isEmpty() ? QStringLiteral("0") : aceitas.join(u',');
    EXPECT_EQ(Valor(QStringLiteral("select count(distinct pa.id_pre_etiqueta) from varda_pcp.producao_automatica pa "
                                   "join varda_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada where "
                                   "pa.mensagem_erro = 'Gerado Lote Entrada' and pa.id_pre_etiqueta in (%1)")
                        .arg(lista)),
              QString::number(QSet<QString>(aceitas.cbegin(), aceitas.cend()).size()))
        << lista.toStdString();
    // No pre-label has two boxes, no box number is used twice.
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from (select pa.id_pre_etiqueta from varda_pcp.producao_automatica "
                                   "pa join varda_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada where "
                                   "pa.id_pre_etiqueta is not null group by pa.id_pre_etiqueta having count(distinct "
                                   "le.id_lote_entrada) > 1) d")),
              QStringLiteral("0"));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) - count(distinct numero_caixa) from varda_pcp.lote_entrada")),
              QStringLiteral("0"));
    // Every success event names a box of its own.
    EXPECT_EQ(Valor(QStringLiteral("select count(*) - count(distinct id_lote_entrada) from "
                                   "varda_pcp.producao_automatica where mensagem_erro = 'Gerado Lote Entrada'")),
              QStringLiteral("0"));
    // The boxes registered on the promoted server are numbered past every box of the
    // primary (its sequence is not set back to a value handed out before).
    EXPECT_EQ(Valor(QStringLiteral("select pg_is_in_recovery()::text")), QStringLiteral("false"));
    const QStringList antes = aceitas.mid(0, na_promocao), depois = aceitas.mid(na_promocao);
    ASSERT_FALSE(antes.isEmpty());
    ASSERT_FALSE(depois.isEmpty());
    auto caixa = [](const char* funcao, const QStringList& serials) {
        return Valor(
                   QStringLiteral("select %1(id_lote_entrada) from varda_pcp.producao_automatica where mensagem_erro = "
                                  "'Gerado Lote Entrada' and id_pre_etiqueta in (%2)")
                       .arg(QLatin1String(funcao), serials.join(u',')))
            .toLongLong();
    };
    EXPECT_GT(caixa("min", depois), caixa("max", antes));
}

}  // namespace
