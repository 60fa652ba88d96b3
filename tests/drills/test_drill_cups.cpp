// Print queue drills: a private CUPS scheduler whose raw queue prints to the virtual
// printer is stopped and started again around spooled label jobs. A label handed to the
// queue stays there and comes out when the scheduler is back; a label that could not be
// handed over fails in words and is printed again as a second copy.
#include "labelsenv.h"

#include <QProcessEnvironment>

using namespace erp::labels;
using namespace labels_test;

namespace {

// The scheduler (scripts/cups-test) in a folder kept across its stops, so that its spool
// (the queued jobs) is the same when it starts again.
class CupsReiniciavel : public AmbienteBase {
public:
    void SetUp() override {
        AmbienteBase::SetUp();
        dispositivo = std::make_unique<ZebraSim>();
        ASSERT_TRUE(dispositivo->listen());
        pasta = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/erp-cups-XXXXXX"));
        ASSERT_TRUE(pasta->isValid());
        ASSERT_TRUE(inicia());
    }
    void TearDown() override {
        AmbienteBase::TearDown();
        para();
        dispositivo.reset();
        pasta.reset();
    }
    bool inicia() {
        QProcess p;
        p.start(script(), {QStringLiteral("start"), pasta->path(), QStringLiteral("zebra"), dispositivo->uri()});
        if (!espera([&] { return p.state() == QProcess::NotRunning; }, 300000) || p.exitCode() != 0) {
            ADD_FAILURE() << p.readAllStandardError().toStdString();
            return false;
        }
        const QString saida = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        if (!saida.startsWith(QLatin1String("CUPS_SERVER="))) return false;
        qputenv("CUPS_SERVER", saida.mid(12).toUtf8());
        return true;
    }
    void para() { QProcess::execute(script(), {QStringLiteral("stop"), pasta->path()}); }
    // Runs a CUPS command on the private scheduler; its standard output.
    QString comando(const QString& programa, const QStringList& argumentos) {
        QProcess p;
        p.start(programa, argumentos);
        espera([&] { return p.state() == QProcess::NotRunning; }, 60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    static QString script() {
        return qEnvironmentVariable("ERP_SOURCE_DIR", QStringLiteral(ERP_SOURCE_DIR)) +
               QStringLiteral("/scripts/cups-test");
    }
    std::unique_ptr<ZebraSim> dispositivo;
    std::unique_ptr<QTemporaryDir> pasta;
};

CupsReiniciavel* g_amb = static_cast<CupsReiniciavel*>(::testing::AddGlobalTestEnvironment(new CupsReiniciavel));

class DrillCups : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        admin(
            QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, "
                           "sequencial_produto, peso, quantidade, data_validade, id_idioma, tipo_embalagem)"
                           " values (9001, '00009001', date '2026-12-15', 1, 18.5, 12, date '2027-02-13', 1, 1) on "
                           "conflict do nothing"));
    }
    void SetUp() override {
        ASSERT_TRUE(esperaJobs());
        dialogos().clear();
        g_amb->dispositivo->limpa();
    }
    // The box's label through the print queue (column layout of ZPL lines).
    static TEtiqueta etiqueta() {
        TEtiqueta e;
        e.imprimeTesteira = true;
        e.usaSpoolImpressora = true;
        e.qtdEtiquetas = 1;
        e.numeroCaixa = QStringLiteral("00009001");
        e.idLoteEntrada = 9001.0;
        e.idLinhaProducao = 1;
        e.codigoEmpresa = 1.0;
        e.idLayoutImpressao = 40;
        e.nomeTerminal = QStringLiteral("ESTACAO01");
        e.dataProducao = QDateTime(QDate(2026, 12, 15), QTime(8, 30));
        e.dataImpressa = e.dataProducao;
        e.pesoLiquido = 18.5;
        return e;
    }
    static void roda(const TEtiqueta& e) {
        CriarEtq(e, false);
        ASSERT_TRUE(esperaJobs());
    }
    static bool saiuACaixa() {
        return espera([] {
            for (const auto& et : g_amb->dispositivo->etiquetas())
                if (et.zpl.contains("^FD00009001^FS")) return true;
            return false;
        });
    }
    static QString caixas() {
        return valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where id_lote_entrada = 9001"));
    }
};

// The queue holds the job (printer stopped) when the scheduler goes down: the job is kept
// in its spool and printed once when the scheduler is back.
TEST_F(DrillCups, JobNaFilaSobreviveAoCupsParadoEImprimeQuandoVolta) {
    g_amb->comando(QStringLiteral("cupsdisable"), {QStringLiteral("zebra")});
    roda(etiqueta());
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
    EXPECT_TRUE(g_amb->comando(QStringLiteral("lpstat"), {QStringLiteral("-o"), QStringLiteral("zebra")})
                    .contains(QLatin1String("zebra-")));
    EXPECT_EQ(g_amb->dispositivo->quantidade(), 0);

    g_amb->para();
    ASSERT_TRUE(g_amb->inicia());  // enables the queue again
    EXPECT_TRUE(saiuACaixa());
    EXPECT_TRUE(espera([] {
        return g_amb->comando(QStringLiteral("lpstat"), {QStringLiteral("-o"), QStringLiteral("zebra")}).isEmpty();
    }));
    EXPECT_EQ(g_amb->dispositivo->quantidade(), 1);
    EXPECT_EQ(caixas(), QStringLiteral("1"));
}

// With the scheduler down the label cannot be queued: the operator is told, nothing is
// reported as printed, the box stays; when it is back the second copy prints.
TEST_F(DrillCups, CupsParadoFalhaEmPalavrasEASegundaViaImprimeQuandoVolta) {
    g_amb->para();
    roda(etiqueta());
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_TRUE(dialogos()[0].texto.startsWith(QStringLiteral("Serviço de impressão (CUPS) indisponível!")))
        << dialogos()[0].texto.toStdString();
    EXPECT_TRUE(dialogos()[0].som);
    EXPECT_EQ(caixas(), QStringLiteral("1"));
    EXPECT_EQ(g_amb->dispositivo->quantidade(), 0);

    ASSERT_TRUE(g_amb->inicia());
    dialogos().clear();
    TEtiqueta e = etiqueta();
    e.seta2ViaImpressa = true;
    e.idMotivoSegundaVia = 1.0;
    roda(e);
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
    EXPECT_TRUE(saiuACaixa());
    EXPECT_EQ(caixas(), QStringLiteral("1"));
}

// Port "GENERIC" hands the label to the print service: with the service down the label
// is not printed, and that is told to the operator, for a template layout and for a
// column layout's label file alike; nothing counts as printed.
TEST_F(DrillCups, PortaGenericSemServicoDeImpressaoAvisaAFalha) {
    g_amb->para();
    for (const double layout : {1.0, 40.0}) {
        SCOPED_TRACE(layout);
        dialogos().clear();
        TEtiqueta e = etiqueta();
        e.usaSpoolImpressora = false;
        e.portaImpressora = QStringLiteral("GENERIC");
        e.idLayoutImpressao = layout;
        e.dataValidade = QDateTime(QDate(2027, 2, 13), QTime(0, 0));
        roda(e);
        ASSERT_EQ(dialogos().size(), 1);
        EXPECT_EQ(dialogos()[0].texto,
                  QStringLiteral("Problemas ao abrir conexão com a porta GENERIC da impressora !"));
        EXPECT_EQ(dialogos()[0].fonte, 20);
        EXPECT_TRUE(dialogos()[0].som);
        EXPECT_EQ(caixas(), QStringLiteral("1"));
    }
    ASSERT_TRUE(g_amb->inicia());
    EXPECT_EQ(g_amb->dispositivo->quantidade(), 0);
}

// A column layout's label file is Windows-1252 and declares it (^CI27): through port
// "GENERIC" the print service gets the file's bytes, not its text in UTF-8 (an accented
// description printed as two wrong characters).
TEST_F(DrillCups, PortaGenericEnviaOArquivoDeColunasNaCodificacaoQueDeclara) {
    const QString antes = valor(QStringLiteral("select descricao from varda_ven.produto where sequencial_produto = 1"));
    admin(QStringLiteral("update varda_ven.produto set descricao = 'Lombo suíno' where sequencial_produto = 1"));
    TEtiqueta e = etiqueta();
    e.usaSpoolImpressora = false;
    e.portaImpressora = QStringLiteral("GENERIC");
    roda(e);
    admin(QStringLiteral("update varda_ven.produto set descricao = '") +
          QString(antes).replace(u'\'', QStringLiteral("''")) + QStringLiteral("' where sequencial_produto = 1"));
    EXPECT_TRUE(dialogos().empty());
    ASSERT_TRUE(saiuACaixa());
    const QByteArray zpl = g_amb->dispositivo->etiquetas().back().zpl;
    EXPECT_TRUE(zpl.contains("^CI27"));
    EXPECT_TRUE(zpl.contains("Lombo su\xEDno")) << zpl.toStdString();
}

}  // namespace
