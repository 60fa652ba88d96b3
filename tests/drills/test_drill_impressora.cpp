// Printer drills: the serial station's full cycle (window, reading thread, reader and
// scale on pseudo-terminals, the suite's database) printing to the virtual label printer
// run as a process of its own, which is put into each fault while boxes go through. Every
// box keeps its row and event, the operator is told in words by one printer alarm (no
// dialog per box), the station's printer mark shows the state, the box's label is owed,
// and once the printer is back the owed labels come out in box order, each once (or as a
// second copy with the same box number, automatic reprint off).
#include "fixturejanela.h"
#include "labels/estadoimpressora.h"
#include "labels/etiqueta.h"
#include "labels/geraetiqueta.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "platform/spooler/spooler.h"
#include "pseudoterminal.h"
#include "station/engine/threadleitura.h"
#include "labels/pendentes.h"
#include "station/ui/alarmeimpressora.h"
#include "station/ui/indicadorimpressora.h"
#include "station/ui/modeloeventos.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include "espera.h"
#include "estacaoteste.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

using namespace erp::station;
using erp::labels::TEtiqueta;
using erp::labels::TGeraEtiquetaTesteira;
using erp::test::PreEtiqueta;
using erp::test::TestDb;

namespace {

constexpr double kLinhaSerial = 4;
// The virtual printer as a process, driven through its control file.
class ImpressoraVirtual {
public:
    bool inicia(const QString& pasta) {
        pasta_ = pasta;
        controle_ = pasta + QStringLiteral("/estado");
        QDir().mkpath(pasta + QStringLiteral("/etiquetas"));
        p_.setProgram(QStringLiteral(ZEBRASIM_EXE));
        p_.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"),
                         pasta + QStringLiteral("/etiquetas"), QStringLiteral("--controle"), controle_});
        p_.start();
        if (!p_.waitForStarted(10000)) return false;
        const bool ok = erp::test::esperar([&] {
            saida_ += p_.readAllStandardOutput();
            return saida_.contains('\n');
        });
        if (!ok) return false;
        uri_ = QString::fromUtf8(saida_.left(saida_.indexOf('\n'))).trimmed();
        return uri_.startsWith(QLatin1String("socket://"));
    }
    void para() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.terminate();
        if (!p_.waitForFinished(5000)) p_.kill();
        p_.waitForFinished(5000);
    }
    // Enters a state and waits until the printer has taken it.
    bool estado(const char* palavras) {
        if (escrito_ == palavras) return true;  // the same words change nothing
        escrito_ = palavras;
        const int antes = int(linhas("state "));
        QSaveFile f(controle_);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(palavras);
        if (!f.commit()) return false;
        return erp::test::esperar([&] { return linhas("state ") > antes; });
    }
    // The labels written, oldest first.
    QList<QByteArray> etiquetas() const {
        QDir d(pasta_ + QStringLiteral("/etiquetas"));
        QList<QByteArray> l;
        for (const QString& n : d.entryList({QStringLiteral("*.zpl")}, QDir::Files, QDir::Name)) {
            QFile f(d.filePath(n));
            if (f.open(QIODevice::ReadOnly)) l << f.readAll();
        }
        return l;
    }
    QString uri() const { return uri_; }

private:
    qsizetype linhas(const char* inicio) {
        saida_ += p_.readAllStandardOutput();
        qsizetype n = 0;
        for (const QByteArray& l : saida_.split('\n'))
            if (l.startsWith(inicio)) ++n;
        return n;
    }
    QProcess p_;
    QByteArray saida_, escrito_;
    QString pasta_, controle_, uri_;
};

QStringList g_dialogos;

class DrillImpressora : public erp::test::EstacaoTeste {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "SIMULADOR");
        erp::test::BancoDaSuite();
        pasta_ = new QTemporaryDir;
        ASSERT_TRUE(pasta_->isValid());
        impressora_ = new ImpressoraVirtual;
        ASSERT_TRUE(impressora_->inicia(pasta_->path()));
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
update varda_pcp.parametro_balanca set porta_impressora_1 = '%1' where estacao = 'SIMULADOR';
update varda_pcp.linha_producao set timeout_pesagem = 600, imprime_etiqueta_erro = 0 where id_linha_producao = 4;
-- More unused pre-labels of the serial line for the owed-label drills.
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,
                                    id_tabela_pcp, amostra, data_criacao)
select 1800000 + g, 'IMP' || lpad(g::text, 6, '0'), 4, null, null, 'N', localtimestamp(0)
  from generate_series(1, 99) g on conflict do nothing;
)SQL")
                                         .arg(impressora_->uri()));
        RegistraEstacao(&g_dialogos);
    }
    static void TearDownTestSuite() {
        DesfazRegistroEstacao();
        impressora_->para();
        delete impressora_;
        delete pasta_;
    }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        g_dialogos.clear();
        erp::labels::EsqueceEstadosImpressoras();
        TestDb::instance().adminExec(QStringLiteral("delete from varda_estacao.etiqueta_pendente"));
        PreparaPasta(true);
        // The printer is asked again often while labels are owed.
        erp::modulo::setSettingOverride(QStringLiteral("estacao/intervalo_reimpressao_ms"), 300);
        Liga(3, balanca_);
        Liga(4, leitor_);
        ASSERT_TRUE(impressora_->estado("ok"));
        TestDb::instance().adminExec(
            QStringLiteral("drop table if exists public.eventos_anteriores; create table public.eventos_anteriores as "
                           "select id_producao_automatica as id from varda_pcp.producao_automatica"));
    }
    void TearDown() override {
        FechaJanela(30000);
        RestauraPasta();
        // Nothing owed is left for the next case.
        TestDb::instance().adminExec(QStringLiteral("delete from varda_estacao.etiqueta_pendente"));
    }

    void Inicia() {
        ASSERT_NO_FATAL_FAILURE(AbreEInicia(kLinhaSerial));
        ASSERT_TRUE(AguardandoCaixa());
    }
    // One box through the cycle; returns its box id once its event is written (its label
    // job starts right after).
    QString Caixa(qint64 serial) {
        const QString filtro = QStringLiteral(
                                   " from varda_pcp.producao_automatica where id_producao_automatica not in "
                                   "(select id from public.eventos_anteriores) and id_pre_etiqueta = %1")
                                   .arg(serial);
        leitor_.write("\x02" + PreEtiqueta(serial) + "\r\n");
        QElapsedTimer t;
        t.start();
        qint64 ultimo = -1000;
        const bool ok = erp::test::esperar([&] {
            if (t.elapsed() - ultimo >= 50) {
                balanca_.write(erp::test::QuadroBalanca(12345));
                ultimo = t.elapsed();
            }
            return Valor(QStringLiteral("select count(*)") + filtro) != QStringLiteral("0");
        });
        EXPECT_TRUE(ok) << "no event for " << serial << "\n" << Monitor().toStdString();
        EXPECT_EQ(Valor(QStringLiteral("select string_agg(mensagem_erro, '|')") + filtro),
                  QStringLiteral("Gerado Lote Entrada"));
        return Valor(QStringLiteral("select max(id_lote_entrada)") + filtro);
    }
    // The second copy of a box's label: the label job as a reprint asks it.
    void SegundaVia(const QString& idLoteEntrada) {
        TEtiqueta e;
        e.geraLoteEntrada = false;
        e.imprimeTesteira = true;
        e.seta2ViaImpressa = true;
        e.idMotivoSegundaVia = 1.0;
        e.qtdEtiquetas = 1;
        e.idLinhaProducao = kLinhaSerial;
        e.codigoEmpresa = 1.0;
        e.idLoteEntrada = idLoteEntrada.toDouble();
        e.numeroCaixa = NumeroCaixa(idLoteEntrada);
        e.idLayoutImpressao = 1;
        e.portaImpressora = impressora_->uri();
        e.nomeTerminal = QStringLiteral("SIMULADOR");
        erp::labels::CriarEtq(e, false);
        EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
    }
    static QString NumeroCaixa(const QString& id) {
        return Valor(QStringLiteral("select numero_caixa from varda_pcp.lote_entrada where id_lote_entrada = ") + id);
    }
    QString Monitor() const {
        QString texto;
        for (auto* m : w_->findChildren<QPlainTextEdit*>()) texto += m->toPlainText();
        return texto;
    }
    static QString Valor(const QString& sql) { return TestDb::instance().adminValue(sql); }
    // The alarm is raised and lists the box's owed label.
    bool AlarmeCom(const QString& numero) const {
        return w_->pnAlarme->Ativo() && w_->pnAlarme->isVisible() && w_->pnAlarme->Pendentes().contains(numero);
    }
    // How many labels of the box came out.
    static int EtiquetasDaCaixa(const QString& numero) {
        int n = 0;
        for (const QByteArray& z : impressora_->etiquetas())
            if (z.contains("^FD" + numero.toLatin1() + "^FS")) ++n;
        return n;
    }
    // The position of the box's first label among those written (-1: none).
    static qsizetype PosicaoDaEtiqueta(const QString& numero) {
        const QList<QByteArray> todas = impressora_->etiquetas();
        for (qsizetype i = 0; i < todas.size(); ++i)
            if (todas[i].contains("^FD" + numero.toLatin1() + "^FS")) return i;
        return -1;
    }
    // Whether the grid marks the box's row as owing its label.
    bool GradeMarca(const QString& numero) const {
        const QAbstractItemModel* m = w_->grdEventos->model();
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c)
                if (m->index(r, c).data().toString() == numero)
                    return m->index(r, c).data(TModeloEventos::PendenteRole).toBool();
        return false;
    }
    static bool TemEtiquetaDaCaixa(const QString& numero) {
        for (const QByteArray& z : impressora_->etiquetas())
            if (z.contains("^FD" + numero.toLatin1() + "^FS")) return true;
        return false;
    }

    PseudoTerminal leitor_, balanca_;
    static ImpressoraVirtual* impressora_;
    static QTemporaryDir* pasta_;
};
ImpressoraVirtual* DrillImpressora::impressora_ = nullptr;
QTemporaryDir* DrillImpressora::pasta_ = nullptr;

TEST_F(DrillImpressora, CadaFalhaDaImpressoraGuardaACaixaAvisaEPermiteASegundaVia) {
    // The second copy below is the label's way out: nothing is printed by itself.
    erp::modulo::setSettingOverride(QStringLiteral("estacao/reimpressao_automatica"), false);
    Inicia();
    // A good box first: the printer answers its status, the mark shows it.
    const QString primeira = Caixa(1000031);
    ASSERT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(primeira)); }))
        << Monitor().toStdString();
    EXPECT_TRUE(erp::test::esperar([&] { return w_->lblImpressora->text() == QStringLiteral("Impressora OK"); }));
    EXPECT_EQ(w_->lblImpressora->Nivel(), 0);
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();

    const struct {
        const char* estado;
        qint64 preEtiqueta;
        QString dialogo;  // the start of what the operator is told
        QString marca;    // the station's printer mark meanwhile
    } casos[] = {
        {"sem-papel", 1000032, QStringLiteral("Impressora sem papel!"), QStringLiteral("Impressora sem papel")},
        {"pausada", 1000033, QStringLiteral("Impressora pausada!"), QStringLiteral("Impressora pausada")},
        {"sem-fita,cabeca-aberta", 1000034, QStringLiteral("Impressora sem fita, com a cabeça aberta!"),
         QStringLiteral("Impressora sem fita, com a cabeça aberta")},
        // Accepts and never reads: its status never comes.
        {"nao-le", 1000035, QStringLiteral("Impressora não responde!"), QStringLiteral("Impressora não responde")},
        // Accepts and resets the connection (a reset that comes while connecting reads as
        // refused, as below).
        {"reseta", 1000036, QStringLiteral("Impressora recusa a conexão!"),
         QStringLiteral("Impressora recusa a conexão")},
        // Nothing listening: connection refused.
        {"desligada", 1000037, QStringLiteral("Problemas ao abrir a porta ") + impressora_->uri(),
         QStringLiteral("Impressora sem conexão")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.estado);
        g_dialogos.clear();
        const qsizetype etiquetasAntes = impressora_->etiquetas().size();
        ASSERT_TRUE(impressora_->estado(c.estado));
        const QString caixa = Caixa(c.preEtiqueta);
        ASSERT_FALSE(caixa.isEmpty());
        // The box keeps its row; nothing came out; the operator was told in words.
        EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where id_lote_entrada = ") + caixa),
                  QStringLiteral("1"));
        // The label job starts just after the event: the alarm tells why its label did not
        // come out, and no dialog waits for anybody.
        EXPECT_TRUE(erp::test::esperar([&] { return AlarmeCom(NumeroCaixa(caixa)); }, 60000))
            << w_->pnAlarme->Texto().toStdString();
        EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
        EXPECT_EQ(impressora_->etiquetas().size(), etiquetasAntes);
        EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
        const QString motivo = Valor(
            QStringLiteral(
                "select motivo from varda_estacao.etiqueta_pendente where situacao = 'P' and id_lote_entrada = ") +
            caixa);
        const bool recusada = QLatin1String(c.estado) == QLatin1String("reseta") &&
                              motivo.startsWith(QStringLiteral("Problemas ao abrir a porta "));
        const QString marca = recusada ? QStringLiteral("Impressora sem conexão") : c.marca;
        EXPECT_TRUE(recusada || motivo.startsWith(c.dialogo)) << motivo.toStdString();
        EXPECT_TRUE(recusada || w_->pnAlarme->Texto() == QStringLiteral("Impressora parada: ") + motivo)
            << w_->pnAlarme->Texto().toStdString();
        EXPECT_TRUE(w_->lblImpressora->Parada());
        EXPECT_TRUE(erp::test::esperar([&] { return w_->lblImpressora->text() == marca; }))
            << w_->lblImpressora->text().toStdString();
        EXPECT_EQ(w_->lblImpressora->Nivel(), 2);
        EXPECT_TRUE(Monitor().contains(QStringLiteral(": ") + marca)) << Monitor().toStdString();

        // The printer back: the second copy comes out with the same box number.
        ASSERT_TRUE(impressora_->estado("ok"));
        g_dialogos.clear();
        SegundaVia(caixa);
        EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(caixa)); }))
            << g_dialogos.join(u'\n').toStdString();
        EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
        EXPECT_EQ(
            Valor(QStringLiteral("select segunda_via from varda_pcp.lote_entrada where id_lote_entrada = ") + caixa),
            QStringLiteral("1"));
        // The second copy paid what the box owed.
        EXPECT_TRUE(erp::test::esperar([&] { return !w_->pnAlarme->Pendentes().contains(NumeroCaixa(caixa)); }));
        EXPECT_TRUE(erp::test::esperar([&] { return w_->lblImpressora->text() == QStringLiteral("Impressora OK"); }));
    }
}

// The printer unreachable while boxes go on: one alarm (raised by the first label, the
// others counted on it), no dialog, every label owed and marked; the operator acknowledges
// it and "Parar"/F10 still work with it open. Once the printer answers again, the owed
// labels come out in box order, each once, and then the next box's label.
TEST_F(DrillImpressora, ImpressoraForaDoArUmAlarmeEPendentesEmOrdemNaVolta) {
    Inicia();
    const QString boa = Caixa(1800041);
    ASSERT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(boa)); })) << Monitor().toStdString();
    ASSERT_TRUE(impressora_->estado("desligada"));
    QStringList numeros;
    for (qint64 serial : {1800042, 1800043, 1800044}) {
        const QString caixa = Caixa(serial);
        ASSERT_FALSE(caixa.isEmpty());
        numeros << NumeroCaixa(caixa);
        ASSERT_TRUE(erp::test::esperar([&] { return AlarmeCom(numeros.last()); }, 60000))
            << w_->pnAlarme->Texto().toStdString();
    }
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
    EXPECT_EQ(w_->pnAlarme->FalhasSeguintes(), 2);
    EXPECT_EQ(w_->pnAlarme->Pendentes(), numeros);
    EXPECT_TRUE(erp::test::esperar([&] { return w_->pnAlarme->lstPendentes->count() == 3; }));
    EXPECT_EQ(w_->pnAlarme->Texto(), QStringLiteral("Impressora parada: Problemas ao abrir a porta ") +
                                         impressora_->uri() + QStringLiteral(" da impressora !"));
    EXPECT_TRUE(w_->lblImpressora->Parada());
    EXPECT_EQ(w_->lblImpressora->TextoParada(), w_->pnAlarme->Texto());
    EXPECT_TRUE(Monitor().contains(QStringLiteral(": ") + w_->pnAlarme->Texto())) << Monitor().toStdString();
    for (const QString& n : numeros) EXPECT_TRUE(erp::test::esperar([&] { return GradeMarca(n); })) << n.toStdString();
    EXPECT_FALSE(GradeMarca(NumeroCaixa(boa)));

    w_->pnAlarme->btnReconhecer->click();
    EXPECT_TRUE(w_->pnAlarme->Reconhecido());
    EXPECT_TRUE(w_->pnAlarme->isVisible());
    EXPECT_FALSE(w_->pnAlarme->btnReconhecer->isEnabled());
    // F10 with the alarm open stops the line, "Iniciar" starts it again.
    QKeyEvent f10(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
    QApplication::sendEvent(w_->pnAlarme->btnImprimirPendentes, &f10);
    EXPECT_FALSE(w_->EmExecucao());
    ASSERT_TRUE(erp::test::esperar([] { return erp::station::EncerraThreadsLeitura(0); }));
    w_->btnInicioClick();
    ASSERT_TRUE(w_->EmExecucao());
    ASSERT_TRUE(AguardandoCaixa());

    const qsizetype etiquetasAntes = impressora_->etiquetas().size();
    ASSERT_TRUE(impressora_->estado("ok"));
    EXPECT_TRUE(erp::test::esperar(
        [&] {
            for (const QString& n : numeros)
                if (!TemEtiquetaDaCaixa(n)) return false;
            return true;
        },
        60000))
        << Monitor().toStdString();
    const QString depois = Caixa(1800045);
    EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(depois)); }));
    EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
    qsizetype anterior = -1;
    for (const QString& n : numeros) {
        EXPECT_EQ(EtiquetasDaCaixa(n), 1) << n.toStdString();
        EXPECT_GT(PosicaoDaEtiqueta(n), anterior) << n.toStdString();
        anterior = PosicaoDaEtiqueta(n);
    }
    EXPECT_GT(PosicaoDaEtiqueta(NumeroCaixa(depois)), anterior);
    EXPECT_TRUE(erp::test::esperar([&] { return !w_->pnAlarme->Ativo() && !w_->pnAlarme->isVisible(); }))
        << w_->pnAlarme->Texto().toStdString();
    EXPECT_FALSE(w_->lblImpressora->Parada());
    EXPECT_TRUE(erp::test::esperar([&] { return !GradeMarca(numeros[0]); }));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_estacao.etiqueta_pendente where situacao <> 'I'")),
              QStringLiteral("0"));
    // Later probes of the printer print nothing again.
    erp::test::esperar([] { return false; }, 1500);
    EXPECT_EQ(impressora_->etiquetas().size(), etiquetasAntes + 4);
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
}

// Automatic reprint off: the printer back, new boxes print and the owed label waits for the
// operator's button, which prints it once.
TEST_F(DrillImpressora, ReimpressaoAutomaticaDesligadaAguardaOBotao) {
    erp::modulo::setSettingOverride(QStringLiteral("estacao/reimpressao_automatica"), false);
    Inicia();
    const QString boa = Caixa(1800051);
    ASSERT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(boa)); })) << Monitor().toStdString();
    ASSERT_TRUE(impressora_->estado("pausada"));
    const QString devida = NumeroCaixa(Caixa(1800052));
    ASSERT_TRUE(erp::test::esperar([&] { return AlarmeCom(devida); }, 60000));
    EXPECT_TRUE(w_->pnAlarme->Texto().startsWith(QStringLiteral("Impressora parada: Impressora pausada!")))
        << w_->pnAlarme->Texto().toStdString();
    ASSERT_TRUE(impressora_->estado("ok"));
    const QString nova = NumeroCaixa(Caixa(1800053));
    EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(nova); }));
    erp::test::esperar([] { return false; }, 1500);  // several probe intervals
    EXPECT_EQ(EtiquetasDaCaixa(devida), 0);
    EXPECT_TRUE(w_->pnAlarme->Pendentes().contains(devida));
    EXPECT_TRUE(w_->pnAlarme->btnImprimirPendentes->isEnabled());

    w_->pnAlarme->btnImprimirPendentes->click();
    EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(devida); }));
    EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
    EXPECT_EQ(EtiquetasDaCaixa(devida), 1);
    EXPECT_GT(PosicaoDaEtiqueta(devida), PosicaoDaEtiqueta(nova));
    EXPECT_TRUE(erp::test::esperar([&] { return !w_->pnAlarme->isVisible(); }));
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
}

// A station closed and opened again while the printer is away still owes the label: the new
// window lists it and marks its row, and it is printed once the printer answers.
TEST_F(DrillImpressora, EstacaoReiniciadaNaQuedaAindaDeveAEtiqueta) {
    Inicia();
    const QString boa = Caixa(1800061);
    ASSERT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(boa)); })) << Monitor().toStdString();
    ASSERT_TRUE(impressora_->estado("desligada"));
    const QString devida = NumeroCaixa(Caixa(1800062));
    ASSERT_TRUE(erp::test::esperar([&] { return AlarmeCom(devida); }, 60000));
    FechaJanela(30000);

    // The station opened again (not yet started: the owed labels need no cycle).
    ASSERT_TRUE(AbreNaLinha(kLinhaSerial));
    EXPECT_TRUE(erp::test::esperar([&] { return w_->pnAlarme->Pendentes().contains(devida); }));
    EXPECT_TRUE(w_->pnAlarme->isVisible());
    EXPECT_TRUE(erp::test::esperar([&] { return GradeMarca(devida); }));
    erp::test::esperar([] { return false; }, 1000);  // probes while the printer is away
    EXPECT_EQ(EtiquetasDaCaixa(devida), 0);
    ASSERT_TRUE(impressora_->estado("ok"));
    EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(devida); }));
    EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
    EXPECT_EQ(EtiquetasDaCaixa(devida), 1);
    EXPECT_TRUE(erp::test::esperar([&] { return !w_->pnAlarme->isVisible(); }));
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
}

// Owed labels are taken for sending one job at a time: jobs reserving at the same moment
// never get the same label, and a station takes only its own (two stations on one printer
// each print theirs); one left being sent by a station that ended becomes
// doubtful (it may have come out) and is printed only on the operator's request.
TEST_F(DrillImpressora, PendenteReservadaUmaVezEEnvioInterrompidoFicaDuvidoso) {
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa) "
                       "select 990000 + g, 'T' || g from generate_series(1, 32) g on conflict do nothing"));
    const QString porta = QStringLiteral("socket://127.0.0.1:9");
    for (int g = 1; g <= 32; ++g) {
        TEtiqueta e;
        // The last two are another station's, on the same printer.
        e.nomeTerminal = g <= 30 ? QStringLiteral("RESERVA") : QStringLiteral("OUTRA");
        e.portaImpressora = porta;
        e.idLoteEntrada = 990000.0 + g;
        e.numeroCaixa = QStringLiteral("T%1").arg(g);
        e.idLayoutImpressao = 1;
        erp::labels::GuardaPendente(QStringLiteral("data_base"), e, QStringLiteral("teste"), false);
    }
    std::vector<qint64> a, b;
    auto reserva = [&](std::vector<qint64>& ids) {
        while (auto p = erp::labels::ReservaPendente(QStringLiteral("data_base"), QStringLiteral("RESERVA"), porta,
                                                     false, {}))
            ids.push_back(p->first.id);
    };
    std::thread ta(reserva, std::ref(a)), tb(reserva, std::ref(b));
    ta.join();
    tb.join();
    std::set<qint64> todas(a.begin(), a.end());
    for (qint64 id : b) EXPECT_TRUE(todas.insert(id).second) << id;
    EXPECT_EQ(todas.size(), 30U);  // the other station's stay its own
    EXPECT_TRUE(erp::labels::HaPendentes(QStringLiteral("data_base"), QStringLiteral("OUTRA"), porta, false));
    // The boxes came in box order to whoever took them.
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));

    EXPECT_EQ(erp::labels::RecuperaEnvios(QStringLiteral("data_base"), QStringLiteral("RESERVA")), 30);
    EXPECT_FALSE(erp::labels::HaPendentes(QStringLiteral("data_base"), QStringLiteral("RESERVA"), porta, false));
    EXPECT_TRUE(erp::labels::HaPendentes(QStringLiteral("data_base"), QStringLiteral("RESERVA"), porta, true));
    const auto lista = erp::labels::ListaPendentes(QStringLiteral("data_base"), QStringLiteral("RESERVA"));
    ASSERT_EQ(lista.size(), 30U);
    EXPECT_EQ(lista.front().numeroCaixa, QStringLiteral("T1"));
    EXPECT_EQ(lista.front().situacao, QChar(u'D'));
    // A second copy of the box pays it.
    EXPECT_EQ(erp::labels::MarcaCaixaImpressa(QStringLiteral("data_base"), 990001.0), 1);
    EXPECT_EQ(erp::labels::ListaPendentes(QStringLiteral("data_base"), QStringLiteral("RESERVA")).size(), 29U);
    TestDb::instance().adminExec(
        QStringLiteral("delete from varda_estacao.etiqueta_pendente where estacao in ('RESERVA', 'OUTRA');"
                       "delete from varda_pcp.lote_entrada where id_lote_entrada between 990001 and 990032"));
}

// A station closed before a box's label job ran: the registered box still owes its label,
// and nothing came out for it.
TEST_F(DrillImpressora, JobEncerradoNaSaidaAntesDeImprimirDeveAEtiqueta) {
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa) "
                       "values (990101, 'S1') on conflict do nothing"));
    TEtiqueta e;
    e.geraLoteEntrada = false;
    e.imprimeTesteira = true;
    e.guardaPendente = true;
    e.qtdEtiquetas = 1;
    e.idLinhaProducao = kLinhaSerial;
    e.codigoEmpresa = 1.0;
    e.idLoteEntrada = 990101.0;
    e.numeroCaixa = QStringLiteral("S1");
    e.idLayoutImpressao = 1;
    e.portaImpressora = impressora_->uri();
    e.nomeTerminal = QStringLiteral("SAIDA");
    TGeraEtiquetaTesteira::CancelaJobs();
    erp::labels::CriarEtq(e, false);
    EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
    TGeraEtiquetaTesteira::PermiteJobs();
    EXPECT_EQ(Valor(QStringLiteral("select string_agg(situacao, ',') from varda_estacao.etiqueta_pendente"
                                   " where estacao = 'SAIDA' and id_lote_entrada = 990101")),
              QStringLiteral("P"));
    EXPECT_EQ(EtiquetasDaCaixa(QStringLiteral("S1")), 0);
    TestDb::instance().adminExec(
        QStringLiteral("delete from varda_estacao.etiqueta_pendente where estacao = 'SAIDA';"
                       "delete from varda_pcp.lote_entrada where id_lote_entrada = 990101"));
}

// A database built before the station kept owed labels (no varda_estacao table): the box
// labels print as before.
TEST_F(DrillImpressora, BancoSemTabelaDePendentesImprimeComoAntes) {
    TestDb::instance().adminExec(
        QStringLiteral("alter table varda_estacao.etiqueta_pendente rename to etiqueta_pendente_fora"));
    struct Devolve {
        ~Devolve() {
            TestDb::instance().adminExec(
                QStringLiteral("alter table varda_estacao.etiqueta_pendente_fora rename to etiqueta_pendente"));
        }
    } devolve;
    Inicia();
    const QString caixa = Caixa(1800071);
    EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(caixa)); })) << Monitor().toStdString();
    EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
    EXPECT_EQ(EtiquetasDaCaixa(NumeroCaixa(caixa)), 1);
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
    FechaJanela(30000);
}

// A printer that never answers its status (older models, raw ports) still gets its labels:
// the state shows as unknown.
TEST_F(DrillImpressora, ImpressoraSemStatusImprimeComEstadoDesconhecido) {
    ASSERT_TRUE(impressora_->estado("mudo"));
    Inicia();
    const QString caixa = Caixa(1000038);
    EXPECT_TRUE(erp::test::esperar([&] { return TemEtiquetaDaCaixa(NumeroCaixa(caixa)); }));
    EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
    EXPECT_TRUE(erp::test::esperar([&] { return w_->lblImpressora->Nivel() == 1; }));
    EXPECT_EQ(w_->lblImpressora->text(), QStringLiteral("Impressora com estado desconhecido (não responde ao status)"));
}

// A write that never drains (the printer accepts and never reads until its buffers fill)
// gives up with the operator's message instead of hanging the job.
TEST_F(DrillImpressora, EscritaQueNaoEscoaDesiste) {
    ASSERT_TRUE(impressora_->estado("nao-le"));
    const QString texto = QString(QLatin1String("^XA^FDx^FS^XZ")).repeated(qsizetype(4) * 1024 * 1024);
    auto envio = std::async(std::launch::async, [&]() -> QString {
        try {
            erp::spooler::EnviaImpressora(texto, impressora_->uri());
            return QString();
        } catch (const erp::spooler::ErroImpressora& e) {
            return e.mensagem();
        }
    });
    ASSERT_TRUE(erp::test::esperar(
        [&] { return envio.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 60000));
    const QString falha = envio.get();
    EXPECT_TRUE(falha == QStringLiteral("Problemas ao enviar dados para a impressora !") ||
                falha == QStringLiteral("Problemas ao fechar a conexão com a impressora !"))
        << falha.toStdString();
}

}  // namespace
