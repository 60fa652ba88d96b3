-- For the SQL tests: the client's half of the role check, done on the server.
--   pg_temp.prova_papel(senha, sal, desafio)  the answer to a challenge
--   pg_temp.habilita_papel(papel, senha)      challenge, answer and SET ROLE, as the
--                                             current login (one transaction: call it
--                                             inside a DO block or a function)
-- The answer is computed as the test's superuser (pgcrypto is not the login's).
create function pg_temp.prova_papel(p_senha text, p_sal text, p_desafio text) returns text
language plpgsql security definer set search_path = pg_catalog, pg_temp as $$
declare
    v_cliente bytea := cripto.hmac(convert_to('Client Key', 'UTF8'),
                                   convert_to(cripto.crypt(p_senha, p_sal), 'UTF8'), 'sha256');
    v_assin   bytea := cripto.hmac(convert_to(p_desafio, 'UTF8'), sha256(v_cliente), 'sha256');
begin
    for i in 0 .. 31 loop
        v_cliente := set_byte(v_cliente, i, get_byte(v_cliente, i) # get_byte(v_assin, i));
    end loop;
    return encode(v_cliente, 'hex');
end;
$$;

create function pg_temp.habilita_papel(p_papel text, p_senha text) returns void
language plpgsql as $$
declare
    d record;
begin
    select * into d from varda.desafio_papel(p_papel);
    perform varda.habilita_papel(p_papel, d.desafio, pg_temp.prova_papel(p_senha, d.sal, d.desafio));
    perform set_config('role', lower(p_papel), false);
end;
$$;
