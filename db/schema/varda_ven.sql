-- Schema varda_ven: products, packaging, label layouts, sales orders.
create schema if not exists varda_ven;

create table varda_ven.linha (
    codigo_linha  numeric primary key,
    descricao     varchar(100),
    origem        varchar(2)
);

create table varda_ven.embalagem (
    id_embalagem                numeric primary key,
    descricao                   varchar(100),
    peso                        numeric,
    utiliza_embalagem_plastica  numeric default 0,
    peso_embalagem_plastica     numeric default 0
);

-- Label layouts: NOVO_LAYOUT = 1 holds ZPL templates (one per printer
-- resolution) and a data query; otherwise a column layout built from
-- layout_exp_registro / layout_exp_campo.
create table varda_ven.layout_exp (
    id_layout_exp           numeric primary key,
    descricao               varchar(100),
    prefixo                 varchar(30),
    extensao                varchar(10),
    tipo                    varchar(2),
    id_idioma               numeric,
    sql                     text,
    ativo                   numeric default 1,
    novo_layout             numeric default 0,
    layout_etiqueta         text,
    layout_etiqueta_300dpi  text,
    layout_etiqueta_600dpi  text,
    data_utilizacao         timestamp(0),
    usuario_utilizacao      varchar(128)
);

create table varda_ven.layout_exp_registro (
    id_layout_exp_registro  numeric primary key,
    id_layout_exp           numeric not null references varda_ven.layout_exp on delete cascade,
    ordem                   numeric,
    fixo                    numeric default 0
);

create table varda_ven.layout_exp_campo (
    id_layout_exp_campo     numeric primary key,
    id_layout_exp_registro  numeric not null references varda_ven.layout_exp_registro on delete cascade,
    ordem                   numeric,
    nome                    varchar(100),
    tipo                    varchar(1),
    conteudo                varchar(4000),
    formato                 varchar(100),
    tamanho                 numeric,
    elimina_espaco_vazio    numeric default 0
);

create table varda_ven.produto (
    sequencial_produto           numeric primary key,
    codigo_produto               varchar(20) not null unique,
    descricao                    varchar(150),
    codigo_barra                 varchar(50),
    id_embalagem                 numeric references varda_ven.embalagem,
    codigo_material              numeric references varda_mat.material,
    codigo_linha                 numeric references varda_ven.linha,
    codigo_almoxarifado          numeric references varda_mat.almoxarifado,
    id_grupo                     numeric,
    permite_peso_padrao          numeric default 0,
    tipo_peso_padrao             varchar(1),
    especie_volume               varchar(10),
    tipo_classificacao           varchar(10),
    utiliza_gancheira            numeric default 0,
    tara_gancheira               numeric,
    tara_carretilha              numeric,
    valida_producao_peso_padrao  numeric default 0,
    variacao_peso_padrao_minimo  numeric,
    variacao_peso_padrao_maximo  numeric,
    quantidade_embalagem         numeric,
    embalagem_individual         numeric,
    embalagem_coletiva           numeric,
    peso_liquido                 numeric,
    peso_bruto                   numeric,
    tara_producao                numeric default 0,
    dias_validade                numeric,
    calcula_validade_sobre       varchar(1) default 'E',
    exige_etiqueta_interna       numeric default 0,
    ativo                        numeric default 1
);

-- Product descriptions per language.
create table varda_ven.produto_pcp (
    sequencial_produto  numeric not null references varda_ven.produto,
    id_idioma           numeric not null,
    descricao           varchar(150),
    primary key (sequencial_produto, id_idioma)
);

create table varda_ven.ordem_venda (
    id_ordem_venda    numeric primary key,
    codigo_empresa    numeric,
    id_destino_abate  numeric references varda_pec.destino_abate,
    data_emissao      timestamp(0)
);

create table varda_ven.recepcao_produto (
    id_recepcao_produto  numeric primary key,
    codigo_empresa       numeric,
    data_recepcao        timestamp(0),
    tipo_documento       varchar(10),
    numero_documento     varchar(30)
);
