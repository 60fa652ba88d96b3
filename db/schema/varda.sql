-- Schema varda: session exchange, configuration, key lists, role password check.
create schema if not exists varda;

-- Connection parameters the host leaves for the module ("*BDE*" + name).
-- Each host session sees only the rows it wrote itself: two hosts starting at once must
-- not read (and consume) each other's parameters.
-- A server process id is reused once its session has ended, so a row carries the start of
-- the session that wrote it too: rows left by a host that died are never seen by a later
-- session that happens to get the same process id. Security definer: the activity view
-- hides a backend's start from a role that is not the one it logged in with.
create function varda.inicio_sessao() returns timestamptz
    language sql stable parallel restricted security definer set search_path = pg_catalog
as $$ select backend_start from pg_stat_get_activity(pg_backend_pid()) $$;

create table varda.varda_session (
    name     varchar(200) not null,
    c_value  varchar(4000),
    n_value  numeric,
    sessao   integer not null default pg_backend_pid(),
    inicio   timestamptz not null default varda.inicio_sessao()
);
create index varda_session_name_ix on varda.varda_session (sessao, name);
alter table varda.varda_session enable row level security;
alter table varda.varda_session force row level security;
create policy varda_session_sessao on varda.varda_session
    using (sessao = pg_backend_pid() and inicio = (select varda.inicio_sessao()))
    with check (sessao = pg_backend_pid() and inicio = (select varda.inicio_sessao()));

-- Keyed value lists that statements join against. Each session sees and
-- deletes only its own rows, so stations filling the same key at the same
-- time do not read or wipe each other's lists.
create table varda.clausula_in (
    chave     numeric not null,
    numero    numeric,
    data      timestamp(0),
    caracter  varchar(4000),
    sessao    integer not null default pg_backend_pid(),
    inicio    timestamptz not null default varda.inicio_sessao()
);
create index clausula_in_chave_ix on varda.clausula_in (sessao, chave);
alter table varda.clausula_in enable row level security;
alter table varda.clausula_in force row level security;
create policy clausula_in_sessao on varda.clausula_in
    using (sessao = pg_backend_pid() and inicio = (select varda.inicio_sessao()))
    with check (sessao = pg_backend_pid() and inicio = (select varda.inicio_sessao()));

-- One row: the installation's configuration values, read by column name.
create table varda.config_varda (
    id_config_varda            numeric primary key default 1 check (id_config_varda = 1),
    utiliza_rendimento         numeric default 0,
    utiliza_controle_producao  numeric default 0,
    nome_sistema               varchar(100)
);

-- Companies each database user may work with.
create table varda.empresas_permitidas (
    usuario         varchar(128) not null default session_user,
    codigo_empresa  numeric not null,
    primary key (usuario, codigo_empresa)
);

-- Salted SHA-256 hashes of role passwords. Only the owner reads it; the
-- check runs in varda.habilita_papel (security definer).
create table varda.senha_papel (
    papel  varchar(128) primary key,
    sal    bytea not null,
    hash   bytea not null
);
