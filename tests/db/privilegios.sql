-- Privilege audit of the station's database: every privilege held on every object of
-- every schema (and on the database itself) by a role other than the object's owner
-- must be one the station needs. TRIGGER, TRUNCATE, REFERENCES, TEMPORARY, CREATE and
-- anything PUBLIC holds beyond the listed exceptions fail.
select set_config('teste.usuario', :'app_user', false) \g /dev/null

create function pg_temp.nome(oid) returns text language sql as $$
    select case when $1 = 0 then 'PUBLIC' else (select rolname::text from pg_roles where oid = $1) end
$$;

create temp view privilegio as
-- Tables, views and sequences.
select case c.relkind when 'S' then 'sequence' else 'table' end as tipo,
       format('%I.%I', n.nspname, c.relname) as objeto, pg_temp.nome(a.grantee) as papel, a.privilege_type as priv
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace
  cross join lateral aclexplode(coalesce(c.relacl, acldefault(case c.relkind when 'S' then 's' else 'r' end::"char",
                                                              c.relowner))) a
 where c.relkind in ('r', 'p', 'v', 'm', 'S', 'f')
   and a.grantee <> c.relowner
   and n.nspname not in ('pg_catalog', 'information_schema') and n.nspname !~ '^pg_(toast|temp_|toast_temp_)'
union all
-- Columns.
select 'column', format('%I.%I.%I', n.nspname, c.relname, t.attname), pg_temp.nome(a.grantee), a.privilege_type
  from pg_attribute t
  join pg_class c on c.oid = t.attrelid
  join pg_namespace n on n.oid = c.relnamespace
  cross join lateral aclexplode(t.attacl) a
 where t.attacl is not null
   and n.nspname not in ('pg_catalog', 'information_schema') and n.nspname !~ '^pg_(toast|temp_|toast_temp_)'
union all
-- Routines.
select 'routine', p.oid::regprocedure::text, pg_temp.nome(a.grantee), a.privilege_type
  from pg_proc p
  join pg_namespace n on n.oid = p.pronamespace
  cross join lateral aclexplode(coalesce(p.proacl, acldefault('f'::"char", p.proowner))) a
 where a.grantee <> p.proowner
   and n.nspname not in ('pg_catalog', 'information_schema') and n.nspname !~ '^pg_(toast|temp_|toast_temp_)'
union all
-- Schemas.
select 'schema', format('%I', n.nspname), pg_temp.nome(a.grantee), a.privilege_type
  from pg_namespace n
  cross join lateral aclexplode(coalesce(n.nspacl, acldefault('n'::"char", n.nspowner))) a
 where a.grantee <> n.nspowner
   and n.nspname not in ('pg_catalog', 'information_schema') and n.nspname !~ '^pg_(toast|temp_|toast_temp_)'
union all
-- This database.
select 'database', format('%I', d.datname), pg_temp.nome(a.grantee), a.privilege_type
  from pg_database d
  cross join lateral aclexplode(coalesce(d.datacl, acldefault('d'::"char", d.datdba))) a
 where d.datname = current_database() and a.grantee <> d.datdba
union all
-- Privileges that objects created later would get.
select 'default ' || d.defaclobjtype::text, coalesce(n.nspname, '(all schemas)'), pg_temp.nome(a.grantee),
       a.privilege_type
  from pg_default_acl d
  left join pg_namespace n on n.oid = d.defaclnamespace
  cross join lateral aclexplode(d.defaclacl) a;

create temp view privilegio_esperado as
select v.tipo, v.objeto, v.papel, v.priv
  from privilegio v
 where (v.papel = 'varda_user' and (
            (v.tipo = 'table' and v.priv in ('SELECT', 'INSERT', 'UPDATE', 'DELETE')
             and v.objeto not in ('varda.senha_papel', 'varda.desafio_papel', 'varda.login_papel',
                                  'varda.papel_concedido', 'varda.empresas_permitidas',
                                  'varda_pcp.usuario_linha_producao', 'varda.config_varda',
                                  'varda_pcp.lote_entrada_cancelamento', 'varda_estacao.etiqueta_pendente'))
         -- Owed labels are kept, taken and marked printed; they go with their box only.
         or (v.tipo = 'table' and v.priv in ('SELECT', 'INSERT', 'UPDATE')
             and v.objeto = 'varda_estacao.etiqueta_pendente')
         or (v.tipo = 'table' and v.priv = 'SELECT'
             and v.objeto in ('varda.empresas_permitidas', 'varda_pcp.usuario_linha_producao', 'varda.config_varda',
                              'varda_pcp.lote_entrada_cancelamento'))
         or (v.tipo = 'table' and v.priv = 'INSERT' and v.objeto = 'varda_pcp.lote_entrada_cancelamento')
         or (v.tipo = 'sequence' and v.priv in ('USAGE', 'SELECT'))
         or (v.tipo = 'routine' and v.priv = 'EXECUTE' and v.objeto !~ '^cripto\.'
             and v.objeto not in ('varda.desafio_papel(text)', 'varda.habilita_papel(text,text,text)',
                                  'varda.revoga_papel_concedido()', 'varda.prepara_login_papel(name)'))
         or (v.tipo = 'schema' and v.priv = 'USAGE' and v.objeto not in ('cripto', 'public'))
         or (v.tipo = 'default r' and v.priv in ('SELECT', 'INSERT', 'UPDATE', 'DELETE'))
         or (v.tipo = 'default S' and v.priv in ('USAGE', 'SELECT'))
         or (v.tipo = 'default f' and v.priv = 'EXECUTE')))
    -- The role check: the login asks for a challenge and answers it, nothing else.
    or (v.papel = current_setting('teste.usuario') and (
            (v.tipo = 'database' and v.priv = 'CONNECT')
         or (v.tipo = 'schema' and v.objeto = 'varda' and v.priv = 'USAGE')
         or (v.tipo = 'routine' and v.priv = 'EXECUTE'
             and v.objeto in ('varda.desafio_papel(text)', 'varda.habilita_papel(text,text,text)'))))
    -- Its owner reads the hashes, challenges and counters, and grants the role.
    or (v.papel = 'varda_user_admin' and (
            (v.tipo = 'schema' and v.objeto in ('varda', 'cripto') and v.priv = 'USAGE')
         or (v.tipo = 'table' and v.objeto = 'varda.senha_papel' and v.priv = 'SELECT')
         or (v.tipo = 'table' and v.objeto = 'varda.login_papel' and v.priv in ('SELECT', 'UPDATE'))
         or (v.tipo = 'table' and v.objeto in ('varda.desafio_papel', 'varda.papel_concedido')
             and v.priv in ('SELECT', 'INSERT', 'DELETE'))
         or (v.tipo = 'routine' and v.priv = 'EXECUTE'
             and v.objeto in ('cripto.gen_random_bytes(integer)', 'cripto.hmac(bytea,bytea,text)'))))
    -- PUBLIC: the empty public schema, and the session-start helper of the row-level
    -- security policies (it tells a session its own start only).
    or (v.papel = 'PUBLIC' and (
            (v.tipo = 'schema' and v.objeto = 'public' and v.priv = 'USAGE')
         or (v.tipo = 'routine' and v.objeto = 'varda.inicio_sessao()' and v.priv = 'EXECUTE')));

do $$
declare
    v_inesperados text;
begin
    -- The audit sees the privileges at all (the query itself is not blind).
    assert exists (select from privilegio where papel = 'varda_user' and tipo = 'table'), 'no table privilege seen';
    assert exists (select from privilegio where tipo = 'database'), 'no database privilege seen';

    select string_agg(format('%s %s: %s to %s', tipo, objeto, priv, papel), E'\n' order by tipo, objeto, papel, priv)
      into v_inesperados
      from (select * from privilegio except select * from privilegio_esperado) x;
    assert v_inesperados is null, E'unexpected privileges:\n' || v_inesperados;

    -- Nobody but an owner may plant a trigger, empty a table or make temporary objects.
    assert not exists (select from privilegio where priv in ('TRIGGER', 'TRUNCATE', 'TEMPORARY', 'CREATE')),
           'TRIGGER, TRUNCATE, TEMPORARY or CREATE held';
end;
$$;

-- Security-definer routines: owned by a role that is not a superuser, with a search path
-- fixed to the system catalog first and the session's temporary schema last (left out,
-- it would be searched first for tables and views).
do $$
declare
    v_falhas text;
begin
    select string_agg(format('%s (owner %s, config %s)', p.oid::regprocedure, r.rolname, p.proconfig), E'\n')
      into v_falhas
      from pg_proc p
      join pg_namespace n on n.oid = p.pronamespace
      join pg_roles r on r.oid = p.proowner
     where p.prosecdef
       and n.nspname not in ('pg_catalog', 'information_schema') and n.nspname !~ '^pg_(toast|temp_|toast_temp_)'
       and (r.rolsuper or r.rolcanlogin
            or not exists (select from unnest(p.proconfig) c where c ~ '^search_path=pg_catalog, *pg_temp$'));
    assert v_falhas is null, E'security-definer routines to review:\n' || v_falhas;
end;
$$;

-- The roles: none logs in but the login, which is no superuser and owns nothing.
do $$
declare
    v_usuario text := current_setting('teste.usuario');
begin
    assert not exists (select from pg_roles
                        where rolname in ('varda_user', 'varda_user_login', 'varda_user_admin', 'varda_sessao')
                          and (rolcanlogin or rolsuper or rolcreaterole or rolcreatedb or rolbypassrls)),
           'a role of the module logs in or is privileged';
    assert (select not (rolsuper or rolcreaterole or rolcreatedb or rolbypassrls or rolinherit)
              from pg_roles where rolname = v_usuario), 'the login is privileged or inherits';
    assert not exists (select from pg_class where relowner = v_usuario::regrole)
       and not exists (select from pg_proc where proowner = v_usuario::regrole)
       and not exists (select from pg_namespace where nspowner = v_usuario::regrole), 'the login owns objects';
end;
$$;

-- What the audit stands for, tried: the login with its role enabled cannot plant a
-- trigger, empty a table or make a temporary table or routine.
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
do $$
declare
    caso    text;
    v_estado text;
begin
    perform set_config('session_authorization', current_setting('teste.usuario'), true);
    perform pg_temp.habilita_papel('varda_user', current_setting('teste.senha'));
    assert current_user = 'varda_user';
    foreach caso in array array[
        'create function varda.planta() returns trigger language plpgsql as $f$ begin return new; end $f$',
        'create trigger planta before insert on varda_pcp.lote_entrada for each row execute function varda.inicio_sessao()',
        'truncate varda_pcp.producao_automatica',
        'create temp table planta (x int)',
        'create function pg_temp.planta() returns int language sql as $f$ select 1 $f$',
        'create table public.planta (x int)',
        -- The tables that say which companies and lines a login works on, the
        -- installation's configuration and the record of cancelled prints are read
        -- (the record also added to), never changed, by the station.
        'insert into varda.empresas_permitidas (usuario, codigo_empresa) values (session_user, 999)',
        'delete from varda.empresas_permitidas',
        'insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) select session_user, 999',
        'update varda_pcp.usuario_linha_producao set usuario = session_user',
        'update varda.config_varda set nome_sistema = null',
        'delete from varda_pcp.lote_entrada_cancelamento',
        'update varda_pcp.lote_entrada_cancelamento set motivo = null',
        -- An owed label leaves the record when its box goes, never by the station's hand.
        'delete from varda_estacao.etiqueta_pendente',
        -- Its sequences give it numbers; setting one back would number boxes twice.
        'select setval(''varda_pcp.sq_numero_caixa'', 1)']
    loop
        v_estado := null;
        begin
            execute caso;
        exception when others then
            get stacked diagnostics v_estado = returned_sqlstate;
        end;
        assert v_estado = '42501', format('allowed (%s): %s', v_estado, caso);
    end loop;
    reset role;
    reset session_authorization;
end;
$$;

-- The login alone (its role not enabled, its password all one knows) can neither end
-- nor cancel a station's session: another session of the same login stands for one.
select current_database() as banco \gset
\setenv PGHOST :pg_dir
\setenv PGPORT 5432
\setenv PGDATABASE :banco
\setenv PGAPPNAME teste_sessao_alvo
\setenv PGUSER :app_user
\! psql -X -q -c 'select pg_sleep(60)' >/dev/null 2>&1 &
do $$
begin
    for i in 1 .. 100 loop
        exit when exists (select from pg_stat_activity
                           where application_name = 'teste_sessao_alvo' and datname = current_database());
        perform pg_sleep(0.1);
    end loop;
end;
$$;
select pid as alvo from pg_stat_activity where application_name = 'teste_sessao_alvo' and datname = current_database()
\gset
\c - :app_user
select set_config('teste.alvo', :'alvo', false) \g /dev/null
do $$
declare
    caso     text;
    v_estado text;
begin
    assert session_user = current_user and not pg_has_role(session_user, 'varda_user', 'MEMBER');
    foreach caso in array array['select pg_cancel_backend(%s)', 'select pg_terminate_backend(%s)',
                                'select pg_terminate_backend(%s, 1000)']
    loop
        v_estado := null;
        begin
            execute format(caso, current_setting('teste.alvo'));
        exception when others then
            get stacked diagnostics v_estado = returned_sqlstate;
        end;
        assert v_estado = '42501', format('allowed (%s): %s', v_estado, format(caso, current_setting('teste.alvo')));
    end loop;
    assert exists (select from pg_stat_activity where pid = current_setting('teste.alvo')::integer),
           'the session was ended';
end;
$$;
\c - postgres
select pg_terminate_backend(:alvo) \g /dev/null
