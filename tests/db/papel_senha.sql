-- Role password check of varda.habilita_papel.
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
select set_config('teste.usuario', :'app_user', false) \g /dev/null

do $$
declare
    v_senha   text := current_setting('teste.senha');
    v_usuario text := current_setting('teste.usuario');
    v_estado  text;
    v_msg     text;
    caso      record;
begin
    -- The stored value is derived from a bcrypt hash (salted, slow), never the password
    -- itself, nor the bcrypt hash, which would open the check as well as the password.
    assert (select count(*) from varda.senha_papel where papel = 'varda_user') = 1, 'password row missing';
    assert not exists (select from varda.senha_papel
                        where position(convert_to(v_senha, 'UTF8') in hash) > 0
                           or position(v_senha in sal) > 0), 'password kept in clear';
    assert (select hash <> sha256(convert_to(v_senha, 'UTF8')) from varda.senha_papel where papel = 'varda_user'),
           'hash without salt';
    assert (select sal ~ '^\$2a\$1[0-9]\$' from varda.senha_papel where papel = 'varda_user'), 'not bcrypt';
    assert (select position(convert_to(cripto.crypt(v_senha, sal), 'UTF8') in hash) = 0
              from varda.senha_papel where papel = 'varda_user'), 'bcrypt hash kept';

    -- Wrong passwords, as the application login user.
    for caso in select * from (values ('VARDA_USER', 'errada', 'Senha do papel VARDA_USER inválida'),
                                      ('VARDA_USER', '', 'Senha do papel VARDA_USER inválida'),
                                      ('VARDA_USER', upper(v_senha) || 'x', 'Senha do papel VARDA_USER inválida'),
                                      ('OUTRO_PAPEL', v_senha, 'Senha do papel OUTRO_PAPEL inválida'))
                         as t(papel, senha, mensagem)
    loop
        perform set_config('session_authorization', v_usuario, true);
        begin
            perform pg_temp.habilita_papel(caso.papel, caso.senha);
            raise exception 'accepted wrong password for %', caso.papel;
        exception when others then
            get stacked diagnostics v_estado = returned_sqlstate, v_msg = message_text;
        end;
        assert v_estado = '28P01', format('sqlstate %s for %s', v_estado, caso.papel);
        assert v_msg = caso.mensagem, format('message "%s"', v_msg);
        assert current_user = v_usuario, 'role changed after a refused password';
        reset session_authorization;
    end loop;

    -- Right password: the role is on for the session, the login stays the same.
    perform set_config('session_authorization', v_usuario, true);
    perform pg_temp.habilita_papel('VARDA_USER', v_senha);
    assert current_user = 'varda_user', 'role not enabled: ' || current_user;
    assert session_user = v_usuario, 'session user changed';
    -- Enabled role still cannot read the hashes.
    begin
        perform count(*) from varda.senha_papel;
        raise exception 'role reads the password hashes';
    exception when insufficient_privilege then null;
    end;
    reset role;
    reset session_authorization;
end;
$$;

-- A login that was not granted the role is refused even with the right password.
-- Created inside the block so that a failure leaves no role in the cluster.
do $$
declare
    v_estado text;
begin
    create role teste_sem_papel login;
    perform set_config('session_authorization', 'teste_sem_papel', true);
    begin
        perform pg_temp.habilita_papel('VARDA_USER', current_setting('teste.senha'));
        raise exception 'role enabled for a login without the grant';
    exception when others then
        get stacked diagnostics v_estado = returned_sqlstate;
    end;
    assert v_estado = '42501', 'sqlstate ' || v_estado;
    assert current_user = 'teste_sem_papel';
    reset session_authorization;
    drop role teste_sem_papel;
end;
$$;

-- A fresh login that has not passed the check holds none of the role's privileges.
do $$
declare
    v_estado text;
    tabela   text;
begin
    perform set_config('session_authorization', current_setting('teste.usuario'), true);
    foreach tabela in array array['varda.config_varda', 'varda_pcp.lote_entrada', 'varda.varda_session',
                                  'varda.clausula_in']
    loop
        v_estado := null;
        begin
            execute format('select count(*) from %s', tabela);
        exception when others then
            get stacked diagnostics v_estado = returned_sqlstate;
        end;
        assert v_estado = '42501', format('login reads %s without the role check (%s)', tabela, v_estado);
    end loop;
    begin
        insert into varda_pcp.lote_entrada default values;
        raise exception 'login writes without the role check';
    exception when insufficient_privilege then null;
    end;
    -- after the check the same session works
    perform pg_temp.habilita_papel('VARDA_USER', current_setting('teste.senha'));
    perform count(*) from varda.config_varda;
    reset role;
    reset session_authorization;
end;
$$;
