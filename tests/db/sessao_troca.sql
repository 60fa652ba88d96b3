-- Session exchange rows (varda.varda_session, varda.clausula_in): a session sees only
-- the rows it wrote itself, the table owner included, and never rows left by an ended
-- session whose server process id it happens to get again.
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
select set_config('teste.usuario', :'app_user', false) \g /dev/null

-- Rows of an ended session that had this very process id (written as the superuser).
insert into varda.varda_session (name, c_value, n_value, sessao, inicio)
values ('*BDE*USER NAME', 'intruso', 1, pg_backend_pid(), varda.inicio_sessao() - interval '1 hour');
insert into varda.clausula_in (chave, numero, sessao, inicio)
values (7, 666, pg_backend_pid(), varda.inicio_sessao() - interval '1 hour');

do $$
begin
    perform set_config('session_authorization', current_setting('teste.usuario'), true);
    perform pg_temp.habilita_papel('varda_user', current_setting('teste.senha'));
    assert not exists (select from varda.varda_session), 'sees the rows of an ended session with the same pid';
    assert not exists (select from varda.clausula_in where chave = 7), 'sees a list of an ended session';
    -- its own rows are still seen and consumed
    insert into varda.varda_session (name, c_value, n_value) values ('*BDE*LANGUAGE', '1', 1);
    assert (select count(*) from varda.varda_session) = 1;
    delete from varda.varda_session where name like '*BDE*%';
    assert not exists (select from varda.varda_session);
    begin
        insert into varda.varda_session (name, c_value, n_value, inicio)
        values ('*BDE*X', 'x', 1, varda.inicio_sessao() - interval '1 hour');
        raise exception 'wrote a row for an ended session';
    exception when insufficient_privilege then null;
    end;
    reset role;
    reset session_authorization;
end;
$$;

do $$
begin
    assert (select count(*) from varda.varda_session where c_value = 'intruso') = 1, 'stale row deleted by another session';
end;
$$;

-- An owner that is not a superuser is filtered too.
do $$
declare
    dono_vs text := (select tableowner from pg_tables where schemaname = 'varda' and tablename = 'varda_session');
    dono_ci text := (select tableowner from pg_tables where schemaname = 'varda' and tablename = 'clausula_in');
begin
    create role teste_dono_sessao;
    grant usage on schema varda to teste_dono_sessao;
    alter table varda.varda_session owner to teste_dono_sessao;
    alter table varda.clausula_in owner to teste_dono_sessao;
    insert into varda.clausula_in (chave, numero, sessao) values (6, 1, -1);
    perform set_config('session_authorization', 'teste_dono_sessao', true);
    assert not exists (select from varda.varda_session), 'owner bypasses the filter on varda_session';
    assert not exists (select from varda.clausula_in where chave = 6), 'owner bypasses the filter on clausula_in';
    reset session_authorization;
    execute format('alter table varda.varda_session owner to %I', dono_vs);
    execute format('alter table varda.clausula_in owner to %I', dono_ci);
    revoke usage on schema varda from teste_dono_sessao;
    drop role teste_dono_sessao;
end;
$$;
