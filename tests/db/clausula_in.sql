-- Key lists are private to the session that wrote them.
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
select set_config('teste.usuario', :'app_user', false) \g /dev/null

-- a list of another session (written as the owner, who is not filtered)
insert into varda.clausula_in (chave, numero, sessao) values (9, 5001, -1), (9, 5002, -1);

do $$
begin
    perform set_config('session_authorization', current_setting('teste.usuario'), true);
    perform pg_temp.habilita_papel('varda_user', current_setting('teste.senha'));

    assert not exists (select from varda.clausula_in where chave = 9), 'sees another session''s list';
    insert into varda.clausula_in (chave, numero) values (9, 1001), (9, 1002);
    insert into varda.clausula_in (chave, data) values (8, current_date);
    assert (select array_agg(numero order by numero) from varda.clausula_in where chave = 9) = array[1001, 1002]::numeric[];
    delete from varda.clausula_in where chave = 9;
    assert not exists (select from varda.clausula_in where chave = 9);
    assert exists (select from varda.clausula_in where chave = 8), 'other key deleted';
    begin
        insert into varda.clausula_in (chave, numero, sessao) values (9, 1, -1);
        raise exception 'wrote into another session''s list';
    exception when insufficient_privilege then null;
    end;
    reset role;
    reset session_authorization;
end;
$$;

do $$
begin
    assert (select count(*) from varda.clausula_in where sessao = -1 and chave = 9) = 2, 'another session''s list was deleted';
end;
$$;
