// The PLC line end to end: the station window with the module's reading thread on the demo
// plant's "ESTEIRA ASUAN" line, the station's OPC client library against the PLC simulator
// (node-opcua) on loopback, the suite's database and the virtual label printer.
#include "fixturejanela.h"
#include "labels/geraetiqueta.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "plcsim_processo.h"
#include "station/interface/eventos.h"
#include "station/engine/fonteasuan.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpServer>

#include "espera.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

using namespace erp::station;
using erp::test::TestDb;

namespace {

constexpr double kLinhaAsuan = 3;
const QString kEscrita = QStringLiteral("ns=2;s=Esteira.Escrita");

// A box of the Asuan line as the PLC hands it over: product 100, pre-label serial,
// temperature "R", line type "1", "0", pieces, "%", grams, "g" (31 characters).
QString Leitura(qint64 serial, const QString& pecas = QStringLiteral("10"), int gramas = 12000) {
    return QStringLiteral("000000100") + QString::number(serial).rightJustified(10, u'0') + QStringLiteral("R10") +
           pecas + QStringLiteral("%") + QString::number(gramas).rightJustified(5, u'0') + QStringLiteral("g");
}

QStringList g_dialogos;

class Asuan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "SIMULADOR");
        erp::test::BancoDaSuite();
        sim_ = new plcsim::Processo();
        ASSERT_TRUE(sim_->iniciar()) << sim_->erro().toStdString();
        impressora_ = new ZebraSim;
        ASSERT_TRUE(impressora_->listen());
        erp::modulo::dialogs::setHandler([](const erp::modulo::dialogs::Request& r) {
            g_dialogos << r.caption + QStringLiteral("|") + r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        RegistraThreadLeitura();
    }
    static void TearDownTestSuite() {
        RegistraFabricaThreadLeitura({});
        delete impressora_;
        delete sim_;
        erp::modulo::dialogs::setHandler(nullptr);
    }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        g_dialogos.clear();
        erp::modulo::setSettingOverride(QStringLiteral("opc/pasta_biblioteca"), QStringLiteral(ERP_OPC_DIR));
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"), dir_.path());
        tmpdirAntes_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
        Tags(sim_->endpoint(), QStringLiteral("ns=2;s=Esteira.Identificador"),
             QStringLiteral("ns=2;s=Esteira.Leitura"));
        impressora_->limpa();
        for (const char* c : {"normal Esteira.Identificador", "normal Esteira.Escrita", "normal Esteira.Leitura[3]",
                              "set Esteira.Identificador 0", "set Esteira.Escrita 0"})
            ASSERT_EQ(sim_->comando(QString::fromLatin1(c)), QStringLiteral("ok"));
        Drena();
        escritasAntes_ = sim_->escritas(kEscrita).size();
        TestDb::instance().adminExec(
            QStringLiteral("drop table if exists public.eventos_anteriores; create table public.eventos_anteriores as "
                           "select id_producao_automatica as id from varda_pcp.producao_automatica"));
    }

    void TearDown() override {
        if (w_) {
            if (w_->EmExecucao()) w_->btnInicioClick();
            w_->close();
            delete w_;
            w_ = nullptr;
        }
        EXPECT_TRUE(erp::test::esperar([] { return EncerraThreadsLeitura(0); }));
        // The boxes' label jobs end and are freed before the next test (and before the
        // suite's printer goes).
        EXPECT_TRUE(erp::test::esperar([] { return erp::labels::TGeraEtiquetaTesteira::jobsVivos() == 0; }, 30000));
        erp::modulo::clearSettingOverrides();
        if (tmpdirAntes_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdirAntes_);
    }

    static void Tags(const QString& servidor, const QString& ident, const QString& leitura) {
        TestDb::instance().adminExec(
            QStringLiteral("update varda_pcp.parametro_balanca set porta_impressora_1 = '%1', plc_tag_server = '%2', "
                           "plc_tag_identificador = '%3', plc_tag_read_item1 = '%4', plc_tag_write_item1 = '%5' "
                           "where estacao = 'SIMULADOR'")
                .arg(impressora_->uri(), servidor, ident, leitura, kEscrita));
    }

    // Takes in what the simulator has written out so far, without blocking the window's
    // thread for long (the handshake writes run there).
    static void Drena() { sim_->esperarEvento(QStringLiteral("-"), 5); }
    // The values the station wrote to the write tag in this test, in order.
    QStringList Escritas() {
        Drena();
        return sim_->escritas(kEscrita).mid(escritasAntes_);
    }
    bool EsperaEscritas(const QStringList& esperadas) {
        return erp::test::esperar([&] { return Escritas() == esperadas; }, 15000);
    }

    // `n` new pre-labels of the line, numbered from the result + 1.
    static qint64 PreEtiquetasNovas(int n) {
        const qint64 base =
            Valor(QStringLiteral("select greatest(1003000, max(id_pre_etiqueta)) from varda_pcp.pre_etiqueta "
                                 "where id_pre_etiqueta < 2000000"))
                .toLongLong();
        TestDb::instance().adminExec(
            QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, "
                           "sequencial_produto, id_tabela_pcp, amostra, data_criacao) select g, 'P' || g, 3, null, "
                           "null, 'N', localtimestamp(0) from generate_series(%1, %2) g")
                .arg(base + 1)
                .arg(base + n));
        return base;
    }
    // Stops the line and closes the window.
    void Fecha() {
        if (w_->EmExecucao()) w_->btnInicioClick();
        w_->close();
        delete w_;
        w_ = nullptr;
        EXPECT_TRUE(erp::test::esperar([] { return EncerraThreadsLeitura(0); }));
    }
    void Abre() {
        w_ = new TF_ProducaoAutomatizada;
        F_ProducaoAutomatizada = w_;
        w_->show();
        w_->cbMonitorar->setChecked(true);
        ASSERT_TRUE(w_->SelecionaLinha(kLinhaAsuan));
    }
    // Starts the line and waits until the station told the PLC it is ready.
    void Inicia() {
        Abre();
        w_->btnInicioClick();
        ASSERT_TRUE(w_->EmExecucao());
        ASSERT_TRUE(EsperaEscritas({QStringLiteral("1")})) << Escritas().join(u',').toStdString();
    }
    // Loads a box into the simulator and waits for the event it gives.
    void Caixa(const QString& leitura) {
        const int antes = Eventos().size();
        ASSERT_EQ(sim_->comando(QStringLiteral("caixa ") + leitura), QStringLiteral("ok"));
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() > antes; })) << Monitor().toStdString();
    }

    struct Evento {
        QString preEtiqueta, loteEntrada, linha, stringPlc, mensagem;
    };
    QList<Evento> Eventos() const {
        PGconn* c = TestDb::instance().connectAdmin();
        PQclear(PQexec(c, "set client_min_messages = warning"));
        PGresult* r =
            PQexec(c,
                   "select coalesce(id_pre_etiqueta::text, '-'), coalesce(id_lote_entrada::text, '-'), "
                   "coalesce(id_linha_producao::text, '-'), coalesce(string_plc, ''), coalesce(mensagem_erro, '') "
                   "from varda_pcp.producao_automatica where id_producao_automatica not in (select id from "
                   "public.eventos_anteriores) order by id_producao_automatica");
        QList<Evento> l;
        for (int i = 0; i < PQntuples(r); ++i)
            l << Evento{QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1)),
                        QString::fromUtf8(PQgetvalue(r, i, 2)), QString::fromUtf8(PQgetvalue(r, i, 3)),
                        QString::fromUtf8(PQgetvalue(r, i, 4))};
        PQclear(r);
        PQfinish(c);
        return l;
    }
    QStringList Mensagens() const {
        QStringList m;
        for (const Evento& e : Eventos()) m << e.mensagem;
        return m;
    }
    QString Monitor() const { return w_ ? w_->mmMonitorar->toPlainText() : QString(); }
    static QString Valor(const QString& sql) { return TestDb::instance().adminValue(sql); }
    // Lets the polling run for a while (several passes of the identifier).
    static void Deixa(int ms) {
        erp::test::esperar([] { return false; }, ms);
    }

    QTemporaryDir dir_;
    QByteArray tmpdirAntes_;
    int escritasAntes_ = 0;
    TF_ProducaoAutomatizada* w_ = nullptr;
    static inline plcsim::Processo* sim_ = nullptr;
    static inline ZebraSim* impressora_ = nullptr;
};

TEST(CaractereDaTag, UmCaracterePorCodigo) {
    struct Caso {
        const char* valor;
        bool ok;
        QString leitura;
    } casos[] = {
        {"65", true, QStringLiteral("xA")},   {" 48 ", true, QStringLiteral("x0")},
        {"255", true, QStringLiteral("xÿ")},  {"", true, QStringLiteral("x")},
        {"0", true, QStringLiteral("x")},     {"256", false, QStringLiteral("x")},
        {"-1", false, QStringLiteral("x")},   {"A", false, QStringLiteral("x")},
        {"65.5", false, QStringLiteral("x")}, {"70000", false, QStringLiteral("x")},
    };
    for (const Caso& c : casos) {
        QString leitura = QStringLiteral("x");
        EXPECT_EQ(CaractereDaTag(QString::fromLatin1(c.valor), leitura), c.ok) << c.valor;
        EXPECT_EQ(leitura, c.leitura) << c.valor;
    }
}

TEST_F(Asuan, CaixaDoPlcViraCaixaEventoEEtiqueta) {
    Inicia();
    const QString leitura = Leitura(1000021);
    Caixa(leitura);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, kMensagemLoteGerado);
    EXPECT_EQ(ev[0].preEtiqueta, QStringLiteral("1000021"));
    EXPECT_EQ(ev[0].linha, QStringLiteral("3"));
    EXPECT_EQ(ev[0].stringPlc, leitura);
    ASSERT_NE(ev[0].loteEntrada, QStringLiteral("-"));
    EXPECT_EQ(Valor(QStringLiteral("select quantidade || '|' || id_linha_producao from varda_pcp.lote_entrada "
                                   "where id_lote_entrada = ") +
                    ev[0].loteEntrada),
              QStringLiteral("10|3"));
    ASSERT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 1; }));
    const QString numero = Valor(
        QStringLiteral("select numero_caixa from varda_pcp.lote_entrada where id_lote_entrada = ") + ev[0].loteEntrada);
    EXPECT_TRUE(impressora_->etiquetas().first().zpl.contains(numero.toLatin1()));

    // Ready, taken, ready again; the box's data was read once.
    ASSERT_TRUE(EsperaEscritas({QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}))
        << Escritas().join(u',').toStdString();
    Deixa(500);
    EXPECT_EQ(Eventos().size(), 1);
    EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")), 1);
    EXPECT_TRUE(Monitor().contains(QStringLiteral("Aguardando: ns=2;s=Esteira.Escrita = 0")));
    EXPECT_TRUE(Monitor().contains(QStringLiteral("\"GetValue myitemdata30\" : valor retornado 103")));
    // Slot 0 has its own line; the numbered lines are those of slots 1 to 30.
    EXPECT_EQ(Monitor().count(QStringLiteral("myitemdata0: 48")), 1);
    EXPECT_EQ(Monitor().count(QStringLiteral("\"GetValue myitemdata0\"")), 0);
    EXPECT_EQ(sim_->valor(QStringLiteral("Esteira.Identificador")), QStringLiteral("0"));
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
}

// The operator's stop: the write tag goes to 0 while the link is still up, the thread ends
// without a reading error, the window stops.
TEST_F(Asuan, PararEscreveZeroAntesDeDesconectarSemEventoDeErro) {
    Inicia();
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    Deixa(300);
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !t; }));
    EXPECT_TRUE(EsperaEscritas({QStringLiteral("1"), QStringLiteral("0")})) << Escritas().join(u',').toStdString();
    EXPECT_FALSE(w_->EmExecucao());
    EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
    EXPECT_TRUE(Eventos().isEmpty()) << Mensagens().join(u'\n').toStdString();
    // Every pass of the loop looked at the PLC: none went round idle on the closed link
    // before the end request.
    EXPECT_LE(
        Monitor().count(QStringLiteral("ZeraVariaveisThread")) - Monitor().count(QStringLiteral("Inicio Asuan(PLC)")),
        1);
}

// Set-up failures: one event with the window's line, the window stays stopped even with
// automatic restart on, and nothing polls the link afterwards.
TEST_F(Asuan, FalhaNaPreparacaoDeixaAJanelaParada) {
    QTcpServer fechado;
    ASSERT_TRUE(fechado.listen(QHostAddress::LocalHost));
    const QString semServidor = QStringLiteral("opc.tcp://127.0.0.1:%1").arg(fechado.serverPort());
    fechado.close();
    QTemporaryDir semBiblioteca;
    struct Caso {
        QString servidor, ident, leitura, pastaBiblioteca;
        int codigo;
    };
    const QString ident = QStringLiteral("ns=2;s=Esteira.Identificador");
    const QString leitura = QStringLiteral("ns=2;s=Esteira.Leitura");
    const QList<Caso> casos = {
        {sim_->endpoint(), ident, leitura, semBiblioteca.path(), 9994},
        {semServidor, ident, leitura, QString(), 9995},
        {sim_->endpoint(), QStringLiteral("ns=2;s=Esteira.NaoExiste"), leitura, QString(), 9996},
        {sim_->endpoint(), ident, QStringLiteral("ns=2;s=Esteira.Outra"), QString(), 9993},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.codigo);
        Tags(c.servidor, c.ident, c.leitura);
        if (!c.pastaBiblioteca.isEmpty())
            erp::modulo::setSettingOverride(QStringLiteral("opc/pasta_biblioteca"), c.pastaBiblioteca);
        g_dialogos.clear();
        const int antes = Eventos().size();
        Abre();
        w_->cbReiniciaThread->setChecked(true);
        w_->btnInicioClick();
        ASSERT_TRUE(erp::test::esperar([&] { return !w_->EmExecucao() && !w_->Ciclo()->ThreadAtual(); }));
        Deixa(400);
        EXPECT_FALSE(w_->EmExecucao());
        const QList<Evento> ev = Eventos().mid(antes);
        ASSERT_EQ(ev.size(), 1);
        EXPECT_EQ(ev[0].mensagem, MensagemErro(c.codigo));
        EXPECT_EQ(ev[0].linha, QStringLiteral("3"));
        if (c.codigo == 9995)
            EXPECT_EQ(g_dialogos, QStringList{QStringLiteral(".:: Advertência ::.|") + MensagemErro(9995)});
        else
            EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
        w_->close();
        delete w_;
        w_ = nullptr;
        erp::modulo::setSettingOverride(QStringLiteral("opc/pasta_biblioteca"), QStringLiteral(ERP_OPC_DIR));
    }
    EXPECT_TRUE(Escritas().isEmpty()) << Escritas().join(u',').toStdString();
}

// A bad identifier or a dropped link is one ERROR_9996 per outage, never a box from the
// stale "1"; once the link is back the PLC is told again that the station is ready and the
// next box goes through.
TEST_F(Asuan, LeituraRuimEQuedaSaoUmErroPorInterrupcao) {
    Inicia();
    ASSERT_EQ(sim_->comando(QStringLiteral("set Esteira.Identificador 1")), QStringLiteral("ok"));
    ASSERT_EQ(sim_->comando(QStringLiteral("status Esteira.Identificador BadSensorFailure")), QStringLiteral("ok"));
    ASSERT_TRUE(erp::test::esperar([&] { return !Eventos().isEmpty(); }));
    Deixa(800);
    EXPECT_EQ(Mensagens(), QStringList{MensagemErro(9996)});
    EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")), 0);
    ASSERT_EQ(sim_->comando(QStringLiteral("set Esteira.Identificador 0")), QStringLiteral("ok"));
    ASSERT_EQ(sim_->comando(QStringLiteral("normal Esteira.Identificador")), QStringLiteral("ok"));

    // Polls go on through the library's back-off: at most one more event for the drop
    // (the library may also find the closed socket before a request and reconnect at once).
    ASSERT_EQ(sim_->comando(QStringLiteral("queda")), QStringLiteral("ok"));
    Deixa(1500);
    EXPECT_LE(Eventos().size(), 2) << Mensagens().join(u'\n').toStdString();
    EXPECT_LE(Monitor().count(QStringLiteral("Falha na leitura de ns=2;s=Esteira.Identificador")), 2);

    const int antes = Eventos().size();
    Caixa(Leitura(1000022));
    const QList<Evento> ev = Eventos().mid(antes);
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, kMensagemLoteGerado);
    EXPECT_TRUE(w_->EmExecucao());
}

// Any value that is not of good quality is a failed read, an uncertain one as a bad one: an
// uncertain "1" of the identifier is no box, an uncertain data tag refuses the box (taken,
// the PLC goes on).
TEST_F(Asuan, ValorIncertoEUmaLeituraFalha) {
    Inicia();
    for (const char* c : {"set Esteira.Identificador 1", "status Esteira.Identificador UncertainLastUsableValue"})
        ASSERT_EQ(sim_->comando(QString::fromLatin1(c)), QStringLiteral("ok"));
    ASSERT_TRUE(erp::test::esperar([&] { return !Eventos().isEmpty(); }));
    Deixa(500);
    EXPECT_EQ(Mensagens(), QStringList{MensagemErro(9996)});
    EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")), 0);
    for (const char* c : {"set Esteira.Identificador 0", "normal Esteira.Identificador",
                          "status Esteira.Leitura[3] UncertainLastUsableValue"})
        ASSERT_EQ(sim_->comando(QString::fromLatin1(c)), QStringLiteral("ok"));
    Caixa(Leitura(1000026));
    Deixa(500);
    EXPECT_EQ(Mensagens(), (QStringList{MensagemErro(9996), MensagemErro(9997)}));
    EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")), 1);
    EXPECT_EQ(sim_->valor(QStringLiteral("Esteira.Identificador")), QStringLiteral("0"));
}

// A PLC that scans its tags (its program sees the write tag only at the start of each scan,
// and acts a few milliseconds later): each box gives exactly its own event, none is read
// twice, and the refused box is taken like the others so that the PLC goes on.
TEST_F(Asuan, PlcQueVarreAsTagsEntregaCadaCaixaUmaVez) {
    const qint64 base = PreEtiquetasNovas(30);
    // The last one lowers its identifier only when it sees the station ready again: the
    // station writes 1 after its wait, and the "1" still up is not a new box.
    struct Caso {
        int ciclo, reacao;
        qint64 primeira;
        bool baixaComPronto;
    } casos[] = {{1, 2, base + 1, false}, {10, 5, base + 11, false}, {10, 5, base + 21, true}};
    constexpr int kCaixas = 7;
    constexpr int kRecusada = 2;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ciclo);
        plcsim::Processo plc;
        QStringList opcoes = {QStringLiteral("--ciclo"), QString::number(c.ciclo), QStringLiteral("--reacao"),
                              QString::number(c.reacao)};
        if (c.baixaComPronto) opcoes << QStringLiteral("--baixa-com-pronto");
        ASSERT_TRUE(plc.iniciar(30000, opcoes)) << plc.erro().toStdString();
        Tags(plc.endpoint(), QStringLiteral("ns=2;s=Esteira.Identificador"), QStringLiteral("ns=2;s=Esteira.Leitura"));
        const int antes = Eventos().size();
        Abre();
        w_->btnInicioClick();
        QStringList esperadas;
        for (int i = 0; i < kCaixas; ++i) {
            QString leitura = Leitura(c.primeira + i);
            if (i == kRecusada) {
                leitura[5] = QChar(0x100);  // a character code no byte holds
                esperadas << MensagemErro(9997);
            } else {
                esperadas << kMensagemLoteGerado;
            }
            ASSERT_EQ(plc.comando(QStringLiteral("caixa ") + leitura), QStringLiteral("ok"));
        }
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() - antes >= kCaixas; }, 60000))
            << Mensagens().mid(antes).join(u'\n').toStdString();
        // The last box released (after the wait, for the PLC that lowers on the ready write).
        EXPECT_TRUE(erp::test::esperar(
            [&] { return plc.valor(QStringLiteral("Esteira.Identificador")) == QStringLiteral("0"); }, 5000));
        Deixa(500);
        EXPECT_EQ(Mensagens().mid(antes), esperadas);
        EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")), kCaixas);
        EXPECT_EQ(Monitor().count(QStringLiteral("ns=2;s=Esteira.Identificador ainda = 1")),
                  c.baixaComPronto ? kCaixas : 0);
        // (Reading the tags takes in every event line the simulator wrote before.)
        EXPECT_EQ(plc.valor(QStringLiteral("Esteira.Identificador")), QStringLiteral("0"));
        EXPECT_EQ(plc.valor(QStringLiteral("Esteira.Escrita")), QStringLiteral("1"));
        EXPECT_EQ(plc.eventos().filter(QRegularExpression(QStringLiteral("^carregada "))).size(), kCaixas);
        EXPECT_EQ(plc.eventos().count(QStringLiteral("baixada")), kCaixas);
        Fecha();
    }
}

// The periodic replacement of the reading thread right after a box was taken, on a PLC that
// lowers its identifier long after it saw the 0 (and one that lowers it only on the ready
// write): the new thread knows that box was taken, does not read it again, and the next box
// goes through.
TEST_F(Asuan, SubstituicaoDaThreadNaoLeDeNovoACaixaTomada) {
    const qint64 base = PreEtiquetasNovas(4);
    struct Caso {
        qint64 primeira;
        bool baixaComPronto;
    } casos[] = {{base + 1, false}, {base + 3, true}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.baixaComPronto);
        plcsim::Processo plc;
        QStringList opcoes = {QStringLiteral("--ciclo"), QStringLiteral("10"), QStringLiteral("--reacao"),
                              QStringLiteral("700")};
        if (c.baixaComPronto) opcoes << QStringLiteral("--baixa-com-pronto");
        ASSERT_TRUE(plc.iniciar(30000, opcoes)) << plc.erro().toStdString();
        Tags(plc.endpoint(), QStringLiteral("ns=2;s=Esteira.Identificador"), QStringLiteral("ns=2;s=Esteira.Leitura"));
        const int antes = Eventos().size();
        Abre();
        w_->btnInicioClick();
        ASSERT_EQ(plc.comando(QStringLiteral("caixa ") + Leitura(c.primeira)), QStringLiteral("ok"));
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() > antes; }, 15000)) << Monitor().toStdString();
        // As if 25 minutes had passed, while the PLC still holds the box's identifier up.
        QPointer<TThreadLeituraBase> velha = w_->Ciclo()->ThreadAtual();
        w_->Ciclo()->tmReiniciaThreadTimer();
        ASSERT_TRUE(erp::test::esperar([&] { return !velha; }));
        ASSERT_TRUE(w_->EmExecucao());
        Deixa(1500);
        EXPECT_EQ(Mensagens().mid(antes), QStringList{kMensagemLoteGerado}) << Monitor().toStdString();

        ASSERT_EQ(plc.comando(QStringLiteral("caixa ") + Leitura(c.primeira + 1)), QStringLiteral("ok"));
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() - antes >= 2; }, 15000))
            << Monitor().toStdString();
        Deixa(500);
        EXPECT_EQ(Mensagens().mid(antes), (QStringList{kMensagemLoteGerado, kMensagemLoteGerado}));
        // The second box released too (reading a tag takes in the simulator's event lines).
        EXPECT_TRUE(erp::test::esperar(
            [&] { return plc.valor(QStringLiteral("Esteira.Escrita")) == QStringLiteral("1"); }, 5000));
        EXPECT_EQ(plc.eventos().filter(QRegularExpression(QStringLiteral("^carregada "))).size(), 2);
        Fecha();
    }
}

// A server that allows three sessions: the station's link rides out five drops (each
// reconnection carries its session over to the new channel) and the next box goes through.
TEST_F(Asuan, QuedasNaoEsgotamAsSessoesDoServidor) {
    const qint64 base = PreEtiquetasNovas(1);
    plcsim::Processo plc;
    ASSERT_TRUE(plc.iniciar(30000, {QStringLiteral("--sessoes"), QStringLiteral("3")})) << plc.erro().toStdString();
    Tags(plc.endpoint(), QStringLiteral("ns=2;s=Esteira.Identificador"), QStringLiteral("ns=2;s=Esteira.Leitura"));
    Abre();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] {
        plc.esperarEvento(QStringLiteral("-"), 5);
        return plc.escritas(kEscrita) == QStringList{QStringLiteral("1")};
    }));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(plc.comando(QStringLiteral("queda")), QStringLiteral("ok"));
        Deixa(1500);  // past the first back-off
        EXPECT_EQ(plc.sessoes(), 1);
    }
    const int antes = Eventos().size();
    ASSERT_EQ(plc.comando(QStringLiteral("caixa ") + Leitura(base + 1)), QStringLiteral("ok"));
    ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() > antes; })) << Monitor().toStdString();
    EXPECT_EQ(Eventos().last().mensagem, kMensagemLoteGerado);
    EXPECT_FALSE(Mensagens().contains(MensagemErro(9995)));
    EXPECT_TRUE(w_->EmExecucao());
    Fecha();
}

// Tag names longer than 100 characters are used whole.
TEST_F(Asuan, NomesLongosDeTagNaoSaoCortados) {
    const QString base = QStringLiteral("Linha.") + QString(110, u'x');
    plcsim::Processo longo;
    ASSERT_TRUE(longo.iniciar(
        30000, {QStringLiteral("--ident"), base + QStringLiteral(".Identificador"), QStringLiteral("--read"),
                base + QStringLiteral(".Leitura"), QStringLiteral("--write"), base + QStringLiteral(".Escrita")}))
        << longo.erro().toStdString();
    const QString escrita = QStringLiteral("ns=2;s=") + base + QStringLiteral(".Escrita");
    TestDb::instance().adminExec(QStringLiteral("update varda_pcp.parametro_balanca set plc_tag_server = '%1', "
                                                "plc_tag_identificador = 'ns=2;s=%2.Identificador', "
                                                "plc_tag_read_item1 = 'ns=2;s=%2.Leitura', plc_tag_write_item1 = '%3' "
                                                "where estacao = 'SIMULADOR'")
                                     .arg(longo.endpoint(), base, escrita));
    Abre();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] {
        longo.esperarEvento(QStringLiteral("-"), 5);
        return longo.escritas(escrita) == QStringList{QStringLiteral("1")};
    }));
    const int antes = Eventos().size();
    ASSERT_EQ(longo.comando(QStringLiteral("caixa ") + Leitura(1000024)), QStringLiteral("ok"));
    ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() > antes; })) << Monitor().toStdString();
    EXPECT_EQ(Eventos().last().mensagem, kMensagemLoteGerado);
    w_->btnInicioClick();
}

// A write the PLC refuses leaves a monitor line (and the station keeps polling).
TEST_F(Asuan, EscritaRecusadaDeixaUmaLinhaNoMonitor) {
    ASSERT_EQ(sim_->comando(QStringLiteral("tipo Esteira.Escrita String x")), QStringLiteral("ok"));
    Abre();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] {
        return Monitor().contains(QStringLiteral("Falha ao escrever ns=2;s=Esteira.Escrita = 1: "));
    })) << Monitor().toStdString();
    EXPECT_TRUE(Escritas().isEmpty());
    EXPECT_TRUE(w_->EmExecucao());
}

// A ready write the server fails for a while (a gateway that cannot reach the PLC for the
// write while the identifier is still read): the PLC never heard that the station is ready,
// so the write is made again until it goes through, and the box the PLC then loads is
// registered (the line does not wait for ever with the identifier at 0).
TEST_F(Asuan, EscritaDeProntoQueFalhaEFeitaDeNovo) {
    const qint64 base = PreEtiquetasNovas(3);
    // A PLC that lowers its identifier 300 ms after it saw the 0: the ready write after a box
    // comes that late.
    plcsim::Processo plc;
    ASSERT_TRUE(plc.iniciar(
        30000, {QStringLiteral("--ciclo"), QStringLiteral("10"), QStringLiteral("--reacao"), QStringLiteral("300")}))
        << plc.erro().toStdString();
    Tags(plc.endpoint(), QStringLiteral("ns=2;s=Esteira.Identificador"), QStringLiteral("ns=2;s=Esteira.Leitura"));
    const QString falha = QStringLiteral("Falha ao escrever ns=2;s=Esteira.Escrita = 1");
    auto escritas = [&] {
        plc.esperarEvento(QStringLiteral("-"), 5);
        return plc.escritas(kEscrita);
    };
    // The first ready write, then the one after a box (taken: its 0 written, the next 1 fails).
    for (const bool aposCaixa : {false, true}) {
        SCOPED_TRACE(aposCaixa);
        const int linhas = Monitor().count(falha);
        if (aposCaixa) {
            // The box before released (taken, then ready): the station waits for the next one.
            ASSERT_TRUE(erp::test::esperar([&] {
                const QStringList e = escritas();
                return e.size() >= 2 && e.last() == QStringLiteral("1") && e[e.size() - 2] == QStringLiteral("0");
            })) << escritas().join(u',').toStdString();
            const int antes = Eventos().size();
            const int escritasAntes = escritas().size();
            ASSERT_EQ(plc.comando(QStringLiteral("caixa ") + Leitura(base + 3)), QStringLiteral("ok"));
            ASSERT_TRUE(
                erp::test::esperar([&] { return escritas().mid(escritasAntes).contains(QStringLiteral("0")); }));
            ASSERT_EQ(plc.comando(QStringLiteral("falhaescrita Esteira.Escrita BadCommunicationError")),
                      QStringLiteral("ok"));
            ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() > antes; })) << Monitor().toStdString();
        } else {
            ASSERT_EQ(plc.comando(QStringLiteral("falhaescrita Esteira.Escrita BadCommunicationError")),
                      QStringLiteral("ok"));
            Abre();
            w_->btnInicioClick();
        }
        ASSERT_TRUE(erp::test::esperar([&] { return Monitor().count(falha) > linhas; })) << Monitor().toStdString();
        Deixa(300);
        ASSERT_EQ(plc.comando(QStringLiteral("falhaescrita Esteira.Escrita Good")), QStringLiteral("ok"));
        const int antes = Eventos().size();
        ASSERT_EQ(plc.comando(QStringLiteral("caixa ") + Leitura(base + (aposCaixa ? 2 : 1))), QStringLiteral("ok"));
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() > antes; }, 10000)) << Monitor().toStdString();
        EXPECT_EQ(Mensagens().mid(antes), QStringList{kMensagemLoteGerado});
    }
    Fecha();
}

// A box taken while the PLC refuses the write tag: the PLC never heard that it was taken and
// keeps its identifier up; the station does not read that box again and keeps telling the
// PLC that it was taken.
TEST_F(Asuan, CaixaTomadaSemEscritaNaoELidaDeNovo) {
    // The write tag holds 1 (the PLC sees the station ready) but refuses the station's writes.
    for (const char* c : {"set Esteira.Escrita 1", "tipo Esteira.Escrita String 1"})
        ASSERT_EQ(sim_->comando(QString::fromLatin1(c)), QStringLiteral("ok"));
    Abre();
    w_->btnInicioClick();
    Caixa(Leitura(1000025));
    Deixa(800);
    EXPECT_EQ(Mensagens(), QStringList{kMensagemLoteGerado});
    EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")), 1);
    EXPECT_EQ(sim_->valor(QStringLiteral("Esteira.Identificador")), QStringLiteral("1"));
    EXPECT_GE(Monitor().count(QStringLiteral("Falha ao escrever ns=2;s=Esteira.Escrita = 0")), 2);
    EXPECT_TRUE(Escritas().isEmpty());
}

// A box whose data cannot be taken as characters (a data tag that holds no character code,
// or no data at all under the raised identifier): refused once with ERROR_9997 and taken
// (the PLC lowers its identifier), never read again; the next box goes through.
TEST_F(Asuan, DadoInvalidoRecusaACaixaUmaVez) {
    Inicia();
    struct Caso {
        const char* comando;
        QString leitura;
    } casos[] = {{"tipo Esteira.Leitura[3] String abc", Leitura(1000023)}, {nullptr, QString()}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.leitura.toStdString());
        if (c.comando) {
            ASSERT_EQ(sim_->comando(QString::fromLatin1(c.comando)), QStringLiteral("ok"));
        }
        const int antes = Eventos().size();
        const int leituras = Monitor().count(QStringLiteral("Try Balança DATA"));
        Caixa(c.leitura);
        Deixa(800);
        const QList<Evento> ev = Eventos().mid(antes);
        ASSERT_EQ(ev.size(), 1);
        EXPECT_EQ(ev[0].mensagem, MensagemErro(9997));
        EXPECT_EQ(ev[0].loteEntrada, QStringLiteral("-"));
        EXPECT_EQ(Monitor().count(QStringLiteral("Try Balança DATA")) - leituras, 1);
        EXPECT_EQ(sim_->valor(QStringLiteral("Esteira.Identificador")), QStringLiteral("0"));
        ASSERT_EQ(sim_->comando(QStringLiteral("normal Esteira.Leitura[3]")), QStringLiteral("ok"));
    }

    const int antes = Eventos().size();
    Caixa(Leitura(1000023));
    const QList<Evento> ev = Eventos().mid(antes);
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, kMensagemLoteGerado);
}

}  // namespace
