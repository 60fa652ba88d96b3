-- Privileges of varda_user (and through it of the application login user) on
-- every schema, table, sequence and routine; then the role password hash.
do $$
declare
    s text;
begin
    foreach s in array array['varda', 'varda_pcp', 'varda_ven', 'varda_fis', 'varda_pec', 'varda_mat',
                             'pkg_varda', 'pkg_erro', 'pkg_layout_exp', 'pkg_parametro_balanca_item',
                             'pkg_conta_corrente_lote', 'pkg_lote_entrada', 'pkg_inconsistencia_contabil',
                             'pkg_linha_producao', 'pkg_historico_horas_tabela_pcp', 'pkg_lote_separacao']
    loop
        execute format('grant usage on schema %I to varda_user', s);
        execute format('grant all privileges on all tables in schema %I to varda_user', s);
        execute format('grant all privileges on all sequences in schema %I to varda_user', s);
        execute format('grant execute on all functions in schema %I to varda_user', s);
        -- Objects added later by the same owner (further demo or upgrade scripts).
        execute format('alter default privileges in schema %I grant all on tables to varda_user', s);
        execute format('alter default privileges in schema %I grant all on sequences to varda_user', s);
        execute format('alter default privileges in schema %I grant execute on functions to varda_user', s);
    end loop;
end;
$$;

-- The hashes stay with the owner; habilita_papel reaches them only through
-- the security-definer checker.
revoke all on varda.senha_papel from public, varda_user;
revoke execute on function varda.confere_senha_papel(text, text) from public;
grant execute on function varda.confere_senha_papel(text, text) to varda_user;

-- The grant of varda_user for the password check's transaction: only
-- varda_user_admin grants and revokes it, and its bookkeeping is nobody else's.
revoke all on varda.papel_concedido from public, varda_user;
grant usage on schema varda to varda_user_admin;
grant select, insert, delete on varda.papel_concedido to varda_user_admin;
grant execute on function varda.confere_senha_papel(text, text) to varda_user_admin;
alter function varda.concede_papel(text, text) owner to varda_user_admin;
alter function varda.revoga_papel_concedido() owner to varda_user_admin;
revoke execute on function varda.concede_papel(text, text), varda.habilita_papel(text, text) from public;
revoke execute on function varda.revoga_papel_concedido() from public, varda_user;

-- Before the check the login may only call the check.
select format('grant usage on schema varda to %I', :'app_user')
\gexec
select format('grant execute on function varda.confere_senha_papel(text, text), varda.concede_papel(text, text), varda.habilita_papel(text, text) to %I', :'app_user')
\gexec

-- Role password: given by whoever loads the database, never built in.
\if :{?role_password}
\else
\set role_password ''
\endif
select (:'role_password' <> '') as senha_papel_informada
\gset
\if :senha_papel_informada
\else
\warn 'role_password not given: load with -v role_password=...'
do $$ begin raise exception 'role_password not given'; end $$;
\endif

insert into varda.senha_papel (papel, sal, hash)
select 'varda_user', s.sal, sha256(s.sal || convert_to(:'role_password', 'UTF8'))
  from (select decode(md5(random()::text || clock_timestamp()::text), 'hex')
            || decode(md5(random()::text || pg_backend_pid()::text), 'hex') as sal) s
on conflict (papel) do update set sal = excluded.sal, hash = excluded.hash;
