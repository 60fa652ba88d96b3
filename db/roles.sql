-- Database role of the module and its grant to the application login user.
-- Roles are cluster-wide: create it only when missing.
\if :{?app_user}
\else
\set app_user estacao
\endif

select 'create role varda_user nologin'
 where not exists (select from pg_roles where rolname = 'varda_user')
\gexec

select format('grant varda_user to %I', :'app_user')
\gexec

-- The login holds the role's privileges only after varda.habilita_papel has checked the
-- role password and switched to it: it does not inherit them on its own.
select format('alter role %I noinherit', :'app_user')
\gexec
