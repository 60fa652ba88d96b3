#pragma once

// The piece balance of one production order item: how many pieces its order may still
// pack of the item's product, given the heads that entered production (deboning
// weighings and slaughter records) and the pieces already boxed. One row with
// QUANTIDADE_PC_RESTANTE; no row when the item does not belong to the product.
//
// Parameters: :ID_ITEM_TABELA_PCP (float), :CODIGO_PRODUTO (text).
//
// With I the item, P its product and F the item's traceability factor (null counts as
// 1), the balance is E - (S1 + S2 + S3) rounded to 2 decimals, where box pieces are the
// `quantidade` of the order's boxes:
//   S1  pieces of the boxes of P;
//   S2  F x the pieces of the boxes of the other products of P's group, each box divided
//       by its own item's factor (null: 1, zero: no division), rounded to 2 decimals;
//   S3  the largest per-product sum among the products whose group is in P's composition
//       family, plus the pieces of the products listed in a composition family of P's
//       group;
//   E   F x the heads entering: deboning weighings of the order on deboning lines (those
//       of P's raw-material groups and those of no raw-material group of P's group), plus
//       the slaughter records of I on slaughter lines, of the order's date and company,
//       when the destination's traceability model and classification count them.
//
// Shared by the label validation and the production cycle, so both judge a box by the
// same balance.
namespace erp::labels {

inline constexpr char Q_SaldoPecas[] = R"SQL(
with item as (
  select i.id_item_tabela_pcp, i.id_tabela_pcp, i.id_ordem_venda, p.sequencial_produto, p.id_grupo,
         coalesce(i.fator_rastreabilidade_desossa, 1) as fator,
         t.data_programacao, t.codigo_empresa
    from varda_pcp.item_tabela_pcp i
    join varda_ven.produto p on p.sequencial_produto = i.sequencial_produto
    join varda_pcp.tabela_pcp t on t.id_tabela_pcp = i.id_tabela_pcp
   where i.id_item_tabela_pcp = :ID_ITEM_TABELA_PCP
     and p.codigo_produto = :CODIGO_PRODUTO
),
caixas as (
  select l.sequencial_produto, pr.id_grupo, coalesce(l.quantidade, 0) as pecas,
         li.fator_rastreabilidade_desossa as fator_caixa
    from item
    join varda_pcp.lote_entrada l on l.id_tabela_pcp = item.id_tabela_pcp
    join varda_ven.produto pr on pr.sequencial_produto = l.sequencial_produto
    left join varda_pcp.item_tabela_pcp li on li.id_item_tabela_pcp = l.id_item_tabela_pcp
),
destino_conta as (
  select exists (
    select 1
      from item, varda_pec.destino_abate d
     where ((item.id_ordem_venda is not null
             and d.id_destino_abate = (select ov.id_destino_abate from varda_ven.ordem_venda ov
                                        where ov.id_ordem_venda = item.id_ordem_venda))
            or (item.id_ordem_venda is null and d.mercado_interno = 1 and d.tipo_destino = 'D'))
       and ((d.modelo_rastreabilidade = 'N' and d.classificacao in ('EX', 'NR'))
            or (d.modelo_rastreabilidade in ('S', 'B') and d.classificacao = 'EX'))) as conta
),
termos as (
  select item.fator,
    (select coalesce(sum(c.pecas), 0) from caixas c where c.sequencial_produto = item.sequencial_produto) as s1,
    item.fator * round((select coalesce(sum(case when coalesce(c.fator_caixa, 1) = 0 then c.pecas
                                                 else c.pecas / coalesce(c.fator_caixa, 1) end), 0)
                          from caixas c
                         where c.id_grupo = item.id_grupo
                           and c.sequencial_produto <> item.sequencial_produto), 2) as s2,
    coalesce((select max(por_produto.soma)
                from (select sum(c.pecas) as soma
                        from caixas c
                       where c.id_grupo in (select fc.id_grupo from varda_pcp.familia_composicao_produto fc
                                             where fc.sequencial_produto = item.sequencial_produto)
                       group by c.sequencial_produto) por_produto), 0)
    + (select coalesce(sum(c.pecas), 0)
         from caixas c
        where c.sequencial_produto in (select fc.sequencial_produto from varda_pcp.familia_composicao_produto fc
                                        where fc.id_grupo = item.id_grupo)) as s3,
    (select coalesce(sum(pd.quantidade), 0)
       from varda_pec.pesagem_desossa pd
       join varda_pcp.linha_producao lp on lp.id_linha_producao = pd.id_linha_producao and lp.tipo_processo = 'D'
       left join varda_ven.produto pp on pp.sequencial_produto = pd.sequencial_produto
      where pd.id_tabela_pcp = item.id_tabela_pcp
        and pp.id_grupo in (select gm.id_grupo_materia from varda_pcp.grupo_materia_prima gm
                             where gm.id_grupo = item.id_grupo))
    + (select coalesce(sum(pd.quantidade), 0)
         from varda_pec.pesagem_desossa pd
         join varda_pcp.linha_producao lp on lp.id_linha_producao = pd.id_linha_producao and lp.tipo_processo = 'D'
         left join varda_ven.produto pp on pp.sequencial_produto = pd.sequencial_produto
        where pd.id_tabela_pcp = item.id_tabela_pcp
          and not exists (select 1 from varda_pcp.grupo_materia_prima gm
                           where gm.id_grupo = item.id_grupo and gm.id_grupo_materia = pp.id_grupo))
    + (select count(*)
         from varda_pec.registro_abate ra
         join varda_pec.lote_abate la on la.id_lote_abate = ra.id_lote_abate
         join varda_pcp.linha_producao lp on lp.id_linha_producao = ra.id_linha_producao and lp.tipo_processo = 'M'
        where ra.carcaca is not null
          and ra.id_ordem_compra is not null
          and ra.id_item_tabela_pcp = item.id_item_tabela_pcp
          and cast(ra.data_abate as date) = cast(item.data_programacao as date)
          and ra.codigo_empresa = item.codigo_empresa
          and (select conta from destino_conta)) as cabecas
  from item
)
select round(fator * cabecas - (s1 + s2 + s3), 2) as QUANTIDADE_PC_RESTANTE from termos
)SQL";

}  // namespace erp::labels
