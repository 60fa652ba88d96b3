-- The role check is no password oracle: each wrong answer costs at least a second and
-- leaves a line in the server log, the failures are counted even when the caller rolls
-- back, a run of failures locks the login for a while, and an answer read from the log
-- does not pass another challenge.
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
select set_config('teste.log', :'pg_dir' || '/server.log', false) \g /dev/null
select set_config('teste.login', 'teste_oraculo_' || pg_backend_pid(), false) \g /dev/null

-- A login of its own (roles are cluster-wide: its lock-out must not reach the other
-- tests' station login).
do $$
begin
    execute format('create role %I login', current_setting('teste.login'));
    execute format('grant varda_user_login to %I', current_setting('teste.login'));
    execute format('grant usage on schema varda to %I', current_setting('teste.login'));
    execute format('grant execute on function varda.desafio_papel(text), varda.habilita_papel(text, text, text) to %I',
                   current_setting('teste.login'));
    perform varda.prepara_login_papel(current_setting('teste.login'));
end;
$$;

create function pg_temp.tenta(p_senha text, out estado text, out mensagem text, out segundos double precision)
language plpgsql as $$
declare
    v_inicio timestamptz := clock_timestamp();
begin
    perform set_config('session_authorization', current_setting('teste.login'), true);
    begin
        perform pg_temp.habilita_papel('VARDA_USER', p_senha);
        estado := '00000';
    exception when others then
        get stacked diagnostics estado = returned_sqlstate, mensagem = message_text;
    end;
    segundos := extract(epoch from clock_timestamp() - v_inicio);
    reset role;
    reset session_authorization;
end;
$$;

create function pg_temp.falhas() returns bigint language plpgsql as $$
declare
    v bigint;
begin
    execute format('select last_value %% 100 from %s',
                   (select contador from varda.login_papel where login = current_setting('teste.login'))) into v;
    return v;
end;
$$;

create function pg_temp.linhas_log(p_texto text) returns integer language sql as $$
    select count(*)::integer
      from regexp_split_to_table(pg_read_file(current_setting('teste.log')), E'\n') l
     where position(p_texto in l) > 0
$$;

do $$
declare
    t        record;
    v_login  text := current_setting('teste.login');
    v_falha  text := format('role check of login "%s" (role varda_user, from local, process %s) failed',
                            current_setting('teste.login'), pg_backend_pid());
begin
    assert pg_temp.linhas_log(v_falha) = 0;
    -- Wrong guesses, each in a subtransaction that is rolled back: each is slow, counted
    -- and logged all the same.
    for i in 1 .. 3 loop
        t := pg_temp.tenta('chute ' || i);
        assert t.estado = '28P01', format('guess %s: %s %s', i, t.estado, t.mensagem);
        assert t.mensagem = 'Senha do papel VARDA_USER inválida', t.mensagem;
        assert t.segundos >= 1, format('guess %s took %s s', i, t.segundos);
        assert pg_temp.falhas() = i, format('%s failures counted after %s', pg_temp.falhas(), i);
        assert pg_temp.linhas_log(v_falha || format(': %s failures in a row', i)) = 1,
               format('no log line for guess %s', i);
    end loop;

    -- The right password resets the count.
    t := pg_temp.tenta(current_setting('teste.senha'));
    assert t.estado = '00000', format('right password refused: %s %s', t.estado, t.mensagem);
    assert pg_temp.falhas() = 0;

    -- Five in a row lock the login out, the right password included.
    for i in 1 .. 5 loop
        t := pg_temp.tenta('chute');
        assert t.estado = '28P01', t.estado;
    end loop;
    t := pg_temp.tenta(current_setting('teste.senha'));
    assert t.estado = '28000', format('not locked: %s %s', t.estado, t.mensagem);
    assert t.mensagem like 'Papel VARDA_USER bloqueado após 5 tentativas seguidas com senha inválida%', t.mensagem;
    assert t.segundos >= 1, format('a locked attempt took %s s', t.segundos);
    assert pg_temp.linhas_log(format('role check of login "%s" (role varda_user, from local, process %s) refused: '
                                     'locked after 5 failures', v_login, pg_backend_pid())) = 1, 'no log line';

    -- Five minutes after the last failure the login may try again.
    perform setval((select contador from varda.login_papel where login = v_login),
                   (floor(extract(epoch from clock_timestamp())) - 301)::bigint * 100 + 5, true);
    t := pg_temp.tenta(current_setting('teste.senha'));
    assert t.estado = '00000', format('still locked: %s %s', t.estado, t.mensagem);
end;
$$;

-- An answer seen in the log (challenge and proof) passes neither a second time nor for
-- another challenge.
do $$
declare
    d1      record;
    d2      record;
    v_prova text;
    v_estado text;
begin
    perform set_config('session_authorization', current_setting('teste.login'), true);
    select * into d1 from varda.desafio_papel('VARDA_USER');
    v_prova := pg_temp.prova_papel(current_setting('teste.senha'), d1.sal, d1.desafio);
    perform varda.habilita_papel('VARDA_USER', d1.desafio, v_prova);
    select * into d2 from varda.desafio_papel('VARDA_USER');
    begin
        perform varda.habilita_papel('VARDA_USER', d1.desafio, v_prova);
        raise exception 'a used challenge passed again';
    exception when others then
        get stacked diagnostics v_estado = returned_sqlstate;
    end;
    assert v_estado = '28P01', v_estado;
    begin
        perform varda.habilita_papel('VARDA_USER', d2.desafio, v_prova);
        raise exception 'an answer passed another challenge';
    exception when others then
        get stacked diagnostics v_estado = returned_sqlstate;
    end;
    assert v_estado = '28P01', v_estado;
    reset session_authorization;
end;
$$;

-- The login reaches nothing of the check but its two halves.
do $$
declare
    caso     text;
    v_estado text;
begin
    perform set_config('session_authorization', current_setting('teste.login'), true);
    foreach caso in array array['select varda.prepara_login_papel(''x'')',
                                'select count(*) from varda.senha_papel',
                                'select count(*) from varda.login_papel',
                                'select count(*) from varda.desafio_papel',
                                'select cripto.crypt(''a'', ''$2a$10$abcdefghijklmnopqrstuv'')']
    loop
        v_estado := null;
        begin
            execute caso;
        exception when others then
            get stacked diagnostics v_estado = returned_sqlstate;
        end;
        assert v_estado = '42501', format('allowed (%s): %s', v_estado, caso);
    end loop;
    reset session_authorization;
end;
$$;

do $$
begin
    delete from varda.login_papel where login = current_setting('teste.login');
    execute format('revoke all on schema varda from %I', current_setting('teste.login'));
    execute format('revoke all on function varda.desafio_papel(text), varda.habilita_papel(text, text, text) from %I',
                   current_setting('teste.login'));
    execute format('drop role %I', current_setting('teste.login'));
end;
$$;
