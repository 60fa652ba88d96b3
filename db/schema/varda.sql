-- Schema varda: session exchange, configuration, key lists, role password check.
create schema if not exists varda;

-- pgcrypto (crypt() with bcrypt, hmac) in a schema of its own that no station role uses.
create schema if not exists cripto;
create extension if not exists pgcrypto with schema cripto;

-- Connection parameters the host leaves for the module ("*BDE*" + name).
-- Each host session sees only the rows it wrote itself: two hosts starting at once must
-- not read (and consume) each other's parameters.
-- A server process id is reused once its session has ended, so a row carries the start of
-- the session that wrote it too: rows left by a host that died are never seen by a later
-- session that happens to get the same process id. Security definer: the activity view
-- hides a backend's start from a role that is not the one it logged in with.
create function varda.inicio_sessao() returns timestamptz
    language sql stable parallel restricted security definer set search_path = pg_catalog, pg_temp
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

-- Role passwords, as the role check needs them: `sal` is the bcrypt setting
-- (pgcrypto gen_salt('bf'), cost and salt) and `hash` the stored key derived from
-- the bcrypt hash of the password (sha256 of hmac(crypt(password, sal), 'Client Key')).
-- The password, and the bcrypt hash itself, are never kept. Only the owner reads it;
-- the check runs in varda.habilita_papel (security definer).
create table varda.senha_papel (
    papel  varchar(128) primary key,
    sal    text not null check (sal ~ '^\$2[abxy]\$[0-9]{2}\$[./A-Za-z0-9]{22}$'),
    hash   bytea not null check (length(hash) = 32)
);

-- Challenges of the role check: a random text the server gives one session
-- (process id and start), valid for a minute and used once.
create table varda.desafio_papel (
    sessao    integer not null,
    inicio    timestamptz not null,
    papel     varchar(128) not null,
    desafio   text not null,
    validade  timestamptz not null,
    primary key (sessao, inicio)
);

-- Logins that may try the role check, each with its counter of failures in a row.
-- The counter is a sequence, which a rollback does not undo: a caller that rolls its
-- transaction back after a refusal still leaves the failure counted. Its value is
-- (epoch second of the last failure) * 100 + failures in a row.
create table varda.login_papel (
    login     name primary key,
    contador  regclass not null
);
