// Label jobs that number, write, shelve and undo boxes, with the screen parts they
// refresh on the user-interface thread.
#include "labelsenv.h"

#include "labels/formatonumero.h"

#include <libpq-fe.h>

using namespace erp::labels;

using namespace labels_test;

namespace {

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest owns and deletes the object; g_amb only gives the tests access to the direct printer
// and must not be deleted.
AmbienteBase* g_amb = static_cast<AmbienteBase*>(::testing::AddGlobalTestEnvironment(new AmbienteBase));

// Keeps the last maximum and position it was given. The thread flag is sticky: one call from a
// wrong thread leaves it true for good, whatever calls follow.
struct Gauge : TBarraProgresso {
    int maximo = -1, pos = 0;
    bool foraDaThreadPrincipal = false;
    void defineMaximo(int m) override {
        check();
        maximo = m;
    }
    void definePosicao(int p) override {
        check();
        pos = p;
    }
    int posicao() const override { return pos; }
    // The application object lives in the user-interface thread, so its thread() is the one that
    // updates have to arrive on.
    void check() { foraDaThreadPrincipal |= QThread::currentThread() != QCoreApplication::instance()->thread(); }
};
// Keeps the texts in order of arrival, so a test can compare the whole sequence and not just the
// last one.
struct Status : TBarraStatus {
    QStringList textos;
    void mostraTextoSimples(const QString& t) override { textos << t; }
};
// Showing and hiding are counted apart, so a panel left on screen appears as two different
// numbers.
struct Painel : TPainelConfirmacao {
    int mostrado = 0, ocultado = 0;
    void mostraERedesenha() override { ++mostrado; }
    void oculta() override { ++ocultado; }
};

// Starts each test with empty box tables, free shelf slots and a known number format. The box
// number sequence is not reset, so a test that checks generated numbers has to set it first.
class Caixas : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the clean-up: a job left from an earlier test could otherwise still
        // write rows or dialogs into this one.
        ASSERT_TRUE(esperaJobs());
        dialogos().clear();
        // The slots are freed along with the boxes, because a slot that still held the id of a
        // deleted box would count as occupied and shift the shelf results.
        admin(QStringLiteral(
            "delete from varda_pcp.lote_entrada; delete from varda_pcp.lote_entrada_cancelamento;"
            "update varda_pcp.item_prateleira set id_lote_entrada = null;"
            "update varda_pcp.linha_producao set codigo_fabrica = '1' where id_linha_producao = 1;"
            "update varda_pcp.parametro_numero_etiqueta set formato_numero_caixa = '00000000', imprime_empresa = 1"));
    }
    // A request for one box that is written but not printed. It sets no box number, so the job
    // generates one unless the test fills it in. The dates carry a time of day on purpose for the
    // test that expects midnight in the database.
    static TEtiqueta base() {
        TEtiqueta e;
        e.geraLoteEntrada = true;
        e.qtdEtiquetas = 1;
        e.idLinhaProducao = 1;
        e.codigoEmpresa = 1.0;
        e.dataProducao = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 12));
        e.dataImpressa = e.dataProducao;
        e.dataValidade = QDateTime(QDate(2027, 2, 13), QTime(10, 0));
        e.tipoEmbalagem = 1.0;
        e.nomeTerminal = QStringLiteral("ESTACAO01");
        e.sequencialProduto = 1;
        e.codigoProduto = QStringLiteral("100");
        e.pesoLiquido = 18.5;
        e.qtdPC = 12;
        e.tipoMovimento = 10;
        e.especieMovimento = QStringLiteral("EPR");
        return e;
    }
    // Waits while pumping this thread's events, which the jobs need for their dialogs and screen
    // parts. On return the rows and recorded dialogs are final. A failed ASSERT leaves only this
    // helper, not the test that called it.
    static void roda(const TEtiqueta& e, bool interna = false) {
        CriarEtq(e, interna);
        ASSERT_TRUE(esperaJobs());
    }
    // Lists the box numbers by box id. No box at all and one box with an empty number both give an
    // empty text.
    static QString caixas() {
        return valor(
            QStringLiteral("select coalesce(string_agg(numero_caixa, ',' order by id_lote_entrada), '') "
                           "from varda_pcp.lote_entrada"));
    }
};

// The word is written as given, small letters included, on both boxes. An ordinary number is kept
// for the first box only, as the numbering test shows.
TEST_F(Caixas, IsentoEmQualquerCaixaMantemONumero) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("isento");
    e.qtdEtiquetas = 2;
    Painel painel;
    Status status;
    e.pnlConfirmaPesagem = &painel;
    e.BarraStatus = &status;
    roda(e);
    EXPECT_EQ(caixas(), QStringLiteral("isento,isento"));
    // Without printing, every validated label still flashes the confirmation panel.
    EXPECT_EQ(painel.mostrado, 2);
    EXPECT_EQ(painel.ocultado, 2);
    // Two labels give three texts: the opening one appears once, the "Impressas" one after each
    // label.
    EXPECT_EQ(status.textos,
              (QStringList{QStringLiteral("Etiquetas : 1 de 2"), QStringLiteral("Etiquetas Impressas: 1 de 2"),
                           QStringLiteral("Etiquetas Impressas: 2 de 2")}));
    EXPECT_TRUE(dialogos().isEmpty());
}

// The panel a job shows after its label: it notes whether the printing lock was free
// while it was on screen.
struct PainelQueOlhaATrava : TPainelConfirmacao {
    int mostrado = 0, comTravaLivre = 0;
    void mostraERedesenha() override {
        ++mostrado;
        // try_lock returns at once, so a job that held the lock during its pause would only lower
        // the count and not block this thread. The lock is released straight away because the next
        // label needs it.
        if (TravaImpressaoEtiqueta.secao.try_lock()) {
            ++comTravaLivre;
            TravaImpressaoEtiqueta.secao.unlock();
        }
    }
    void oculta() override {}
};

TEST_F(Caixas, PausaDeConfirmacaoNaoSeguraAsOutrasEtiquetas) {
    PainelQueOlhaATrava painel;
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("isento");
    e.qtdEtiquetas = 2;
    e.pnlConfirmaPesagem = &painel;
    roda(e);
    EXPECT_EQ(caixas(), QStringLiteral("isento,isento"));
    // Two labels mean two pauses, and equal counts say that the lock was free in both of them.
    EXPECT_EQ(painel.mostrado, 2);
    EXPECT_EQ(painel.comTravaLivre, 2);
}

TEST_F(Caixas, NumeracaoPrimeiraMantemONumeroDadoAsOutrasGeram) {
    // setval marks 41 as used, so the next number is 42. With format 00000000 and factory code 1
    // this gives 00000042 followed by 001.
    admin(QStringLiteral("select setval('varda_pcp.sq_numero_caixa', 41)"));
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("123");
    e.qtdEtiquetas = 3;
    roda(e);
    EXPECT_EQ(caixas(), QStringLiteral("123,00000042001,00000043001"));

    // The sequence runs on from 43 through the cases, so their order matters. The A7 row uses up
    // 47 although its box gets no number, which is why the next row expects 48. In a format 0 pads
    // with zeros and # does not: 46 stays 46 under ######, while CX-000000 makes 45 into
    // CX-000045, with factory 7 added as 007.
    const struct {
        const char* formato;  // null: none
        int imprimeEmpresa;
        const char* fabrica;
        const char* esperado;
    } casos[] = {
        {nullptr, 0, "7", "00000044"},
        {"CX-000000", 1, "7", "CX-000045007"},
        {"######", 0, "7", "46"},
        {"00000000", 1, "A7", ""},  // factory code not a number: empty number
        {"", 0, "7", "00000048"},   // an empty picture is a missing one
        {"", 1, "", ""},            // an empty factory code is no number either
    };
    for (const auto& c : casos) {
        // The previous case's box is deleted first, so that caixas() returns a single number. The
        // format arrives already quoted or as the bare word null, hence no quotes around %2. The
        // company switch needs its own arg() call, because the form with several arguments takes
        // only strings.
        admin(QStringLiteral(
                  "delete from varda_pcp.lote_entrada;"
                  "update varda_pcp.linha_producao set codigo_fabrica = '%1' where id_linha_producao = 1;"
                  "update varda_pcp.parametro_numero_etiqueta set formato_numero_caixa = %2, imprime_empresa = %3")
                  .arg(QString::fromUtf8(c.fabrica),
                       c.formato ? QStringLiteral("'%1'").arg(QString::fromUtf8(c.formato)) : QStringLiteral("null"))
                  .arg(c.imprimeEmpresa));
        TEtiqueta n = base();
        roda(n);
        EXPECT_EQ(caixas(), QString::fromUtf8(c.esperado)) << c.formato;
    }
}

// Zero labels are handled as one: one box, and a progress maximum and position of 1. The status
// text still shows the amount asked for, hence "1 de 0".
TEST_F(Caixas, QuantidadeZeroFazUmaEtiqueta) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("Z1");
    e.qtdEtiquetas = 0;
    Gauge g;
    Status s;
    e.BarraProgressao = &g;
    e.BarraStatus = &s;
    roda(e);
    EXPECT_EQ(caixas(), QStringLiteral("Z1"));
    EXPECT_EQ(s.textos.value(0), QStringLiteral("Etiquetas : 1 de 0"));
    EXPECT_EQ(g.maximo, 1);
    EXPECT_EQ(g.pos, 1);
    EXPECT_FALSE(g.foraDaThreadPrincipal);
}

TEST_F(Caixas, GravaLoteEntradaComSeusNulos) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("N1");
    // Zeros in these optional fields are expected as null in the row, just like the empty QVariant
    // further down. The 5 and 1.5 given for qtdeVara and taraTotalVara are expected as null too.
    e.pesoPadraoReal = 0;
    e.idProcesso = 0;
    e.idRecipienteIndustrial = 0;
    e.qtdeVara = 5;
    e.taraTotalVara = 1.5;
    e.idRecepcaoOrigem = 0.0;
    e.idRastreioOrigem = QVariant();
    e.idTabelaPcp = 7.0;
    e.sexo = QStringLiteral("M");
    e.utilizaProcessoProducao = true;
    e.geraProducaoAutomatica = true;
    e.PreEtiquetasLeitura = QStringLiteral("7891234");
    e.PreEtiquetaQtdePecas = 12;
    e.PreEtiquetaID = 55;
    roda(e);
    // concat_ws leaves out nulls without a trace, so each nullable column is turned into the word
    // nulo; otherwise the later values would move up and the comparison would lose its positions.
    // Both dates lose their time of day: 08:30:12 becomes 00:00:00.
    EXPECT_EQ(valor(QStringLiteral(
                  "select concat_ws('|', numero_caixa, to_char(data_producao, 'YYYY-MM-DD HH24:MI:SS'),"
                  " to_char(data_validade, 'YYYY-MM-DD HH24:MI:SS'), peso, quantidade, producao, tipo_embalagem,"
                  " coalesce(peso_padrao_real::text, 'nulo'), coalesce(id_processo::text, 'nulo'),"
                  " coalesce(qtde_vara::text, 'nulo'), coalesce(tara_total_vara::text, 'nulo'),"
                  " coalesce(id_recipiente_industrial::text, 'nulo'), coalesce(id_recepcao_origem::text, 'nulo'),"
                  " coalesce(id_rastreio_origem::text, 'nulo'), coalesce(id_lote_anterior::text, 'nulo'),"
                  " utiliza_processo_producao, sexo, id_tabela_pcp, nome_terminal) from varda_pcp.lote_entrada")),
              QStringLiteral("N1|2026-12-15 00:00:00|2027-02-13 "
                             "00:00:00|18.5|12|1|1|nulo|nulo|nulo|nulo|nulo|nulo|nulo|nulo|1|M|7|ESTACAO01"));
    // string_plc joins the reading, the piece count and the weight in grams: 18.5 kg becomes
    // 18500g. The closing t says that the event points to the box just written.
    EXPECT_EQ(
        valor(QStringLiteral("select concat_ws('|', string_plc, mensagem_erro, origem_automatica, id_pre_etiqueta,"
                             " id_lote_entrada = (select id_lote_entrada from varda_pcp.lote_entrada))"
                             " from varda_pcp.producao_automatica where id_pre_etiqueta = 55"))
            .toStdString(),
        "7891234%12%18500g|Gerado Lote Entrada (Saída de Produção)|0|55|t");
}

// An empty packaging type makes the job fail. Two labels are requested, so a job that carried on
// after the first failure would show a second dialog.
TEST_F(Caixas, TipoEmbalagemNuloFalhaECancelaComMotivo05) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("E1");
    e.tipoEmbalagem = QVariant();
    e.qtdEtiquetas = 2;
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_TRUE(dialogos()[0].texto.startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r")));
    EXPECT_EQ(dialogos()[0].fonte, 12);
    EXPECT_EQ(caixas(), QString());  // and the job ended: no second box
}

// Another job takes the chosen slot between the choice and the update: the box goes to the
// next free slot and the other box keeps its own.
TEST_F(Caixas, VagaTomadaPorOutroJobNaoEDividida) {
    // A separate connection keeps a transaction open on slot 401, the first one the job would
    // choose. Until the commit the job still sees the slot as free, but its own update has to
    // wait.
    PGconn* outro = erp::test::TestDb::instance().connectAdmin();
    ASSERT_EQ(PQstatus(outro), CONNECTION_OK);
    erp::test::execOrThrow(outro, QStringLiteral("begin"));
    erp::test::execOrThrow(outro, QStringLiteral("update varda_pcp.item_prateleira set id_lote_entrada = -7"
                                                 " where id_item_prateleira = 401"));
    TEtiqueta e = base();
    e.atualizaPrateleira = true;
    e.tipoPrateleira = QStringLiteral("P");
    e.numeroCaixa = QStringLiteral("CORRIDA");
    // roda() cannot be used here: it waits for the job's end, and the job cannot end before the
    // commit below.
    CriarEtq(e, false);
    // The job waits for the other transaction's row lock on the slot it chose.
    EXPECT_TRUE(espera([] {
        // Waiting until the job's session is blocked makes the race certain. With an earlier
        // commit the job might read -7 at once and pass over the slot without any conflict.
        return valor(QStringLiteral("select count(*) from pg_stat_activity where wait_event_type = 'Lock'"
                                    " and query like '%item_prateleira%'")) == QLatin1String("1");
    }));
    // Lets the blocked update go on, now against a slot that is taken. The -7 must survive and the
    // box must move to 402.
    erp::test::execOrThrow(outro, QStringLiteral("commit"));
    PQfinish(outro);
    ASSERT_TRUE(esperaJobs());
    EXPECT_EQ(
        valor(QStringLiteral("select id_lote_entrada from varda_pcp.item_prateleira where id_item_prateleira = 401")),
        QStringLiteral("-7"));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(i.id_item_prateleira::text, ',') from varda_pcp.item_prateleira i"
                                   " join varda_pcp.lote_entrada l on l.id_lote_entrada = i.id_lote_entrada"
                                   " where l.numero_caixa = 'CORRIDA'")),
              QStringLiteral("402"));
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

TEST_F(Caixas, PrateleirasDeProdutoESoltas) {
    auto vaga = [](const QString& caixa) {
        return valor(
            QStringLiteral(
                "select coalesce(string_agg(i.id_item_prateleira::text, ','), '') from varda_pcp.item_prateleira i "
                "join varda_pcp.lote_entrada l on l.id_lote_entrada = i.id_lote_entrada "
                "where l.numero_caixa = '%1'")
                .arg(caixa));
    };
    // One box after the other, each step on the slots the steps before it left.
    const struct {
        const char* nota;
        int ocupada;  // a slot taken by something else before the box (0: none)
        const char* tipo;
        const char* caixa;
        const char* vaga;
    } passos[] = {
        {"product shelves: first slot order, corridor A first", 0, "P", "P1", "401"},
        {"product shelves, still filling: next order", 0, "P", "P2", "402"},
        {"loose shelves: the highest occupied order decides, whichever shelf holds it", 432, "A", "A1", "423"},
        {"a shelf whose last slot is taken: filled up once, the least free order per shelf", 433, "A", "A2", "421"},
    };
    TEtiqueta e = base();
    e.atualizaPrateleira = true;
    for (const auto& p : passos) {
        SCOPED_TRACE(p.nota);
        if (p.ocupada)
            admin(QStringLiteral(
                      "update varda_pcp.item_prateleira set id_lote_entrada = -1 where id_item_prateleira = %1")
                      .arg(p.ocupada));
        e.tipoPrateleira = QString::fromLatin1(p.tipo);
        e.numeroCaixa = QString::fromLatin1(p.caixa);
        roda(e);
        EXPECT_EQ(vaga(e.numeroCaixa), QString::fromLatin1(p.vaga));
    }

    // A box number found on two boxes fails the shelf step: the box is cancelled with "01-".
    admin(QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa) values (-5, 'DUP')"));
    e.numeroCaixa = QStringLiteral("DUP");
    roda(e);
    EXPECT_TRUE(valor(QStringLiteral("select motivo from varda_pcp.lote_entrada_cancelamento"))
                    .startsWith(QStringLiteral("01-")));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'DUP'")),
              QStringLiteral("1"));
    EXPECT_TRUE(dialogos().isEmpty());
}

// validaTesteira asks for a validation that has not taken place here. The label is refused with
// the error sound and no box stays in the table, although both writing and printing were
// requested.
TEST_F(Caixas, ValidacaoAindaNaoFeitaRecusaAEtiqueta) {
    TEtiqueta e = base();
    e.validaTesteira = true;
    e.numeroCaixa = QStringLiteral("V1");
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 1;
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_TRUE(dialogos()[0].som);
    EXPECT_EQ(caixas(), QString());
}

// Two boxes are made, but the lots belong to the first. The query joins all boxes, so shares
// written again for the second one would appear as extra entries under its generated number.
TEST_F(Caixas, LotesDeAbateGravadosUmaVez) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("L1");
    e.qtdEtiquetas = 2;
    e.atualizaLoteAbate = 1;
    e.listaLoteAbate = std::make_shared<TListaLoteAbate>();
    // The shares of 4 and 8 pieces add up to the 12 pieces of the box.
    for (auto [lote, pecas] : {std::pair{10, 4}, std::pair{11, 8}}) {
        auto l = std::make_unique<TLoteAbate>();
        l->idLoteAbate = double(lote);
        l->quantidadePeca = double(pecas);
        e.listaLoteAbate->add(QString::number(lote), std::move(l));
    }
    roda(e);
    EXPECT_EQ(valor(QStringLiteral(
                  "select string_agg(a.id_lote_abate || ':' || a.quantidade_peca || ':' || l.numero_caixa, ','"
                  " order by a.id_lote_abate) from varda_pcp.lote_entrada_lote_abate a"
                  " join varda_pcp.lote_entrada l on l.id_lote_entrada = a.id_lote_entrada")),
              QStringLiteral("10:4:L1,11:8:L1"));
}

// The job has to work with the list as it stood when CriarEtq was called. Neither the changed
// entry 99:1 nor the added 13:7 may reach the database, at whatever moment the job reads its data.
TEST_F(Caixas, JobGravaOsLotesDeAbateDeQuandoFoiCriado) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("L2");
    e.atualizaLoteAbate = 1;
    auto lista = std::make_shared<TListaLoteAbate>();
    auto lote = std::make_unique<TLoteAbate>();
    lote->idLoteAbate = 12.0;
    lote->quantidadePeca = 5.0;
    lista->add(QStringLiteral("12"), std::move(lote));
    e.listaLoteAbate = lista;
    // Called directly, since roda() would return only after the job's end and the list could not
    // change while it runs.
    CriarEtq(e, false);
    // The caller reuses its list for the next box at once, while the job runs.
    lista->objetos[0]->idLoteAbate = 99.0;
    lista->objetos[0]->quantidadePeca = 1.0;
    auto outro = std::make_unique<TLoteAbate>();
    outro->idLoteAbate = 13.0;
    outro->quantidadePeca = 7.0;
    lista->add(QStringLiteral("13"), std::move(outro));
    ASSERT_TRUE(esperaJobs());
    EXPECT_EQ(valor(QStringLiteral(
                  "select string_agg(a.id_lote_abate || ':' || a.quantidade_peca || ':' || l.numero_caixa, ','"
                  " order by a.id_lote_abate) from varda_pcp.lote_entrada_lote_abate a"
                  " join varda_pcp.lote_entrada l on l.id_lote_entrada = a.id_lote_entrada")),
              QStringLiteral("12:5:L2"));
}

TEST_F(Caixas, SegundaViaVoltaAZeroQuandoAImpressaoFalha) {
    admin(QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa) values (-7, 'S2')"));
    TEtiqueta e = base();
    // No box is created: the job only prints again the label of the existing row -7.
    e.geraLoteEntrada = false;
    e.imprimeTesteira = true;
    e.seta2ViaImpressa = true;
    e.numeroCaixa = QStringLiteral("S2");
    e.idLoteEntrada = -7.0;
    e.idMotivoSegundaVia = 3.0;
    e.idLayoutImpressao = 1;
    e.idLayoutImpressaoSecundaria = 40;
    // A path that does not exist makes the first layout fail, before the second one gets its turn.
    e.portaImpressora = QStringLiteral("/nao/existe/lpt1");
    roda(e);
    // The mark on the box is back at 0, while the entry with reason and station stays in the
    // segunda_via table even though no label came out.
    EXPECT_EQ(valor(QStringLiteral("select segunda_via from varda_pcp.lote_entrada where id_lote_entrada = -7")),
              QStringLiteral("0"));
    EXPECT_EQ(valor(QStringLiteral(
                  "select concat_ws('|', id_lote_entrada, id_motivo_segunda_via, estacao) from varda_pcp.segunda_via")),
              QStringLiteral("-7|3|ESTACAO01"));
    ASSERT_EQ(dialogos().size(), 1);  // the second layout was not tried
}

TEST_F(Caixas, MarcaRegistroAbateDoCracha) {
    // Only rows 1 and 2 meet both conditions. Row 3 has another beginning, ABCX, and row 4 another
    // date. The badge given below, ABCD9999, equals none of them, so the match goes by its
    // beginning and not by the whole text.
    admin(QStringLiteral(
        "insert into varda_pec.registro_abate (id_registro_abate, codigo_empresa, cracha, data_abate, imprimiu)"
        " values (1, 1, 'ABCD0001', date '2026-12-14', 0), (2, 1, 'ABCD0002', date '2026-12-14', 0),"
        " (3, 1, 'ABCX0003', date '2026-12-14', 0), (4, 1, 'ABCD0004', date '2026-12-13', 0)"));
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("R1");
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 40;
    e.portaImpressora = g_amb->direta->uri();
    e.setaImpressaoClassificacaoFinalRastreabilidade = true;
    e.cracha = QStringLiteral("ABCD9999");
    e.dataAbate = QDateTime(QDate(2026, 12, 14), QTime(0, 0));
    roda(e);
    // Each record reads as id, printed, second copy and user. A missing user becomes a dash,
    // because concat_ws would drop a null.
    const QString estado = QStringLiteral(
        "select string_agg(concat_ws(':', id_registro_abate, imprimiu, segunda_via, coalesce(usuario_segunda_via, "
        "'-')), ','"
        " order by id_registro_abate) from varda_pec.registro_abate");
    EXPECT_EQ(valor(estado), QStringLiteral("1:1:0:-,2:1:0:-,3:0:0:-,4:0:0:-"));
    // The job's end does not prove that the printer has already taken in the label, so its arrival
    // is waited for separately.
    EXPECT_TRUE(espera([] { return g_amb->direta->quantidade() >= 1; }));

    // The same request as a second copy: rows 1 and 2 stay marked as printed and now also carry
    // the second-copy mark and the user. The other two rows must remain untouched.
    e.seta2ViaImpressa = true;
    e.numeroCaixa = QStringLiteral("R2");
    roda(e);
    const QString usuario = qEnvironmentVariable("ERP_APP_USER", QStringLiteral("estacao"));
    EXPECT_EQ(valor(estado), QStringLiteral("1:1:1:%1,2:1:1:%1,3:0:0:-,4:0:0:-").arg(usuario));
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
}

// A box whose slaughter lots cannot be written must not stay behind. It goes from lote_entrada to
// the cancellation table, with the text of the dialog after the 06- prefix, and the second label
// is not started.
TEST_F(Caixas, FalhaNosLotesDeAbateCancelaComMotivo06EEncerra) {
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("L6");
    e.qtdEtiquetas = 2;
    e.atualizaLoteAbate = 1;
    e.listaLoteAbate = std::make_shared<TListaLoteAbate>();
    auto l = std::make_unique<TLoteAbate>();  // a share without its lot
    l->quantidadePeca = 3.0;
    e.listaLoteAbate->add(QStringLiteral("sem lote"), std::move(l));
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_TRUE(dialogos()[0].texto.startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r")));
    EXPECT_EQ(dialogos()[0].fonte, 12);
    EXPECT_TRUE(valor(QStringLiteral("select motivo from varda_pcp.lote_entrada_cancelamento"))
                    .startsWith(QStringLiteral("06-Problemas ao gerar Etiqueta Testeira! \r")));
    EXPECT_EQ(caixas(), QString());  // cancelled, and no second label
}

TEST_F(Caixas, PalletQueNaoReabreAvisaOOperador) {
    erp::db::Query pallet(erp::db::aliasPadrao());
    pallet.setSql(
        QStringLiteral("select 1 / (select count(*) from varda_pcp.lote_entrada where numero_caixa = 'nenhuma') as x"));
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("PL1");
    e.Q_BuscaPallet = &pallet;
    roda(e);
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"));
    EXPECT_EQ(dialogos()[0].fonte, 20);
    EXPECT_EQ(caixas(), QStringLiteral("PL1"));
}

// Asks the job to stop while the second label's panel is on screen, so that the request falls
// between two labels. The pointer is filled in after the job is created and is tested before use.
struct PainelQueInterrompe : TPainelConfirmacao {
    QThread* job = nullptr;
    int mostrado = 0;
    void mostraERedesenha() override {
        if (++mostrado == 2 && job) job->requestInterruption();
    }
    void oculta() override {}
};

TEST_F(Caixas, PedidoDeTerminoValeEntreEtiquetas) {
    PainelQueInterrompe painel;
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("isento");
    e.qtdEtiquetas = 5;
    e.pnlConfirmaPesagem = &painel;
    // The panel is shown on this thread, after the job was created and stored.
    painel.job = CriarEtq(e, false);
    ASSERT_TRUE(esperaJobs());
    // Two of five: the second box was already written when the request came and is kept, and the
    // third is not begun.
    EXPECT_EQ(caixas(), QStringLiteral("isento,isento"));
}

TEST_F(Caixas, ReprocessamentoSubstituiEDevolveACaixaAnterior) {
    // The old box weighs 10 and carries number OLD; both values have to reappear in the movement
    // that books it out.
    admin(QStringLiteral(
        "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
        " data_producao, tipo_movimento, especie_movimento) values (-9, 'OLD', 1, 10, date '2026-12-14', 11, 'ERP')"));
    TEtiqueta e = base();
    e.numeroCaixa = QStringLiteral("NEW");
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = -9.0;
    roda(e);
    // Replacing a box marks the old one as reprocessed and cancelled, and adds an exit movement
    // (S) under its own number and weight, not those of the new box.
    EXPECT_EQ(valor(QStringLiteral(
                  "select reprocessamento || '|' || cancelado from varda_pcp.lote_entrada where id_lote_entrada = -9")),
              QStringLiteral("1|1"));
    EXPECT_EQ(valor(QStringLiteral(
                  "select concat_ws('|', entrada_saida, numero_caixa, codigo_almoxarifado, peso, id_documento)"
                  " from varda_pcp.conta_corrente_lote where id_lote_entrada = -9")),
              QStringLiteral("S|OLD|1|10|-9"));

    // The new box's label cannot come out: both boxes are given back.
    admin(QStringLiteral("delete from varda_pcp.lote_entrada where numero_caixa = 'NEW'"));
    // The second run starts from the state the first one left, with box -9 already at 1|1, and
    // prints to a path that does not exist.
    e.numeroCaixa = QStringLiteral("NEW2");
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 40;
    e.portaImpressora = QStringLiteral("/nao/existe/lpt1");
    roda(e);
    // The failed label puts both marks back to 0, so the old box is available again.
    EXPECT_EQ(valor(QStringLiteral(
                  "select reprocessamento || '|' || cancelado from varda_pcp.lote_entrada where id_lote_entrada = -9")),
              QStringLiteral("0|0"));
    // One movement is left in total, as many as after the first run: on balance the failed
    // replacement adds none.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.conta_corrente_lote where id_lote_entrada = -9")),
              QStringLiteral("1"));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'NEW2'")),
              QStringLiteral("0"));
}

}  // namespace
