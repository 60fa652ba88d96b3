-- Schema varda_pcp: production (lines, stations, orders, boxes, events).
create schema if not exists varda_pcp;

create sequence varda_pcp.sq_producao_automatica;
create sequence varda_pcp.sq_lote_entrada;
create sequence varda_pcp.sq_numero_caixa;
create sequence varda_pcp.sq_lote_separacao;
create sequence varda_pcp.sq_lote_entrada_lote_abate;
create sequence varda_pcp.sq_conta_corrente_lote;
create sequence varda_pcp.sq_lote_entrada_cancelamento;

create table varda_pcp.processo (
    id_processo         numeric primary key,
    descricao_processo  varchar(100),
    tipo_processo       varchar(1)
);

create table varda_pcp.linha_producao (
    id_linha_producao               numeric primary key,
    codigo_empresa                  numeric not null references varda_fis.empresa,
    descricao                       varchar(100),
    ativa                           numeric default 1,
    codigo_almoxarifado_producao    numeric,
    fornecedor_esteira_automat      varchar(30),
    utiliza_esteira_automatizada    numeric default 0,
    id_layout_pre_etq_produto       numeric,
    layout_pre_etq_quantidade       numeric,
    tipo_processo                   varchar(1),
    codigo_fabrica                  varchar(10),
    desativar_controle_pc_produz    numeric,
    permite_selecionar_op           numeric default 0,
    lote_abate_etiqueta_op_destino  numeric,
    informar_qtde_pecas             numeric,
    possui_etapas_producao          numeric,
    localiza_op_said_prod_codbarra  numeric,
    identifica_produto_produzir     numeric,
    permite_alt_dt_impres_sd_prd    numeric,
    id_layout_etq_entrada_desossa   numeric,
    id_layout_pre_etq_erro          numeric,
    imprime_etiqueta_erro           numeric default 0,
    timeout_pesagem                 numeric,
    host_automatizacao              varchar(100),
    port_automatizacao              numeric
);

-- Lines each database user works on (usuario = login name).
create table varda_pcp.usuario_linha_producao (
    usuario            varchar(128) not null,
    id_linha_producao  numeric not null references varda_pcp.linha_producao,
    primary key (usuario, id_linha_producao)
);

create table varda_pcp.linha_producao_processo (
    id_linha_producao_processo  numeric primary key,
    id_linha_producao           numeric not null references varda_pcp.linha_producao,
    id_processo                 numeric not null references varda_pcp.processo,
    sequencia                   numeric,
    pesagem_entrada             varchar(1),
    pesagem_saida               varchar(1),
    agrupar                     varchar(30),
    imprimir_etiqueta           numeric,
    codigo_almoxarifado         numeric
);

-- Production parameters per company.
create table varda_pcp.parametros (
    codigo_empresa                numeric primary key references varda_fis.empresa,
    producao                      numeric,
    reprocessamento               numeric,
    reclassificacao               numeric,
    miudos                        numeric,
    desossa                       numeric,
    hora_inicio_dia               timestamp(0),
    atualiza_tara_embalagem       numeric,
    informar_layout_reprocesso    varchar(1),
    impressao_automatica_producao numeric,
    impressao_automatica_miudos   numeric,
    impressao_automatica_tendal   numeric,
    sql_carne_com_osso            text,
    utiliza_estocagem_producao    numeric,
    utiliza_estocagem_miudos      numeric,
    tipo_mov_industrializado      numeric,
    tara_carretilha               numeric,
    tara_gancheira                numeric,
    desmontar_pallet_ler_etq_exp  numeric,
    imprime_lote_abate_testeira   numeric,
    utiliza_controle_paradas      numeric,
    id_motivo_estorno             numeric,
    id_tabela_pcp                 numeric,
    utiliza_controle_producao     numeric
);

-- Box-number settings per company.
create table varda_pcp.parametro_numero_etiqueta (
    codigo_empresa        numeric primary key references varda_fis.empresa,
    formato_numero_caixa  varchar(30),
    imprime_empresa       numeric default 0
);

-- Scale model catalogue.
create table varda_pcp.balanca (
    id_balanca                  numeric primary key,
    nome_modelo_balanca         varchar(60),
    rotina                      varchar(5),
    forma_envio_peso            numeric,
    posicao_inicio_seq_pesagem  numeric,
    tamanho_seq_pesagem         numeric
);

-- Device parameters of one station (estacao) of a company.
create table varda_pcp.parametro_balanca (
    id_parametro_balanca            numeric primary key,
    codigo_empresa                  numeric not null references varda_fis.empresa,
    estacao                         varchar(60) not null,
    balanca                         varchar(60),
    id_balanca                      numeric references varda_pcp.balanca,
    armazena_buffer                 numeric,
    porta                           varchar(30),
    sleep                           numeric,
    caracter_estab                  varchar(5),
    caracter_zerada                 varchar(5),
    mascara_string_peso             varchar(50),
    utiliza_estabilizacao_balanca   numeric,
    tamanho_string                  numeric,
    numero_decimais                 numeric,
    inicio_string                   numeric,
    fim_string                      numeric,
    posicoes_peso                   numeric,
    posicoes_estab                  numeric,
    quantidade_verificacao_peso     numeric,
    variacao_verificacao_peso       numeric,
    bits_segundos                   numeric,
    bits_dados                      numeric,
    bits_parada                     numeric,
    paridade                        varchar(20),
    controle_fluxo                  varchar(20),
    intervalo_peso                  numeric,
    utiliza_estabilizacao_balancao  numeric,
    porta_leitor                    varchar(30),
    tipo_leitor                     varchar(30),
    string_inicio_leitor            varchar(30),
    string_fim_leitor               varchar(30),
    bits_segundos_leitor            numeric,
    bits_dados_leitor               numeric,
    bits_parada_leitor              numeric,
    paridade_leitor                 varchar(20),
    controle_fluxo_leitor           varchar(20),
    enviar_feedback_leitor_serial   numeric,
    ativa_leitor_2                  numeric,
    porta_leitor_2                  varchar(30),
    tipo_leitor_2                   varchar(30),
    string_inicio_leitor_2          varchar(30),
    string_fim_leitor_2             varchar(30),
    bits_segundos_leitor_2          numeric,
    bits_dados_leitor_2             numeric,
    bits_parada_leitor_2            numeric,
    paridade_leitor_2               varchar(20),
    controle_fluxo_leitor_2         varchar(20),
    env_feedback_leitor_serial_2    numeric,
    utiliza_leitor_ph               numeric,
    porta_leitor_ph                 varchar(30),
    tipo_leitor_ph                  varchar(30),
    bits_segundos_leitor_ph         numeric,
    bits_dados_leitor_ph            numeric,
    bits_parada_leitor_ph           numeric,
    paridade_leitor_ph              varchar(20),
    controle_fluxo_leitor_ph        varchar(20),
    string_inicio_leitor_ph         varchar(30),
    string_fim_leitor_ph            varchar(30),
    tamanho_medicao_ph              numeric,
    posicao_inicio_medicao_ph       numeric,
    numero_decimais_medicao_ph      numeric,
    usa_spool_impressao_etiqueta    numeric,
    terminal_sem_porta_serial       numeric,
    utiliza_rfid                    numeric,
    equip_clas_confirmacao_auto     numeric,
    equip_clas_carc_ini_str         varchar(30),
    equip_clas_carc_fim_str         varchar(30),
    equip_clas_porta                varchar(30),
    equip_clas_bits_segundos        numeric,
    equip_clas_bits_dados           numeric,
    equip_clas_bits_parada          numeric,
    equip_clas_paridade             varchar(20),
    equip_clas_controle_fluxo       varchar(20),
    equip_clas_inicio_toucinho      numeric,
    equip_clas_tamanho_toucinho     numeric,
    equip_clas_inicio_lombo         numeric,
    equip_clas_tamanho_lombo        numeric,
    equip_clas_inicio_pcm           numeric,
    equip_clas_tamanho_pcm          numeric,
    trocar_prod_balanca_zerada      numeric,
    porta_impressora_1              varchar(200),
    porta_impressora_2              varchar(200),
    terminal_dif                    numeric,
    resolucao_impressora_zebra      varchar(1),
    plc_comunicacao                 varchar(200),
    plc_tag_server                  varchar(200),
    plc_tag_identificador           varchar(200),
    plc_tag_read_item1              varchar(200),
    plc_tag_write_item1             varchar(200),
    unique (codigo_empresa, estacao)
);

-- Scale items of a station; PADRAO = 1 marks the default item.
create table varda_pcp.parametro_balanca_item (
    id_parametro_balanca_item       numeric primary key,
    id_parametro_balanca            numeric not null references varda_pcp.parametro_balanca on delete cascade,
    item_balanca                    numeric,
    id_balanca                      numeric references varda_pcp.balanca,
    padrao                          numeric,
    armazena_buffer                 numeric,
    porta                           varchar(30),
    sleep                           numeric,
    caracter_estab                  varchar(5),
    caracter_zerada                 varchar(5),
    mascara_string_peso             varchar(50),
    utiliza_estabilizacao_balanca   numeric,
    tamanho_string                  numeric,
    numero_decimais                 numeric,
    inicio_string                   numeric,
    fim_string                      numeric,
    posicoes_peso                   numeric,
    posicoes_estab                  numeric,
    quantidade_verificacao_peso     numeric,
    variacao_verificacao_peso       numeric,
    bits_segundos                   numeric,
    bits_dados                      numeric,
    bits_parada                     numeric,
    paridade                        varchar(20),
    controle_fluxo                  varchar(20),
    intervalo_peso                  numeric,
    tamanho_buffer                  numeric,
    forma_envio_peso                numeric,
    posicao_inicio_seq_pesagem      numeric,
    tamanho_seq_pesagem             numeric,
    comando_leitura_balanca         numeric,
    protocolo_captura_peso          numeric,
    comunicacao                     varchar(1),
    ip                              varchar(100),
    ip_porta                        numeric,
    detectar_porta_serial           numeric default 0,
    porta_serial_detectada          varchar(30),
    data_deteccao_porta             timestamp(0)
);

create table varda_pcp.parametro_lote (
    id_parametro_lote  numeric primary key,
    codigo_empresa     numeric,
    numero_lote        varchar(30),
    operacao           varchar(2)
);

create table varda_pcp.grupo (
    id_grupo    numeric primary key,
    descricao   varchar(100),
    id_familia  numeric
);

create table varda_pcp.familia (
    id_familia  numeric primary key,
    descricao   varchar(100)
);

create table varda_pcp.familia_materia_prima (
    id_familia       numeric not null references varda_pcp.familia,
    codigo_material  numeric not null references varda_mat.material,
    primary key (id_familia, codigo_material)
);

create table varda_pcp.grupo_materia_prima (
    id_grupo             numeric not null references varda_pcp.grupo,
    id_grupo_materia     numeric not null,
    primary key (id_grupo, id_grupo_materia)
);

create table varda_pcp.familia_composicao_produto (
    sequencial_produto  numeric not null references varda_ven.produto,
    id_grupo            numeric not null references varda_pcp.grupo,
    primary key (sequencial_produto, id_grupo)
);

-- Production orders and their items.
create table varda_pcp.tabela_pcp (
    id_tabela_pcp        numeric primary key,
    codigo_empresa       numeric references varda_fis.empresa,
    descricao            varchar(200),
    situacao             varchar(1) default 'A',
    id_linha_producao    numeric references varda_pcp.linha_producao,
    data_programacao     timestamp(0),
    prioridade           numeric,
    operacao             varchar(2),
    origem               varchar(2),
    id_ordem_venda       numeric references varda_ven.ordem_venda,
    lote_abate_etiqueta  numeric,
    id_familia           numeric,
    data_fechamento      timestamp(0),
    usuario_fechamento   varchar(128),
    data_encerramento    timestamp(0),
    data_criacao         timestamp(0) default localtimestamp(0)
);

create table varda_pcp.item_tabela_pcp (
    id_item_tabela_pcp              numeric primary key,
    id_tabela_pcp                   numeric not null references varda_pcp.tabela_pcp,
    sequencial_produto              numeric not null references varda_ven.produto,
    situacao                        varchar(1) default 'A',
    prioridade_producao             numeric,
    quantidade_produzir             numeric,
    quantidade_produzida            numeric default 0,
    tolerancia                      numeric,
    tipo_unidade_medida             varchar(1),
    id_processo                     numeric,
    data_producao                   timestamp(0),
    data_etiqueta                   timestamp(0),
    data_abate                      timestamp(0),
    dias_congelamento               numeric,
    sexo                            varchar(1),
    id_parametro_lote               numeric references varda_pcp.parametro_lote,
    id_ordem_venda                  numeric references varda_ven.ordem_venda,
    qtd_minima_pecas                numeric,
    qtd_maxima_pecas                numeric,
    limite_minimo_peso              numeric,
    limite_maximo_peso              numeric,
    tara_ordem_producao             numeric,
    tara_embalagem                  numeric,
    percentual_variacao_embalagem   numeric,
    dias_validade                   numeric,
    id_idioma                       numeric,
    imprime_validade                numeric,
    id_layout_exp                   numeric references varda_ven.layout_exp,
    id_layout_exp_reprocesso        numeric references varda_ven.layout_exp,
    fator_rastreabilidade_desossa   numeric,
    imprime_etiqueta_pallet         numeric,
    id_layout_etiqueta_pallet       numeric,
    quantidade_produzida_pallet     numeric,
    unidade_produzida_pallet        varchar(1),
    enderecar_automaticamente       numeric,
    id_endereco_almoxarifado        numeric,
    pallet_distinto                 numeric
);

-- Start/stop history of production orders kept by production control.
create table varda_pcp.historico_horas_tabela_pcp (
    id_historico   bigint generated always as identity primary key,
    id_tabela_pcp  numeric not null references varda_pcp.tabela_pcp,
    situacao       varchar(1) not null,   -- 'A' started, 'S' resumed, 'P' paused, 'F' finished
    data_hora      timestamp(0) not null default localtimestamp(0),
    usuario        varchar(128) default session_user
);

create table varda_pcp.lote_separacao (
    id_lote_separacao   numeric primary key,
    codigo_empresa      numeric,
    data_lote           timestamp(0),
    sequencial_produto  numeric references varda_ven.produto,
    sequencia_lote      numeric,
    peso_limite_lote    numeric,
    peso_produzido      numeric,
    total_amostras      numeric,
    situacao            varchar(1) default 'A'
);

-- Pre-printed serial labels.
create table varda_pcp.pre_etiqueta (
    id_pre_etiqueta         numeric primary key,
    id_alfa                 varchar(20) unique,
    id_linha_producao       numeric references varda_pcp.linha_producao,
    sequencial_produto      numeric references varda_ven.produto,
    id_tabela_pcp           numeric,
    amostra                 varchar(1) default 'N',
    data_coleta_amostra     timestamp(0),
    peso_liquido            numeric,
    tara                    numeric,
    pecas                   numeric,
    id_lote_separacao       numeric references varda_pcp.lote_separacao,
    data_criacao            timestamp(0) default localtimestamp(0),
    sequencia_etiqueta      numeric,
    amostra_automatica      numeric default 0,
    user_separacao_amostra  varchar(128),
    data_separacao_amostra  timestamp(0),
    ultima_etiqueta_lote    numeric default 0
);

-- Pre-labels being registered: a station's session holds a pre-label from its lot step
-- to the end of its registration by its row here (varda_pcp.trava_pre_etiqueta). Only
-- the station role writes it; a row of a session that has ended holds nothing.
create table varda_pcp.trava_pre_etiqueta (
    id_pre_etiqueta  numeric primary key,
    sessao           integer not null default pg_backend_pid(),
    inicio           timestamptz not null default varda.inicio_sessao(),
    desde            timestamptz not null default clock_timestamp()
);

-- One row per box.
create table varda_pcp.lote_entrada (
    id_lote_entrada            numeric primary key,
    numero_caixa               varchar(30),
    data_producao              timestamp(0),
    sequencial_produto         numeric references varda_ven.produto,
    peso                       numeric,
    tipo_movimento             numeric,
    especie_movimento          varchar(10),
    data_validade              timestamp(0),
    quantidade                 numeric,
    tipo_embalagem             numeric,
    tara_total                 numeric,
    estorno                    numeric default 0,
    segunda_via                numeric default 0,
    reprocessamento            numeric default 0,
    cancelado                  numeric default 0,
    reimpressao                numeric default 0,
    producao                   numeric default 0,
    liberado                   numeric default 0,
    codigo_almoxarifado        numeric,
    tara_embalagem             numeric,
    tara_caixa                 numeric,
    data_etiqueta              timestamp(0),
    usuario_criacao            varchar(128) default session_user,
    data_criacao               timestamp(0) default localtimestamp(0),
    id_idioma                  numeric,
    data_impressa              timestamp(0),
    sexo                       varchar(1),
    origem                     varchar(2),
    nome_terminal              varchar(60),
    id_tabela_pcp              numeric,
    id_item_tabela_pcp         numeric,
    id_parametro_lote          numeric,
    id_linha_producao          numeric,
    codigo_sif                 varchar(20),
    utiliza_processo_producao  numeric,
    peso_recipiente            numeric,
    qtde_vara                  numeric,
    tara_total_vara            numeric,
    id_ordem_venda             numeric,
    data_abate                 timestamp(0),
    data_congelamento          timestamp(0),
    peso_padrao_real           numeric,
    id_processo                numeric,
    agruparprocesso            varchar(30),
    id_lote_anterior           numeric,
    id_local_producao          numeric,
    id_pallet                  numeric,
    id_recipiente_industrial   numeric,
    id_recepcao_origem         numeric,
    id_rastreio_origem         numeric,
    id_item_recepcao_produto   numeric,
    id_item_lote_devolucao     numeric
);
create index lote_entrada_numero_caixa_ix on varda_pcp.lote_entrada (numero_caixa);
create index lote_entrada_item_ix on varda_pcp.lote_entrada (id_item_tabela_pcp);
create index lote_entrada_tabela_ix on varda_pcp.lote_entrada (id_tabela_pcp);
-- The station's shift counters and weight statistics read a shift of boxes by creation time
-- from this index alone (its columns are all they read).
create index lote_entrada_criacao_ix on varda_pcp.lote_entrada (data_criacao)
    include (id_linha_producao, id_item_tabela_pcp, id_tabela_pcp, id_lote_entrada, peso, peso_padrao_real);

-- Boxes deleted because their label could not be printed, with the reason.
create table varda_pcp.lote_entrada_cancelamento (
    id_lote_entrada_cancelamento  numeric primary key default nextval('varda_pcp.sq_lote_entrada_cancelamento'),
    id_lote_entrada               numeric not null,
    numero_caixa                  varchar(30),
    sequencial_produto            numeric,
    peso                          numeric,
    id_tabela_pcp                 numeric,
    id_linha_producao             numeric,
    motivo                        varchar(4000),
    usuario                       varchar(128) not null default session_user,
    data_cancelamento             timestamp(0) not null default localtimestamp(0)
);

-- Event log of the automated station: one row per box outcome.
create table varda_pcp.producao_automatica (
    id_producao_automatica  numeric primary key,
    id_linha_producao       numeric,
    id_pre_etiqueta         numeric,
    id_lote_entrada         numeric,
    data_producao           timestamp(0),
    data_criacao            timestamp(0) default localtimestamp(0),
    usuario_criacao         varchar(128) default session_user,
    string_plc              varchar(4000),
    mensagem_erro           varchar(4000),
    id_tabela_pcp           numeric,
    origem_automatica       numeric default 1
);
create index producao_automatica_data_ix on varda_pcp.producao_automatica (data_criacao);
create index producao_automatica_pre_ix on varda_pcp.producao_automatica (id_pre_etiqueta);
-- The refused boxes of a shift (a few of the day's events) for the station's counters.
create index producao_automatica_erro_ix on varda_pcp.producao_automatica (data_criacao)
    where left(mensagem_erro, 6) = 'ERROR_';
-- A pre-label is registered once, whichever station reads it: its success event (the one
-- row that carries the box and the message of a registered box) is unique. Later events of
-- the same box (a label print failure) carry the box too and stay allowed.
create unique index producao_automatica_caixa_uk on varda_pcp.producao_automatica (id_pre_etiqueta)
    where id_lote_entrada is not null and mensagem_erro = 'Gerado Lote Entrada';

create table varda_pcp.lote_entrada_lote_abate (
    id_lote_entrada_lote_abate  numeric primary key,
    id_lote_entrada             numeric not null,
    id_lote_abate               numeric not null,
    quantidade_peca             numeric
);

-- Lot current account: entries and exits of boxes.
create table varda_pcp.conta_corrente_lote (
    id_conta_corrente_lote  numeric primary key default nextval('varda_pcp.sq_conta_corrente_lote'),
    id_lote_entrada         numeric,
    id_lote_abate           numeric,
    id_recepcao             numeric,
    id_pallet               numeric,
    id_ordem_venda          numeric,
    id_nota_fiscal          numeric,
    sequencial_produto      numeric,
    codigo_almoxarifado     numeric,
    numero_caixa            varchar(30),
    data_movimento          timestamp(0),
    peso                    numeric,
    id_documento            numeric,
    tipo_movimento          numeric,
    especie_movimento       varchar(10),
    observacao              varchar(4000),
    entrada_saida           varchar(1),
    quantidade              numeric,
    usuario_criacao         varchar(128) default session_user,
    data_criacao            timestamp(0) default localtimestamp(0)
);

create table varda_pcp.segunda_via (
    id_segunda_via          bigint generated by default as identity primary key,
    id_lote_entrada         numeric,
    id_motivo_segunda_via   numeric,
    estacao                 varchar(60),
    usuario                 varchar(128) default session_user,
    data_criacao            timestamp(0) default localtimestamp(0)
);

create table varda_pcp.etiqueta_interna (
    id_etiqueta_interna  numeric primary key,
    id_lote_entrada      numeric
);

create table varda_pcp.prateleira (
    id_prateleira       numeric primary key,
    numero_prateleira   numeric,
    sequencial_produto  numeric,
    corredor            varchar(10)
);

create table varda_pcp.item_prateleira (
    id_item_prateleira  numeric primary key,
    id_prateleira       numeric not null references varda_pcp.prateleira,
    ordem               numeric,
    id_lote_entrada     numeric
);

create table varda_pcp.recepcao_item_rastreado (
    id_recepcao_item_rastreado  numeric primary key,
    id_recepcao_produto         numeric references varda_ven.recepcao_produto,
    sequencial_produto          numeric,
    quantidade                  numeric,
    peso                        numeric,
    codigo_unidade_medida       varchar(6),
    numero_lote                 varchar(30),
    data_producao               timestamp(0),
    data_validade               timestamp(0),
    ignorar_recepcao            numeric
);
