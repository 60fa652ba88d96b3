// Label jobs printing template and column layouts to the virtual printer, directly
// through its TCP port and through a private CUPS scheduler, with the database's box
// records and the operator dialogs they leave behind.
#include "labelsenv.h"

#include "etiquetademo.h"

#include "labels/estadoimpressora.h"
#include "labels/etiquetazpl.h"
#include "module/helpers.h"
#include "module/settings.h"
#include "platform/spooler/ansi.h"
#include "platform/spooler/spooler.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <mutex>

using namespace erp::labels;
using namespace erp::spooler;
using namespace erp::modulo;

using namespace labels_test;

namespace {

// Runs whole label jobs, from a TEtiqueta to the bytes one of two virtual printers receives, and
// checks the dialogs and database rows left behind. A typical test changes a few fields of base(),
// calls roda(), which creates the job and waits for it, and then polls the printer, since bytes
// can arrive after the job has ended. Printers, dialogs and database are shared: SetUp clears the
// first two but not the layouts, so tests add layouts under ids of their own. Cancelamentos
// extends the fixture to jobs that write their own box record. Googletest owns the environment
// registered here.
AmbienteCups* g_amb = static_cast<AmbienteCups*>(::testing::AddGlobalTestEnvironment(new AmbienteCups));

// Reached through its own socket address in `portaImpressora`, without the print queue.
ZebraSim& direta() {
    return *g_amb->direta;
}
// Sits behind the print queue, reached when `usaSpoolImpressora` is set or when the port names no
// known queue and the default one is used.
ZebraSim& viaCups() {
    return *g_amb->viaCups;
}

struct TipoLayout;

class Impressao : public ::testing::Test {
protected:
    // The box `id` (numbered "0000<id>") labelled once with each kind of layout of the demo,
    // straight to the printer port: `antes` (when given) before each, then the label is
    // made and `confere` looks at what came of it.
    static void CadaTipoDeLayout(int id, const std::function<void()>& antes,
                                 const std::function<void(const TipoLayout&, const TEtiqueta&)>& confere);

    // Runs again for the derived fixture, which inherits it, so the insert must accept that box
    // 9001 is already there.
    static void SetUpTestSuite() {
        admin(
            QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, "
                           "sequencial_produto, peso,"
                           " quantidade, data_validade, id_idioma, tipo_embalagem)"
                           " values (9001, '00009001', date '2026-12-15', 1, 18.5, 12, date '2027-02-13', 1, 1) on "
                           "conflict do nothing"));
    }
    void SetUp() override {
        // The wait comes before the clearing: a job still running from an earlier test could
        // otherwise add its dialog or label to this test's results.
        ASSERT_TRUE(esperaJobs());
        dialogos().clear();
        // A hook left by an earlier test may hold references to that test's local variables, so it
        // must not survive into this one.
        aoDialogo() = nullptr;
        direta().limpa();
        viaCups().limpa();
    }

    static TEtiqueta base() { return erp::test::EtiquetaDaCaixaDemo(direta().uri()); }

    // Once this returns, the job's dialogs and database changes can be checked. A failed ASSERT
    // here leaves only this helper, not the calling test, which carries on.
    static void roda(const TEtiqueta& e) {
        CriarEtq(e, false);
        ASSERT_TRUE(esperaJobs());
    }

    // A layout of the tests: `registros` is a list of records, each a list of fields
    // (tipo, conteudo, tamanho); FIXO of every record as given.
    static void layoutColunas(int id, const QString& sql, const QList<QList<QStringList>>& registros, int fixo = 0,
                              int ativo = 1) {
        // `novo_layout` 0 makes this a layout of records and fields; the template layouts in these
        // tests use 1 and carry their ZPL in the row itself. `sql` must not contain a percent sign
        // followed by a digit, as the later arg() call would replace it.
        admin(QStringLiteral("insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout) "
                             "values (%1, 'Teste %1', %2, %3, 0)")
                  .arg(id)
                  .arg(LiteralSqlTeste(sql))
                  .arg(ativo));
        int ordem = 0;
        for (const auto& campos : registros) {
            ++ordem;
            // Ids are built by appending a digit: layout 62, record 2, field 1 gives record 622
            // and field 6221. They stay unique while a layout has at most nine records and a
            // record at most nine fields.
            const int idReg = id * 10 + ordem;
            // There is no column list, so the values must follow the table's column order.
            admin(QStringLiteral("insert into varda_ven.layout_exp_registro values (%1, %2, %3, %4)")
                      .arg(idReg)
                      .arg(id)
                      .arg(ordem)
                      .arg(fixo));
            int oc = 0;
            for (const QStringList& c : campos) {
                ++oc;
                // The list order is type, content, size, format, while the table takes format
                // before size, so the indexes 3 and 2 are crossed. Missing trailing items become
                // null. The four texts go in through one arg() call, so a percent sign inside a
                // field's content is not taken for a place marker. Trimming is off for all fields,
                // leaving `fixo` alone to decide on padding.
                admin(QStringLiteral(
                          "insert into varda_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro,"
                          " ordem, nome, tipo, conteudo, formato, tamanho, elimina_espaco_vazio)"
                          " values (%1, %2, %3, 'c', '%4', %5, %6, %7, 0)")
                          .arg(idReg * 10 + oc)
                          .arg(idReg)
                          .arg(oc)
                          .arg(c[0], LiteralSqlTeste(c[1]),
                               c.size() > 3 ? LiteralSqlTeste(c[3]) : QStringLiteral("null"),
                               c.size() > 2 ? c[2] : QStringLiteral("null")));
            }
        }
    }
    // Doubles inner quotes and adds the outer ones. The text is taken by value because replace()
    // changes it in place.
    static QString LiteralSqlTeste(QString s) { return u'\'' + s.replace(u'\'', QLatin1String("''")) + u'\''; }
};

TEST_F(Impressao, TemplatePreencheMarcadoresNaPortaDireta) {
    roda(base());
    // The job may end before the simulator has read and cut the label, so its count is polled.
    ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }));
    const QString zpl = QString::fromUtf8(direta().etiquetas()[0].zpl);
    EXPECT_TRUE(zpl.contains(QStringLiteral("^FDPICANHA BOVINA RESFRIADA^FS"))) << zpl.toStdString();
    EXPECT_TRUE(zpl.contains(QStringLiteral("^FDProduto: 100^FS"))) << zpl.toStdString();
    EXPECT_TRUE(zpl.contains(QStringLiteral(" kg  Pecas: 12^FS"))) << zpl.toStdString();
    EXPECT_TRUE(zpl.contains(QStringLiteral("^FDPicanha bovina resfriada^FS")))
        << "UNICODE form decoded: " << zpl.toStdString();
    EXPECT_TRUE(zpl.contains(QStringLiteral("^FD00009001^FS")));
    // A placeholder with no matching column is left as written, so a leftover "<<" would reveal a
    // name the query did not supply.
    EXPECT_FALSE(zpl.contains(QStringLiteral("<<")));
    // value(0) gives an empty dialog when the list is empty, so building the message is harmless
    // when the check passes.
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
    // Printing also stamps the layout with the time of its use.
    EXPECT_EQ(valor(QStringLiteral(
                  "select count(*) from varda_ven.layout_exp where id_layout_exp = 1 and data_utilizacao is not null")),
              QStringLiteral("1"));
}

TEST_F(Impressao, TemplateEColunasPelaFilaCups) {
    TEtiqueta e = base();
    e.portaImpressora = QStringLiteral("generic");  // no queue named so: the default queue
    roda(e);
    TEtiqueta c = base();
    c.idLayoutImpressao = 40;  // column layout of ZPL lines, through the print queue
    c.usaSpoolImpressora = true;
    roda(c);
    ASSERT_TRUE(espera([] { return viaCups().quantidade() == 2; })) << viaCups().todoRecebido().toStdString();
    EXPECT_TRUE(viaCups().etiquetas()[0].zpl.contains("^FDPICANHA BOVINA RESFRIADA^FS"));
    const QByteArray colunas = viaCups().etiquetas()[1].zpl;
    EXPECT_EQ(colunas, QByteArray("^XA^CI27^PW812^LL406^LH0,0\r\n^FO40,30^A0N,32,32^FB732,2,0,L^FDPICANHA BOVINA "
                                  "RESFRIADA^FS\r\n"
                                  "^FO40,100^A0N,28,28^FB732,1,0,L^FDPeso liq.: 18,500 kg  Prod.: 15/12/2026^FS\r\n"
                                  "^BY2^FO40,150^BCN,90,Y,N,N^FD00009001^FS\r\n^XZ"));
    EXPECT_EQ(direta().quantidade(), 0);
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

TEST_F(Impressao, ColunasNaPortaDiretaJuntaAsLinhas) {
    TEtiqueta c = base();
    c.idLayoutImpressao = 40;
    roda(c);
    ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }));
    EXPECT_EQ(direta().todoRecebido(),
              QByteArray("^XA^CI27^PW812^LL406^LH0,0^FO40,30^A0N,32,32^FB732,2,0,L^FDPICANHA BOVINA RESFRIADA^FS"
                         "^FO40,100^A0N,28,28^FB732,1,0,L^FDPeso liq.: 18,500 kg  Prod.: 15/12/2026^FS"
                         "^BY2^FO40,150^BCN,90,Y,N,N^FD00009001^FS^XZ\r\n"));
}

TEST_F(Impressao, ParametroNaoPrevistoFalhaAntesDeImprimir) {
    // The query names a parameter the print routine does not supply. The condition is written so
    // that the box would be found if the statement ran.
    admin(QStringLiteral(
        "insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout, layout_etiqueta) values "
        "(60, 'Representante', 'select numero_caixa as \"N\" from varda_pcp.lote_entrada "
        "where id_lote_entrada = :ID_LOTE_ENTRADA or :REPRESENTANTE = 1', 1, 1, '^XA^FD<<N>>^FS^XZ')"));
    TEtiqueta e = base();
    e.idLayoutImpressao = 60;
    e.geraLoteEntrada = false;
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto,
              QStringLiteral("Parâmetro (REPRESENTANTE) informado no SQL do Layout de Etiqueta (60) "
                             "não previsto na Rotina de Impressão"));
    EXPECT_EQ(dialogos()[0].fonte, 20);
    EXPECT_TRUE(dialogos()[0].som);
    // No connection at all: parameters are checked before the printer is opened.
    EXPECT_EQ(direta().conexoes(), 0);
    // The box belongs to the caller, not to the job, so the failure must leave it in place.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where id_lote_entrada = 9001")),
              QStringLiteral("1"));
}

TEST_F(Impressao, Resolucao300SemTextoNaoUsaO203) {
    // The 300 dpi text holds only spaces, which has to count as empty.
    admin(QStringLiteral(
        "insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout, layout_etiqueta,"
        " layout_etiqueta_300dpi) values (61, 'Só 203', 'select 1 as \"A\"', 1, 1, '^XA^FD<<A>>^XZ', '  ')"));
    TParametrosEtiquetaList lista;
    try {
        // ImprimeLayout is called directly, so the error reaches the test as an exception instead
        // of being turned into a dialog by a job. Resolution "2" selects the 300 dpi text.
        ImprimeLayout(lista, direta().uri(), QString(), QStringLiteral("2"), 61);
        FAIL() << "no error";
    } catch (const ErroEtiqueta& e) {
        EXPECT_EQ(
            e.mensagem(),
            QStringLiteral("O campo Código ZPL 300 dpi do Layout Etiqueta (61) está vazio. Por favor verifique."));
    }
    // The same layout prints with resolution "1", so the refusal came from the empty text and not
    // from the layout.
    EXPECT_TRUE(ImprimeLayout(lista, direta().uri(), QString(), QStringLiteral("1"), 61));
    ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }));
    EXPECT_EQ(direta().etiquetas()[0].zpl, QByteArray("^XA^FD1^XZ"));
}

TEST_F(Impressao, ColunasDeDoisRegistrosUmaEDuasLinhasDeDados) {
    // :QUANTIDADE is filled from `qtdPC`, so the label itself decides how many data rows the query
    // gives. Fields are padded to three characters: "A1 " and "B1 " join as "A1 B1 ", and the
    // trailing space is dropped, giving "A1 B1".
    layoutColunas(62,
                  QStringLiteral("select 'A' || g as a, 'B' || g as b, 'C' || g as c "
                                 "from generate_series(1, cast(:QUANTIDADE as integer)) g order by g"),
                  {{{"V", "a", "3"}, {"V", "b", "3"}}, {{"V", "c", "3"}}}, 1);
    for (int linhas : {1, 2}) {
        viaCups().limpa();
        TEtiqueta e = base();
        e.idLayoutImpressao = 62;
        e.usaSpoolImpressora = true;
        e.qtdPC = linhas;
        // Taken before the job, so the wait below can tell that a new connection was made.
        const int antes = viaCups().conexoes();
        roda(e);
        ASSERT_TRUE(espera([&] {
            // This output has no ^XZ, so there are no labels to count. Each data row gives two
            // lines, one per record: two line breaks for one row and four for two.
            return viaCups().conexoes() > antes && viaCups().todoRecebido().endsWith("\r\n") &&
                   viaCups().todoRecebido().count("\r\n") == qsizetype(2) * linhas;
        })) << viaCups().todoRecebido().toStdString();
        // The records alternate within each data row; A2 B2 does not come before C1.
        const QByteArray esperado =
            linhas == 1 ? QByteArray("A1 B1\r\nC1\r\n") : QByteArray("A1 B1\r\nC1\r\nA2 B2\r\nC2\r\n");
        EXPECT_EQ(viaCups().todoRecebido(), esperado);
    }
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

TEST_F(Impressao, ArquivoDeEtiquetaExistenteGanhaOutroNome) {
    // Column layouts are first written to a file in this folder, named after the box number. A
    // file of that name is put there beforehand to force a clash.
    const QString pasta = PastaTemporaria() + QStringLiteral("VARDA/");
    QDir().mkpath(pasta);
    QFile sobra(pasta + QStringLiteral("etiqueta_00009001"));
    ASSERT_TRUE(sobra.open(QIODevice::WriteOnly));
    sobra.write("sobra\r\n");
    sobra.close();
    TEtiqueta c = base();
    c.idLayoutImpressao = 40;
    roda(c);
    ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }));
    ASSERT_TRUE(sobra.open(QIODevice::ReadOnly));
    // The older file must be neither overwritten nor extended.
    EXPECT_EQ(sobra.readAll(), QByteArray("sobra\r\n"));
    sobra.close();

    // Every name it could take in the next minutes is taken too: the label stops.
    QStringList criados;
    const QDateTime agora = QDateTime::currentDateTime();
    // The fallback name adds the time to the second, so one file is made for each second from two
    // before now to 179 after. The job is bound to meet a taken name as long as it starts within
    // that span.
    for (int s = -2; s < 180; ++s) {
        const QString n =
            pasta + QStringLiteral("etiqueta_00009001") + agora.addSecs(s).toString(QStringLiteral("ddMMyy_HH_mm_ss"));
        QFile f(n);
        // Only names opened here are recorded, and just those are removed afterwards.
        if (f.open(QIODevice::WriteOnly)) criados << n;
    }
    direta().limpa();
    roda(c);
    // Removal comes before the assertions, as a failed ASSERT would leave the test and keep the
    // files, blocking later labels of this box.
    for (const QString& n : criados) QFile::remove(n);
    QFile::remove(sobra.fileName());
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_TRUE(dialogos()[0].texto.startsWith(
        QStringLiteral("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r40 - "
                       "Etiqueta caixa ZPL por colunas!\r\rOperation aborted")))
        << dialogos()[0].texto.toStdString();
    EXPECT_EQ(dialogos()[0].fonte, 9);
    // The job stops while preparing its file, before it opens the printer.
    EXPECT_EQ(direta().conexoes(), 0);
}

// Two column-layout jobs for the same box number at once (a reprint beside the first
// print, two labels of one box): each takes a label file name of its own and both print.
TEST_F(Impressao, DoisJobsDeColunasDaMesmaCaixaImprimemAmbos) {
    for (int rodada = 0; rodada < 5; ++rodada) {
        SCOPED_TRACE(rodada);
        direta().limpa();
        dialogos().clear();
        TEtiqueta c = base();
        c.idLayoutImpressao = 40;
        CriarEtq(c, false);
        CriarEtq(c, false);
        ASSERT_TRUE(esperaJobs());
        EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
        ASSERT_TRUE(espera([] { return direta().quantidade() == 2; }, 5000)) << direta().quantidade();
        for (const auto& et : direta().etiquetas()) EXPECT_TRUE(et.zpl.contains("^FD00009001^FS"));
    }
}

// A template layout whose data query finds no row for the box prints nothing and is a
// label error the operator sees: the box's label is not counted as printed.
TEST_F(Impressao, ModeloSemLinhaDeDadosEErroDaEtiqueta) {
    admin(QStringLiteral(
        "insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout, layout_etiqueta) values "
        "(67, 'Sem dados', 'select numero_caixa as \"N\" from varda_pcp.lote_entrada "
        "where id_lote_entrada = :ID_LOTE_ENTRADA and false', 1, 1, '^XA^FD<<N>>^FS^XZ')"));
    TEtiqueta e = base();
    e.idLayoutImpressao = 67;
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(
        dialogos()[0].texto,
        QStringLiteral("Etiqueta não impressa: o Comando SQL do Layout Etiqueta (67) não retornou nenhum registro "
                       "para esta caixa. Por favor verifique."));
    EXPECT_EQ(dialogos()[0].fonte, 20);
    EXPECT_TRUE(dialogos()[0].som);
    EXPECT_EQ(direta().conexoes(), 0);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_ven.layout_exp where id_layout_exp = 67 and "
                                   "data_utilizacao is not null")),
              QStringLiteral("0"));
    TParametrosEtiquetaList lista;
    lista.Add(new TParametrosEtiqueta{QStringLiteral("ID_LOTE_ENTRADA"), 9001.0, TTipoDados::Real});
    EXPECT_THROW(ImprimeLayout(lista, direta().uri(), QString(), QStringLiteral("1"), 67), ErroEtiqueta);
}

// Boxes of the label suites with a product description of their own.
void caixaComDescricao(int id, int sequencial, const QString& descricao) {
    const QString d = u'\'' + QString(descricao).replace(u'\'', QLatin1String("''")) + u'\'';
    admin(QStringLiteral("insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, id_embalagem)"
                         " values (%1, '%1', %2, 1) on conflict (sequencial_produto) do update set descricao = %2;"
                         "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao,"
                         " sequencial_produto, peso, quantidade, data_validade, id_idioma, tipo_embalagem)"
                         " values (%3, '%4', date '2026-12-15', %1, 18.5, 12, date '2027-02-13', 1, 1)"
                         " on conflict do nothing")
              .arg(sequencial)
              .arg(d)
              .arg(id)
              .arg(id, 8, 10, QLatin1Char('0')));
}

// A column layout with direct output (a hexadecimal field) in UTF-8, over a box's product.
void layoutSaidaDireta(int id) {
    admin(QStringLiteral(
              "insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout) values (%1, "
              "'Direta', 'select le.numero_caixa, pr.descricao, varda.texto_hex_utf16(pr.descricao) as descricao_hex "
              "from varda_pcp.lote_entrada le join varda_ven.produto pr using (sequencial_produto) "
              "where le.id_lote_entrada = :ID_LOTE_ENTRADA', 1, 0) on conflict do nothing;"
              "insert into varda_ven.layout_exp_registro values (%1 * 10 + 1, %1, 1, 0) on conflict do nothing;"
              "insert into varda_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro, ordem, nome, tipo,"
              " conteudo, formato, tamanho, elimina_espaco_vazio) values"
              " (%1 * 100 + 1, %1 * 10 + 1, 1, 'c', 'F', '^XA^CI28^PW812^LL406^FO20,20^A0N,28,28^FD', null, null, 0),"
              " (%1 * 100 + 2, %1 * 10 + 1, 2, 'c', 'V', 'descricao', null, null, 1),"
              " (%1 * 100 + 3, %1 * 10 + 1, 3, 'c', 'F', '^FS^FO20,60^A0N,28,28^FD', null, null, 0),"
              " (%1 * 100 + 4, %1 * 10 + 1, 4, 'c', 'U', 'descricao_hex', null, null, 0),"
              " (%1 * 100 + 5, %1 * 10 + 1, 5, 'c', 'F', '^FS^FO20,100^BCN,90,Y,N,N^FD', null, null, 0),"
              " (%1 * 100 + 6, %1 * 10 + 1, 6, 'c', 'V', 'numero_caixa', null, null, 1),"
              " (%1 * 100 + 7, %1 * 10 + 1, 7, 'c', 'F', '^FS^XZ', null, null, 0) on conflict do nothing")
              .arg(id));
}

// A label's text as its declared code page reads its bytes (^CI28 UTF-8, ^CI27
// Windows-1252); empty when it declares neither.
QString textoPeloCodigo(const QByteArray& zpl) {
    if (zpl.contains("^CI28")) return QString::fromUtf8(zpl);
    if (zpl.contains("^CI27")) return erp::spooler::deWindows1252(zpl);
    return {};
}

// Every kind of layout of the demo, one box each (through the printer port directly).
const struct TipoLayout {
    const char* tipo;
    int layout;
} kTiposLayout[] = {{"template", 1}, {"column file", 40}, {"fixed-width column file", 2}, {"direct output", 168}};

void Impressao::CadaTipoDeLayout(int id, const std::function<void()>& antes,
                                 const std::function<void(const TipoLayout&, const TEtiqueta&)>& confere) {
    for (const TipoLayout& t : kTiposLayout) {
        SCOPED_TRACE(t.tipo);
        direta().limpa();
        dialogos().clear();
        if (antes) antes();
        TEtiqueta e = base();
        e.idLoteEntrada = double(id);
        e.numeroCaixa = QString::number(id).rightJustified(8, u'0');
        e.idLayoutImpressao = t.layout;
        roda(e);
        confere(t, e);
    }
}

// A value holding ZPL command prefixes and a control character cannot end its field or the
// label: each kind of layout writes it in hexadecimal in a field of its own "^FH", and the
// label keeps its weight, dates and barcode.
TEST_F(Impressao, ValoresComComandosZplNaoCortamAEtiqueta) {
    caixaComDescricao(9003, 903, QStringLiteral("FIM^FS^XZ ~JR A_B\tC"));
    layoutSaidaDireta(168);
    CadaTipoDeLayout(9003, {}, [](const TipoLayout& t, const TEtiqueta&) {
        EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
        ASSERT_TRUE(espera([] { return direta().todoRecebido().endsWith("\r\n"); }, 5000));
        espera([] { return false; }, 100);
        ASSERT_EQ(direta().quantidade(), 1) << direta().todoRecebido().toStdString();
        const QString zpl = textoPeloCodigo(direta().etiquetas()[0].zpl);
        EXPECT_TRUE(zpl.endsWith(QLatin1String("^XZ"))) << zpl.toStdString();
        EXPECT_EQ(zpl.count(QLatin1String("^XZ")), 1) << zpl.toStdString();
        EXPECT_FALSE(zpl.contains(QLatin1String("~JR"))) << zpl.toStdString();
        EXPECT_FALSE(zpl.contains(u'\t')) << zpl.toStdString();
        EXPECT_TRUE(zpl.contains(QLatin1String("FIM_5EFS_5EXZ _7EJR A_5FB_09C"))) << zpl.toStdString();
        EXPECT_TRUE(zpl.contains(QLatin1String("^FD00009003^FS"))) << "the barcode: " << zpl.toStdString();
        if (t.layout == 1 || t.layout == 40) {
            EXPECT_TRUE(zpl.contains(QLatin1String("18,500 kg"))) << zpl.toStdString();
            EXPECT_TRUE(zpl.contains(QLatin1String("15/12/2026"))) << zpl.toStdString();
        }
        // Each field with such a value declares its hexadecimal indicator.
        static const QRegularExpression campo(QStringLiteral("\\^FD[^\\^]*_5E"));
        for (auto m = campo.globalMatch(zpl); m.hasNext();) {
            const auto c = m.next();
            EXPECT_TRUE(zpl.left(c.capturedStart()).endsWith(QLatin1String("^FH"))) << zpl.toStdString();
        }
    });
}

// The bytes of every kind of layout are those its declared code page reads: an accented
// value prints as it is.
TEST_F(Impressao, CodigoDeclaradoDeCadaTipoDeLayoutLeOsBytesEnviados) {
    const QString descricao = QStringLiteral("AÇÚCAR MOÍDO ñ");
    caixaComDescricao(9004, 904, descricao);
    layoutSaidaDireta(168);
    CadaTipoDeLayout(9004, {}, [&](const TipoLayout&, const TEtiqueta&) {
        EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
        ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }, 5000));
        const QByteArray bytes = direta().etiquetas()[0].zpl;
        const QString zpl = textoPeloCodigo(bytes);
        EXPECT_TRUE(zpl.contains(descricao)) << "declared " << (bytes.contains("^CI28") ? "UTF-8" : "other")
                                             << ", bytes: " << bytes.toHex(' ').toStdString();
    });
}

// Whoever watches the sends (the station's label panel) sees every kind of layout's label,
// label files included, as the very bytes the printer got, with its port.
TEST_F(Impressao, ObservadorVeOsBytesQueAImpressoraRecebeu) {
    caixaComDescricao(9005, 905, QStringLiteral("AÇÚCAR MOÍDO ñ"));
    layoutSaidaDireta(168);
    struct Visto {
        QByteArray dados;
        QString porta;
        bool enviado = false;
    };
    std::mutex trava;
    QList<Visto> vistos;
    const auto observacao =
        erp::spooler::ObservaEnvios([&](const QByteArray& dados, const QString& porta, bool enviado) {
            std::lock_guard g(trava);
            vistos << Visto{dados, porta, enviado};
        });
    const auto esquece = [&] {
        std::lock_guard g(trava);
        vistos.clear();
    };
    CadaTipoDeLayout(9005, esquece, [&](const TipoLayout&, const TEtiqueta& e) {
        ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }, 5000));
        ASSERT_TRUE(espera(
            [&] {
                std::lock_guard g(trava);
                return !vistos.isEmpty();
            },
            5000));
        std::lock_guard g(trava);
        ASSERT_EQ(vistos.size(), 1);
        QByteArray dados = vistos[0].dados;
        while (dados.endsWith('\n') || dados.endsWith('\r')) dados.chop(1);
        EXPECT_EQ(dados, direta().etiquetas()[0].zpl) << dados.toHex(' ').toStdString();
        EXPECT_EQ(vistos[0].porta, e.portaImpressora);
        EXPECT_TRUE(vistos[0].enviado);
    });
}

// One field of a label as the printer lays it out: origin, font, block, barcode, data.
struct CampoZpl {
    int x = 0, y = 0, altura = 0, largura = 0;  // font cell (^A0)
    int larguraBloco = 0, linhasBloco = 1;      // ^FB
    int alturaBarras = 0, modulo = 2;           // ^BC, ^BY
    QString dados;
};

QList<CampoZpl> camposZpl(const QString& zpl) {
    QList<CampoZpl> campos;
    int modulo = 2;
    static const QRegularExpression campo(QStringLiteral("\\^FO(\\d+),(\\d+)(.*?)\\^FD(.*?)\\^FS"));
    static const QRegularExpression fonte(QStringLiteral("\\^A0N,(\\d+),(\\d+)"));
    static const QRegularExpression bloco(QStringLiteral("\\^FB(\\d+),(\\d+)"));
    static const QRegularExpression barras(QStringLiteral("\\^BCN,(\\d+)"));
    static const QRegularExpression by(QStringLiteral("\\^BY(\\d+)"));
    qsizetype fimAnterior = 0;
    for (auto it = campo.globalMatch(zpl); it.hasNext();) {
        const auto m = it.next();
        const QString antes = zpl.mid(fimAnterior, m.capturedStart() - fimAnterior) + m.captured(3);
        if (const auto b = by.match(antes); b.hasMatch()) modulo = b.captured(1).toInt();
        fimAnterior = m.capturedEnd();
        CampoZpl c;
        c.x = m.captured(1).toInt();
        c.y = m.captured(2).toInt();
        c.modulo = modulo;
        if (const auto f = fonte.match(m.captured(3)); f.hasMatch()) {
            c.altura = f.captured(1).toInt();
            c.largura = f.captured(2).toInt();
        }
        if (const auto f = bloco.match(m.captured(3)); f.hasMatch()) {
            c.larguraBloco = f.captured(1).toInt();
            c.linhasBloco = f.captured(2).toInt();
        }
        if (const auto f = barras.match(m.captured(3)); f.hasMatch()) c.alturaBarras = f.captured(1).toInt();
        c.dados = m.captured(4);
        campos << c;
    }
    return campos;
}

// The Code 128 symbols of a field's data in ZPL's mode N, start code included: after ">;"
// (start in subset C) two digits make one symbol; an invocation (">5" ">6" ">7" subset,
// ">8" FNC1, "><" a ">") is one symbol; a start code at the beginning is the start.
int simbolosCode128(const QString& d) {
    int n = 1;
    qsizetype i = 0;
    bool subsetC = false;
    if (d.startsWith(QLatin1String(">;")) || d.startsWith(QLatin1String(">:")) || d.startsWith(QLatin1String(">9"))) {
        subsetC = d[1] == u';';
        i = 2;
    }
    while (i < d.size()) {
        if (d[i] == u'>' && i + 1 < d.size()) {
            if (d[i + 1] == u'5') subsetC = true;
            if (d[i + 1] == u'6' || d[i + 1] == u'7') subsetC = false;
            ++n;
            i += 2;
        } else if (subsetC && i + 1 < d.size() && d[i].isDigit() && d[i + 1].isDigit()) {
            ++n;
            i += 2;
        } else {
            n += subsetC ? 2 : 1;  // a character subset C has no pair for: a switch and the character
            ++i;
        }
    }
    return n;
}

// Whether every field of a label lies inside its print width and length: a text's width
// taken as 0.6 of its font's width a character (the scalable font's widest letters), a
// Code 128 barcode's as 11 modules a symbol (start and data, then the check) and 13 for the
// stop, with its interpretation line below.
void confereQueCabe(const QString& zpl, int larguraEsperada, int comprimentoEsperado) {
    static const QRegularExpression pw(QStringLiteral("\\^PW(\\d+)")), ll(QStringLiteral("\\^LL(\\d+)"));
    const auto w = pw.match(zpl), l = ll.match(zpl);
    ASSERT_TRUE(w.hasMatch() && l.hasMatch()) << "no ^PW/^LL: " << zpl.toStdString();
    const int largura = w.captured(1).toInt(), comprimento = l.captured(1).toInt();
    EXPECT_EQ(largura, larguraEsperada) << zpl.toStdString();
    EXPECT_EQ(comprimento, comprimentoEsperado) << zpl.toStdString();
    const QList<CampoZpl> campos = camposZpl(zpl);
    EXPECT_GE(campos.size(), 2) << zpl.toStdString();
    for (const CampoZpl& c : campos) {
        SCOPED_TRACE(c.dados.toStdString());
        if (c.alturaBarras > 0) {
            EXPECT_LE(c.x + (11 * (simbolosCode128(c.dados) + 1) + 13) * c.modulo, largura);
            EXPECT_LE(c.y + c.alturaBarras + 12 * c.modulo, comprimento);
            continue;
        }
        ASSERT_GT(c.largura, 0) << "a text field without its font";
        const double texto = 0.6 * c.largura * double(c.dados.size());
        if (c.larguraBloco > 0) {
            EXPECT_LE(c.x + c.larguraBloco, largura);
            EXPECT_LE(texto, double(c.larguraBloco) * c.linhasBloco);
        } else {
            EXPECT_LE(c.x + texto, largura);
        }
        EXPECT_LE(c.y + c.altura * c.linhasBloco, comprimento);
    }
}

// Every demo label gives its print width and length in dots, and its texts and barcodes fit
// inside: the box label 4 x 3 in, the others 4 x 2 in; a template's 300 and 600 dpi texts are
// its 203 dpi one scaled. The box label is tried with the longest GS1 data a box may carry
// too: a lot of 20 characters (none of them a digit pair subset C could take) beside a box
// number of 12 digits (the longest text) or of 11 (the most symbols: the last digit has none
// of its own in subset C).
TEST_F(Impressao, EtiquetasDoDemoCabemNaEtiquetaEmCadaResolucao) {
    admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, string_plc, "
        "mensagem_erro) values (9300001, 1, '0000001000001000001R1004%12345g', "
        "'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)') on conflict do nothing"));
    admin(
        QStringLiteral("insert into varda_pcp.parametro_lote (id_parametro_lote, codigo_empresa, numero_lote) "
                       "values (9302, 1, 'LOTE>A-B_C/D%E&F.G*H') on conflict do nothing"));
    admin(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, "
                       "sequencial_produto, peso, quantidade, data_validade, id_idioma, tipo_embalagem, "
                       "id_parametro_lote) values (9302, '123456789012', date '2026-12-15', 1, 18.5, 12, "
                       "date '2027-02-13', 1, 1, 9302), (9303, '12345678901', date '2026-12-15', 1, 18.5, 12, "
                       "date '2027-02-13', 1, 1, 9302) on conflict do nothing"));
    const struct {
        const char* codigo;
        int dpi, largura, comprimento2, comprimento3;  // 2 and 3 in long
    } resolucoes[] = {{"1", 203, 812, 406, 609}, {"2", 300, 1200, 600, 900}, {"3", 600, 2400, 1200, 1800}};
    const struct {
        int layout;
        double idLoteEntrada;
        const char* numeroCaixa;
    } etiquetas[] = {
        {1, 9001.0, "00009001"}, {1, 9302.0, "123456789012"}, {1, 9303.0, "12345678901"}, {3, 9001.0, "9300001"}};
    for (const auto& [layout, idLoteEntrada, numeroCaixa] : etiquetas) {
        QList<CampoZpl> base203;
        for (const auto& r : resolucoes) {
            SCOPED_TRACE(QStringLiteral("layout %1, box %2 at %3 dpi")
                             .arg(layout)
                             .arg(QString::fromLatin1(numeroCaixa))
                             .arg(r.dpi)
                             .toStdString());
            direta().limpa();
            TParametrosEtiquetaList lista;
            lista.Add(new TParametrosEtiqueta{QStringLiteral("ID_LOTE_ENTRADA"), idLoteEntrada, TTipoDados::Real});
            lista.Add(new TParametrosEtiqueta{QStringLiteral("NUMERO_CAIXA"), QString::fromLatin1(numeroCaixa),
                                              TTipoDados::Texto});
            ASSERT_TRUE(ImprimeLayout(lista, direta().uri(), QString(), QString::fromLatin1(r.codigo), layout));
            ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }, 5000));
            const QString zpl = textoPeloCodigo(direta().etiquetas()[0].zpl);
            confereQueCabe(zpl, r.largura, layout == 1 ? r.comprimento3 : r.comprimento2);
            const QList<CampoZpl> campos = camposZpl(zpl);
            if (r.dpi == 203) {
                base203 = campos;
                continue;
            }
            ASSERT_EQ(campos.size(), base203.size());
            const double f = r.dpi / 203.0;
            for (int i = 0; i < campos.size(); ++i) {
                EXPECT_NEAR(campos[i].x, base203[i].x * f, 1.0) << i;
                EXPECT_NEAR(campos[i].y, base203[i].y * f, 1.0) << i;
                EXPECT_NEAR(campos[i].altura, base203[i].altura * f, 1.0) << i;
                EXPECT_NEAR(campos[i].alturaBarras, base203[i].alturaBarras * f, 1.0) << i;
            }
        }
    }
    for (int layout : {2, 40}) {
        SCOPED_TRACE(layout);
        direta().limpa();
        TEtiqueta e = base();
        e.idLayoutImpressao = layout;
        roda(e);
        ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }, 5000));
        confereQueCabe(textoPeloCodigo(direta().etiquetas()[0].zpl), 812, 406);
    }
    admin(QStringLiteral("delete from varda_pcp.lote_entrada where id_lote_entrada in (9302, 9303)"));
    admin(QStringLiteral("delete from varda_pcp.parametro_lote where id_parametro_lote = 9302"));
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

// The environment variable takes precedence over the source folder set at build time. A file that
// cannot be opened gives a text with its name, so the comparison fails with a readable reason
// instead of comparing against empty bytes.
QByteArray golden(const QString& nome) {
    QFile f(qEnvironmentVariable("ERP_SOURCE_DIR", QStringLiteral(ERP_SOURCE_DIR)) +
            QStringLiteral("/tests/labels/golden/") + nome);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("(missing golden file ") + nome.toUtf8() + ')';
    return f.readAll();
}

// The exact bytes the printer receives for the demo template label of box 9001.
TEST_F(Impressao, EtiquetaModeloByteAByte) {
    roda(base());
    // The wait is for the final line break and not for a label count, since a label counts as
    // complete at ^XZ and the last two bytes could still be on their way.
    ASSERT_TRUE(espera([] { return direta().todoRecebido().endsWith("^XZ\r\n"); }));
    EXPECT_EQ(direta().todoRecebido(), golden(QStringLiteral("modelo_caixa_9001.zpl")));
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

// A column layout written for upper-case column names, with a hexadecimal ("U") field, over
// a data query whose unquoted names PostgreSQL returns in lower case.
TEST_F(Impressao, EtiquetaColunasComCampoHexadecimalByteAByte) {
    // Three records, each a fixed opening, a data field and a fixed ending. The "U" field receives
    // UTF-16 in hexadecimal and has to print as readable text. The last one carries a number
    // format, and its size 3 adds no padding because `fixo` keeps its default of 0.
    layoutColunas(163,
                  QStringLiteral("select le.numero_caixa, varda.texto_hex_utf16('Açúcar ñ') as descricao_hex, "
                                 "le.quantidade from varda_pcp.lote_entrada le "
                                 "where le.id_lote_entrada = :ID_LOTE_ENTRADA"),
                  {{{"F", "^XA^CI28^FO20,20^FD"}, {"V", "NUMERO_CAIXA"}, {"F", "^FS"}},
                   {{"F", "^FO20,60^FD"}, {"U", "DESCRICAO_HEX"}, {"F", "^FS"}},
                   {{"F", "^FO20,100^FD"}, {"V", "Quantidade", "3", "FM990"}, {"F", "^FS^XZ"}}});
    TEtiqueta e = base();
    e.idLayoutImpressao = 163;
    roda(e);
    // On failure the message shows both what arrived and the first dialog, which tells a job that
    // stopped from one that printed something else.
    ASSERT_TRUE(espera([] { return direta().todoRecebido().endsWith("^XZ\r\n"); }))
        << direta().todoRecebido().toStdString() << dialogos().value(0).texto.toStdString();
    EXPECT_EQ(direta().todoRecebido(), golden(QStringLiteral("colunas_hex_9001.zpl")));
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

// A column layout with direct output fields goes to the printer port as a template does:
// the printer is asked its state before the label, and a label it refuses or that cannot
// be written is told to the operator.
TEST_F(Impressao, SaidaDiretaPerguntaOEstadoEAvisaAFalha) {
    struct Restaura {
        ~Restaura() {
            direta().defineEstado(ZebraSim::Estado{});
            semConsultaStatus();
            EsqueceEstadosImpressoras();
        }
    } restaura;
    layoutColunas(166,
                  QStringLiteral("select le.numero_caixa, varda.texto_hex_utf16('Açúcar') as descricao_hex "
                                 "from varda_pcp.lote_entrada le where le.id_lote_entrada = :ID_LOTE_ENTRADA"),
                  {{{"F", "^XA^FO20,20^FD"}, {"V", "NUMERO_CAIXA"}, {"F", "^FS"}},
                   {{"F", "^FO20,60^FD"}, {"U", "DESCRICAO_HEX"}, {"F", "^FS^XZ"}}});
    EsqueceEstadosImpressoras();
    setSettingOverride(QStringLiteral("devices/espera_status_impressora_ms"), 2000);
    ZebraSim::Estado pausada;
    pausada.pausada = true;
    direta().defineEstado(pausada);
    TEtiqueta e = base();
    e.idLayoutImpressao = 166;
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto.toStdString(),
              "Impressora pausada! Etiqueta não impressa. Verifique a impressora e imprima a 2ª via da caixa.");
    EXPECT_EQ(direta().quantidade(), 0);
    EXPECT_GE(direta().statusRespondidos(), 1);

    // Nothing listening on the port: the write fails, and the operator hears of it.
    QTcpServer fechado;
    ASSERT_TRUE(fechado.listen(QHostAddress::LocalHost));
    e.portaImpressora = QStringLiteral("socket://127.0.0.1:%1").arg(fechado.serverPort());
    fechado.close();
    semConsultaStatus();
    dialogos().clear();
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto,
              QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(e.portaImpressora));
}

// The printer resolution comes from the station's row; a row without a usable one is
// refused before anything is printed.
TEST_F(Impressao, ResolucaoDaLinhaDaEstacao) {
    admin(QStringLiteral(
        "insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout, layout_etiqueta,"
        " layout_etiqueta_300dpi, layout_etiqueta_600dpi) values (164, 'Três resoluções', 'select 1 as a', 1, 1,"
        " '^XA^FD203 <<A>>^XZ', '^XA^FD300 <<A>>^XZ', '^XA^FD600 <<A>>^XZ') on conflict do nothing"));
    const QString antes =
        valor(QStringLiteral("select coalesce(resolucao_impressora_zebra, 'null') from varda_pcp.parametro_balanca"
                             " where codigo_empresa = 1 and estacao = 'ESTACAO01'"));
    ASSERT_FALSE(antes.isEmpty()) << "the demo station row is missing";
    {
        erp::db::Query q(erp::db::aliasPadrao());
        q.setSql(QStringLiteral("select pkg_varda.set_empresa(1)"));
        q.execSql();
    }
    auto resolucao = [](const QString& v) {
        admin(QStringLiteral("update varda_pcp.parametro_balanca set resolucao_impressora_zebra = %1"
                             " where codigo_empresa = 1 and estacao = 'ESTACAO01'")
                  .arg(v));
    };
    const struct {
        const char* coluna;
        const char* impresso;  // null: refused
    } casos[] = {{"'1'", "^XA^FD203 1^XZ"}, {"'2'", "^XA^FD300 1^XZ"}, {"'3'", "^XA^FD600 1^XZ"},
                 {"null", nullptr},         {"''", nullptr},           {"'4'", nullptr}};
    for (const auto& c : casos) {
        resolucao(QLatin1String(c.coluna));
        direta().limpa();
        TParametrosEtiquetaList lista;
        if (c.impresso) {
            EXPECT_TRUE(ImprimeLayout(lista, direta().uri(), QString(), QString(), 164)) << c.coluna;
            ASSERT_TRUE(espera([] { return direta().quantidade() == 1; })) << c.coluna;
            EXPECT_EQ(direta().etiquetas()[0].zpl, QByteArray(c.impresso)) << c.coluna;
        } else {
            try {
                ImprimeLayout(lista, direta().uri(), QString(), QString(), 164);
                ADD_FAILURE() << "printed with resolution " << c.coluna;
            } catch (const ErroEtiqueta& e) {
                EXPECT_TRUE(e.mensagem().contains(QStringLiteral("Layout Etiqueta (164)")))
                    << e.mensagem().toStdString();
            }
            EXPECT_EQ(direta().conexoes(), 0) << c.coluna;
        }
    }
    resolucao(antes == QLatin1String("null") ? antes : u'\'' + antes + u'\'');
}

// Windows-style printer ports open the devices the settings name for them; names with
// no local equivalent fail, and nothing is written in the current folder.
TEST_F(Impressao, PortasDeImpressoraNoEstiloWindows) {
    QTemporaryDir pasta;
    erp::modulo::setSettingOverride(QStringLiteral("devices/lpt_pattern"), pasta.filePath(QStringLiteral("lp{n-1}")));
    erp::modulo::setSettingOverride(QStringLiteral("devices/com_pattern"), pasta.filePath(QStringLiteral("com{n}")));
    QFile(pasta.filePath(QStringLiteral("lp0"))).open(QIODevice::WriteOnly);
    QFile(pasta.filePath(QStringLiteral("com2"))).open(QIODevice::WriteOnly);
    EnviaImpressora(QStringLiteral("^XA^FDlpt^XZ"), QStringLiteral("LPT1"));
    EnviaImpressora(QStringLiteral("^XA^FDcom^XZ"), QStringLiteral("com2"));
    QFile lp0(pasta.filePath(QStringLiteral("lp0"))), com2(pasta.filePath(QStringLiteral("com2")));
    ASSERT_TRUE(lp0.open(QIODevice::ReadOnly) && com2.open(QIODevice::ReadOnly));
    EXPECT_EQ(lp0.readAll(), QByteArray("^XA^FDlpt^XZ\r\n"));
    EXPECT_EQ(com2.readAll(), QByteArray("^XA^FDcom^XZ\r\n"));

    const QString atual = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(pasta.path()));
    for (const char* porta : {"prn", "LPT9", "\\\\servidor\\zebra", "etiquetas/zebra", "PRN"}) {
        const QString p = QString::fromLatin1(porta);
        try {
            EnviaImpressora(QStringLiteral("^XA^XZ"), p);
            ADD_FAILURE() << "reported as printed on " << porta;
        } catch (const ErroImpressora& e) {
            EXPECT_EQ(e.mensagem(),
                      QStringLiteral("Problemas ao abrir a porta ") + p + QStringLiteral(" da impressora !"));
        }
    }
    QDir::setCurrent(atual);
    EXPECT_EQ(QDir(pasta.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("com2"), QStringLiteral("lp0")}));
    erp::modulo::clearSettingOverrides();
    semConsultaStatus();

    // A label job on such a port fails through the normal path: dialog, no label printed.
    TEtiqueta e = base();
    e.portaImpressora = QStringLiteral("\\\\servidor\\zebra");
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Problemas ao abrir a porta \\\\servidor\\zebra da impressora !"));
}

// The job's extra parameters are its own: the caller may free its statement as soon as
// the job is made.
TEST_F(Impressao, JobTemCopiasDoQueOChamadorLhePassa) {
    admin(QStringLiteral(
        "insert into varda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout, layout_etiqueta)"
        " values (165, 'Extra', 'select cast(:LOTE_EXTRA as text) as extra', 1, 1, '^XA^FD<<EXTRA>>^XZ')"
        " on conflict do nothing"));
    auto extra = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
    extra->setSql(QStringLiteral("select 'LOTE_EXTRA' as parametro, 'L-77' as valor"));
    extra->open();
    TEtiqueta e = base();
    e.idLayoutImpressao = 165;
    e.Q_ParametrosAdicionais = extra.get();
    {
        // The job waits on the printing lock while the caller frees its statement.
        std::unique_lock trava(TravaImpressaoEtiqueta.secao);
        CriarEtq(e, true);
        extra.reset();
    }
    ASSERT_TRUE(esperaJobs());
    ASSERT_TRUE(espera([] { return direta().quantidade() == 1; })) << dialogos().value(0).texto.toStdString();
    EXPECT_EQ(direta().etiquetas()[0].zpl, QByteArray("^XA^FDL-77^XZ"));
}

// A caller's statement the job cannot copy (a column missing) refuses the job at once;
// the refused job is not counted among the live ones that the module's exit waits for.
TEST_F(Impressao, JobRecusadoAoCopiarNaoFicaVivo) {
    erp::db::Query extra(erp::db::aliasPadrao());
    extra.setSql(QStringLiteral("select 'LOTE_EXTRA' as parametro"));
    extra.open();
    TEtiqueta e = base();
    e.Q_ParametrosAdicionais = &extra;
    const int vivos = TGeraEtiquetaTesteira::jobsVivos();
    EXPECT_THROW(CriarEtq(e, true), std::exception);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsVivos(), vivos);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsAtivos(), 0);
    // Nor does it hold a place at the printer: the next label comes out.
    roda(base());
    EXPECT_TRUE(espera([] { return direta().quantidade() == 1; }));
}

// For jobs that write their own box first. When such a job is cancelled, the box row is deleted
// and a row with the reason is added, its text starting with a two-digit code.
class Cancelamentos : public Impressao {
protected:
    // Joins all reasons with '|', oldest id first, so comparing with a single reason also proves
    // the box was cancelled just once. No rows give an empty text.
    static QString motivos() {
        return valor(
            QStringLiteral("select coalesce(string_agg(motivo, '|' order by id_lote_entrada_cancelamento), '') "
                           "from varda_pcp.lote_entrada_cancelamento"));
    }
    void SetUp() override {
        Impressao::SetUp();
        // motivos() reads the whole table, so reasons left by earlier tests have to go first.
        admin(QStringLiteral("delete from varda_pcp.lote_entrada_cancelamento"));
    }
    // `geraLoteEntrada` makes the job store a new box, and the number CX-CANCELA tells it apart
    // from box 9001, which the label still carries in `idLoteEntrada`.
    static TEtiqueta comCaixa(double layout) {
        TEtiqueta e = base();
        e.geraLoteEntrada = true;
        e.numeroCaixa = QStringLiteral("CX-CANCELA");
        e.idLayoutImpressao = layout;
        return e;
    }
};

TEST_F(Cancelamentos, ColunasSemDadosCancelaUmaVezComMotivo02) {
    // "and false" gives a query that is valid, has its column and its parameter, but returns no
    // rows.
    layoutColunas(63,
                  QStringLiteral(
                      "select 'x' as a from varda_pcp.lote_entrada where id_lote_entrada = :ID_LOTE_ENTRADA and false"),
                  {{{"V", "a"}}});
    // Works out the id the job's box will get. Until a sequence is first used, its last_value is
    // itself the next number; after that the next is one more, so a used sequence at 9 gives 10.
    // It must be read before the job runs.
    const QString proxima = valor(QStringLiteral(
        "select case when is_called then last_value + 1 else last_value end from varda_pcp.sq_lote_entrada"));
    roda(comCaixa(63));
    // The label data is asked for the box this job wrote, not for the caller's box 9001.
    const QString texto = QStringLiteral(
                              "Etiqueta não impressa, faça a pesagem novamente.Layout (63) ! Parametros: "
                              "ID_LOTE_ENTRADA = %1\rTotal parametros: 1")
                              .arg(proxima);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, texto);
    EXPECT_EQ(dialogos()[0].fonte, 20);
    // The dialog's text is stored as the reason, behind its code.
    EXPECT_EQ(motivos(), QStringLiteral("02-") + texto);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'CX-CANCELA'")),
              QStringLiteral("0"));
    EXPECT_EQ(valor(QStringLiteral("select usuario from varda_pcp.lote_entrada_cancelamento")),
              qEnvironmentVariable("ERP_APP_USER", QStringLiteral("estacao")));
    EXPECT_EQ(direta().conexoes(), 0);
}

TEST_F(Cancelamentos, LayoutInativoParaComMotivo03) {
    // The last two arguments are `fixo` 0 and `ativo` 0: the layout exists but is switched off.
    layoutColunas(64, QStringLiteral("select 'x' as a"), {{{"V", "a"}}}, 0, 0);
    roda(comCaixa(64));
    // First the cause, then the message that the job has stopped. Only the second becomes the
    // cancellation reason.
    ASSERT_EQ(dialogos().size(), 2);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("O Layout Informado(64) encontra-se inativo! Por favor, verifique!"));
    EXPECT_EQ(dialogos()[0].fonte, 20);
    const QString parada = QStringLiteral(
        "Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r64 - Teste 64!\r\rOperation aborted");
    EXPECT_EQ(dialogos()[1].texto, parada);
    EXPECT_EQ(dialogos()[1].fonte, 9);
    EXPECT_EQ(motivos(), QStringLiteral("03-") + parada);
    EXPECT_EQ(direta().conexoes(), 0);
}

TEST_F(Cancelamentos, ColunaInexistenteParaComMotivo03) {
    // The field names a column the data query does not return.
    layoutColunas(65, QStringLiteral("select 'x' as a"), {{{"V", "nao_existe"}}});
    roda(comCaixa(65));
    ASSERT_EQ(dialogos().size(), 1);
    // The database's own wording is part of this text, so only the column name is looked for.
    EXPECT_TRUE(dialogos()[0].texto.contains(QStringLiteral("nao_existe"))) << dialogos()[0].texto.toStdString();
    EXPECT_TRUE(motivos().startsWith(QStringLiteral("03-Erro ao Imprimir Etiqueta.")));
}

TEST_F(Cancelamentos, FalhaNaPortaCancelaComMotivo04) {
    TEtiqueta e = comCaixa(40);
    // The folder does not exist, so the port cannot be opened although the label itself was built.
    e.portaImpressora = QStringLiteral("/nao/existe/lpt1");
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Problemas ao abrir a porta /nao/existe/lpt1 da impressora !"));
    EXPECT_EQ(dialogos()[0].fonte, 20);
    // Here the stored reason is a fixed text, unlike codes 02 and 03, which repeat the dialog.
    EXPECT_EQ(motivos(), QStringLiteral("04-Falha na impressão"));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'CX-CANCELA'")),
              QStringLiteral("0"));
}

TEST_F(Cancelamentos, TemplateComFalhaNaoCancelaACaixa) {
    // The same port failure as in the previous test, but with layout 1, a template: the dialog
    // appears, no reason is stored and the box stays.
    TEtiqueta e = comCaixa(1);
    e.portaImpressora = QStringLiteral("/nao/existe/lpt1");
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Problemas ao abrir a porta /nao/existe/lpt1 da impressora !"));
    EXPECT_EQ(motivos(), QString());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'CX-CANCELA'")),
              QStringLiteral("1"));
    // The other tests expect no CX-CANCELA rows, so the box that was kept has to be removed here.
    admin(QStringLiteral("delete from varda_pcp.lote_entrada where numero_caixa = 'CX-CANCELA'"));
}

TEST_F(Impressao, EnviaImpressoraPorPortaArquivoSocketEFila) {
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("lpt1"));
    EnviaImpressora(QStringLiteral("^XA^FDAçaí^XZ"), arquivo);
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The "a" is written as \x61 because a plain "a" after \xA7 would be read as one more
    // hexadecimal digit.
    EXPECT_EQ(f.readAll(), QByteArray("^XA^FDA\xC3\xA7\x61\xC3\xAD^XZ\r\n"));  // UTF-8, one line break

    EXPECT_NO_THROW(EnviaImpressora(QStringLiteral("   "), QStringLiteral("/nao/existe/lpt1")));  // blank: nothing sent

    // A path in a missing folder, an address where nothing listens and an address without a port
    // number. The message repeats the port as it was given.
    const struct {
        QString porta;
        QString mensagem;
    } falhas[] = {
        {QStringLiteral("/nao/existe/lpt1"),
         QStringLiteral("Problemas ao abrir a porta /nao/existe/lpt1 da impressora !")},
        {QStringLiteral("socket://127.0.0.1:1"),
         QStringLiteral("Problemas ao abrir a porta socket://127.0.0.1:1 da impressora !")},
        {QStringLiteral("socket://sem-porta"),
         QStringLiteral("Problemas ao abrir a porta socket://sem-porta da impressora !")},
    };
    for (const auto& c : falhas) {
        try {
            EnviaImpressora(QStringLiteral("^XA^XZ"), c.porta);
            ADD_FAILURE() << "no error for " << c.porta.toStdString();
        } catch (const ErroImpressora& e) {
            EXPECT_EQ(e.mensagem(), c.mensagem);
        }
    }

    EnviaImpressora(QStringLiteral("^XA^FDsocket^XZ"), direta().uri());
    ASSERT_TRUE(espera([] { return direta().quantidade() == 1; }));
    EXPECT_EQ(direta().todoRecebido(), QByteArray("^XA^FDsocket^XZ\r\n"));

    // "Generic" is neither a path nor an address, so the text goes to the print queue.
    EnviaImpressora(QStringLiteral("^XA^FDgenérico^XZ"), QStringLiteral("Generic"));
    ASSERT_TRUE(espera([] { return viaCups().quantidade() == 1; }));
    // The accent arrives in UTF-8 through the queue as well, as it does on a file port.
    EXPECT_EQ(viaCups().etiquetas()[0].zpl, QStringLiteral("^XA^FDgenérico^XZ").toUtf8());
}

TEST_F(Impressao, ConsultaFixaComParametroQueOLayoutNaoNomeiaFalha) {
    TEtiqueta e = base();
    // This statement takes the place of the layout's own query. Although the label carries a
    // product code, the parameter is refused because layout 1 does not name it in its SQL.
    e.sqlFixaImpressao = QStringLiteral("select :CODIGO_PRODUTO as \"NUMERO_CAIXA\"");
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto,
              QStringLiteral("Parâmetro (CODIGO_PRODUTO) informado no SQL do Layout de Etiqueta (1) "
                             "não previsto na Rotina de Impressão"));
    EXPECT_EQ(direta().conexoes(), 0);
}

TEST_F(Impressao, ImpressoraVirtualRespondeStatus) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, direta().porta());
    ASSERT_TRUE(espera([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    s.write("~HS");
    QByteArray resposta;
    ASSERT_TRUE(espera([&] {
        // The answer can come in pieces, so they are gathered until the third ETX, which ends the
        // last of its three strings.
        resposta += s.readAll();
        return resposta.count('\x03') == 3;
    }));
    EXPECT_TRUE(resposta.startsWith("\x02"));
    EXPECT_EQ(resposta.count("\r\n"), 3);
    EXPECT_EQ(direta().statusRespondidos(), 1);
}

TEST_F(Impressao, DoisJobsDePortaImprimemUmAposOOutro) {
    // Overlapping jobs depend on timing, so the sequence is repeated to give a clash more chances
    // to show.
    for (int rodada = 0; rodada < 3; ++rodada) {
        direta().limpa();
        TEtiqueta a = base();
        TEtiqueta b = base();
        b.idLayoutImpressao = 40;
        // The three jobs are created without waiting in between, so they compete for the same
        // port.
        CriarEtq(a, false);
        CriarEtq(b, false);
        CriarEtq(a, false);
        ASSERT_TRUE(esperaJobs());
        ASSERT_TRUE(espera([] { return direta().quantidade() == 3; }));
        // Never more than one open connection at a time, so the jobs took turns instead of mixing
        // their bytes.
        EXPECT_EQ(direta().maximoSimultaneas(), 1);
        for (const auto& et : direta().etiquetas()) EXPECT_TRUE(et.zpl.endsWith("^XZ"));
    }
}

// A status bar that keeps its job at its first message (on the user-interface thread,
// serving the other jobs' calls meanwhile) until the next job's label is ready and waits
// for its turn, or has reached the printer.
struct StatusQueSegura : TBarraStatus {
    bool segurou = false;
    void mostraTextoSimples(const QString&) override {
        if (segurou) return;
        segurou = true;
        espera([] { return TGeraEtiquetaTesteira::jobsAguardandoVez() > 0 || direta().quantidade() > 0; });
    }
};

// The first job's statements end after the second job's: the labels still come out in the
// order of the jobs, and a first job that fails before printing does not hold the second.
TEST_F(Impressao, EtiquetasSaemNaOrdemDosJobsMesmoComConsultasForaDeOrdem) {
    const struct {
        double layoutPrimeiro;
        QStringList esperadas;  // "modelo" (template layout 1) / "colunas" (column layout 40)
    } casos[] = {
        {1, {QStringLiteral("modelo"), QStringLiteral("colunas")}},
        {999, {QStringLiteral("colunas")}},
    };
    for (const auto& c : casos) {
        direta().limpa();
        dialogos().clear();
        StatusQueSegura status;
        TEtiqueta primeiro = base();
        primeiro.idLayoutImpressao = c.layoutPrimeiro;
        primeiro.BarraStatus = &status;
        TEtiqueta segundo = base();
        segundo.idLayoutImpressao = 40;
        CriarEtq(primeiro, false);
        CriarEtq(segundo, false);
        ASSERT_TRUE(esperaJobs());
        ASSERT_TRUE(espera([&] { return direta().quantidade() == c.esperadas.size(); }, 5000)) << direta().quantidade();
        QStringList saidas;
        for (const auto& et : direta().etiquetas())
            saidas << (et.zpl.contains("Pecas: 12") ? QStringLiteral("modelo") : QStringLiteral("colunas"));
        EXPECT_EQ(saidas.join(u','), c.esperadas.join(u',')) << c.layoutPrimeiro;
        EXPECT_EQ(TGeraEtiquetaTesteira::jobsAguardandoVez(), 0);
        if (c.layoutPrimeiro == 999) {
            ASSERT_EQ(dialogos().size(), 1);
            EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Verifique a existência do Layout Informado(999)!"));
        }
    }
}

// A print-queue job whose layout is a template writes to the printer port (the station's
// error label): its label waits for the earlier jobs' labels on that port as any port job's.
TEST_F(Impressao, JobDeFilaComModeloNaPortaEsperaSuaVez) {
    StatusQueSegura status;
    TEtiqueta caixa = base();
    caixa.idLayoutImpressao = 40;
    caixa.BarraStatus = &status;
    TEtiqueta erro = base();  // template layout 1, to the port
    erro.usaSpoolImpressora = true;
    CriarEtq(caixa, false);
    CriarEtq(erro, false);
    ASSERT_TRUE(esperaJobs());
    ASSERT_TRUE(espera([] { return direta().quantidade() == 2; }, 5000)) << direta().quantidade();
    QStringList saidas;
    for (const auto& et : direta().etiquetas())
        saidas << (et.zpl.contains("Pecas: 12") ? QStringLiteral("modelo") : QStringLiteral("colunas"));
    EXPECT_EQ(saidas.join(u',').toStdString(), "colunas,modelo");
    EXPECT_EQ(direta().maximoSimultaneas(), 1);
    EXPECT_EQ(viaCups().quantidade(), 0);
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

// A job asks the printer its state only in its own turn: asked while an earlier job's
// label is still to come, the answer says nothing of the printer the label will find.
TEST_F(Impressao, JobDeModeloSoConsultaOEstadoDaImpressoraNaSuaVez) {
    EsqueceEstadosImpressoras();
    setSettingOverride(QStringLiteral("devices/espera_status_impressora_ms"), 2000);
    {
        std::unique_lock trava(TravaImpressaoEtiqueta.secao);
        CriarEtq(base(), false);
        CriarEtq(base(), false);
        // The first job has asked and waits at the printer; the second one waits for its turn.
        ASSERT_TRUE(
            espera([] { return direta().statusRespondidos() >= 1 && TGeraEtiquetaTesteira::jobsAguardandoVez() > 0; }));
        espera([] { return direta().statusRespondidos() > 1; }, 500);
        EXPECT_EQ(direta().statusRespondidos(), 1);
    }
    ASSERT_TRUE(esperaJobs());
    semConsultaStatus();
    EsqueceEstadosImpressoras();
    ASSERT_TRUE(espera([] { return direta().quantidade() == 2; }));
    EXPECT_TRUE(dialogos().isEmpty());
}

// A printer that cannot be reached keeps its message on screen until the operator answers
// it; another printer's label comes out meanwhile.
TEST_F(Impressao, MensagemDeUmaImpressoraNaoSeguraAEtiquetaDeOutra) {
    QTcpServer fechado;
    ASSERT_TRUE(fechado.listen(QHostAddress::LocalHost));
    const quint16 portaFechada = fechado.serverPort();
    fechado.close();
    TEtiqueta semImpressora = base();
    semImpressora.idLayoutImpressao = 40;
    semImpressora.portaImpressora = QStringLiteral("socket://127.0.0.1:%1").arg(portaFechada);
    semImpressora.numeroCaixa = QStringLiteral("00009091");  // a print file of its own
    TEtiqueta outra = base();
    outra.idLayoutImpressao = 40;
    bool saiuDuranteAMensagem = false;
    aoDialogo() = [&](const Dialogo&) {
        saiuDuranteAMensagem = espera([] { return direta().quantidade() == 1; }, 5000);
    };
    CriarEtq(semImpressora, false);
    CriarEtq(outra, false);
    ASSERT_TRUE(esperaJobs());
    aoDialogo() = nullptr;
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto,
              QStringLiteral("Problemas ao abrir a porta socket://127.0.0.1:%1 da impressora !").arg(portaFechada));
    EXPECT_TRUE(saiuDuranteAMensagem);
    EXPECT_EQ(direta().quantidade(), 1);
}

// Job A holds the port's turn (its dialog is open after its first label), job B waits
// behind it and a print-queue job C gives its place up at once: C leaving hands nobody the
// turn, B prints only once A has ended, and nobody is left waiting.
TEST_F(Impressao, JobDeFilaQueSaiCedoNaoPassaAVezDeOutro) {
    bool cSaiu = false, bEsperou = false, bImprimiuAntes = true;
    aoDialogo() = [&](const Dialogo& d) {
        if (!d.texto.startsWith(QStringLiteral("Verifique a existência"))) return;
        CriarEtq(base(), false);  // B, to the port
        bEsperou = espera([] { return TGeraEtiquetaTesteira::jobsAguardandoVez() == 1; }, 10000);
        TEtiqueta c = base();  // C, column layout through the print queue only
        c.idLayoutImpressao = 40;
        c.usaSpoolImpressora = true;
        CriarEtq(c, false);
        cSaiu = espera([] { return viaCups().quantidade() == 1; }, 10000);
        bImprimiuAntes = espera([] { return direta().quantidade() > 1; }, 500);
    };
    TEtiqueta a = base();
    a.idLayoutImpressaoSecundaria = 998;  // not found: a dialog while A holds the turn
    CriarEtq(a, false);
    ASSERT_TRUE(esperaJobs(20000));
    aoDialogo() = nullptr;
    EXPECT_TRUE(bEsperou);
    EXPECT_TRUE(cSaiu);
    EXPECT_FALSE(bImprimiuAntes) << "B printed while A held the port";
    ASSERT_TRUE(espera([] { return direta().quantidade() == 2; }, 5000)) << direta().quantidade();
    EXPECT_EQ(direta().maximoSimultaneas(), 1);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsAguardandoVez(), 0);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Verifique a existência do Layout Informado(998)!"));
}

// The module's exit while a station label's job waits for its turn at the printer: the job
// ends without printing, and its box owes the label as one that never reached the printer
// (printed again on its own once the printer takes labels), not as one that may have come out.
TEST_F(Impressao, JobQueEsperaSuaVezNaSaidaDoModuloDeveAEtiquetaNaoImpressa) {
    const QString estacao = QStringLiteral("VEZSAIDA");
    admin(QStringLiteral("delete from varda_estacao.etiqueta_pendente where estacao = '%1'").arg(estacao));
    TVezImpressora anterior;  // an earlier job's place at the same printer
    anterior.TomaLugar(direta().uri());
    TEtiqueta e = base();
    e.guardaPendente = true;
    e.nomeTerminal = estacao;
    CriarEtq(e, false);
    ASSERT_TRUE(espera([] { return TGeraEtiquetaTesteira::jobsAguardandoVez() == 1; }, 10000));
    TGeraEtiquetaTesteira::CancelaJobs();
    const bool encerrou = esperaJobs(20000);
    TGeraEtiquetaTesteira::PermiteJobs();
    anterior.PassaVez();
    ASSERT_TRUE(encerrou);
    EXPECT_EQ(direta().quantidade(), 0);
    EXPECT_EQ(valor(QStringLiteral("select string_agg(situacao, ',') from varda_estacao.etiqueta_pendente"
                                   " where estacao = '%1' and id_lote_entrada = 9001")
                        .arg(estacao)),
              QStringLiteral("P"));
    admin(QStringLiteral("delete from varda_estacao.etiqueta_pendente where estacao = '%1'").arg(estacao));
}

// A column layout's label file whose job ends while it waits for its turn (the module's
// exit) never reached the printer: whoever watches the sends is never told it was sent.
TEST_F(Impressao, ArquivoDeColunasNaoEnviadoNaSaidaDoModuloNaoEAvisadoComoEnviado) {
    std::mutex trava;
    QList<bool> avisos;
    const auto observacao = erp::spooler::ObservaEnvios([&](const QByteArray&, const QString&, bool enviado) {
        std::lock_guard g(trava);
        avisos << enviado;
    });
    TVezImpressora anterior;  // an earlier job's place at the same printer
    anterior.TomaLugar(direta().uri());
    TEtiqueta e = base();
    e.idLayoutImpressao = 40;
    CriarEtq(e, false);
    ASSERT_TRUE(espera([] { return TGeraEtiquetaTesteira::jobsAguardandoVez() == 1; }, 10000));
    TGeraEtiquetaTesteira::CancelaJobs();
    const bool encerrou = esperaJobs(20000);
    TGeraEtiquetaTesteira::PermiteJobs();
    anterior.PassaVez();
    ASSERT_TRUE(encerrou);
    EXPECT_EQ(direta().quantidade(), 0);
    std::lock_guard g(trava);
    EXPECT_FALSE(avisos.contains(true));
}

TEST_F(Impressao, JobDeFilaRodaAoLadoDeJobDePorta) {
    bool fila = false;
    // The hook runs while the port job's dialog is showing and starts the second job from there.
    // `fila` turns true only if that label comes out before the hook returns and lets the port job
    // go on.
    aoDialogo() = [&](const Dialogo& d) {
        // Other dialogs must not start another queue job, so only the missing-layout message
        // passes.
        if (!d.texto.startsWith(QStringLiteral("Verifique a existência"))) return;
        // The port job holds its turn at the printer while its dialog is open.
        TEtiqueta s = base();
        s.idLayoutImpressao = 40;
        s.usaSpoolImpressora = true;
        CriarEtq(s, false);
        fila = espera([] { return viaCups().quantidade() == 1; }, 60000);
    };
    TEtiqueta p = base();
    // No layout has this id, which brings up the dialog the hook is waiting for.
    p.idLayoutImpressao = 999;
    roda(p);
    EXPECT_TRUE(fila) << "the print-queue job did not print while the port job waited";
    // Further dialogs may follow the first as the job stops, so only a minimum is required.
    ASSERT_GE(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Verifique a existência do Layout Informado(999)!"));
    EXPECT_EQ(dialogos()[0].fonte, 20);
}

}  // namespace
