// Printer drills: the serial station's full cycle (window, reading thread, reader and
// scale on pseudo-terminals, the suite's database) printing to the virtual label printer
// run as a process of its own, which is put into each fault while boxes go through. Every
// box keeps its row and event, the operator is told in words, the station's printer mark
// shows the state, and once the printer is back the label comes out as a second copy with
// the same box number.
#include "fixturejanela.h"
#include "labels/estadoimpressora.h"
#include "labels/etiqueta.h"
#include "labels/geraetiqueta.h"
#include "module/dialogs.h"
#include "module/settings.h"
#include "platform/spooler/spooler.h"
#include "pseudoterminal.h"
#include "station/engine/threadleitura.h"
#include "station/ui/indicadorimpressora.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include "espera.h"
#include "estacaoteste.h"

#include <gtest/gtest.h>

#include <future>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace erp::station;
using erp::labels::TEtiqueta;
using erp::labels::TGeraEtiquetaTesteira;
using erp::test::TestDb;

namespace {

constexpr double kLinhaSerial = 4;
QByteArray PreEtiqueta(qint64 serial) {
    return "000000100" + QByteArray::number(serial).rightJustified(10, '0') + "RN0100";
}
QByteArray Quadro(int gramas) {
    return "\x02"
           "E" +
           QByteArray::number(gramas).rightJustified(6, '0') + "\x03";
}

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
        PreparaPasta(true);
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
                balanca_.write(Quadro(12345));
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
        // The label job starts just after the event: its message comes when it fails.
        EXPECT_TRUE(erp::test::esperar([] { return !g_dialogos.isEmpty(); }, 60000));
        EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 60000));
        EXPECT_EQ(impressora_->etiquetas().size(), etiquetasAntes);
        ASSERT_EQ(g_dialogos.size(), 1) << g_dialogos.join(u'\n').toStdString();
        const bool recusada = QLatin1String(c.estado) == QLatin1String("reseta") &&
                              g_dialogos[0].startsWith(QStringLiteral("Problemas ao abrir a porta "));
        const QString marca = recusada ? QStringLiteral("Impressora sem conexão") : c.marca;
        EXPECT_TRUE(recusada || g_dialogos[0].startsWith(c.dialogo)) << g_dialogos[0].toStdString();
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
        EXPECT_TRUE(erp::test::esperar([&] { return w_->lblImpressora->text() == QStringLiteral("Impressora OK"); }));
    }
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
