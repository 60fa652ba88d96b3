-- Schema varda_fis: companies and accounting inconsistencies.
create schema if not exists varda_fis;

create table varda_fis.empresa (
    codigo_empresa  numeric primary key,
    razao_social    varchar(150),
    nome_fantasia   varchar(100),
    cnpj            varchar(20),
    sif             varchar(20),
    cidade          varchar(100),
    uf              varchar(2),
    logotipo        bytea
);

-- `sessao` and `inicio` name the session that recorded the row (its process id and
-- start): the error window clears only its own session's rows.
create table varda_fis.inconsistencia_contabilizacao (
    codigo_empresa  numeric,
    data            timestamp(0),
    chave           varchar(200),
    especie         varchar(20),
    documento       varchar(100),
    descricao_erro  text,
    sessao          integer not null default pg_backend_pid(),
    inicio          timestamptz not null default varda.inicio_sessao()
);

-- Inconsistencies found by an accounting posting of the current session,
-- waiting to be recorded by pkg_inconsistencia_contabil.grava_inconsistencia.
create table varda_fis.inconsistencia_pendente (
    pid             integer not null default pg_backend_pid(),
    codigo_empresa  numeric,
    data            timestamp(0),
    chave           varchar(200),
    especie         varchar(20),
    documento       varchar(100),
    descricao_erro  text
);
