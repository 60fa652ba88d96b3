-- Demo plant: one company, one station (ESTACAO01), a line per conveyor kind,
-- products, today's production orders with open items and unused pre-labels.
-- Dates are relative to today so the plant is always ready to work.
\if :{?app_user}
\else
\set app_user estacao
\endif

insert into varda_fis.empresa (codigo_empresa, razao_social, nome_fantasia, cnpj, sif, cidade, uf, logotipo)
values (1, 'Frigorífico Demonstração Ltda', 'Frigo Demo', '12345678000199', '1234', 'Chapecó', 'SC',
        '\x89504e470d0a1a0a0000000d4948445200000004000000040802000000269309290000000f49444154789c636030684020e2380016430b01819135080000000049454e44ae426082'::bytea);

insert into varda.empresas_permitidas (usuario, codigo_empresa) values (:'app_user', 1);

insert into varda.config_varda (id_config_varda, utiliza_rendimento, utiliza_controle_producao, nome_sistema)
values (1, 0, 0, 'VARDA');

insert into varda_mat.almoxarifado (codigo_almoxarifado, descricao, codigo_empresa) values
    (1, 'Câmara de Resfriados', 1),
    (2, 'Câmara de Congelados', 1);

insert into varda_mat.parametro_materiais (codigo_empresa, dias_futuros_estoque) values (1, 2);

insert into varda_mat.tipo_movimentacao (codigo_tipo_movimentacao, descricao, codigo_especie) values
    (10, 'Entrada de Produção', 'EPR'),
    (11, 'Reprocessamento', 'ERP'),
    (12, 'Reclassificação', 'ERC');

insert into varda_pec.parametros (codigo_empresa, habilitado_ue) values (1, 0);

insert into varda_pec.destino_abate (id_destino_abate, sigla, descricao, mercado_interno, tipo_destino,
    utiliza_controle_peca, data_producao_data_abate, exige_etiqueta_interna, utiliza_separacao_lote,
    qtde_maxima_kg_lote, formatacao_lote, tempo_parada_lote, coleta_primeira_caixa_lote,
    coleta_aleatoria_caixa_lote, qtde_caixa_coleta_lote, coleta_ultima_caixa_lote, utiliza_coleta_lote,
    controle_lote_por_op, programado_op)
values (1, 'MI', 'Mercado Interno', 1, 'D', 0, 0, 0, 0, null, null, null, 0, 0, null, 0, 0, 0, 0),
       (2, 'EXP', 'Exportação', 0, 'E', 1, 0, 0, 1, 1000, '{DD}{MM}{AA}-{PRODUTO}-{SEQ3}', 10, 1, 1, 20, 1, 1, 0, 0);

insert into varda_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate, data_emissao) values
    (1, 1, 1, current_date),
    (2, 1, 2, current_date);

insert into varda_ven.linha (codigo_linha, descricao, origem) values (1, 'Cortes Bovinos', 'P');

insert into varda_ven.embalagem (id_embalagem, descricao, peso, utiliza_embalagem_plastica, peso_embalagem_plastica) values
    (1, 'Caixa papelão 20 kg', 0.600, 1, 0.010),
    (2, 'Caixa papelão 10 kg', 0.400, 0, 0);

-- Label layouts: 1 ZPL template, 2 column layout. The data queries take the
-- box id; quoted aliases keep the column names in capitals for the placeholders.
-- Labels are 4 x 2 in, the box label 4 x 3 in (^PW/^LL in dots at each resolution; the 300
-- and 600 dpi texts are the 203 dpi one scaled); texts of data values wrap or stop inside a field block (^FB)
-- as wide as the label less its margins. Templates are sent in UTF-8 (^CI28); column
-- layouts written to a label file in Windows-1252 (^CI27).
insert into varda_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo,
                                  novo_layout, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi)
values
    -- 1: the box label, 4 x 3 in, with two GS1-128 symbols: the fixed-length AIs (01) GTIN,
    -- (3102) net kg, (11) production and (17) expiry date (no FNC1 between them), then the
    -- variable ones (10) lot, FNC1, (21) box number, last; their texts with the AIs in
    -- brackets below each. Subset C for the digits (">;", ">5"), subset B for the rest (">:",
    -- ">6"); ">8" is FNC1 and a ">" of the data is written "><" (in the box number's own Code 128
    -- too). Beside a lot, a box number of up to 12 digits goes last in the first symbol instead
    -- (in subset C, an odd last digit in subset B; last, so no FNC1 after the fixed AIs): at
    -- ^BY2 a 4 in label holds about 31 symbols, and a 20-character lot with the box number
    -- beside it would run off the label. Without a lot the box number is the second symbol's
    -- own (so that symbol is not left empty), and a box number of digits is written in subset C.
    -- The GS1 texts are in a condensed font (width 3/4 of the height): the first one's up to
    -- 66 characters fit the label's width.
    -- Each symbol's data starts with its
    -- start code and FNC1, so a symbol left with no element string holds no FNC1 either. The GTIN is
    -- the product's codigo_barra completed to 14 digits (its check digit verified); every
    -- AI here goes with it, so a product without one (null or blank) gets no GS1 data. A
    -- lot or box number that GS1 does not allow (empty, more than 20 characters, or outside
    -- its character set) is left out, and so is a weight or a date the box has not.
    (1, 'Etiqueta caixa ZPL GS1-128', 'ETQ', 'zpl', 'E', 1,
     'select le.numero_caixa as "NUMERO_CAIXA", replace(le.numero_caixa, ''>'', ''><'') as "NUMERO_CAIXA_BARRAS", '
     || 'pr.codigo_produto as "CODIGO_PRODUTO", '
     || 'pr.descricao as "DESCRICAO", replace(to_char(le.peso, ''FM999990.000''), ''.'', '','') as "PESO", '
     || 'le.quantidade as "QUANTIDADE", to_char(le.data_producao, ''DD/MM/YYYY'') as "DATA_PRODUCAO", '
     || 'to_char(le.data_validade, ''DD/MM/YYYY'') as "DATA_VALIDADE", '
     || 'varda.texto_hex_utf16(coalesce(pp.descricao, pr.descricao)) as "DESCRICAO_IDIOMA", '
     || '''>;>801'' || g.gtin || concat(''3102'' || g.peso, ''11'' || g.producao, ''17'' || g.validade, '
     || '''21'' || c.fixos) as "GS1_FIXOS", '
     || '''(01)'' || g.gtin || concat(''(3102)'' || g.peso, ''(11)'' || g.producao, ''(17)'' || g.validade, '
     || '''(21)'' || c.numero_fixos) as "GS1_FIXOS_TEXTO", '
     || 'case when g.gtin is null or coalesce(g.lote, c.numero_variaveis) is null then null '
     || 'when g.lote is null and c.variaveis is not null then ''>;>821'' || c.variaveis '
     || 'else ''>:>8'' || concat_ws(''>8'', ''10'' || replace(g.lote, ''>'', ''><''), '
     || 'coalesce(''>521'' || c.variaveis, ''21'' || replace(c.numero_variaveis, ''>'', ''><''))) end as "GS1_VARIAVEIS", '
     || 'case when g.gtin is not null then concat(''(10)'' || g.lote, ''(21)'' || c.numero_variaveis) end as "GS1_VARIAVEIS_TEXTO" '
     || 'from varda_pcp.lote_entrada le '
     || 'join varda_ven.produto pr on pr.sequencial_produto = le.sequencial_produto '
     || 'left join varda_ven.produto_pcp pp on pp.sequencial_produto = le.sequencial_produto and pp.id_idioma = coalesce(le.id_idioma, 1) '
     || 'left join varda_pcp.parametro_lote pl on pl.id_parametro_lote = le.id_parametro_lote '
     || 'cross join lateral (select varda_ven.gtin14(nullif(btrim(pr.codigo_barra), '''')) as gtin, '
     || 'varda_ven.gs1_medida(le.peso, 2) as peso, '
     || 'to_char(le.data_producao, ''YYMMDD'') as producao, to_char(le.data_validade, ''YYMMDD'') as validade, '
     || 'case when pl.numero_lote ~ x.gs1 then pl.numero_lote end as lote, '
     || 'case when le.numero_caixa ~ x.gs1 then le.numero_caixa end as caixa '
     || 'from (select ''^[A-Za-z0-9!"%&''''()*+,./:;<=>?_-]{1,20}$''::text as gs1) x) g '
     || 'cross join lateral (select case when curto then g.caixa end as numero_fixos, '
     || 'case when not curto then g.caixa end as numero_variaveis, '
     || 'case when curto then subset_c end as fixos, case when not curto and digitos then subset_c end as variaveis '
     || 'from (select g.lote is not null and g.caixa ~ ''^[0-9]{1,12}$'' as curto, g.caixa ~ ''^[0-9]+$'' as digitos, '
     || 'regexp_replace(g.caixa, ''^((..)*)(.)$'', ''\1>6\3'') as subset_c) d) c '
     || 'where le.id_lote_entrada = :ID_LOTE_ENTRADA',
     1, 1,
     '^XA^CI28^PW812^LL609^LH0,0^FO40,24^A0N,32,32^FB732,2,0,L^FD<<DESCRICAO>>^FS^FO40,92^A0N,28,28^FB732,1,0,L^FDProduto: <<CODIGO_PRODUTO>>^FS^FO40,126^A0N,28,28^FB732,1,0,L^FDPeso liq.: <<PESO>> kg  Pecas: <<QUANTIDADE>>^FS^FO40,160^A0N,28,28^FB732,1,0,L^FDProd.: <<DATA_PRODUCAO>>  Val.: <<DATA_VALIDADE>>^FS^FO40,194^A0N,28,28^FB732,1,0,L^FD<<UNICODE DESCRICAO_IDIOMA>>^FS^BY2^FO40,232^BCN,80,N,N,N^FD<<GS1_FIXOS>>^FS^FO40,318^A0N,24,18^FB732,1,0,L^FD<<GS1_FIXOS_TEXTO>>^FS^FO40,350^BCN,80,N,N,N^FD<<GS1_VARIAVEIS>>^FS^FO40,436^A0N,24,18^FB732,1,0,L^FD<<GS1_VARIAVEIS_TEXTO>>^FS^FO40,468^BCN,90,Y,N,N^FD<<NUMERO_CAIXA_BARRAS>>^FS^XZ',
     '^XA^CI28^PW1200^LL900^LH0,0^FO59,35^A0N,47,47^FB1082,2,0,L^FD<<DESCRICAO>>^FS^FO59,136^A0N,41,41^FB1082,1,0,L^FDProduto: <<CODIGO_PRODUTO>>^FS^FO59,186^A0N,41,41^FB1082,1,0,L^FDPeso liq.: <<PESO>> kg  Pecas: <<QUANTIDADE>>^FS^FO59,236^A0N,41,41^FB1082,1,0,L^FDProd.: <<DATA_PRODUCAO>>  Val.: <<DATA_VALIDADE>>^FS^FO59,287^A0N,41,41^FB1082,1,0,L^FD<<UNICODE DESCRICAO_IDIOMA>>^FS^BY3^FO59,343^BCN,118,N,N,N^FD<<GS1_FIXOS>>^FS^FO59,470^A0N,35,27^FB1082,1,0,L^FD<<GS1_FIXOS_TEXTO>>^FS^FO59,517^BCN,118,N,N,N^FD<<GS1_VARIAVEIS>>^FS^FO59,644^A0N,35,27^FB1082,1,0,L^FD<<GS1_VARIAVEIS_TEXTO>>^FS^FO59,692^BCN,133,Y,N,N^FD<<NUMERO_CAIXA_BARRAS>>^FS^XZ',
     '^XA^CI28^PW2400^LL1800^LH0,0^FO118,71^A0N,95,95^FB2164,2,0,L^FD<<DESCRICAO>>^FS^FO118,272^A0N,83,83^FB2164,1,0,L^FDProduto: <<CODIGO_PRODUTO>>^FS^FO118,372^A0N,83,83^FB2164,1,0,L^FDPeso liq.: <<PESO>> kg  Pecas: <<QUANTIDADE>>^FS^FO118,473^A0N,83,83^FB2164,1,0,L^FDProd.: <<DATA_PRODUCAO>>  Val.: <<DATA_VALIDADE>>^FS^FO118,573^A0N,83,83^FB2164,1,0,L^FD<<UNICODE DESCRICAO_IDIOMA>>^FS^BY6^FO118,686^BCN,236,N,N,N^FD<<GS1_FIXOS>>^FS^FO118,940^A0N,71,53^FB2164,1,0,L^FD<<GS1_FIXOS_TEXTO>>^FS^FO118,1034^BCN,236,N,N,N^FD<<GS1_VARIAVEIS>>^FS^FO118,1289^A0N,71,53^FB2164,1,0,L^FD<<GS1_VARIAVEIS_TEXTO>>^FS^FO118,1383^BCN,266,Y,N,N^FD<<NUMERO_CAIXA_BARRAS>>^FS^XZ'),
    (2, 'Etiqueta caixa colunas', 'CX', 'txt', 'E', 1,
     'select le.numero_caixa, pr.codigo_produto, pr.descricao, le.peso, le.data_producao '
     || 'from varda_pcp.lote_entrada le '
     || 'join varda_ven.produto pr on pr.sequencial_produto = le.sequencial_produto '
     || 'where le.id_lote_entrada = :ID_LOTE_ENTRADA',
     1, 0, null, null, null),
    -- 3: error label of a refused box; the job passes the event id as the box number.
    -- The raw reading is outside input: ZPL command characters are blanked out of it.
    (3, 'Etiqueta de erro ZPL', 'ERR', 'zpl', 'E', 1,
     'select pa.id_producao_automatica as "EVENTO", l.descricao as "LINHA", '
     || 'translate(coalesce(pa.mensagem_erro, ''''), ''^~'', ''  '') as "MENSAGEM", '
     || 'translate(coalesce(pa.string_plc, ''''), ''^~'', ''  '') as "LEITURA", '
     || 'to_char(pa.data_criacao, ''DD/MM/YYYY HH24:MI:SS'') as "QUANDO" '
     || 'from varda_pcp.producao_automatica pa '
     || 'left join varda_pcp.linha_producao l on l.id_linha_producao = pa.id_linha_producao '
     || 'where pa.id_producao_automatica = cast(:NUMERO_CAIXA as numeric)',
     1, 1,
     '^XA^CI28^PW812^LL406^LH0,0^FO40,24^A0N,50,50^FDCAIXA RECUSADA^FS^FO40,86^A0N,26,26^FB732,1,0,L^FD<<LINHA>>  <<QUANDO>>^FS^FO40,120^A0N,26,26^FB732,3,0,L^FD<<MENSAGEM>>^FS^FO40,210^A0N,22,22^FB732,2,0,L^FDLeitura: <<LEITURA>>^FS^BY2^FO40,266^BCN,80,Y,N,N^FD<<EVENTO>>^FS^XZ',
     '^XA^CI28^PW1200^LL600^LH0,0^FO59,35^A0N,74,74^FDCAIXA RECUSADA^FS^FO59,127^A0N,38,38^FB1082,1,0,L^FD<<LINHA>>  <<QUANDO>>^FS^FO59,177^A0N,38,38^FB1082,3,0,L^FD<<MENSAGEM>>^FS^FO59,310^A0N,33,33^FB1082,2,0,L^FDLeitura: <<LEITURA>>^FS^BY3^FO59,393^BCN,118,Y,N,N^FD<<EVENTO>>^FS^XZ',
     '^XA^CI28^PW2400^LL1200^LH0,0^FO118,71^A0N,148,148^FDCAIXA RECUSADA^FS^FO118,254^A0N,77,77^FB2164,1,0,L^FD<<LINHA>>  <<QUANDO>>^FS^FO118,355^A0N,77,77^FB2164,3,0,L^FD<<MENSAGEM>>^FS^FO118,621^A0N,65,65^FB2164,2,0,L^FDLeitura: <<LEITURA>>^FS^BY6^FO118,786^BCN,236,Y,N,N^FD<<EVENTO>>^FS^XZ');

insert into varda_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, ordem, fixo) values
    (2, 2, 1, 0),
    (1, 2, 2, 1),
    (3, 2, 3, 0);

insert into varda_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro, ordem, nome, tipo,
                                        conteudo, formato, tamanho, elimina_espaco_vazio) values
    (1, 1, 1, 'Prefixo',      'F', 'CX',              null,           2,  0),
    (2, 1, 2, 'Caixa',        'V', 'numero_caixa',    null,           14, 0),
    (3, 1, 3, 'Produto',      'V', 'codigo_produto',  null,           9,  0),
    (4, 1, 4, 'Descrição',    'V', 'descricao',       null,           40, 1),
    (5, 1, 5, 'Peso',         'V', 'peso',            'FM0000D000',   9,  0),
    (6, 1, 6, 'Produção',     'V', 'data_producao',   'DDMMYYYY',     8,  0),
    (7, 2, 1, 'Início',       'F', '^XA^CI27^PW812^LL406^LH0,0^FO30,40^A0N,18,9^FB752,1,0,L^FD', null, null, 0),
    (8, 3, 1, 'Fim campo',    'F', '^FS^BY2^FO30,90^BCN,90,Y,N,N^FD', null,  null, 0),
    (9, 3, 2, 'Caixa',        'V', 'numero_caixa',    null,           null, 1),
    (10, 3, 3, 'Fim',         'F', '^FS^XZ',          null,           null, 0);

insert into varda_mat.material (codigo_material, descricao, codigo_almoxarifado, id_layout_exp, codigo_grupo) values
    (1, 'Picanha bovina', 1, 1, 1),
    (2, 'Alcatra bovina', 1, 1, 1),
    (3, 'Costela bovina', 2, 2, 1);

insert into varda_pcp.familia (id_familia, descricao) values (1, 'Bovinos');
insert into varda_pcp.grupo (id_grupo, descricao, id_familia) values (1, 'Cortes traseiro', 1);

insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, codigo_barra, id_embalagem,
    codigo_material, codigo_linha, id_grupo, quantidade_embalagem, embalagem_individual, embalagem_coletiva,
    peso_liquido, peso_bruto, tara_producao, dias_validade, calcula_validade_sobre) values
    (1, '100', 'PICANHA BOVINA RESFRIADA', '7890000001007', 1, 1, 1, 1, 1, 1, 0, 20, 20.8, 0, 60, 'E'),
    (2, '101', 'ALCATRA BOVINA RESFRIADA', '7890000001014', 1, 2, 1, 1, 1, 1, 0, 20, 20.8, 0, 60, 'E'),
    (3, '102', 'COSTELA BOVINA CONGELADA', '7890000001021', 2, 3, 1, 1, 1, 1, 0, 10, 10.4, 0, 365, 'E');

-- Products are stored where their material is.
update varda_ven.produto p set codigo_almoxarifado = m.codigo_almoxarifado
  from varda_mat.material m where m.codigo_material = p.codigo_material;

insert into varda_ven.produto_pcp (sequencial_produto, id_idioma, descricao) values
    (1, 1, 'Picanha bovina resfriada'), (1, 3, 'Chilled beef rump cap'),
    (2, 1, 'Alcatra bovina resfriada'), (2, 3, 'Chilled beef rump'),
    (3, 1, 'Costela bovina congelada'), (3, 3, 'Frozen beef ribs');

insert into varda_pcp.processo (id_processo, descricao_processo, tipo_processo) values
    (1, 'Embalagem primária', 'P');

-- One line per conveyor kind; the station connects to Aplipack, Torfresma
-- connects to the station (port_automatizacao is the station's listening port). Process
-- type 'D' (boning) gives the boxes origin 'P', the origin of the day's orders. The serial
-- line weighs for 1.5 s: inside the stable phase of the demo scale's boxes and well under the
-- 6 s between them (scripts/lib/estacao-serial.conf gives the simulators' timing).
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, codigo_almoxarifado_producao,
    fornecedor_esteira_automat, utiliza_esteira_automatizada, tipo_processo, codigo_fabrica,
    desativar_controle_pc_produz, permite_selecionar_op, informar_qtde_pecas, imprime_etiqueta_erro,
    id_layout_pre_etq_erro, timeout_pesagem, host_automatizacao, port_automatizacao) values
    (1, 1, 'ESTEIRA TORFRESMA', 1, 1, 'Torfresma', 1, 'D', '1', 0, 0, 0, 1, 3, 7000, null, 9101),
    (2, 1, 'ESTEIRA APLIPACK',  1, 1, 'Aplipack',  1, 'D', '1', 0, 0, 0, 1, 3, 7000, '127.0.0.1', 9102),
    (3, 1, 'ESTEIRA ASUAN',     1, 1, 'Asuan',     1, 'D', '1', 0, 0, 0, 0, null, 7000, null, null),
    (4, 1, 'BALANCA SERIAL',    1, 1, 'Serial',    1, 'D', '1', 0, 0, 0, 0, null, 1500, null, null);

insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao)
select :'app_user', id_linha_producao from varda_pcp.linha_producao;

insert into varda_pcp.linha_producao_processo (id_linha_producao_processo, id_linha_producao, id_processo,
    sequencia, pesagem_entrada, pesagem_saida, agrupar, imprimir_etiqueta, codigo_almoxarifado)
select id_linha_producao, id_linha_producao, 1, 1, 'A', 'M', 'EMB', 1, 0
  from varda_pcp.linha_producao;

insert into varda_pcp.parametros (codigo_empresa, producao, reprocessamento, reclassificacao, miudos, desossa,
    hora_inicio_dia, atualiza_tara_embalagem, informar_layout_reprocesso, impressao_automatica_producao,
    impressao_automatica_miudos, impressao_automatica_tendal, utiliza_estocagem_producao, utiliza_estocagem_miudos,
    tara_carretilha, tara_gancheira, desmontar_pallet_ler_etq_exp, imprime_lote_abate_testeira,
    utiliza_controle_paradas, id_tabela_pcp, utiliza_controle_producao)
values (1, 10, 11, 12, null, null, current_date + time '05:00', 0, 'N', 1, 0, 0, 0, 0,
        1.2, 0.8, 0, 0, 0, null, 0);

insert into varda_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, imprime_empresa)
values (1, '00000000', 1);

insert into varda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina, forma_envio_peso,
                               posicao_inicio_seq_pesagem, tamanho_seq_pesagem) values
    (1, 'TOLEDO 9091', 'G', 0, null, null);

insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca, id_balanca,
    armazena_buffer, porta, sleep, caracter_estab, caracter_zerada, utiliza_estabilizacao_balanca,
    tamanho_string, numero_decimais, inicio_string, fim_string, posicoes_peso, posicoes_estab,
    quantidade_verificacao_peso, variacao_verificacao_peso, bits_segundos, bits_dados, bits_parada,
    paridade, controle_fluxo, intervalo_peso,
    porta_leitor, tipo_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor,
    bits_dados_leitor, bits_parada_leitor, paridade_leitor, controle_fluxo_leitor, enviar_feedback_leitor_serial,
    ativa_leitor_2, utiliza_leitor_ph, usa_spool_impressao_etiqueta, terminal_sem_porta_serial, utiliza_rfid,
    porta_impressora_1, porta_impressora_2, terminal_dif, resolucao_impressora_zebra,
    plc_comunicacao, plc_tag_server, plc_tag_identificador, plc_tag_read_item1, plc_tag_write_item1)
values (1, 1, 'ESTACAO01', 'TOLEDO 9091', 1,
    0, 'COM1', 200, 'E', 'Z', 1,
    6, 3, 2, 3, 1, 7,
    3, 0, 9600, 8, 1,
    'NENHUM', 'NENHUM', 0,
    'COM2', 'SERIAL', '', '', 9600,
    8, 1, 'NENHUM', 'NENHUM', 0,
    0, 0, 0, 0, 0,
    'socket://127.0.0.1:9100', null, 0, '1',
    'OPC', 'opc.tcp://127.0.0.1:4841', 'ns=2;s=Esteira.Identificador', 'ns=2;s=Esteira.Leitura',
    'ns=2;s=Esteira.Escrita');

insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta, bits_segundos, bits_dados, bits_parada, paridade, controle_fluxo,
    tamanho_buffer, comunicacao, ip, ip_porta, detectar_porta_serial, protocolo_captura_peso)
values (1, 1, 1, 1, 1, 'COM1', 9600, 8, 1, 'NENHUM', 'NENHUM', 0, 'S', null, null, 0, 0);

insert into varda_pcp.parametro_lote (id_parametro_lote, codigo_empresa, numero_lote, operacao) values
    (1, 1, 'L001', 'P');

-- Today's orders, one per line, each with an open item per product. The Aplipack line's
-- order is for export (destination EXP: lot separation with first, spaced and last box samples).
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, situacao, id_linha_producao,
    data_programacao, prioridade, operacao, origem, id_ordem_venda, lote_abate_etiqueta, id_familia)
select 1000 + l.id_linha_producao, 1, 'PRODUÇÃO ' || l.descricao, 'A', l.id_linha_producao,
       current_date, l.id_linha_producao, 'P', 'P', case when l.id_linha_producao = 2 then 2 else 1 end, 0, 1
  from varda_pcp.linha_producao l;

insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    prioridade_producao, quantidade_produzir, quantidade_produzida, tolerancia, tipo_unidade_medida, id_processo,
    data_producao, data_etiqueta, data_abate, sexo, id_parametro_lote, id_ordem_venda, qtd_minima_pecas,
    qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso, tara_ordem_producao, dias_validade, id_idioma,
    imprime_validade, id_layout_exp, percentual_variacao_embalagem)
select (o.id_tabela_pcp - 1000) * 10 + p.sequencial_produto, o.id_tabela_pcp, p.sequencial_produto, 'A',
       p.sequencial_produto, 500, 0, 5, 'P', 1,
       current_date, localtimestamp(0), current_date - 1, 'M', 1, o.id_ordem_venda, 1,
       20, 5, 30, 0, p.dias_validade, 1,
       1, case when p.sequencial_produto = 3 then 2 else 1 end, 10
  from varda_pcp.tabela_pcp o cross join varda_ven.produto p;

insert into varda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao, data_hora, usuario)
select id_tabela_pcp, 'A', current_date + time '05:00', :'app_user' from varda_pcp.tabela_pcp;

-- Unused pre-labels: ten per line (serials 1000001..), alphanumeric ids for Asuan.
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,
                                    id_tabela_pcp, amostra, data_criacao)
select 1000000 + (l.id_linha_producao - 1) * 10 + g, 'A' || lpad(((l.id_linha_producao - 1) * 10 + g)::text, 6, '0'),
       l.id_linha_producao, null, null, 'N', localtimestamp(0)
  from varda_pcp.linha_producao l cross join generate_series(1, 10) g;
