-- Privileges of varda_user (and through it of the application login user): what the
-- station uses and nothing more; then the role password.
--   tables     SELECT, INSERT, UPDATE, DELETE (never TRIGGER, TRUNCATE, REFERENCES)
--   sequences  USAGE, SELECT (nextval; never setval)
--   routines   EXECUTE (not PUBLIC's)
--   schemas    USAGE (never CREATE)
-- The database: PUBLIC keeps neither CONNECT nor TEMPORARY; the login connects.
\if :{?app_user}
\else
\set app_user estacao
\endif

do $$
declare
    s text;
begin
    foreach s in array array['varda', 'varda_pcp', 'varda_ven', 'varda_fis', 'varda_pec', 'varda_mat',
                             'pkg_varda', 'pkg_erro', 'pkg_layout_exp', 'pkg_parametro_balanca_item',
                             'pkg_conta_corrente_lote', 'pkg_lote_entrada', 'pkg_inconsistencia_contabil',
                             'pkg_linha_producao', 'pkg_historico_horas_tabela_pcp', 'pkg_lote_separacao',
                             'varda_estacao']
    loop
        execute format('revoke all on schema %I from public', s);
        execute format('grant usage on schema %I to varda_user', s);
        execute format('revoke all on all tables in schema %I from public, varda_user', s);
        execute format('grant select, insert, update, delete on all tables in schema %I to varda_user', s);
        execute format('revoke all on all sequences in schema %I from public, varda_user', s);
        execute format('grant usage, select on all sequences in schema %I to varda_user', s);
        execute format('revoke all on all functions in schema %I from public', s);
        execute format('grant execute on all functions in schema %I to varda_user', s);
        -- Objects added later by the same owner (further demo or upgrade scripts).
        execute format('alter default privileges in schema %I revoke all on tables from public', s);
        execute format('alter default privileges in schema %I grant select, insert, update, delete on tables to varda_user', s);
        execute format('alter default privileges in schema %I revoke all on sequences from public', s);
        execute format('alter default privileges in schema %I grant usage, select on sequences to varda_user', s);
        execute format('alter default privileges in schema %I revoke execute on functions from public', s);
        execute format('alter default privileges in schema %I grant execute on functions to varda_user', s);
    end loop;
end;
$$;

-- What a login may work on (its companies, its lines) and the installation's configuration
-- are the ERP administrator's to change: a station that could write them would widen its
-- own reach. The record of cancelled prints is added to (by the delete trigger of
-- varda_pcp.lote_entrada), never changed or emptied.
revoke insert, update, delete on varda.empresas_permitidas, varda_pcp.usuario_linha_producao, varda.config_varda
    from varda_user;
revoke update, delete on varda_pcp.lote_entrada_cancelamento from varda_user;
-- An owed label is kept, taken for sending and marked printed; it leaves the table only
-- with its box (the cascade runs as the table's owner), never by a station's delete.
revoke delete on varda_estacao.etiqueta_pendente from varda_user;

-- Nothing of pgcrypto or of the public schema is the station's.
revoke all on schema cripto from public;
revoke all on all functions in schema cripto from public;
revoke create on schema public from public;

-- A session in the station's database can neither open temporary objects nor be
-- opened by a login that is not the station's.
select format('revoke temporary, connect on database %I from public', current_database())
\gexec
select format('grant connect on database %I to %I', current_database(), :'app_user')
\gexec

-- A session may end or cancel any other session of its own login: the station login,
-- even without its role, could stop every running station. The station cancels its own
-- statements through the protocol (its cancel key), not these routines.
revoke execute on function pg_catalog.pg_cancel_backend(integer), pg_catalog.pg_terminate_backend(integer, bigint)
    from public;

-- The role check's own tables and routines are nobody else's: varda_user_admin owns
-- them (security definer, fixed search_path) and reads the hashes, challenges and
-- failure counters; the enabled role reaches none of them.
revoke all on varda.senha_papel, varda.desafio_papel, varda.login_papel, varda.papel_concedido
    from public, varda_user;
revoke execute on function varda.desafio_papel(text), varda.habilita_papel(text, text, text),
    varda.revoga_papel_concedido(), varda.prepara_login_papel(name) from public, varda_user;
grant usage on schema varda, cripto to varda_user_admin;
grant select on varda.senha_papel, varda.login_papel to varda_user_admin;
grant update on varda.login_papel to varda_user_admin;
grant select, insert, delete on varda.desafio_papel, varda.papel_concedido to varda_user_admin;
grant execute on function cripto.gen_random_bytes(integer), cripto.hmac(bytea, bytea, text) to varda_user_admin;
alter function varda.desafio_papel(text) owner to varda_user_admin;
alter function varda.habilita_papel(text, text, text) owner to varda_user_admin;
alter function varda.revoga_papel_concedido() owner to varda_user_admin;
-- Reads its own session's start from the activity view (which hides it from other roles).
-- Every role that reads a session-private table (row-level security) calls it, the
-- tables' owner included; it tells a session nothing but its own start.
alter function varda.inicio_sessao() owner to varda_sessao;
alter function varda.sessao_ativa(integer, timestamptz) owner to varda_sessao;
grant execute on function varda.inicio_sessao() to public;

-- Before the check the login may only ask for a challenge and answer it.
select format('grant usage on schema varda to %I', :'app_user')
\gexec
select format('grant execute on function varda.desafio_papel(text), varda.habilita_papel(text, text, text) to %I',
              :'app_user')
\gexec
select varda.prepara_login_papel(:'app_user');

-- Role password: from the loader's environment (ERP_ROLE_PASSWORD), never from its
-- command line, where every local user sees it, and never built in.
\if :{?role_password}
\warn 'role_password given on the command line: pass it in the environment variable ERP_ROLE_PASSWORD'
do $$ begin raise exception 'role_password on the command line'; end $$;
\endif
\getenv role_password ERP_ROLE_PASSWORD
-- The statements that carry the password are kept out of the server log, whichever way
-- it logs statements (all, by duration, sampled, parse trees, plans), and out of the
-- activity view (this session runs as a superuser, who alone may change these settings).
set log_statement = 'none';
set log_min_error_statement = 'panic';
set log_min_duration_statement = -1;
set log_min_duration_sample = -1;
set log_transaction_sample_rate = 0;
set debug_print_parse = off;
set debug_print_rewritten = off;
set debug_print_plan = off;
set auto_explain.log_min_duration = -1;
set track_activities = off;
\if :{?role_password}
\else
\set role_password ''
\endif
select (:'role_password' <> '') as senha_papel_informada
\gset
\if :senha_papel_informada
\else
\warn 'role password not given: load with ERP_ROLE_PASSWORD=... in the environment'
do $$ begin raise exception 'role password not given'; end $$;
\endif

insert into varda.senha_papel (papel, sal, hash)
select 'varda_user', s.sal,
       sha256(cripto.hmac(convert_to('Client Key', 'UTF8'),
                          convert_to(cripto.crypt(:'role_password', s.sal), 'UTF8'), 'sha256'))
  from (select cripto.gen_salt('bf', 10) as sal) s
on conflict (papel) do update set sal = excluded.sal, hash = excluded.hash;
reset log_statement;
reset log_min_error_statement;
reset log_min_duration_statement;
reset log_min_duration_sample;
reset log_transaction_sample_rate;
reset debug_print_parse;
reset debug_print_rewritten;
reset debug_print_plan;
reset auto_explain.log_min_duration;
reset track_activities;
\unset role_password
