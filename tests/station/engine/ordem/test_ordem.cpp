// Production order resolution against the real database.
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"
#include "station/engine/resolucaoordem.h"
#include "bancosuite.h"
#include "testdb.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using erp::test::TestDb;

using namespace erp::station;

namespace {

using erp::test::Admin;
using erp::test::BancoDaSuite;
using erp::test::Valor;

class Ordem : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        BancoDaSuite();
        const QString usuario = TestDb::instance().appKeywords().value(QStringLiteral("user"));
        Admin(QStringLiteral(R"SQL(
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, fornecedor_esteira_automat,
    utiliza_esteira_automatizada, tipo_processo, desativar_controle_pc_produz, permite_selecionar_op) values
  (81, 1, 'DESOSSA UM', 1, 'Serial', 1, 'D', 0, 0),
  (82, 1, 'DESOSSA DOIS', 1, 'Serial', 1, 'D', 0, 0),
  (84, 1, 'SEM ORIGEM', 1, 'Serial', 1, 'P', 0, 0),
  (85, 1, 'DESOSSA RASTREADA', 1, 'Serial', 1, 'D', 0, 0);
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao)
  select '%1', id from unnest(array[81, 82, 84, 85]) id;
insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, id_embalagem, codigo_material,
    codigo_linha, peso_liquido, peso_bruto, dias_validade) values
  (81, '8181', 'SEM VALIDADE', 2, 1, 1, 10, 10.4, null);
insert into varda_pec.destino_abate (id_destino_abate, sigla, mercado_interno, tipo_destino, utiliza_controle_peca,
    modelo_rastreabilidade, classificacao) values (81, 'RAS', 0, 'E', 1, 'S', 'EX');
insert into varda_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate) values (81, 1, 81);
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, situacao, id_linha_producao,
    data_programacao, prioridade, operacao, origem, id_ordem_venda) values
  (8100, 1, 'ORDEM UM', 'A', 81, current_date, 1, 'P', 'P', 1),
  (8200, 1, 'ORDEM DOIS', 'A', 82, current_date, 1, 'P', 'P', 1),
  (8400, 1, 'ORDEM SEM ORIGEM', 'A', 84, current_date, 1, 'P', 'P', 1),
  (8500, 1, 'ORDEM RASTREADA', 'A', 85, current_date, 1, 'P', 'P', 81);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    quantidade_produzir, tolerancia, tipo_unidade_medida, data_etiqueta, qtd_minima_pecas, qtd_maxima_pecas,
    limite_minimo_peso, limite_maximo_peso, dias_validade, id_idioma, fator_rastreabilidade_desossa) values
  (81001, 8100, 1, 'A', 500, 5, 'P', current_date, 1, 20, 5, 30, 10, 3, null),
  (81002, 8100, 81, 'A', 500, 0, 'P', current_date, null, null, null, null, null, null, null),
  (81003, 8100, 3, 'A', 2, 0, 'U', current_date, null, null, null, null, null, null, null),
  (82001, 8200, 1, 'A', 500, 0, 'P', current_date, null, null, null, null, 20, null, null),
  (84001, 8400, 1, 'A', 500, 0, 'P', current_date, null, null, null, null, 10, null, null),
  (85001, 8500, 2, 'A', 500, 0, 'P', current_date, null, null, null, null, 10, null, 1);
insert into varda_pec.pesagem_desossa (id_pesagem_desossa, id_tabela_pcp, id_linha_producao, sequencial_produto,
    quantidade, peso, data_pesagem) values (8501, 8500, 85, 2, 5, 100, localtimestamp(0));
)SQL")
                  .arg(usuario));
    }

    static TEntradaResolucao Entrada(const QString& codigo, double linha, double pecas = 4) {
        TEntradaResolucao e;
        e.FCodigoProduto = codigo;
        e.pecas = pecas;
        e.vLinhaProducao = linha;
        e.tipo_processo = Valor(QStringLiteral("select tipo_processo from varda_pcp.linha_producao where "
                                               "id_linha_producao = %1")
                                    .arg(linha));
        e.codigo_empresa = 1;
        return e;
    }
};

TEST_F(Ordem, ResolveOrdemItemDatasLimitesETara) {
    TResolucaoOrdem ordem;
    const auto r = ordem.BuscaDetalhesProduto(Entrada(QStringLiteral("100"), 81));
    ASSERT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_EQ(r.Origem, QStringLiteral("P"));
    EXPECT_EQ(r.numero_op, QStringLiteral("8100"));
    EXPECT_EQ(r.id_item_tabela_pcp, 81001);
    EXPECT_EQ(r.FSequencialProduto, QStringLiteral("1"));
    EXPECT_EQ(r.idioma_padrao.toDouble(), 3);
    EXPECT_EQ(r.limites.peso_minimo, 5);
    EXPECT_EQ(r.limites.peso_maximo, 30);
    EXPECT_EQ(r.peca_minima, 1);
    EXPECT_EQ(r.peca_maxima, 20);
    EXPECT_NEAR(r.quantidade_produzir, 525, 1e-9);
    const QDate hoje = QDate::fromString(Valor(QStringLiteral("select current_date::text")), Qt::ISODate);
    EXPECT_EQ(r.data_Validade.toDate(), hoje.addDays(10));
    EXPECT_TRUE(r.data_producao.toDate().isValid());
    EXPECT_EQ(r.tipo_movimento.toDouble(), 10);
    // Packaging 1: 0.600 kg with plastic wrap of 0.010 kg per piece; 4 pieces.
    // Total tare 0.640, less the box packaging kept for the label (0.600 - 0.010).
    EXPECT_NEAR(r.tara.p_tara, 0.05, 1e-9);
    EXPECT_NEAR(r.tara.taraAgregada, 0.6, 1e-9);
    EXPECT_FALSE(r.utilizaControlePC);
    // The candidate list is not left behind.
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda.clausula_in where chave = 9")), QStringLiteral("0"));

    const auto e = EntradaPesos(r, 20.05);
    const auto p = AplicaPesos(e);
    EXPECT_TRUE(p.vERRO.isEmpty());
    EXPECT_NEAR(p.Peso_Gravar, 20.0, 1e-9);
}

// The operational day comes from one reading of the server's clock: the hour that decides
// whether the day began and the date it applies to. A second reading (here a clock already
// three days on, as one taken after midnight is a day on) never decides the date.
TEST_F(Ordem, DiaOperacionalDeUmaSoLeituraDoRelogio) {
    TResolucaoOrdem ordem;
    const QDate hoje = QDate::fromString(Valor(QStringLiteral("select current_date::text")), Qt::ISODate);
    ordem.setRelogio([hoje] { return QDateTime(hoje.addDays(3), QTime(0, 0, 30)); });
    const auto r = ordem.BuscaDetalhesProduto(Entrada(QStringLiteral("100"), 81));
    ASSERT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    const QDate dia = r.data_producao.toDate();
    EXPECT_TRUE(dia == hoje || dia == hoje.addDays(-1)) << dia.toString(Qt::ISODate).toStdString();
}

TEST_F(Ordem, OrdemPadraoDaEmpresaEPrioridade) {
    Admin(QStringLiteral(R"SQL(
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, fornecedor_esteira_automat,
    utiliza_esteira_automatizada, tipo_processo) values (86, 1, 'LINHA PADRAO', 1, 'Serial', 1, 'D');
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao)
  select usuario, 86 from varda_pcp.usuario_linha_producao where id_linha_producao = 81;
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, situacao, id_linha_producao, data_programacao,
    prioridade, operacao, origem, id_ordem_venda) values
  (8600, 1, 'A', 86, (case when to_char(localtimestamp, 'HH24:MI') < '05:00' then current_date - 2
                            else current_date - 1 end), 1, 'P', 'P', 1),
  (8601, 1, 'A', 86, null, 2, 'P', 'P', 1);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    quantidade_produzir, tipo_unidade_medida, dias_validade) values
  (86001, 8600, 1, 'A', 100, 'P', 10), (86011, 8601, 1, 'A', 100, 'P', 10);
update varda_pcp.parametros set id_tabela_pcp = 8601, utiliza_controle_producao = 0 where codigo_empresa = 1;
)SQL"));
    TResolucaoOrdem ordem;
    // The company's default order is the line's only candidate, although yesterday's order
    // ranks higher.
    auto r = ordem.BuscaDetalhesProduto(Entrada(QStringLiteral("100"), 86));
    EXPECT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_EQ(r.numero_op, QStringLiteral("8601"));
    EXPECT_EQ(r.generica, 1);
    // The box's date is the operational day (the working day starts at 05:00).
    EXPECT_EQ(r.data_producao.toDate(),
              QDate::fromString(Valor(QStringLiteral("select (case when to_char(localtimestamp, 'HH24:MI') < '05:00' "
                                                     "then current_date - 1 else current_date end)::text")),
                                Qt::ISODate));

    // A line of process type "I" never takes the default order: the open items by priority.
    Admin(
        QStringLiteral("update varda_pcp.linha_producao set tipo_processo = 'I' where id_linha_producao = 86;"
                       "update varda_pcp.tabela_pcp set origem = 'I' where id_tabela_pcp in (8600, 8601);"));
    r = ordem.BuscaDetalhesProduto(Entrada(QStringLiteral("100"), 86));
    EXPECT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_EQ(r.Origem, QStringLiteral("I"));
    EXPECT_EQ(r.numero_op, QStringLiteral("8600"));
    Admin(QStringLiteral("update varda_pcp.parametros set id_tabela_pcp = null where codigo_empresa = 1"));
}

TEST_F(Ordem, RecusasDaResolucao) {
    struct Caso {
        const char* nome;
        QString codigo;
        double linha;
        QString origemAnterior;
        int erro;
    };
    const Caso casos[] = {
        {"sem ordem para o produto", QStringLiteral("101"), 81, QString(), 6},
        {"produto desconhecido", QStringLiteral("999999"), 81, QString(), 6},
        {"sem detalhes (origem desconhecida)", QStringLiteral("100"), 84, QString(), 6},
        {"origem anterior mantida", QStringLiteral("100"), 84, QStringLiteral("P"), 0},
        {"sem data de validade", QStringLiteral("8181"), 81, QString(), 6},
    };
    TResolucaoOrdem ordem;
    for (const auto& c : casos) {
        auto e = Entrada(c.codigo, c.linha);
        e.OrigemAnterior = c.origemAnterior;
        const auto r = ordem.BuscaDetalhesProduto(e);
        EXPECT_EQ(r.vERRO, c.erro ? MensagemErro(c.erro) : QString()) << c.nome;
    }
}

TEST_F(Ordem, SaldoDePecasSobRastreabilidade) {
    TResolucaoOrdem ordem;
    const auto r = ordem.BuscaDetalhesProduto(Entrada(QStringLiteral("101"), 85));
    ASSERT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    ASSERT_TRUE(r.utilizaControlePC);
    // Five heads entered deboning; no box of the order yet.
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 5), QString());
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 6), MensagemErro(17));
    Admin(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, sequencial_produto, quantidade, "
                       "id_tabela_pcp, id_item_tabela_pcp) values (85001, 2, 3, 8500, 85001)"));
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 2), QString());
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 3), MensagemErro(17));
    // Boxes of another product of the same group use the same raw material (no item: factor 1).
    Admin(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, sequencial_produto, quantidade, "
                       "id_tabela_pcp) values (85002, 1, 2, 8500)"));
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 0), QString());
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 1), MensagemErro(17));
    // Carcasses slaughtered for the item on the order's day (traceable export destination)
    // enter as well; one of another day does not.
    Admin(QStringLiteral(R"SQL(
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, tipo_processo)
  values (88, 1, 'ABATE', 1, 'M');
insert into varda_pec.lote_abate (id_lote_abate, codigo_empresa, data_abate) values (88, 1, current_date);
update varda_pcp.item_tabela_pcp set id_ordem_venda = 81 where id_item_tabela_pcp = 85001;
insert into varda_pec.registro_abate (id_registro_abate, codigo_empresa, data_abate, id_lote_abate, id_ordem_compra,
    carcaca, id_linha_producao, id_item_tabela_pcp) values
  (8801, 1, current_date, 88, 1, 1, 88, 85001), (8802, 1, current_date, 88, 1, 2, 88, 85001),
  (8803, 1, current_date - 1, 88, 1, 3, 88, 85001);
)SQL"));
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 2), QString());
    EXPECT_EQ(ordem.VerificaSaldoPecas(r, QStringLiteral("101"), 3), MensagemErro(17));

    // The line's switch turns traceability off.
    Admin(
        QStringLiteral("update varda_pcp.linha_producao set desativar_controle_pc_produz = 1 "
                       "where id_linha_producao = 85"));
    auto e = Entrada(QStringLiteral("101"), 85);
    e.desativar_controle_pc_produz = 1;
    EXPECT_FALSE(ordem.BuscaDetalhesProduto(e).utilizaControlePC);
}

TEST_F(Ordem, ItemConcluidoPorOutraEstacaoDepoisDeEscolhido) {
    // Another station concludes the item just after this one chose it: at the moment this
    // one clears its candidate list.
    Admin(QStringLiteral(R"SQL(
create function public.teste_conclui_item() returns trigger language plpgsql as $$
begin
  update varda_pcp.item_tabela_pcp set situacao = 'C' where id_item_tabela_pcp = 81001;
  return old;
end $$;
create trigger teste_conclui_item after delete on varda.clausula_in
  for each row when (old.chave = 9) execute function public.teste_conclui_item();
)SQL"));
    TResolucaoOrdem ordem;
    const auto r = ordem.BuscaDetalhesProduto(Entrada(QStringLiteral("100"), 81));
    Admin(
        QStringLiteral("drop trigger teste_conclui_item on varda.clausula_in;"
                       "drop function public.teste_conclui_item();"
                       "update varda_pcp.item_tabela_pcp set situacao = 'A' where id_item_tabela_pcp = 81001"));
    EXPECT_EQ(r.vERRO, MensagemErro(16));
    EXPECT_EQ(r.id_item_tabela_pcp, 81001);
}

TEST_F(Ordem, ItemConcluidoQuandoAQuantidadeChega) {
    TResolucaoOrdem ordem;
    TResultadoResolucao r;
    r.id_item_tabela_pcp = 81003;
    r.tipo_unidade_medida = QStringLiteral("U");
    const auto caixa = [](int n) {
        Admin(QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso, producao, "
                             "id_tabela_pcp, id_item_tabela_pcp) values (%1, 3, 10, 1, 8100, 81003)")
                  .arg(81100 + n));
    };
    caixa(1);
    EXPECT_FALSE(ordem.VerificaQuantidadeProduzida(r, QStringLiteral("102")));
    EXPECT_EQ(Valor(QStringLiteral("select situacao from varda_pcp.item_tabela_pcp where id_item_tabela_pcp = 81003")),
              QStringLiteral("A"));
    caixa(2);
    EXPECT_TRUE(ordem.VerificaQuantidadeProduzida(r, QStringLiteral("102")));
    EXPECT_EQ(Valor(QStringLiteral("select situacao from varda_pcp.item_tabela_pcp where id_item_tabela_pcp = 81003")),
              QStringLiteral("C"));

    // By weight: 20 kg produced against a plan of 25 kg, then 30 kg.
    Admin(
        QStringLiteral("update varda_pcp.item_tabela_pcp set situacao = 'A', quantidade_produzir = 25 "
                       "where id_item_tabela_pcp = 81003"));
    r.tipo_unidade_medida = QStringLiteral("P");
    EXPECT_FALSE(ordem.VerificaQuantidadeProduzida(r, QStringLiteral("102")));
    caixa(3);
    EXPECT_TRUE(ordem.VerificaQuantidadeProduzida(r, QStringLiteral("102")));
}

TEST_F(Ordem, ListaDeCandidatasNaoSeMisturaEntreThreads) {
    // Two reading threads of the module share the connection: each must read its own list.
    std::atomic<int> erradas{0};
    auto roda = [&](const TEntradaResolucao& entrada, const QString& esperada) {
        try {
            TResolucaoOrdem ordem;
            for (int i = 0; i < 25; ++i) {
                const auto r = ordem.BuscaDetalhesProduto(entrada);
                if (r.numero_op != esperada) ++erradas;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    };
    std::thread a(roda, Entrada(QStringLiteral("100"), 81), QStringLiteral("8100"));
    std::thread b(roda, Entrada(QStringLiteral("100"), 82), QStringLiteral("8200"));
    a.join();
    b.join();
    EXPECT_EQ(erradas, 0);
}

}  // namespace
