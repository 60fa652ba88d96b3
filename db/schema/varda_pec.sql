-- Schema varda_pec: slaughter (destinations, slaughter records, deboning).
create schema if not exists varda_pec;

create table varda_pec.parametros (
    codigo_empresa  numeric primary key references varda_fis.empresa,
    habilitado_ue   numeric
);

create table varda_pec.destino_abate (
    id_destino_abate             numeric primary key,
    sigla                        varchar(10),
    descricao                    varchar(100),
    mercado_interno              numeric,
    tipo_destino                 varchar(1),
    utiliza_controle_peca        numeric,
    data_producao_data_abate     numeric,
    exige_etiqueta_interna       numeric,
    utiliza_separacao_lote       numeric,
    qtde_maxima_kg_lote          numeric,
    formatacao_lote              varchar(100),
    tempo_parada_lote            numeric,
    coleta_primeira_caixa_lote   numeric,
    coleta_aleatoria_caixa_lote  numeric,
    qtde_caixa_coleta_lote       numeric,
    coleta_ultima_caixa_lote     numeric,
    utiliza_coleta_lote          numeric,
    controle_lote_por_op         numeric,
    programado_op                numeric,
    modelo_rastreabilidade       varchar(1),
    classificacao                varchar(2)
);

create table varda_pec.lote_abate (
    id_lote_abate   numeric primary key,
    codigo_empresa  numeric,
    data_abate      timestamp(0),
    numero_lote     varchar(30)
);

create table varda_pec.registro_abate (
    id_registro_abate   numeric primary key,
    codigo_empresa      numeric,
    cracha              varchar(30),
    data_abate          timestamp(0),
    id_lote_abate       numeric references varda_pec.lote_abate,
    id_ordem_compra     numeric,
    carcaca             numeric,
    id_linha_producao   numeric,
    id_item_tabela_pcp  numeric,
    sequencial_produto  numeric,
    imprimiu            numeric default 0,
    segunda_via         numeric default 0,
    usuario_segunda_via varchar(128)
);

create table varda_pec.pesagem_desossa (
    id_pesagem_desossa  numeric primary key,
    id_tabela_pcp       numeric,
    id_linha_producao   numeric,
    sequencial_produto  numeric,
    quantidade          numeric,
    peso                numeric,
    data_pesagem        timestamp(0)
);
