-- Database roles of the module and what the application login user gets of them.
-- Roles are cluster-wide: create them only when missing.
--
--   varda_user        NOLOGIN, holds every ERP privilege (grants.sql).
--   varda_user_login  NOLOGIN, no privileges: marks the logins that may enable
--                     varda_user once they have given its password.
--   varda_user_admin  NOLOGIN, NOINHERIT, ADMIN OPTION on varda_user: owns the
--                     routines that grant varda_user for the length of the
--                     password check's transaction (routines/varda.sql).
--   varda_sessao      NOLOGIN, reads the activity statistics: owns varda.inicio_sessao,
--                     which tells a session its own start.
--
-- The login is never a member of varda_user outside that transaction, so neither
-- its own privileges nor SET ROLE reach an ERP table before the check.
\if :{?app_user}
\else
\set app_user estacao
\endif

select format('create role %I nologin', r)
  from unnest(array['varda_user', 'varda_user_login']) r
 where not exists (select from pg_roles where rolname = r)
\gexec

select 'create role varda_user_admin nologin noinherit'
 where not exists (select from pg_roles where rolname = 'varda_user_admin')
\gexec

select 'create role varda_sessao nologin'
 where not exists (select from pg_roles where rolname = 'varda_sessao')
\gexec
grant pg_read_all_stats to varda_sessao;

grant varda_user to varda_user_admin with admin option;

select format('grant varda_user_login to %I', :'app_user')
\gexec

-- Databases built by earlier versions made the login a member of varda_user.
select format('revoke varda_user from %I', :'app_user')
 where exists (select from pg_auth_members m
                where m.roleid = 'varda_user'::regrole and m.member = (:'app_user')::regrole)
\gexec

-- The login gets no privileges through memberships on its own.
select format('alter role %I noinherit', :'app_user')
\gexec
