-- What else a plant has, so that the cycle's other branches can be worked on the demo:
-- a destination whose lots follow the order, the other process types of the lines
-- (and the origins they give the boxes), a company default order, a product sold at a
-- standard weight and a carcass product. Lines 21..25, products 21..23 (codes 110..112),
-- destination 3, orders 1021..1027, pre-labels 6000001.. (ids G000001..) and lot
-- 9900021 belong to this file; the lines of 10_plant.sql are left as they are.
\if :{?app_user}
\else
\set app_user estacao
\endif

-- EXPOP: export lots of at most 100 kg that follow the order, no samples.
insert into varda_pec.destino_abate (id_destino_abate, sigla, descricao, mercado_interno, tipo_destino,
    utiliza_controle_peca, data_producao_data_abate, exige_etiqueta_interna, utiliza_separacao_lote,
    qtde_maxima_kg_lote, formatacao_lote, tempo_parada_lote, coleta_primeira_caixa_lote,
    coleta_aleatoria_caixa_lote, qtde_caixa_coleta_lote, coleta_ultima_caixa_lote, utiliza_coleta_lote,
    controle_lote_por_op, programado_op)
values (3, 'EXPOP', 'Exportação por O.P', 0, 'E', 0, 0, 0, 1, 100, '{DD}{MM}{AA}-{PRODUTO}-{SEQ3}', 10, 0, 0,
        null, 0, 0, 1, 0);

insert into varda_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate, data_emissao)
values (3, 1, 3, current_date);

-- 110: a boning cut; 111: a cut sold at a standard weight of 10 kg (9.5 to 10.5 kg
-- measured); 112: a carcass quarter, hung on a trolley (1.5 kg) and a hook (the plant's
-- 0.8 kg), both part of its tare.
insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, codigo_barra, id_embalagem,
    codigo_material, codigo_linha, id_grupo, quantidade_embalagem, embalagem_individual, embalagem_coletiva,
    peso_liquido, peso_bruto, tara_producao, dias_validade, calcula_validade_sobre, permite_peso_padrao,
    tipo_peso_padrao, variacao_peso_padrao_minimo, variacao_peso_padrao_maximo, tipo_classificacao,
    utiliza_gancheira, tara_gancheira, tara_carretilha, codigo_almoxarifado) values
    (21, '110', 'MAMINHA BOVINA RESFRIADA', '7890000001106', 1, 1, 1, 1, 1, 1, 0, null, null, 0, 60, 'E',
     0, null, null, null, null, 0, null, null, 1),
    (22, '111', 'CONTRAFILE BOVINO PESO PADRAO', '7890000001113', 2, 1, 1, 1, 1, 1, 0, 10, null, 0, 60, 'E',
     1, 'V', 0.5, 0.5, null, 0, null, null, 1),
    (23, '112', 'QUARTO TRASEIRO BOVINO', '7890000001120', 2, 1, 1, 1, 1, 1, 0, null, null, 0, 30, 'E',
     0, null, null, null, 'CCO', 1, null, 1.5, 1);

-- Lines of the other process types: E (embutidos), M (abate), I (industrializados) and
-- T (triparia) give their boxes that origin; D (desossa) gives P, as on the conveyor lines.
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, codigo_almoxarifado_producao,
    fornecedor_esteira_automat, utiliza_esteira_automatizada, tipo_processo, codigo_fabrica,
    desativar_controle_pc_produz, permite_selecionar_op, informar_qtde_pecas, imprime_etiqueta_erro,
    id_layout_pre_etq_erro, timeout_pesagem, host_automatizacao, port_automatizacao) values
    (21, 1, 'DESOSSA POR O.P', 1, 1, 'Serial', 1, 'D', '1', 0, 0, 0, 0, null, 600, null, null),
    (22, 1, 'ABATE',           1, 1, 'Serial', 1, 'M', '1', 0, 0, 0, 0, null, 600, null, null),
    (23, 1, 'EMBUTIDOS',       1, 1, 'Serial', 1, 'E', '1', 0, 0, 0, 0, null, 600, null, null),
    (24, 1, 'INDUSTRIALIZADOS', 1, 1, 'Serial', 1, 'I', '1', 0, 0, 0, 0, null, 600, null, null),
    (25, 1, 'TRIPARIA',        1, 1, 'Serial', 1, 'T', '1', 0, 0, 0, 0, null, 600, null, null);

insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao)
select :'app_user', g from generate_series(21, 25) g;

insert into varda_pcp.linha_producao_processo (id_linha_producao_processo, id_linha_producao, id_processo,
    sequencia, pesagem_entrada, pesagem_saida, agrupar, imprimir_etiqueta, codigo_almoxarifado)
select g, g, 1, 1, 'A', 'M', 'EMB', 1, 0 from generate_series(21, 25) g;

-- Orders. On DESOSSA POR O.P, today: 1021 (priority 2) is started (three boxes of 111
-- already in its lot) and 1022 (priority 1) is the company's default order; both go to
-- EXPOP. Order 1027, of two days ago, still open, has the line's first priority (0): a
-- line without a default order would take it, the default order confines the choice to
-- itself and the day's orders. A 111 box resolves to 1022 and is held until 1021 is
-- weighed (ERROR_0022); a 110 box goes to 1021, whose 40 kg of 110 a second 25 kg box
-- would pass (ERROR_0021). The other lines have one order of their origin each, to the
-- domestic market.
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, situacao, id_linha_producao,
    data_programacao, prioridade, operacao, origem, id_ordem_venda, lote_abate_etiqueta, id_familia) values
    (1021, 1, 'EXPORTAÇÃO INICIADA', 'A', 21, current_date, 2, 'P', 'P', 3, 0, 1),
    (1022, 1, 'EXPORTAÇÃO PADRÃO',   'A', 21, current_date, 1, 'P', 'P', 3, 0, 1),
    (1027, 1, 'PRODUÇÃO ANTERIOR',   'A', 21, current_date - 2, 0, 'P', 'P', 1, 0, 1),
    (1023, 1, 'PRODUÇÃO ABATE',      'A', 22, current_date, 1, 'P', 'M', 1, 0, 1),
    (1024, 1, 'PRODUÇÃO EMBUTIDOS',  'A', 23, current_date, 1, 'P', 'E', 1, 0, 1),
    (1025, 1, 'PRODUÇÃO INDUSTRIALIZADOS', 'A', 24, current_date, 1, 'P', 'I', 1, 0, 1),
    (1026, 1, 'PRODUÇÃO TRIPARIA',   'A', 25, current_date, 1, 'P', 'T', 1, 0, 1);

update varda_pcp.parametros set id_tabela_pcp = 1022 where codigo_empresa = 1;

insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    prioridade_producao, quantidade_produzir, quantidade_produzida, tolerancia, tipo_unidade_medida, id_processo,
    data_producao, data_etiqueta, data_abate, sexo, id_parametro_lote, id_ordem_venda, qtd_minima_pecas,
    qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso, tara_ordem_producao, dias_validade, id_idioma,
    imprime_validade, id_layout_exp, percentual_variacao_embalagem)
select i.id, i.ordem, i.produto, 'A', 1, i.quantidade, 0, 0, 'P', 1,
       current_date, localtimestamp(0), current_date - 1, 'M', null, o.id_ordem_venda, null,
       null, null, null, 0, null, 1, 1, 1, null
  from (values (10211, 1021, 21, 40), (10212, 1021, 22, 100), (10221, 1022, 22, 500), (10271, 1027, 22, 500),
               (10231, 1023, 1, 500), (10233, 1023, 23, 5000), (10241, 1024, 1, 500), (10242, 1024, 22, 500),
               (10251, 1025, 1, 500), (10261, 1026, 1, 500)) as i(id, ordem, produto, quantidade)
  join varda_pcp.tabela_pcp o on o.id_tabela_pcp = i.ordem;

insert into varda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao, data_hora, usuario)
select id_tabela_pcp, 'A', current_date + time '05:00', :'app_user'
  from varda_pcp.tabela_pcp where id_tabela_pcp between 1021 and 1027;

-- Unused pre-labels, ten per line: line 21 serials 6000001.., line 22 6000101.., and so on.
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,
                                    id_tabela_pcp, amostra, data_criacao)
select 6000000 + (l - 21) * 100 + g, 'G' || lpad(((l - 21) * 100 + g)::text, 6, '0'), l, null, null, 'N',
       localtimestamp(0)
  from generate_series(21, 25) l cross join generate_series(1, 10) g;

-- Order 1021 is started: pre-labels 6000001..6000003 weighed into its lot of 111 today
-- (30 of the lot's 100 kg).
insert into varda_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, sequencial_produto,
    sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao)
values (9900021, 1, current_date, 22, 900, 100, 30, 0, 'A');

update varda_pcp.pre_etiqueta
   set sequencial_produto = 22, id_tabela_pcp = 1021, id_lote_separacao = 9900021, peso_liquido = 10, tara = 0.4,
       pecas = 10, sequencia_etiqueta = id_pre_etiqueta - 6000000, ultima_etiqueta_lote = 0, amostra = 'N',
       data_criacao = localtimestamp(0) - interval '1 hour'
 where id_pre_etiqueta between 6000001 and 6000003;
