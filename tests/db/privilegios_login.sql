-- The application login's privileges over every relation, sequence and routine outside
-- the system catalogs: none before the role password check but the check itself, and
-- after it only what the role varda_user holds (the login gains nothing of its own).
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
select set_config('teste.usuario', :'app_user', false) \g /dev/null

create temporary table objeto_privilegio (classe text, oid oid, nome text, privilegio text);

insert into objeto_privilegio
select 'relacao', c.oid, c.oid::regclass::text, p
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace
 cross join unnest(array['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) p
 where c.relkind in ('r', 'p', 'v', 'm', 'f')
   and n.nspname not in ('pg_catalog', 'information_schema', 'pg_toast')
   and n.nspname not like 'pg_temp%' and n.nspname not like 'pg_toast_temp%';

insert into objeto_privilegio
select 'coluna', c.oid, c.oid::regclass::text, p
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace
 cross join unnest(array['SELECT', 'INSERT', 'UPDATE', 'REFERENCES']) p
 where c.relkind in ('r', 'p', 'v', 'm', 'f')
   and n.nspname not in ('pg_catalog', 'information_schema', 'pg_toast')
   and n.nspname not like 'pg_temp%' and n.nspname not like 'pg_toast_temp%';

insert into objeto_privilegio
select 'sequencia', c.oid, c.oid::regclass::text, p
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace
 cross join unnest(array['USAGE', 'SELECT', 'UPDATE']) p
 where c.relkind = 'S'
   and n.nspname not in ('pg_catalog', 'information_schema', 'pg_toast')
   and n.nspname not like 'pg_temp%';

-- Routines run with their caller's rights unless they are security definers: what a
-- routine can reach is its caller's, except for a definer's. A routine is counted when
-- the login may run a security definer one, or was granted it by name.
insert into objeto_privilegio
select 'rotina', p.oid, p.oid::regprocedure::text, 'EXECUTE'
  from pg_proc p
  join pg_namespace n on n.oid = p.pronamespace
 where n.nspname not in ('pg_catalog', 'information_schema')
   and n.nspname not like 'pg_temp%';

insert into objeto_privilegio
select 'esquema', n.oid, n.nspname, p
  from pg_namespace n
 cross join unnest(array['USAGE', 'CREATE']) p
 where n.nspname not in ('pg_catalog', 'information_schema', 'pg_toast')
   and n.nspname not like 'pg_temp%' and n.nspname not like 'pg_toast_temp%';

do $$
begin
    assert (select count(*) from objeto_privilegio where classe = 'relacao') > 50, 'relations not enumerated';
    assert (select count(*) from objeto_privilegio where classe = 'sequencia') > 5, 'sequences not enumerated';
    assert (select count(*) from objeto_privilegio where classe = 'rotina') > 20, 'routines not enumerated';
end;
$$;

-- What a role holds on one object: its own privileges and those reached through the
-- memberships it inherits (PUBLIC included).
create temporary table privilegio_rotina_nominal as
select p.oid
  from pg_proc p
 cross join lateral aclexplode(p.proacl) a
 where a.grantee = (select oid from pg_roles where rolname = current_setting('teste.usuario'));

create function pg_temp.tem_privilegio(papel text, o objeto_privilegio) returns boolean
language sql stable as $$
    select case o.classe
        when 'relacao' then has_table_privilege(papel, o.oid, o.privilegio)
        when 'coluna' then has_any_column_privilege(papel, o.oid, o.privilegio)
        when 'sequencia' then has_sequence_privilege(papel, o.oid, o.privilegio)
        when 'esquema' then has_schema_privilege(papel, o.oid, o.privilegio)
        when 'rotina' then has_function_privilege(papel, o.oid, o.privilegio)
                           and ((select prosecdef from pg_proc where oid = o.oid)
                                or o.oid in (select oid from privilegio_rotina_nominal))
    end
$$;

-- What the login may hold before the check: the check's two routines (the challenge and
-- its answer) and the schema that holds them; the session start of its own backend (a security definer that the session
-- tables' policies call, returning nothing of anyone else); PostgreSQL's own USAGE of the
-- schema public for everybody.
create temporary table permitido_antes (classe text, nome text, privilegio text);
insert into permitido_antes values
    ('esquema', 'varda', 'USAGE'),
    ('esquema', 'public', 'USAGE'),
    ('rotina', 'varda.desafio_papel(text)', 'EXECUTE'),
    ('rotina', 'varda.habilita_papel(text,text,text)', 'EXECUTE'),
    ('rotina', 'varda.inicio_sessao()', 'EXECUTE');

-- Before the check: nothing else.
do $$
declare
    v_usuario text := current_setting('teste.usuario');
    v_demais  text;
begin
    select string_agg(format('%s %s %s', classe, nome, privilegio), ', ' order by classe, nome, privilegio)
      into v_demais
      from objeto_privilegio o
     where pg_temp.tem_privilegio(v_usuario, o)
       and (o.classe, o.nome, o.privilegio) not in (select * from permitido_antes);
    assert v_demais is null, format('login %s holds before the role check: %s', v_usuario, v_demais);
    -- Nor can it become a role that holds any of them (SET ROLE needs no inheritance).
    select string_agg(r.rolname, ', ' order by r.rolname)
      into v_demais
      from pg_roles r
     where r.rolname <> v_usuario and r.rolname <> 'varda_user_login'
       and pg_has_role(v_usuario, r.oid, 'MEMBER');
    assert v_demais is null, format('login %s may become before the role check: %s', v_usuario, v_demais);
end;
$$;

-- After the check, in the login's session: the session acts as varda_user, and the login
-- itself (which inherits nothing) still holds nothing more than before: whatever it reaches
-- now comes from the role.
do $$
declare
    v_usuario text := current_setting('teste.usuario');
    v_papel   text;
    v_demais  text;
begin
    perform set_config('session_authorization', v_usuario, true);
    perform pg_temp.habilita_papel('VARDA_USER', current_setting('teste.senha'));
    v_papel := current_user;
    reset role;
    reset session_authorization;
    assert v_papel = 'varda_user', 'role not enabled: ' || v_papel;
    select string_agg(format('%s %s %s', classe, nome, privilegio), ', ' order by classe, nome, privilegio)
      into v_demais
      from objeto_privilegio o
     where pg_temp.tem_privilegio(v_usuario, o)
       and (o.classe, o.nome, o.privilegio) not in (select * from permitido_antes);
    assert v_demais is null, format('login %s holds of its own after the role check: %s', v_usuario, v_demais);
end;
$$;
