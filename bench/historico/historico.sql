-- A plant's history of boxes before today: :eventos boxes over the :dias days before
-- today, each with its pre-label, its box row and its success event, spread over lines 1
-- to 4 and products 1 to 3. Ids lie below what the sequences hand out from now on, as in
-- a plant that has run for years. Run as a superuser on a copy of the demo plant:
--   psql -X -v ON_ERROR_STOP=1 -v eventos=10000000 -v dias=365 -d <db> -f historico.sql
\set ON_ERROR_STOP 1
\if :{?dias}
\else
\set dias 365
\endif
set client_min_messages = warning;
set synchronous_commit = off;

select greatest((select last_value from varda_pcp.sq_producao_automatica),
                coalesce((select max(id_producao_automatica) from varda_pcp.producao_automatica), 0)) + 1
       as base_evento,
       greatest((select last_value from varda_pcp.sq_lote_entrada),
                coalesce((select max(id_lote_entrada) from varda_pcp.lote_entrada), 0)) + 1 as base_lote,
       coalesce((select max(id_pre_etiqueta) from varda_pcp.pre_etiqueta), 0) + 1000000000 as base_pre,
       (:dias * 86400.0) / :eventos as passo
\gset

-- The oldest box first: box g was made (eventos - g) steps before today's midnight.
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, id_tabela_pcp,
    amostra, peso_liquido, pecas, data_criacao)
select :base_pre + g, 'H' || (:base_pre + g), 1 + g % 4, 1 + g % 3, null, 'N', 12.3, 10,
       current_date - make_interval(secs => (:eventos - g + 1) * :passo)
  from generate_series(0, :eventos - 1) g;

insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,
    quantidade, tara_total, data_etiqueta, data_criacao, id_linha_producao)
select :base_lote + g, 'H' || lpad(g::text, 10, '0'), current_date - make_interval(secs => (:eventos - g + 1) * :passo),
       1 + g % 3, 12.3, 10, 0.4, current_date - make_interval(secs => (:eventos - g + 1) * :passo),
       current_date - make_interval(secs => (:eventos - g + 1) * :passo), 1 + g % 4
  from generate_series(0, :eventos - 1) g;

insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, origem_automatica)
select :base_evento + g, 1 + g % 4, :base_pre + g, :base_lote + g,
       current_date - make_interval(secs => (:eventos - g + 1) * :passo),
       current_date - make_interval(secs => (:eventos - g + 1) * :passo), 'estacao',
       'H' || g, 'Gerado Lote Entrada', 1
  from generate_series(0, :eventos - 1) g;

select setval('varda_pcp.sq_producao_automatica', :base_evento + :eventos);
select setval('varda_pcp.sq_lote_entrada', :base_lote + :eventos);

vacuum analyze varda_pcp.pre_etiqueta;
vacuum analyze varda_pcp.lote_entrada;
vacuum analyze varda_pcp.producao_automatica;
