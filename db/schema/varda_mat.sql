-- Schema varda_mat: materials, stores, movement types.
create schema if not exists varda_mat;

create table varda_mat.almoxarifado (
    codigo_almoxarifado  numeric primary key,
    descricao            varchar(100),
    codigo_empresa       numeric references varda_fis.empresa
);

create table varda_mat.material (
    codigo_material      numeric primary key,
    descricao            varchar(150),
    codigo_almoxarifado  numeric references varda_mat.almoxarifado,
    id_layout_exp        numeric,
    codigo_grupo         numeric
);

create table varda_mat.tipo_movimentacao (
    codigo_tipo_movimentacao  numeric primary key,
    descricao                 varchar(100),
    codigo_especie            varchar(10)
);

create table varda_mat.parametro_materiais (
    codigo_empresa        numeric primary key references varda_fis.empresa,
    dias_futuros_estoque  numeric
);
