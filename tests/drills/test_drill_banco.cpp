// Database fault drills on the serial station: the station window with the module's reading
// thread, the reader and the scale on pseudo-terminals, the virtual label printer, and a
// PostgreSQL cluster of this suite's own (started here, so that stopping its server never
// touches the cluster other suites run on). The station works on the host's handle with
// the module's own data module, as it does in the plant.
//
// Each drill ends with the box registered whole (row, event, label) or refused whole
// (event), never half, the operator told in the monitor, and the station cycling again
// without anyone pressing "Iniciar". A box in hand when the database goes away is held:
// its cycle runs again with the same reading once the database is back, within the
// station's bound (estacao/espera_banco_s), and is refused past it.
#include "clusterstandby.h"
#include "espera.h"
#include "fixturejanela.h"
#include "labels/geraetiqueta.h"
#include "module/settings.h"
#include "platform/db/observador.h"
#include "pseudoterminal.h"
#include "simuladorcontrolador.h"
#include "station/engine/threadleitura.h"
#include "station/interface/eventos.h"
#include "station/interface/textosprogresso.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <functional>
#include <mutex>

using namespace erp::station;
using erp::labels::TGeraEtiquetaTesteira;
using erp::test::PreEtiqueta;
using erp::test::QuadroBalanca;
using erp::test::TestDb;
using erp::test::Valor;

namespace {

// The suite's own cluster, made before the suite database (and stopped after it is
// dropped): stopping its server never touches the cluster other suites run on.
erp::test::AmbienteClusterProprio* const g_ambiente = [] {
    auto* a = new erp::test::AmbienteClusterProprio(QStringLiteral(ERP_DRILL_SOURCE_DIR), false);
    ::testing::AddGlobalTestEnvironment(a);
    return a;
}();

// The server stops (a clean shutdown) and starts again.
bool ParaServidor() {
    QString erro;
    const bool ok = g_ambiente->cluster().Para(&erro);
    if (!ok) qWarning("%s", qPrintable(erro));
    return ok;
}
bool RetomaServidor() {
    QString erro;
    const bool ok = g_ambiente->cluster().Retoma(&erro);
    if (!ok) qWarning("%s", qPrintable(erro));
    return ok;
}

// ---- The serial station -----------------------------------------------------------------

constexpr double kLinhaSerial = 4;

// The statement after which the station's session is terminated (empty: none).
std::mutex g_travaAlvo;
QByteArray g_alvo;
std::atomic<bool> g_derrubou{false};

// The station's one session on the database (the reading thread and the label jobs share it).
QString PidDaEstacao() {
    return Valor(QStringLiteral("select string_agg(pid::text, ',') from pg_stat_activity where usename = '%1' "
                                "and datname = current_database()")
                     .arg(QString::fromUtf8(qgetenv("ERP_APP_USER").isEmpty() ? QByteArray("estacao")
                                                                              : qgetenv("ERP_APP_USER"))));
}

// Terminates that session and waits until its backend is gone.
void DerrubaSessao(const QString& pid) {
    ASSERT_FALSE(pid.isEmpty());
    ASSERT_FALSE(pid.contains(u','));
    Valor(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    ASSERT_TRUE(erp::test::esperar(
        [&] { return Valor(QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(pid)) == "0"; },
        10000));
}

class DrillBanco : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela("SIMULADOR", Sessao::HandleDoHost));
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
update varda_pcp.linha_producao set timeout_pesagem = 600, imprime_etiqueta_erro = 0 where id_linha_producao = 4;
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, data_criacao)
  select 7300000 + g, 'D' || g, 4, 'N', localtimestamp(0) from generate_series(1, 20) g;
)SQL"));
    }
    static void TearDownTestSuite() { EncerraSuiteJanela(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(true));
        Liga(3, balanca_);
        Liga(4, leitor_);
    }

    void TearDown() override {
        {
            std::lock_guard g(g_travaAlvo);
            g_alvo.clear();
        }
        FechaJanela(20000);
        // No statement runs any more: the observer may go.
        erp::db::setObservadorInstrucao({});
        RestauraPasta();
    }

    // The window on the serial line with automatic restart ticked, started; waits until the
    // thread waits for a box.
    void Inicia() {
        ASSERT_NO_FATAL_FAILURE(AbreEInicia(kLinhaSerial, true));
        AguardaCaixa();
    }
    void AguardaCaixa(int ms = 20000) { ASSERT_TRUE(AguardandoCaixa(ms)) << w_->edtprogresso->text().toStdString(); }

    // One box at the scale: the reader reads the pre-label, the scale sends frames until
    // `pronto` holds.
    bool Caixa(qint64 serial, const std::function<bool()>& pronto, int ms = 20000) {
        leitor_.write("\x02" + PreEtiqueta(serial) + "\r\n");
        return Balanca(pronto, ms);
    }
    // The scale sends frames (a box on it) until `pronto` holds.
    bool Balanca(const std::function<bool()>& pronto, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        qint64 ultimo = -1000;
        return erp::test::esperar(
            [&] {
                if (t.elapsed() - ultimo >= 50) {
                    balanca_.write(QuadroBalanca(12345));
                    ultimo = t.elapsed();
                }
                return pronto();
            },
            ms);
    }
    static QString Eventos(qint64 serial) {
        return Valor(QStringLiteral("select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta = %1")
                         .arg(serial));
    }
    // What the database holds for a pre-label: boxes, success events, other events, and
    // other events that carry a box.
    static QString Estado(qint64 serial) {
        return Valor(
            QStringLiteral("select (select count(*) from varda_pcp.lote_entrada le join varda_pcp.producao_automatica "
                           "pa on pa.id_lote_entrada = le.id_lote_entrada and pa.mensagem_erro = 'Gerado Lote Entrada' "
                           "where pa.id_pre_etiqueta = %1) || '/' || count(*) filter (where mensagem_erro = 'Gerado "
                           "Lote Entrada') || '/' || count(*) filter (where mensagem_erro is distinct from 'Gerado "
                           "Lote Entrada') || '/' || count(*) filter (where mensagem_erro is distinct from 'Gerado "
                           "Lote Entrada' and id_lote_entrada is not null) from varda_pcp.producao_automatica where "
                           "id_pre_etiqueta = %1")
                .arg(serial));
    }
    static QString NumeroCaixa(qint64 serial) {
        return Valor(QStringLiteral("select le.numero_caixa from varda_pcp.lote_entrada le join "
                                    "varda_pcp.producao_automatica pa on pa.id_lote_entrada = le.id_lote_entrada "
                                    "where pa.id_pre_etiqueta = %1 and pa.mensagem_erro = 'Gerado Lote Entrada'")
                         .arg(serial));
    }
    static bool EtiquetaImpressa(const QString& numero) {
        if (numero.isEmpty()) return false;
        for (const ZebraSim::Etiqueta& e : impressora_->etiquetas())
            if (e.zpl.contains(numero.toLatin1())) return true;
        return false;
    }
    // Every monitor log the ended threads wrote.
    QString LogsGravados() const {
        QString texto;
        const QDir pasta(erp::modulo::PastaTemporaria());
        for (const QString& n : pasta.entryList({QStringLiteral("logEsteira*.doc")}, QDir::Files)) {
            QFile f(pasta.filePath(n));
            if (f.open(QIODevice::ReadOnly)) texto += QString::fromLatin1(f.readAll());
        }
        return texto;
    }

    PseudoTerminal leitor_, balanca_;
};

// The session is terminated between two statements of a box: before its intake, right
// after its row was written, and in the middle of its label job. The next statement finds
// the session gone and runs on a new one: the box is registered whole, with its label, and
// the same thread goes on.
TEST_F(DrillBanco, SessaoDerrubadaEntreInstrucoesNaoPerdeACaixa) {
    struct Ponto {
        const char* nome;
        const char* instrucao;  // the kill follows the first statement containing it; empty: before the box
    };
    const Ponto pontos[] = {
        {"antes da leitura", ""},
        {"depois da caixa gravada", "INSERT INTO varda_pcp.lote_entrada"},
        {"no job da etiqueta", "from VARDA_VEN.LAYOUT_EXP"},
    };
    Inicia();
    QPointer<TThreadLeituraBase> thread = w_->Ciclo()->ThreadAtual();
    // Set once: the observer must not change while statements may run.
    erp::db::setObservadorInstrucao(
        [](const QByteArray& texto, const std::vector<unsigned int>&, const std::vector<const char*>&) {
            {
                std::lock_guard g(g_travaAlvo);
                if (g_alvo.isEmpty() || !texto.contains(g_alvo)) return;
                g_alvo.clear();
            }
            DerrubaSessao(PidDaEstacao());
            g_derrubou = true;
        });
    qint64 serial = 7300001;
    for (const Ponto& p : pontos) {
        SCOPED_TRACE(p.nome);
        ASSERT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }));
        g_derrubou = false;
        const QString pidAntes = PidDaEstacao();
        if (!*p.instrucao) {
            DerrubaSessao(pidAntes);
            g_derrubou = true;
        } else {
            std::lock_guard g(g_travaAlvo);
            g_alvo = p.instrucao;
        }
        ASSERT_TRUE(Caixa(serial, [&] { return EtiquetaImpressa(NumeroCaixa(serial)); }))
            << Estado(serial).toStdString() << "\n"
            << Monitor().toStdString();
        EXPECT_TRUE(g_derrubou);
        EXPECT_EQ(Estado(serial), QStringLiteral("1/1/0/0"));
        EXPECT_NE(PidDaEstacao(), pidAntes);
        // No restart was needed.
        EXPECT_EQ(w_->Ciclo()->ThreadAtual().data(), thread.data());
        AguardaCaixa();
        EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
        ++serial;
    }
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
}

// The session is terminated while the box row is being written (the insert waits on a lock
// the test holds): that statement may or may not have committed, so it is never run again.
// The database answers at once, the row says the box was not written, and the same thread
// runs the box's cycle again with the reading it holds: the box is registered once, with
// no refusal, no failure and no restart.
TEST_F(DrillBanco, GravacaoCortadaRetomaACaixaEGravaUmaVez) {
    Inicia();
    QPointer<TThreadLeituraBase> thread = w_->Ciclo()->ThreadAtual();
    const qint64 serial = 7300010;
    PGconn* trava = TestDb::instance().connectAdmin();
    erp::test::execOrThrow(trava, QStringLiteral("begin; lock table varda_pcp.lote_entrada in share mode"));
    QString pid;
    const bool esperando = Caixa(serial, [&] {
        pid =
            Valor(QStringLiteral("select string_agg(pid::text, ',') from pg_stat_activity where wait_event_type = "
                                 "'Lock' and query ilike '%%insert into varda_pcp.lote_entrada%%'"));
        return !pid.isEmpty();
    });
    if (esperando) DerrubaSessao(pid);
    erp::test::execOrThrow(trava, QStringLiteral("rollback"));
    PQfinish(trava);
    ASSERT_TRUE(esperando) << Monitor().toStdString();

    ASSERT_TRUE(erp::test::esperar([&] { return EtiquetaImpressa(NumeroCaixa(serial)); })) << Monitor().toStdString();
    EXPECT_EQ(Estado(serial), QStringLiteral("1/1/0/0"));
    EXPECT_EQ(w_->Ciclo()->ThreadAtual().data(), thread.data());
    EXPECT_TRUE(w_->EmExecucao());
    AguardaCaixa();
    EXPECT_TRUE(Monitor().contains(QStringLiteral("Conexão perdida ao gravar a caixa"))) << Monitor().toStdString();
    EXPECT_TRUE(Monitor().contains(QStringLiteral("Caixa retomada com a leitura já feita"))) << Monitor().toStdString();
    EXPECT_FALSE(Monitor().contains(QStringLiteral("Falha no ciclo"))) << Monitor().toStdString();
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
}

// The server stops while a box is on the scale (its pre-label read, its lookup cut): the
// thread says once that the database is unavailable, the progress line says the station
// waits, and the box stays in hand. Back within the bound, the same thread weighs and
// registers that box with no refusal and no restart; past the bound (5 s here, for an
// outage of 10 s, standing for the default 120 s against a longer outage) the box is
// refused with the database named, the refusal recorded once the database is back, and
// the box passed again registers, on the same thread, without anyone pressing anything. A
// grid refresh asked for during the outage waits for the database too, with no dialog.
TEST_F(DrillBanco, ServidorParadoSeguraACaixaAteOLimite) {
    struct Caso {
        const char* nome;
        int paradoMs;
        int limiteS;
        bool recusa;
    };
    const Caso casos[] = {
        {"8 s", 8000, 120, false},
        {"30 s", 30000, 120, false},
        {"10 s com limite de 5 s", 10000, 5, true},
    };
    Inicia();
    QPointer<TThreadLeituraBase> thread = w_->Ciclo()->ThreadAtual();
    qint64 serial = 7300015;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        erp::modulo::setSettingOverride(QStringLiteral("estacao/espera_banco_s"), QString::number(c.limiteS));
        ASSERT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }));
        w_->mmMonitorar->clear();
        const QString eventos = Eventos(serial);
        ASSERT_TRUE(ParaServidor());
        QElapsedTimer parado;
        parado.start();
        bool semBanco = false;
        bool grade = false;
        // The box stays on the scale for the whole outage; the grid is asked for meanwhile
        // (it retries, no dialog).
        Caixa(
            serial,
            [&] {
                if (!grade && parado.elapsed() >= 1000) {
                    grade = true;
                    w_->ExecutaBotaoAtualizar();
                }
                semBanco = semBanco || (w_->edtprogresso->text() == TextoSemBanco() &&
                                        Monitor().contains(QStringLiteral("Banco de dados indisponível")));
                return parado.elapsed() >= c.paradoMs;
            },
            c.paradoMs + 10000);
        const int avisos = Monitor().count(QStringLiteral("Banco de dados indisponível"));
        const bool recusada = Monitor().contains(QStringLiteral("Caixa recusada: banco de dados indisponível"));
        ASSERT_TRUE(RetomaServidor());
        EXPECT_TRUE(semBanco) << w_->edtprogresso->text().toStdString() << "\n" << Monitor().toStdString();
        EXPECT_EQ(avisos, 1) << Monitor().toStdString();
        EXPECT_EQ(recusada, c.recusa) << Monitor().toStdString();
        EXPECT_TRUE(w_->EmExecucao());
        if (!c.recusa) {
            // Registered within the longest pause (2 s) of the server's return.
            ASSERT_TRUE(Balanca([&] { return EtiquetaImpressa(NumeroCaixa(serial)); }, 30000))
                << Estado(serial).toStdString() << "\n"
                << Monitor().toStdString();
            EXPECT_EQ(Estado(serial), QStringLiteral("1/1/0/0"));
        } else {
            // The refused box is passed again: it registers, and the refusal of the outage is
            // written before it.
            ASSERT_TRUE(Caixa(
                serial, [&] { return EtiquetaImpressa(NumeroCaixa(serial)); }, 30000))
                << Estado(serial).toStdString() << "\n"
                << Monitor().toStdString();
            EXPECT_EQ(Estado(serial), QStringLiteral("1/1/0/0"));
            EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.producao_automatica where string_plc = "
                                           "'%1' and mensagem_erro like '%2%%banco de dados indisponível%%'")
                                .arg(QString::fromLatin1(PreEtiqueta(serial)), MensagemErro(9999))),
                      QStringLiteral("1"));
        }
        EXPECT_TRUE(Monitor().contains(QStringLiteral("Conexão com o banco de dados restabelecida")))
            << Monitor().toStdString();
        EXPECT_EQ(eventos, QStringLiteral("0"));
        // The same thread all along.
        EXPECT_EQ(w_->Ciclo()->ThreadAtual().data(), thread.data());
        AguardaCaixa();
        EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
        ++serial;
    }
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
}

// A box refused past the bound while the server is away: its refusal is owed to the
// database. The operator stops the line before another box comes (the server is back by
// then): the ending thread writes the refusal, it is not lost with the thread.
TEST_F(DrillBanco, RecusaDaQuedaGravadaAoPararAEstacao) {
    Inicia();
    erp::modulo::setSettingOverride(QStringLiteral("estacao/espera_banco_s"), QStringLiteral("2"));
    const qint64 serial = 7300091;
    const QString recusas = QStringLiteral(
                                "select count(*) from varda_pcp.producao_automatica where string_plc = '%1' and "
                                "mensagem_erro like '%2%%banco de dados indisponível%%'")
                                .arg(QString::fromLatin1(PreEtiqueta(serial)), MensagemErro(9999));
    ASSERT_TRUE(ParaServidor());
    const bool recusada = Caixa(
        serial, [&] { return Monitor().contains(QStringLiteral("Caixa recusada: banco de dados indisponível")); },
        30000);
    ASSERT_TRUE(RetomaServidor());
    ASSERT_TRUE(recusada) << Monitor().toStdString();
    ASSERT_EQ(Valor(QStringLiteral("select 1")), QStringLiteral("1"));
    w_->btnInicioClick();
    ASSERT_FALSE(w_->EmExecucao());
    ASSERT_TRUE(erp::test::esperar([] { return erp::station::EncerraThreadsLeitura(0); }, 20000));
    EXPECT_EQ(Valor(recusas), QStringLiteral("1")) << Monitor().toStdString();
    EXPECT_EQ(Eventos(serial), QStringLiteral("0"));
}

// A Torfresma line fed one box per reply while the server stops for 8 s: the box in hand
// during the outage waits for it, and every message gets exactly one reply, a "200"; every
// box has one row with its success event, nothing is refused, and the same thread runs
// throughout.
TEST_F(DrillBanco, TorfresmaServidorParadoUmaRespostaPorCaixa) {
    const quint16 porta = erp::test::PortaLivre();
    ASSERT_NE(porta, 0);
    TestDb::instance().adminExec(QStringLiteral("update varda_pcp.linha_producao set port_automatizacao = %1, "
                                                "host_automatizacao = null where id_linha_producao = 1")
                                     .arg(porta));
    const QString antes =
        Valor(QStringLiteral("select coalesce(max(id_producao_automatica), 0) from "
                             "varda_pcp.producao_automatica"));
    ASSERT_NO_FATAL_FAILURE(AbreEInicia(1, true));
    AguardaCaixa();
    QPointer<TThreadLeituraBase> thread = w_->Ciclo()->ThreadAtual();
    constexpr int kCaixas = 12;
    erp::test::SimuladorControlador ctl(
        QStringLiteral(TORFRESMASIM_PATH),
        QStringLiteral("--first 3000101 --count %1 --per-reply --interval 200 --reply-timeout 90000 --port %2")
            .arg(kCaixas)
            .arg(porta)
            .split(u' '));
    ASSERT_TRUE(ctl.Iniciou());
    ASSERT_TRUE(erp::test::esperar([&] { return ctl.Saida().contains(QStringLiteral("resposta 3:")); }, 30000))
        << ctl.Tudo();
    ASSERT_TRUE(ParaServidor());
    bool semBanco = false;
    erp::test::esperar(
        [&] {
            ctl.Saida();
            semBanco = semBanco || w_->edtprogresso->text() == TextoSemBanco();
            return false;
        },
        8000);
    ASSERT_TRUE(RetomaServidor());
    const bool terminou = erp::test::esperar([&] { return ctl.Terminou(); }, 90000);
    // Both of its outputs: a message left without its reply is said on its standard error.
    const QString saida = ctl.Completa();
    ASSERT_TRUE(terminou) << saida.toStdString();
    EXPECT_EQ(ctl.Codigo(), 0) << saida.toStdString();
    EXPECT_TRUE(semBanco);
    EXPECT_EQ(saida.count(QStringLiteral("resposta ")), kCaixas) << saida.toStdString();
    EXPECT_EQ(saida.count(QStringLiteral(": 200: Transação OK")), kCaixas) << saida.toStdString();
    EXPECT_EQ(Valor(QStringLiteral("select count(distinct pa.id_pre_etiqueta) || '/' || count(*) from "
                                   "varda_pcp.lote_entrada le join varda_pcp.producao_automatica pa on "
                                   "pa.id_lote_entrada = le.id_lote_entrada and pa.mensagem_erro = 'Gerado Lote "
                                   "Entrada' where pa.id_pre_etiqueta between 3000101 and %1")
                        .arg(3000100 + kCaixas)),
              QStringLiteral("%1/%1").arg(kCaixas));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.producao_automatica where id_producao_automatica > "
                                   "%1 and mensagem_erro is distinct from 'Gerado Lote Entrada'")
                        .arg(antes)),
              QStringLiteral("0"));
    EXPECT_EQ(w_->Ciclo()->ThreadAtual().data(), thread.data());
    EXPECT_TRUE(Monitor().contains(QStringLiteral("Caixa retomada com a leitura já feita"))) << Monitor().toStdString();
}

}  // namespace
