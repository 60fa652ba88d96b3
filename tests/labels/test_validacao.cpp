// The checks a label job runs before it writes or prints a box: one refusal per rule,
// in order, with its message, font size and error sound.
#include "labelsenv.h"

#include "labels/saldopecas.h"
#include "labels/validacaoetiqueta.h"

#include <functional>

using namespace erp::labels;
using namespace labels_test;

namespace {

// GoogleTest owns the environment once it is registered, so nothing here may delete it. It sets it
// up before the first test and tears it down after the last. The cast only gives back the concrete
// type, through which the tests reach the virtual printer in direta. Every test in this group
// shares that printer, the list of dialogs and the database, so each has to start from a known
// state.
AmbienteBase* g_amb = static_cast<AmbienteBase*>(::testing::AddGlobalTestEnvironment(new AmbienteBase));

// Formats today plus the given number of days as the messages print it, so expected texts move
// with the calendar just as the label dates do. A negative number gives a past day: dia(-1) is
// yesterday.
QString dia(int deslocamento) {
    return QDate::currentDate().addDays(deslocamento).toString(QStringLiteral("dd/MM/yyyy"));
}

// Holds the baseline that the tests vary: SetUp puts the database rows in a state where the label
// from valida() breaks no rule. A test then changes one thing, in the label or in the rows, and
// any refusal can be traced to that change. The two have to be kept in step, because the label
// refers to the rows by id.
class Validacao : public ::testing::Test {
protected:
    // Also called by hand inside the table-driven tests to undo the previous case, so it must be
    // repeatable. It deletes and reinserts the rows that cases alter, and uses "on conflict do
    // nothing" for fixed rows that may already be there. It does not reset the traceability
    // factor, sales order, slaughter or composition data; a test that touches those cleans up for
    // itself.
    void SetUp() override {
        // Waits before clearing anything: a job still running from an earlier test could otherwise
        // add a dialog, a box or a printed label after the reset.
        ASSERT_TRUE(esperaJobs());
        dialogos().clear();
        g_amb->direta->limpa();
        // Order 1001 (line 1) with its item 11 of product "100": started, open, its
        // product's family has a raw material (yield), 100 heads entered on a deboning
        // line, and a received raw-material item with 1000 kg received and 200 kg produced.
        admin(QStringLiteral(
            "delete from varda_pcp.lote_entrada;"
            "delete from varda_pec.pesagem_desossa;"
            "delete from varda_pcp.recepcao_item_rastreado; delete from varda_ven.recepcao_produto;"
            "delete from varda_pcp.familia_materia_prima;"
            "delete from varda_pcp.historico_horas_tabela_pcp where situacao <> 'A';"
            "update varda_pcp.item_tabela_pcp set situacao = 'A', quantidade_produzida = 0,"
            "       quantidade_produzir = 500, tolerancia = 5 where id_item_tabela_pcp = 11;"
            "update varda_mat.parametro_materiais set dias_futuros_estoque = 2;"
            "insert into varda_pcp.parametro_lote (id_parametro_lote, codigo_empresa, numero_lote, operacao)"
            " values (7, 1, '7', 'P') on conflict do nothing;"
            "insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, tipo_processo)"
            " values (9, 1, 'DESOSSA', 'D') on conflict do nothing;"
            "insert into varda_pec.pesagem_desossa (id_pesagem_desossa, id_tabela_pcp, id_linha_producao,"
            " sequencial_produto, quantidade, peso) values (1, 1001, 9, 1, 100, 2500);"
            "insert into varda_pcp.familia_materia_prima (id_familia, codigo_material) values (1, 1);"
            "insert into varda_ven.recepcao_produto (id_recepcao_produto, codigo_empresa, data_recepcao,"
            " tipo_documento, numero_documento) values (31, 1, timestamp '2026-12-01 09:00', 'NF', '123');"
            "insert into varda_pcp.recepcao_item_rastreado (id_recepcao_item_rastreado, id_recepcao_produto,"
            " sequencial_produto, codigo_unidade_medida) values (5, 31, 1, 'KG');"
            "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
            " id_rastreio_origem, id_item_recepcao_produto, id_tabela_pcp) values"
            " (-1, 'REC1', 1, 1000, 5, 1, null), (-2, 'PRD1', 2, 200, 5, null, 1001),"
            " (-3, 'DEV1', 2, 50, 5, null, 1001)"));
        // Marks box DEV1 as a return, which keeps its 50 kg out of the produced weight. The
        // raw-material message therefore reports 200,00 Kg produced and not 250,00 Kg, and 1000 -
        // 200 = 800 kg remain.
        admin(
            QStringLiteral("update varda_pcp.lote_entrada set id_item_lote_devolucao = 1 where id_lote_entrada = -3"));
    }

    // A label that passes every rule, each switch on.
    static TEtiqueta valida() {
        // Several values are tied to rows in the database: order 1001 with item 11, lot 7, product
        // "100" and tracked receiving item 5. Changing one of them here without its row makes the
        // baseline fail on an unrelated rule.
        TEtiqueta e;
        e.validaTesteira = true;
        // Turns on the piece balance, the first rule in the case list. A case aimed at a later
        // rule must stay within the 100 pieces available or switch this off.
        e.validaPcPrdRastreabilidade = true;
        e.origemProcessoLinha = QStringLiteral("D");
        e.operacaoProcessoTela = QStringLiteral("P");
        e.utilizaRendimento = true;
        e.producao = 1;
        e.idTabelaPcp = 1001.0;
        e.idItemTabelaPcp = 11.0;
        e.numeroLote = 7;
        e.idLinhaProducao = 1;
        e.codigoEmpresa = 1.0;
        e.sequencialProduto = 1;
        e.codigoProduto = QStringLiteral("100");
        e.unidadeMedidaProduto = QStringLiteral("K");
        // Fits three rules at once: at least 5 pieces, at most 20, and no more than the 100 the
        // balance allows.
        e.qtdPC = 12;
        e.validaTara = true;
        e.tara = 0.6;
        e.validaPeso = true;
        // Lies between the 10 and 30 kg set below and far under the 800 kg of raw material left.
        e.pesoLiquido = 18.5;
        e.validaQtdMinima = true;
        e.qtdPcMinima = 5;
        e.validaQtdMaxima = true;
        e.qtdPcMaxima = 20;
        e.validaIdiomaProduto = true;
        e.idIdioma = 3.0;
        e.validaPesoMinimoMaximo = true;
        e.pesoMinimo = 10;
        e.pesoMaximo = 30;
        e.validarDataValidade = true;
        // Production is today, inside the two future stock days that SetUp allows, and validity is
        // 60 days ahead, so both date checks pass whenever the test runs.
        e.dataProducao = QDateTime(QDate::currentDate(), QTime(8, 0));
        e.dataImpressa = e.dataProducao;
        e.dataValidade = QDateTime(QDate::currentDate().addDays(60), QTime(0, 0));
        e.idRastreioOrigem = 5.0;
        e.tipoEmbalagem = 1.0;
        e.tipoMovimento = 10;
        e.especieMovimento = QStringLiteral("EPR");
        e.nomeTerminal = QStringLiteral("ESTACAO01");
        return e;
    }

    // Runs the rules directly, without the dialog, the saved box or the printing that CriarEtq
    // adds. An empty result means the label was accepted; otherwise it carries the first refusal.
    // It is not a pure check: for a generic order, an accepted label can also conclude the item in
    // the database.
    static std::optional<RecusaEtiqueta> valida(const TEtiqueta& e) {
        return ValidaRegrasEtiqueta(e, QStringLiteral("data_base"));
    }
    // Reads the state straight from the table, which is how the tests see whether validation
    // concluded item 11: "A" is open, "C" concluded.
    static QString situacaoItem() {
        return valor(QStringLiteral("select situacao from varda_pcp.item_tabela_pcp where id_item_tabela_pcp = 11"));
    }
};

// Guards all the other tests: if the baseline label were refused, a refusal elsewhere would no
// longer prove anything about the rule being changed.
TEST_F(Validacao, EtiquetaCorretaPassaEmTodasAsRegras) {
    const auto r = valida(valida());
    // The streamed message is evaluated only when the expectation fails, which is exactly when r
    // holds a value, so the dereference never meets an empty optional.
    EXPECT_FALSE(r.has_value()) << r->mensagem.toStdString();
}

// One case per rule, in the order the checks run.
TEST_F(Validacao, CadaRegraRecusaComSuaMensagemFonteESom) {
    struct Caso {
        const char* regra;
        std::function<void(TEtiqueta&)> altera;
        QString sql;  // fixture change, undone by the next SetUp
        QString mensagem;
        int fonte;
    };
    const QList<Caso> casos = {
        {"piece balance",
         [](TEtiqueta& e) { e.qtdPC = 150; },
         {},
         QStringLiteral("Rastreabilidade Ativada para esta OP!\r\rQuantidade de Peças informada (150) ultrapassou a "
                        "quantidade restante possível(100) em Relação a Matéria Prima que Entrou na Produção!"),
         18},
        {"factory code",
         [](TEtiqueta& e) {
             e.origemProcessoLinha = QStringLiteral("T");
             e.imprimeCodigoFabricaCodBar = true;
             e.idLinhaProducao = 4;
         },
         {},
         QStringLiteral("É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de Produção! Linha "
                        "código => 4"),
         20},
        {"factory code, a round line code written out",
         [](TEtiqueta& e) {
             e.origemProcessoLinha = QStringLiteral("T");
             e.imprimeCodigoFabricaCodBar = true;
             e.idLinhaProducao = 300000;
         },
         {},
         QStringLiteral("É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de Produção! Linha "
                        "código => 300000"),
         20},
        {"order",
         [](TEtiqueta& e) { e.idTabelaPcp = 999.0; },
         {},
         QStringLiteral("Ordem de Produção não informada!\rÉ necessário Informar!"),
         24},
        {"order absent",
         [](TEtiqueta& e) { e.idTabelaPcp = QVariant(); },
         {},
         QStringLiteral("Ordem de Produção não informada!\rÉ necessário Informar!"),
         24},
        {"lot", [](TEtiqueta& e) { e.numeroLote = 8; }, {}, QStringLiteral("Informe o Lote!"), 35},
        {"product",
         [](TEtiqueta& e) {
             e.validaPcPrdRastreabilidade = false;
             e.codigoProduto = QStringLiteral("   ");
         },
         {},
         QStringLiteral("Informe o Produto!"),
         35},
        {"pieces zero", [](TEtiqueta& e) { e.qtdPC = 0; }, {}, QStringLiteral("Informe a Quantidade de Peças!"), 35},
        {"pieces negative",
         [](TEtiqueta& e) { e.qtdPC = -3; },
         {},
         QStringLiteral("Informe a Quantidade de Peças!"),
         35},
        {"tare", [](TEtiqueta& e) { e.tara = -0.5; }, {}, QStringLiteral("Tara inválida, não pode ser negativa!"), 30},
        {"weight zero",
         [](TEtiqueta& e) { e.pesoLiquido = 0; },
         {},
         QStringLiteral("Peso inválido!\rPeso 0(zerado)!"),
         30},
        {"weight negative",
         [](TEtiqueta& e) { e.pesoLiquido = -1.25; },
         {},
         QStringLiteral("Peso inválido!\rPeso 0(zerado)!"),
         30},
        {"least pieces",
         [](TEtiqueta& e) { e.qtdPC = 3; },
         {},
         QStringLiteral("Quantidade inferior à quantidade mínima exigida para cada caixa!\r( Mínimo: 5 )"),
         20},
        {"most pieces",
         [](TEtiqueta& e) { e.qtdPC = 25; },
         {},
         QStringLiteral("Quantidade superior à quantidade máxima permitida para cada caixa! ( Máximo: 20 )"),
         20},
        {"item paused",
         {},
         QStringLiteral("update varda_pcp.item_tabela_pcp set situacao = 'P' where id_item_tabela_pcp = 11"),
         QStringLiteral("Item em Pausa!"),
         35},
        {"item concluded",
         {},
         QStringLiteral("update varda_pcp.item_tabela_pcp set situacao = 'C' where id_item_tabela_pcp = 11"),
         QStringLiteral("Item já concluído!"),
         35},
        {"manual production",
         {},
         QStringLiteral("update varda_pcp.item_tabela_pcp set quantidade_produzida = 5 where id_item_tabela_pcp = 11"),
         QStringLiteral("Operação não permitida! Já existe lançamento de produção manual para este produto 100 e OP "
                        "1001 !"),
         18},
        {"language",
         [](TEtiqueta& e) { e.idIdioma = 2.0; },
         {},
         QStringLiteral("Idioma não cadastrado para o produto selecionado!"),
         20},
        {"weight range",
         [](TEtiqueta& e) { e.pesoMaximo = 15.5; },
         {},
         QStringLiteral("Peso inválido!\rDeve estar entre 10,000 Kg e 15,500 Kg"),
         23},
        {"weight below range",
         [](TEtiqueta& e) { e.pesoMinimo = 18.75; },
         {},
         QStringLiteral("Peso inválido!\rDeve estar entre 18,750 Kg e 30,000 Kg"),
         23},
        {"production date",
         [](TEtiqueta& e) { e.dataProducao = QDateTime(QDate::currentDate().addDays(3), QTime(0, 0)); },
         {},
         QStringLiteral("Data de Produção(") + dia(3) +
             QStringLiteral(") inválida!!\rA maior data possível setada nos parâmetros de Materiais (parâmetro \"Dias "
                            "Futuro Estoque\") é ") +
             dia(2) + QStringLiteral(".\rAltere o parâmetro ou modifique a data de produção na Ordem de Produção."),
         20},
        {"validity date",
         [](TEtiqueta& e) { e.dataValidade = QDateTime(QDate::currentDate().addDays(-1), QTime(23, 0)); },
         {},
         QStringLiteral("Data de Validade(") + dia(-1) + QStringLiteral(") inválida!!"),
         20},
        {"validity date missing",
         [](TEtiqueta& e) { e.dataValidade = QDateTime(); },
         {},
         QStringLiteral("Data de Validade() inválida!!"),
         20},
        {"order not started",
         {},
         QStringLiteral("insert into varda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao, data_hora)"
                        " select 1001, 'P', coalesce(max(data_hora), localtimestamp(0)) + interval '1 hour'"
                        "   from varda_pcp.historico_horas_tabela_pcp where id_tabela_pcp = 1001"),
         QStringLiteral("Ordem de Produção não Iniciada pelo Controle de Produção!"),
         25},
        {"yield parameter",
         {},
         QStringLiteral("delete from varda_pcp.familia_materia_prima"),
         QStringLiteral("Rendimento ativado!!!\rProduto 100 não possui \"parâmetro de rendimento\" cadastrado.\r"
                        "Processo abortado!"),
         25},
        {"raw-material balance",
         [](TEtiqueta& e) {
             e.validaPesoMinimoMaximo = false;
             e.pesoLiquido = 800.5;
         },
         {},
         QStringLiteral("Atenção! Saldo a produzir insuficiente! Quantidade recepcionada: 1000,00 Kg, Quantidade "
                        "Produzida 200,00 Kg. Ordem de Recebimento 31 de 01/12/2026 ID. Rastreio: 5"),
         18},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.regra);
        SetUp();
        if (!c.sql.isEmpty()) admin(c.sql);
        TEtiqueta e = valida();
        if (c.altera) c.altera(e);
        const auto r = valida(e);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->mensagem, c.mensagem);
        EXPECT_EQ(r->tamanhoFonte, c.fonte);
        EXPECT_TRUE(r->disparaSomErro);
    }
}

// The piece balance of order 1001's item 11 (product "100", group 1) under each of its terms.
TEST_F(Validacao, SaldoDePecasPorTermo) {
    // Resets the data that feeds the balance but that SetUp leaves alone, and adds the extra
    // products, group and lines the cases refer to. It is run before each case and once more at
    // the end, so its inserts must tolerate existing rows.
    const QString limpa = QStringLiteral(
        "delete from varda_pcp.familia_composicao_produto; delete from varda_pec.registro_abate;"
        "update varda_pcp.item_tabela_pcp set fator_rastreabilidade_desossa = null where id_tabela_pcp = 1001;"
        "update varda_pcp.item_tabela_pcp set id_ordem_venda = 1 where id_item_tabela_pcp = 11;"
        "update varda_pec.destino_abate set modelo_rastreabilidade = null, classificacao = null;"
        "insert into varda_pcp.grupo (id_grupo, descricao, id_familia) values (2, 'Miudos', 1) on conflict do nothing;"
        "insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, id_grupo) values"
        " (4, '104', 'FIGADO', 2), (5, '105', 'RIM', 2) on conflict do nothing;"
        "insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, tipo_processo)"
        " values (10, 1, 'ABATE', 'M') on conflict do nothing;"
        "insert into varda_pec.lote_abate (id_lote_abate, codigo_empresa, data_abate) values (1, 1, current_date)"
        " on conflict do nothing");
    // An open statement that each case completes with its own boxes, in the order id, box number,
    // product, pieces, order, item.
    const QString caixa = QStringLiteral(
        "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, quantidade,"
        " id_tabela_pcp, id_item_tabela_pcp) values ");
    // Four slaughter records for item 11, of which two can count. The third has no purchase order,
    // and the fourth is dated a day before its slaughter lot. This is why a counted destination
    // raises the balance from 100 to 102 and not to 104. The text ends in a semicolon so that a
    // case can append its own update.
    const QString abates = QStringLiteral(
        "insert into varda_pec.registro_abate (id_registro_abate, codigo_empresa, data_abate, id_lote_abate,"
        " id_ordem_compra, carcaca, id_linha_producao, id_item_tabela_pcp) values"
        " (1, 1, current_date, 1, 1, 1, 10, 11), (2, 1, current_date, 1, 1, 2, 10, 11),"
        " (3, 1, current_date, 1, null, 3, 10, 11), (4, 1, current_date - 1, 1, 1, 4, 10, 11);");
    const struct {
        const char* termo;
        QString sql;
        const char* restante;
    } casos[] = {
        {"heads from deboning", {}, "100"},
        {"deboning on another kind of line",
         QStringLiteral("insert into varda_pec.pesagem_desossa (id_pesagem_desossa, id_tabela_pcp, id_linha_producao,"
                        " sequencial_produto, quantidade) values (2, 1001, 10, 1, 50)"),
         "100"},
        {"item factor",
         QStringLiteral("update varda_pcp.item_tabela_pcp set fator_rastreabilidade_desossa = 2"
                        " where id_item_tabela_pcp = 11"),
         "200"},
        {"boxes of the product", caixa + QStringLiteral("(-10, 'S1', 1, 30, 1001, 11)"), "70"},
        {"boxes of the group, divided by their item's factor",
         caixa + QStringLiteral("(-10, 'S2', 2, 10, 1001, 12);") +
             QStringLiteral("update varda_pcp.item_tabela_pcp set fator_rastreabilidade_desossa = 4"
                            " where id_item_tabela_pcp = 12"),
         "97.5"},
        {"boxes of the group, factor zero",
         caixa + QStringLiteral("(-10, 'S2', 2, 10, 1001, 12);") +
             QStringLiteral("update varda_pcp.item_tabela_pcp set"
                            " fator_rastreabilidade_desossa = 0"
                            " where id_item_tabela_pcp = 12"),
         "90"},
        {"composition family: the largest product",
         QStringLiteral("insert into varda_pcp.familia_composicao_produto values (1, 2);") + caixa +
             QStringLiteral("(-10, 'C1', 4, 8, 1001, null), (-11, 'C2', 4, 3, 1001, null),"
                            " (-12, 'C3', 5, 5, 1001, null)"),
         "89"},
        {"products listed in a composition of the group",
         QStringLiteral("insert into varda_pcp.familia_composicao_produto values (5, 1);") + caixa +
             QStringLiteral("(-12, 'C3', 5, 5, 1001, null)"),
         "95"},
        {"slaughter records of a counted destination",
         abates + QStringLiteral("update varda_pec.destino_abate set modelo_rastreabilidade = 'N',"
                                 " classificacao = 'EX' where id_destino_abate = 1"),
         "102"},
        {"slaughter records of a destination not counted",
         abates + QStringLiteral("update varda_pec.destino_abate set modelo_rastreabilidade = 'S',"
                                 " classificacao = 'NR' where id_destino_abate = 1"),
         "100"},
        {"slaughter records without a sales order, domestic market",
         abates + QStringLiteral("update varda_pcp.item_tabela_pcp set id_ordem_venda = null"
                                 " where id_item_tabela_pcp = 11;"
                                 "update varda_pec.destino_abate set modelo_rastreabilidade = 'B',"
                                 " classificacao = 'EX' where id_destino_abate = 1"),
         "102"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.termo);
        SetUp();
        admin(limpa);
        if (!c.sql.isEmpty()) admin(c.sql);
        erp::db::Query q;
        // Opens the balance query itself instead of validating a label, so that each term can be
        // compared as an exact number; a label would only show whether its pieces fit.
        q.setSql(QString::fromUtf8(erp::labels::Q_SaldoPecas));
        q.bindFloat(QStringLiteral("ID_ITEM_TABELA_PCP"), 11);
        q.bindText(QStringLiteral("CODIGO_PRODUTO"), QStringLiteral("100"));
        q.open();
        ASSERT_FALSE(q.eof());
        // Compared as text, so the number must also come back without trailing zeros: "97.5" and
        // "100".
        EXPECT_EQ(q.field(QStringLiteral("QUANTIDADE_PC_RESTANTE")).asString(), QString::fromLatin1(c.restante));
    }
    // An item of another product has no balance row.
    erp::db::Query q;
    q.setSql(QString::fromUtf8(erp::labels::Q_SaldoPecas));
    q.bindFloat(QStringLiteral("ID_ITEM_TABELA_PCP"), 11);
    // Item 11 belongs to product "100"; both the item and the product code must match for a row to
    // come back.
    q.bindText(QStringLiteral("CODIGO_PRODUTO"), QStringLiteral("101"));
    q.open();
    EXPECT_TRUE(q.eof());
    // The last case leaves slaughter records and an item without a sales order. SetUp would not
    // remove them, and they would shift the piece balance in later tests.
    admin(limpa);
}

// The counterpart of the factory code refusals: once the code is filled in, origin "T" is accepted
// even with an order that does not exist and no pieces, either of which would refuse the baseline
// label.
TEST_F(Validacao, OrigemTComCodigoDeFabricaPulaAsVerificacoesDaOrdem) {
    TEtiqueta e = valida();
    e.origemProcessoLinha = QStringLiteral("T");
    e.imprimeCodigoFabricaCodBar = true;
    e.codigoFabricaCodBar = QStringLiteral("1");
    e.idTabelaPcp = 999.0;  // no such order
    e.qtdPC = 0;
    EXPECT_FALSE(valida(e).has_value());
    // ... and goes straight to the date checks.
    e.dataValidade = QDateTime(QDate::currentDate().addDays(-3), QTime(0, 0));
    // The label is still wrong in its order and pieces, so getting the validity message shows that
    // those checks were skipped and not merely passed.
    ASSERT_TRUE(valida(e).has_value());
    EXPECT_EQ(valida(e)->mensagem, QStringLiteral("Data de Validade(") + dia(-3) + QStringLiteral(") inválida!!"));
}

// No order, an unknown lot and zero pieces would each refuse a label of operation "P". Under "RE"
// and "RP" the same label must pass, which shows that the whole group of order checks is left out.
TEST_F(Validacao, ReprocessoEReembalagemPulamCodigoDeFabricaEOrdem) {
    for (const char* op : {"RE", "RP"}) {
        SCOPED_TRACE(op);
        TEtiqueta e = valida();
        e.operacaoProcessoTela = QString::fromLatin1(op);
        e.imprimeCodigoFabricaCodBar = true;
        e.idTabelaPcp = QVariant();
        e.numeroLote = 8;
        e.qtdPC = 0;
        // Without an order the yield check of a deboning "RP" still asks production control.
        e.utilizaRendimento = false;
        const auto r = valida(e);
        EXPECT_FALSE(r.has_value()) << r->mensagem.toStdString();
    }
}

// Validity is compared with the current moment and not just by day, so a date of today at 00:00
// has already passed. Production is limited by calendar day, as the last part shows.
TEST_F(Validacao, ValidadeHojeAMeiaNoiteJaVenceuEDataDeProducaoSoComOInterruptor) {
    TEtiqueta e = valida();
    e.dataValidade = QDateTime(QDate::currentDate(), QTime(0, 0));
    ASSERT_TRUE(valida(e).has_value());
    EXPECT_EQ(valida(e)->mensagem, QStringLiteral("Data de Validade(") + dia(0) + QStringLiteral(") inválida!!"));

    // The switch turns off the production-date check only.
    e = valida();
    // With the switch off, production ten days ahead is accepted although the limit is two. A
    // validity date of yesterday is still refused with the switch in the same position.
    e.validarDataValidade = false;
    e.dataProducao = QDateTime(QDate::currentDate().addDays(10), QTime(0, 0));
    EXPECT_FALSE(valida(e).has_value());
    e.dataValidade = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0));
    EXPECT_TRUE(valida(e).has_value());

    // Two future stock days: the day after tomorrow passes, the day after that does not.
    e = valida();
    // The limit sits between these two values: 23:59 on the second day is still allowed, and one
    // minute later, at 00:00 on the third, the label is refused.
    e.dataProducao = QDateTime(QDate::currentDate().addDays(2), QTime(23, 59));
    EXPECT_FALSE(valida(e).has_value());
    e.dataProducao = QDateTime(QDate::currentDate().addDays(3), QTime(0, 0));
    EXPECT_TRUE(valida(e).has_value());
}

// The balance is held in kilograms, so it can only stop a label when the receiving was measured in
// that unit. With "UN", 5000 kg passes although 800 kg would be the limit in "KG".
TEST_F(Validacao, SaldoDeMateriaPrimaEmOutraUnidadeNuncaBloqueia) {
    admin(QStringLiteral("update varda_pcp.recepcao_item_rastreado set codigo_unidade_medida = 'UN'"));
    TEtiqueta e = valida();
    // Otherwise the 30 kg maximum would refuse the label before the raw-material balance is
    // reached.
    e.validaPesoMinimoMaximo = false;
    e.pesoLiquido = 5000;
    EXPECT_FALSE(valida(e).has_value());
    // An ignored receiving has no balance row: nothing to hold the label back either.
    admin(
        QStringLiteral("update varda_pcp.recepcao_item_rastreado set codigo_unidade_medida = 'KG',"
                       " ignorar_recepcao = 1"));
    const auto r = valida(e);
    EXPECT_FALSE(r.has_value()) << r->mensagem.toStdString();
}

// The item is concluded as a side effect of an accepted validation, once the boxes on it plus the
// current one go above the planned quantity. Reaching the plan exactly is not enough. The
// generated boxes carry zero pieces, so unit "U" is seen to count boxes, and the piece balance is
// left untouched.
TEST_F(Validacao, OrdemGenericaConcluiOItemSoDepoisDeTodasAsRegras) {
    // 100 units planned, no tolerance, 99 boxes already on the item.
    admin(QStringLiteral(
        "update varda_pcp.item_tabela_pcp set quantidade_produzir = 100, tolerancia = 0 where id_item_tabela_pcp = 11;"
        "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, quantidade,"
        " id_tabela_pcp, id_item_tabela_pcp) select -100 - g, 'G' || g, 1, 10, 0, 1001, 11"
        " from generate_series(1, 99) g"));
    TEtiqueta e = valida();
    e.OrdemProducaoGenerica = true;
    e.unidadeMedidaProduto = QStringLiteral("U");
    // 99 boxes plus this one make 100, equal to the plan, so the label is accepted and the item
    // stays open.
    EXPECT_FALSE(valida(e).has_value());
    EXPECT_EQ(situacaoItem(), QStringLiteral("A"));  // 100 is not below 100

    admin(QStringLiteral(
        "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, quantidade,"
        " id_tabela_pcp, id_item_tabela_pcp) values (-200, 'G100', 1, 10, 0, 1001, 11)"));
    // A label refused by a later check leaves the item open.
    TEtiqueta vencida = e;
    // With 100 boxes stored, this label would be the 101st and conclude the item. Its expired
    // validity refuses it first, so the item must not be closed for a box that will never exist.
    vencida.dataValidade = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0));
    EXPECT_TRUE(valida(vencida).has_value());
    EXPECT_EQ(situacaoItem(), QStringLiteral("A"));

    EXPECT_FALSE(valida(e).has_value());
    EXPECT_EQ(situacaoItem(), QStringLiteral("C"));  // the 101st concludes it

    // By weight: 100 boxes of 10 kg plus this box's 18.5 kg against 1000 kg planned.
    admin(
        QStringLiteral("update varda_pcp.item_tabela_pcp set situacao = 'A', quantidade_produzir = 1020 where "
                       "id_item_tabela_pcp = 11"));
    // The update above also put the item back to "A"; a concluded item would be refused before any
    // weight was added up. The plan is now 1020, and unit "K" compares kilograms instead of boxes.
    e.unidadeMedidaProduto = QStringLiteral("K");
    EXPECT_FALSE(valida(e).has_value());
    EXPECT_EQ(situacaoItem(), QStringLiteral("A"));  // 1018.5 is not above 1020
    // 100 boxes of 10 kg plus 21 kg make 1021, just above the plan of 1020, and the weight still
    // lies inside the 10 to 30 kg range.
    e.pesoLiquido = 21;
    EXPECT_FALSE(valida(e).has_value());
    EXPECT_EQ(situacaoItem(), QStringLiteral("C"));
}

// Goes through CriarEtq, so it covers the whole job: three broken rules must yield one dialog, for
// the earliest check, and neither a box nor a label.
TEST_F(Validacao, PrimeiraRecusaVenceEUmSoDialogo) {
    TEtiqueta e = valida();
    e.qtdPC = 0;                   // order checks: pieces
    e.tara = -1;                   // order checks: tare, later
    e.dataValidade = QDateTime();  // validity date, later still
    // Saving and printing are both requested, with a real layout and printer address. Without
    // them, the empty table and the idle printer checked below would prove nothing about the
    // refusal.
    e.geraLoteEntrada = true;
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 1;
    e.portaImpressora = g_amb->direta->uri();
    e.numeroCaixa = QStringLiteral("V1");
    CriarEtq(e, false);
    ASSERT_TRUE(esperaJobs());
    // Fatal because the checks below read the first dialog by index.
    ASSERT_EQ(dialogos().size(), 1);
    EXPECT_EQ(dialogos()[0].texto, QStringLiteral("Informe a Quantidade de Peças!"));
    EXPECT_EQ(dialogos()[0].fonte, 35);
    EXPECT_TRUE(dialogos()[0].som);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'V1'")),
              QStringLiteral("0"));
    EXPECT_EQ(g_amb->direta->quantidade(), 0);
}

// A statement that fails inside a refusing check tells the operator its error.
TEST_F(Validacao, FalhaDeUmaConsultaRecusaComOErro) {
    const struct {
        const char* tabela;
        const char* nome;
    } casos[] = {
        {"varda_pec.pesagem_desossa", "pesagem_desossa"},                  // piece balance
        {"varda_pcp.recepcao_item_rastreado", "recepcao_item_rastreado"},  // raw-material balance
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tabela);
        // This loop does not call SetUp, so the dialog of the previous case has to be removed for
        // the count of one to hold.
        dialogos().clear();
        // Hides the table from the check by renaming it, which makes its query fail in the
        // database. The new name is given without a schema, as the rename syntax requires.
        admin(QStringLiteral("alter table %1 rename to %2_fora").arg(QLatin1String(c.tabela), QLatin1String(c.nome)));
        TEtiqueta e = valida();
        e.geraLoteEntrada = true;
        e.numeroCaixa = QStringLiteral("F1");
        CriarEtq(e, false);
        // The outcome is kept and asserted only after the table has its name back. A fatal
        // assertion here would leave the table renamed for every later test.
        const bool terminou = esperaJobs();
        // Takes the part before the dot: "varda_pec.pesagem_desossa" gives "varda_pec", needed to
        // address the renamed table.
        const QString schema = QString::fromLatin1(c.tabela).section(u'.', 0, 0);
        admin(QStringLiteral("alter table %1.%2_fora rename to %2").arg(schema, QLatin1String(c.nome)));
        ASSERT_TRUE(terminou);
        ASSERT_EQ(dialogos().size(), 1);
        // The database error names the table it could not find, so this shows that its text
        // reached the operator. Font size 12 sets such failures apart from the rule refusals,
        // which use 18 or more.
        EXPECT_TRUE(dialogos()[0].texto.contains(QLatin1String(c.nome))) << dialogos()[0].texto.toStdString();
        EXPECT_EQ(dialogos()[0].fonte, 12);
        EXPECT_TRUE(dialogos()[0].som);
        EXPECT_EQ(valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where numero_caixa = 'F1'")),
                  QStringLiteral("0"));
    }

    // The item state: refused with the failure's own text as well.
    admin(QStringLiteral(
        "alter table varda_pcp.item_tabela_pcp rename column quantidade_produzida to quantidade_produzida_fora"));
    // As with the tables, the result is stored and the column renamed back before anything is
    // asserted, so a failure cannot leave the schema changed.
    const auto r = valida(valida());
    admin(QStringLiteral(
        "alter table varda_pcp.item_tabela_pcp rename column quantidade_produzida_fora to quantidade_produzida"));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->mensagem.contains(QLatin1String("quantidade_produzida"))) << r->mensagem.toStdString();
    EXPECT_EQ(r->tamanhoFonte, 12);
    EXPECT_TRUE(r->disparaSomErro);
}

// The accepted path from end to end: the baseline label is validated, stored as a box and sent to
// the virtual printer, with no dialog.
TEST_F(Validacao, EtiquetaValidaEGravadaEImpressa) {
    TEtiqueta e = valida();
    e.geraLoteEntrada = true;
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 1;
    e.portaImpressora = g_amb->direta->uri();
    e.numeroCaixa = QStringLiteral("OK1");
    CriarEtq(e, false);
    ASSERT_TRUE(esperaJobs());
    EXPECT_TRUE(dialogos().isEmpty()) << dialogos().value(0).texto.toStdString();
    // Joins weight, pieces and order into one text so that a single comparison covers all three.
    // concat_ws leaves out nulls, so a missing value would shorten the text and fail the
    // comparison.
    EXPECT_EQ(valor(QStringLiteral("select concat_ws('|', peso, quantidade, id_tabela_pcp) from varda_pcp.lote_entrada"
                                   " where numero_caixa = 'OK1'")),
              QStringLiteral("18.5|12|1001"));
    // Polls for the label to arrive instead of reading the count once, since delivery to the
    // printer need not be visible the moment the jobs are done. SetUp emptied the printer, so the
    // count starts from zero.
    ASSERT_TRUE(espera([] { return g_amb->direta->quantidade() == 1; }));
    const QByteArray zpl = g_amb->direta->etiquetas().value(0).zpl;
    EXPECT_TRUE(zpl.contains("OK1")) << zpl.toStdString();
    // The printed weight uses a decimal comma and three places, so 18.5 becomes 18,500, while the
    // database keeps 18.5.
    EXPECT_TRUE(zpl.contains("18,500")) << zpl.toStdString();
}

}  // namespace
