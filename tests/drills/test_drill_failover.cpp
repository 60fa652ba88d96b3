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
#include "fixturejanela.h"
#include "module/settings.h"
#include "simuladorcontrolador.h"
#include "testdb.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>

using namespace erp::station;
using erp::test::TestDb;
using erp::test::Valor;

namespace {

constexpr double kLinhaTorfresma = 1;

// The suite's primary and standby, made before the suite database: the suite database is
// made on the primary and streamed to the standby, and every administrator connection of
// the suite lists both servers, so it finds the promoted one after the failover.
erp::test::AmbienteClusterProprio* const g_ambiente = [] {
    auto* a = new erp::test::AmbienteClusterProprio(QStringLiteral(ERP_DRILL_SOURCE_DIR), true);
    ::testing::AddGlobalTestEnvironment(a);
    return a;
}();

class DrillFailover : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() {
        // The host's handle (both servers, the one that takes writes) under the module's own
        // data module, as in the plant: a reset of the handle goes through the servers and
        // the module's after-connect statements set the new session up.
        ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela("ESTACAO01", Sessao::HandleDoHost));
        // The suite database is a copy of the template (CREATE DATABASE copies its pages
        // through the WAL): its sequences' pages came with the template's numbers not yet
        // WAL-logged ahead, so the first numbers the copy hands out are not WAL-logged
        // either and a promoted standby hands them out again. A plant's database is not
        // made so; here every used sequence is set where it is, which WAL-logs it.
        TestDb::instance().adminExec(QStringLiteral(
            "select setval(format('%I.%I', schemaname, sequencename)::regclass, last_value, true) from pg_sequences "
            "where last_value is not null"));
    }
    static void TearDownTestSuite() { EncerraSuiteJanela(); }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(false)); }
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
        return int(Monitor().count(QStringLiteral("Reinício automático: iniciando novo processo")));
    }

    bool encerrada_ = false, parada_ = false;
};

TEST_F(DrillFailover, PrimarioCaiStandbyPromovidoCaixasContinuam) {
    constexpr int kCaixas = 120;
    constexpr int kAntesDaQueda = 15;
    constexpr int kPausaPromocaoMs = 3000;
    const quint16 porta = erp::test::PortaLivre();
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
    erp::test::SimuladorControlador ctl(
        QStringLiteral(TORFRESMASIM_PATH),
        {QStringLiteral("--port"), QString::number(porta), QStringLiteral("--db"), conninfo.join(u' '),
         QStringLiteral("--line"), QStringLiteral("1"), QStringLiteral("--max"), QString::number(kCaixas),
         QStringLiteral("--per-reply"), QStringLiteral("--interval"), QStringLiteral("50")});
    EXPECT_TRUE(ctl.Iniciou());
    ASSERT_TRUE(erp::test::esperar([&] { return ctl.Respostas200() >= kAntesDaQueda || ctl.Terminou(); }, 60000))
        << ctl.Tudo();
    ASSERT_FALSE(ctl.Terminou()) << ctl.Tudo();

    QString erro;
    ASSERT_TRUE(g_ambiente->cluster().Derruba(&erro)) << erro.toStdString();
    erp::test::esperar(
        [&] {
            Observa();
            return false;
        },
        kPausaPromocaoMs);
    ASSERT_TRUE(g_ambiente->cluster().Promove(&erro)) << erro.toStdString();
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
    ASSERT_TRUE(voltou && voltouMs >= 0) << ctl.Tudo() << "\n" << Monitor().toStdString();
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
