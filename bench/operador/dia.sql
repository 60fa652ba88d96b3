-- A day of :caixas boxes on line 1 (default 50000) after :dias_antes days of the same
-- (default 3): order items of products 1 to 3 (product 3 sold at a standard weight), a box
-- row and a success event each, one refusal for every twentieth box; the day is 2030-06-10.
-- Run as a superuser on a copy of the demo plant:
--   psql -X -v ON_ERROR_STOP=1 -v caixas=50000 -d <db> -f dia.sql
\set ON_ERROR_STOP 1
\if :{?caixas}
\else
\set caixas 50000
\endif
\if :{?dias_antes}
\else
\set dias_antes 3
\endif
set client_min_messages = warning;
set synchronous_commit = off;

update varda_ven.produto set permite_peso_padrao = 1, tipo_peso_padrao = 'V', peso_liquido = 20,
       variacao_peso_padrao_minimo = 0.5, variacao_peso_padrao_maximo = 0.5
 where sequencial_produto = 3;
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao) values (880000, 1, 1);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto,
    limite_minimo_peso, limite_maximo_peso) values
  (880001, 880000, 1, 10, 14), (880002, 880000, 2, 10, 14), (880003, 880000, 3, null, null);

-- Box g of day d (d = 0 the day measured) at g * 86400 / caixas seconds after its midnight.
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, peso_padrao_real,
    quantidade, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, data_criacao)
select 900000000 + d * 1000000 + g, 'B' || d || '-' || g, 1 + g % 3,
       CASE WHEN g % 3 = 2 THEN 20 ELSE 10 + (g % 400) / 100.0 END,
       CASE WHEN g % 3 = 2 THEN 19.6 + (g % 80) / 100.0 END,
       10, 880000, 880001 + g % 3, 1,
       timestamp '2030-06-10' - make_interval(days => d) + make_interval(secs => g * 86400.0 / :caixas)
  from generate_series(0, :dias_antes) d, generate_series(0, :caixas - 1) g;

insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, id_tabela_pcp, data_criacao, mensagem_erro)
select 900000000 + d * 1000000 + g, 1, null, 900000000 + d * 1000000 + g, 880000,
       timestamp '2030-06-10' - make_interval(days => d) + make_interval(secs => g * 86400.0 / :caixas),
       'Gerado Lote Entrada'
  from generate_series(0, :dias_antes) d, generate_series(0, :caixas - 1) g;

insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, id_tabela_pcp, data_criacao, mensagem_erro)
select 950000000 + d * 1000000 + g, 1, null, null, 880000,
       timestamp '2030-06-10' - make_interval(days => d) + make_interval(secs => g * 86400.0 / :caixas + 1),
       CASE g % 3 WHEN 0 THEN 'ERROR_0008: Peso abaixo do permitido' WHEN 1 THEN 'ERROR_0009: Peso acima do permitido'
                  ELSE 'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)' END
  from generate_series(0, :dias_antes) d, generate_series(0, :caixas - 1, 20) g;

vacuum analyze varda_pcp.lote_entrada;
vacuum analyze varda_pcp.producao_automatica;
analyze;
