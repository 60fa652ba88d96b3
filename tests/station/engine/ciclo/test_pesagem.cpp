// The serial station's weighing through the module's reading thread: the station window on
// the demo plant's serial line, its reader and scale on pseudo-terminals (played by the test
// or by the simulators of tools/), the suite's database and the virtual label printer.
#include "fixturejanela.h"
#include "station/interface/eventos.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"
#include "zebrasim.h"

#include "espera.h"
#include "estacaoteste.h"
#include "labels/geraetiqueta.h"
#include "pseudoterminal.h"
#include "impressaoqt.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <libpq-fe.h>

using namespace erp::station;
using erp::test::PreEtiqueta;
using erp::test::TestDb;
using erp::test::Valor;

namespace {

constexpr double kLinhaSerial = 4;

// A frame of the demo scale: STX, stability "E", a six-character weight field, ETX.
QByteArray Quadro(const QByteArray& campo) {
    return "\x02"
           "E" +
           campo + "\x03";
}
QByteArray Quadro(int gramas) {
    return erp::test::QuadroBalanca(gramas);
}

// A scale on a pseudo-terminal that follows a schedule: each step's frame every `periodoMs`
// for the step's time; the last step's frame until the scale is destroyed.
class BalancaAgenda {
public:
    struct Passo {
        QByteArray quadro;
        int ms = 0;
    };
    BalancaAgenda(PseudoTerminal& pty, std::vector<Passo> passos, int periodoMs)
        : FThread([this, &pty, passos = std::move(passos), periodoMs] {
              QElapsedTimer t;
              t.start();
              size_t i = 0;
              qint64 fimPasso = passos.empty() ? 0 : passos[0].ms;
              while (!FParar && !passos.empty()) {
                  while (i + 1 < passos.size() && t.elapsed() >= fimPasso) fimPasso += passos[++i].ms;
                  pty.write(passos[i].quadro);
                  std::this_thread::sleep_for(std::chrono::milliseconds(periodoMs));
              }
          }) {}
    ~BalancaAgenda() {
        FParar = true;
        FThread.join();
    }
    BalancaAgenda(const BalancaAgenda&) = delete;
    BalancaAgenda& operator=(const BalancaAgenda&) = delete;

private:
    std::atomic<bool> FParar{false};
    std::thread FThread;
};

class Pesagem : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela("SIMULADOR"));
        TestDb::instance().adminExec(
            QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra,"
                           " data_criacao) select 7300000 + g, 'P' || g, 4, 'N', localtimestamp(0)"
                           " from generate_series(1, 40) g"));
        janelaDemo_ =
            Valor(QStringLiteral("select timeout_pesagem from varda_pcp.linha_producao where "
                                 "id_linha_producao = 4"));
    }
    static void TearDownTestSuite() { EncerraSuiteJanela(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(true));
        erp::modulo::setSettingOverride(QStringLiteral("devices/espera_status_impressora_ms"), 0);
        MarcaEventosAnteriores();
    }
    void TearDown() override {
        FechaJanela(30000);
        RestauraPasta();
        JanelaDePesagem(janelaDemo_.toInt());
    }

    // The line's weighing window (the demo's again after each test).
    static void JanelaDePesagem(int ms) {
        TestDb::instance().adminExec(
            QStringLiteral("update varda_pcp.linha_producao set timeout_pesagem = %1 where id_linha_producao = 4")
                .arg(ms));
    }

    // Reader and scale played by the test; the window opened on the serial line and started.
    void Inicia() {
        Liga(3, balanca_);
        Liga(4, leitor_);
        ASSERT_NO_FATAL_FAILURE(AbreEInicia(kLinhaSerial));
        ASSERT_TRUE(AguardandoCaixa());
    }
    void LePreEtiqueta(qint64 serial) { leitor_.write("\x02" + PreEtiqueta(serial) + "\r\n"); }

    // Waits for the events of `n` more boxes than `antes`.
    void EsperaEventos(int antes, int n = 1, int ms = 20000) {
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() >= antes + n; }, ms)) << Monitor().toStdString();
    }

    struct Evento {
        QString preEtiqueta, mensagem;
        double pesoBruto = -1;  // the box row's net weight plus tare; -1 without a box row
    };
    // The events this test wrote, oldest first.
    static QList<Evento> Eventos() {
        PGconn* c = TestDb::instance().connectAdmin();
        PGresult* r = PQexec(c,
                             "select coalesce(pa.id_pre_etiqueta::text, '-'), coalesce(pa.mensagem_erro, ''), "
                             "coalesce((le.peso + le.tara_total)::text, '-1') from varda_pcp.producao_automatica pa "
                             "left join varda_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada "
                             "where pa.id_producao_automatica not in (select id from public.eventos_anteriores) "
                             "order by pa.id_producao_automatica");
        QList<Evento> l;
        for (int i = 0; i < PQntuples(r); ++i)
            l << Evento{QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1)),
                        QString::fromUtf8(PQgetvalue(r, i, 2)).toDouble()};
        PQclear(r);
        PQfinish(c);
        return l;
    }
    QString Monitor() const {
        QString texto;
        if (w_)
            for (auto* m : w_->findChildren<QPlainTextEdit*>()) texto += m->toPlainText();
        return texto;
    }
    // Label jobs done: every label that is coming has reached the printer.
    static void EsperaEtiquetas() {
        EXPECT_TRUE(erp::test::esperar([] { return erp::labels::TGeraEtiquetaTesteira::jobsVivos() == 0; }, 20000));
        erp::test::esperar([] { return false; }, 100);
    }

    PseudoTerminal leitor_, balanca_;
    static inline QString janelaDemo_;
};

// A box whose weighing window sees only frames the parser refuses has no weight: it is
// refused with ERROR_0002 and gets no box row and no label, whatever the box before it
// weighed.
TEST_F(Pesagem, QuadrosRecusadosNaoDaoOPesoDaCaixaAnterior) {
    JanelaDePesagem(600);
    Inicia();
    const QList<QByteArray> recusados = {"------", "01A345", "-12345"};
    qint64 serial = 7300001;
    for (const QByteArray& campo : recusados) {
        SCOPED_TRACE(campo.constData());
        int antes = int(Eventos().size());
        {
            BalancaAgenda boa(balanca_, {{Quadro(12345), 0}}, 40);
            LePreEtiqueta(serial++);
            EsperaEventos(antes);
        }
        ASSERT_EQ(Eventos().last().mensagem, QStringLiteral("Gerado Lote Entrada"));
        EXPECT_NEAR(Eventos().last().pesoBruto, 12.345, 1e-6);
        // The good box's last frames may reach the next cycle; they came before the next
        // pre-label, so that box's own frames decide.
        erp::test::esperar([] { return false; }, 100);
        antes = int(Eventos().size());
        {
            BalancaAgenda recusada(balanca_, {{Quadro(campo), 0}}, 40);
            LePreEtiqueta(serial++);
            EsperaEventos(antes);
        }
        const Evento e = Eventos().last();
        EXPECT_EQ(e.mensagem, MensagemErro(2));
        EXPECT_EQ(e.pesoBruto, -1);
    }
    EsperaEtiquetas();
    // One label per good box, none for the refused ones (the line prints no error labels).
    EXPECT_EQ(impressora_->quantidade(), int(recusados.size()));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada le join "
                                   "varda_pcp.producao_automatica pa on pa.id_lote_entrada = le.id_lote_entrada "
                                   "where pa.id_pre_etiqueta between 7300001 and 7300040")),
              QString::number(recusados.size()));
}

// A scale faster than the item's wait per frame (50 ms for the demo scale): the window ends
// with the newest frame, not with one from near its start (a settling weight).
TEST_F(Pesagem, BalancaRapidaEntregaOQuadroMaisNovo) {
    ASSERT_EQ(Valor(QStringLiteral("select sleep from varda_pcp.parametro_balanca_item where "
                                   "id_parametro_balanca_item = 30")),
              QStringLiteral("50"));
    JanelaDePesagem(600);
    Inicia();
    const int antes = int(Eventos().size());
    {
        LePreEtiqueta(7300011);
        BalancaAgenda balanca(balanca_, {{Quadro(5000), 300}, {Quadro(12345), 0}}, 10);
        EsperaEventos(antes);
    }
    const Evento e = Eventos().last();
    EXPECT_EQ(e.mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_NEAR(e.pesoBruto, 12.345, 1e-6);
}

// A scale that sends once, when the box is stable, before the barcode is read: the frame
// came after the cycle began, so it weighs this box.
TEST_F(Pesagem, QuadroAntesDaPreEtiquetaNoMesmoCicloPesaACaixa) {
    JanelaDePesagem(600);
    Inicia();
    const int antes = int(Eventos().size());
    balanca_.write(Quadro(11870));
    erp::test::esperar([] { return false; }, 200);
    LePreEtiqueta(7300021);
    EsperaEventos(antes);
    const Evento e = Eventos().last();
    EXPECT_EQ(e.mensagem, QStringLiteral("Gerado Lote Entrada")) << Monitor().toStdString();
    EXPECT_NEAR(e.pesoBruto, 11.870, 1e-6);
}

// ---- The demo's serial station, as scripts/run starts it --------------------------------

// The simulators' arguments of the demo (scripts/lib/estacao-serial.conf): one line per
// simulator, its name first.
QMap<QString, QStringList> ArgumentosDaDemo() {
    QMap<QString, QStringList> r;
    QFile f(QStringLiteral(DEMO_SERIAL_CONF));
    if (!f.open(QIODevice::ReadOnly)) return r;
    for (const QByteArray& l : f.readAll().split('\n')) {
        const QString linha = QString::fromUtf8(l).trimmed();
        if (linha.isEmpty() || linha.startsWith(u'#')) continue;
        QStringList partes = linha.split(QRegularExpression(QStringLiteral("\\s+")));
        const QString nome = partes.takeFirst();
        r.insert(nome, partes);
    }
    return r;
}

QString IniciaSimulador(QProcess& sim, const QString& programa, const QStringList& argumentos) {
    sim.start(programa, argumentos);
    if (!sim.waitForStarted()) return {};
    if (!erp::test::esperar([&] { return sim.canReadLine(); }, 10000)) return {};
    return QString::fromLatin1(sim.readLine()).trimmed();
}

// The demo's own settings (the line's weighing window and the scale item of the plant, the
// simulators' schedule of scripts/run) register each box with its own, stable weight, box
// after box, without drifting.
TEST_F(Pesagem, EstacaoSerialDaDemoPesaCadaCaixaComSeuPeso) {
    const QMap<QString, QStringList> demo = ArgumentosDaDemo();
    ASSERT_TRUE(demo.contains(QStringLiteral("scalesim")) && demo.contains(QStringLiteral("readersim")) &&
                demo.contains(QStringLiteral("pre-etiquetas")))
        << DEMO_SERIAL_CONF;
    const QStringList argsBalanca = demo.value(QStringLiteral("scalesim"));
    const int iPesos = int(argsBalanca.indexOf(QStringLiteral("--weights")));
    ASSERT_GE(iPesos, 0);
    QList<double> pesos;
    for (const QString& p : argsBalanca.value(iPesos + 1).split(u',')) pesos << p.toDouble();
    ASSERT_FALSE(pesos.isEmpty());

    QProcess balanca, leitor;
    const QString ptyBalanca =
        IniciaSimulador(balanca, QStringLiteral(SCALESIM_PATH), QStringList{QStringLiteral("--pty")} + argsBalanca);
    const QString ptyLeitor =
        IniciaSimulador(leitor, QStringLiteral(READERSIM_PATH),
                        QStringList{QStringLiteral("--pty")} + demo.value(QStringLiteral("readersim")) +
                            demo.value(QStringLiteral("pre-etiquetas")));
    ASSERT_TRUE(ptyBalanca.startsWith(QStringLiteral("/dev/"))) << ptyBalanca.toStdString();
    ASSERT_TRUE(ptyLeitor.startsWith(QStringLiteral("/dev/"))) << ptyLeitor.toStdString();
    for (auto [n, caminho] : {std::pair{3, ptyBalanca}, std::pair{4, ptyLeitor}}) {
        const QString link = dir_.path() + QStringLiteral("/com%1").arg(n);
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(caminho, link));
    }
    ASSERT_NO_FATAL_FAILURE(AbreEInicia(kLinhaSerial));

    // Four boxes in a row (a box every few seconds).
    constexpr int kCaixas = 4;
    const bool vieram = erp::test::esperar([] { return Eventos().size() >= kCaixas; }, 60000);
    balanca.terminate();
    leitor.terminate();
    balanca.waitForFinished();
    leitor.waitForFinished();
    ASSERT_TRUE(vieram) << Monitor().toStdString();

    const QList<Evento> ev = Eventos();
    int indiceAnterior = -1;
    qint64 serialAnterior = 0;
    for (const Evento& e : ev) {
        SCOPED_TRACE(e.preEtiqueta.toStdString() + " " + e.mensagem.toStdString());
        ASSERT_EQ(e.mensagem, QStringLiteral("Gerado Lote Entrada"));
        // A weight of the schedule (not a rising, settling or removed one) ...
        int indice = -1;
        for (int i = 0; i < pesos.size(); ++i)
            if (qAbs(e.pesoBruto - pesos[i]) < 1e-6) indice = i;
        ASSERT_GE(indice, 0) << e.pesoBruto;
        // ... and the next box's weight after the previous box's: each box is weighed once,
        // with its own weight.
        if (indiceAnterior >= 0) {
            EXPECT_EQ(indice, (indiceAnterior + 1) % int(pesos.size())) << e.pesoBruto;
            EXPECT_EQ(e.preEtiqueta.toLongLong(), serialAnterior + 1);
        }
        indiceAnterior = indice;
        serialAnterior = e.preEtiqueta.toLongLong();
    }
}

}  // namespace
