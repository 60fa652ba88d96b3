-- Plain routines of schema varda.

-- National settings of the module's sessions: dates as ISO, day-month-year input.
create or replace function varda.set_nls_parameters() returns void
language plpgsql as $$
begin
    perform set_config('datestyle', 'ISO, DMY', false);
    perform set_config('intervalstyle', 'postgres', false);
end;
$$;

-- Grants of a role that must not outlive the transaction that made them: the
-- deferred trigger below revokes each one when that transaction commits, whoever
-- started it and however it ends (a rollback takes the grant away by itself).
create table if not exists varda.papel_concedido (
    papel  name not null,
    membro name not null
);

create or replace function varda.revoga_papel_concedido() returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if exists (select from pg_auth_members m
                where m.roleid = (select oid from pg_roles where rolname = new.papel)
                  and m.member = (select oid from pg_roles where rolname = new.membro)) then
        execute format('revoke %I from %I', new.papel, new.membro);
    end if;
    delete from varda.papel_concedido where papel = new.papel and membro = new.membro;
    return null;
end;
$$;

drop trigger if exists papel_concedido_revoga on varda.papel_concedido;
create constraint trigger papel_concedido_revoga
    after insert on varda.papel_concedido
    deferrable initially deferred
    for each row execute function varda.revoga_papel_concedido();

drop function if exists varda.habilita_papel(text, text);
drop function if exists varda.concede_papel(text, text);
drop function if exists varda.confere_senha_papel(text, text);

-- Makes a login able to try the role check: its row in varda.login_papel with a
-- failure counter of its own. Run by the database's owner when a login is marked
-- with varda_user_login (grants.sql does it for the station login).
create or replace function varda.prepara_login_papel(p_login name) returns void
language plpgsql
set search_path = pg_catalog, pg_temp
as $$
declare
    v_seq text := format('varda.sq_falha_papel_%s', (select oid from pg_roles where rolname = p_login));
begin
    if not exists (select from pg_roles where rolname = p_login) then
        raise exception 'login % does not exist', p_login;
    end if;
    if exists (select from varda.login_papel where login = p_login) then
        return;
    end if;
    execute format('create sequence %s minvalue 0 start 0', v_seq);
    execute format('alter sequence %s owner to varda_user_admin', v_seq);
    execute format('revoke all on sequence %s from public', v_seq);
    insert into varda.login_papel (login, contador) values (p_login, v_seq::regclass);
end;
$$;

-- First half of the role check: the bcrypt setting of the role's password and a
-- challenge for this session (a new one replaces the session's earlier one). The
-- client answers it in varda.habilita_papel without ever sending the password.
create or replace function varda.desafio_papel(p_papel text, out sal text, out desafio text)
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    select s.sal into sal from varda.senha_papel s where s.papel = lower(p_papel);
    if not found then
        -- The same answer shape for a role without a password: the check fails later.
        sal := '$2a$10$' || translate(substr(encode(sha256(convert_to(lower(coalesce(p_papel, '')), 'UTF8')),
                                                     'base64'), 1, 22), '+=', './');
    end if;
    desafio := encode(cripto.gen_random_bytes(32), 'hex');
    delete from varda.desafio_papel
     where (sessao = pg_backend_pid() and inicio = varda.inicio_sessao()) or validade < clock_timestamp();
    insert into varda.desafio_papel (sessao, inicio, papel, desafio, validade)
    values (pg_backend_pid(), varda.inicio_sessao(), lower(coalesce(p_papel, '')), desafio,
            clock_timestamp() + interval '1 minute');
end;
$$;

-- Second half: checks the answer to the session's challenge and makes the login a
-- member of the role until the end of the current transaction, in which the caller
-- switches to it (SET ROLE); the role cannot be switched inside a security-definer
-- routine. The answer is xor(ClientKey, hmac(challenge, StoredKey)) in hexadecimal,
-- where ClientKey = hmac('Client Key', crypt(password, sal)) and StoredKey =
-- sha256(ClientKey) is what varda.senha_papel keeps: the server log, even with every
-- statement logged, holds nothing that passes another challenge.
-- Runs as varda_user_admin, the only role that may grant varda_user; only logins
-- marked by varda_user_login and prepared by varda.prepara_login_papel are served.
-- Attempts of one login are serialised on its varda.login_papel row; each refusal
-- waits a second, is written to the server log and counted; after 5 refusals in a row
-- the login is refused for 5 minutes, whatever it sends.
create or replace function varda.habilita_papel(p_papel text, p_desafio text, p_prova text) returns void
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    c_limite  constant integer := 5;
    c_bloqueio constant bigint := 300;
    v_seq     regclass;
    v_valor   bigint;
    v_ultima  bigint;
    v_falhas  integer;
    v_agora   bigint := floor(extract(epoch from clock_timestamp()));
    v_hash    bytea;
    v_prova   bytea;
    v_assin   bytea;
    v_chave   bytea;
    v_ok      boolean := false;
begin
    select l.contador into v_seq from varda.login_papel l where l.login = session_user for update;
    if not found or not pg_has_role(session_user, 'varda_user_login', 'MEMBER') then
        raise exception using errcode = '42501',
            message = format('permission denied to set role "%s"', lower(coalesce(p_papel, '')));
    end if;
    execute format('select last_value from %s', v_seq) into v_valor;
    v_ultima := v_valor / 100;
    v_falhas := v_valor % 100;
    if v_agora - v_ultima >= c_bloqueio then
        v_falhas := 0;
    end if;
    if v_falhas >= c_limite then
        raise log 'role check of login "%" (role %, from %, process %) refused: locked after % failures in a row',
            session_user, lower(coalesce(p_papel, '')), coalesce(inet_client_addr()::text, 'local'),
            pg_backend_pid(), v_falhas;
        perform pg_sleep(1);
        raise exception using errcode = '28000',
            message = format('Papel %s bloqueado após %s tentativas seguidas com senha inválida: tente de novo em %s s',
                             upper(coalesce(p_papel, '')), v_falhas, c_bloqueio - (v_agora - v_ultima));
    end if;

    delete from varda.desafio_papel d
     where d.sessao = pg_backend_pid() and d.inicio = varda.inicio_sessao() and d.desafio = p_desafio
       and d.papel = lower(coalesce(p_papel, '')) and d.validade >= clock_timestamp();
    if found and p_prova ~ '^[0-9a-fA-F]{64}$' then
        select s.hash into v_hash from varda.senha_papel s where s.papel = lower(p_papel);
        if found then
            v_prova := decode(p_prova, 'hex');
            v_assin := cripto.hmac(convert_to(p_desafio, 'UTF8'), v_hash, 'sha256');
            v_chave := v_prova;
            for i in 0 .. 31 loop
                v_chave := set_byte(v_chave, i, get_byte(v_prova, i) # get_byte(v_assin, i));
            end loop;
            v_ok := sha256(v_chave) = v_hash;
        end if;
    end if;

    if not v_ok then
        v_falhas := v_falhas + 1;
        perform setval(v_seq, v_agora * 100 + least(v_falhas, 99), true);
        raise log 'role check of login "%" (role %, from %, process %) failed: % failures in a row',
            session_user, lower(coalesce(p_papel, '')), coalesce(inet_client_addr()::text, 'local'),
            pg_backend_pid(), v_falhas;
        perform pg_sleep(1);
        raise exception using errcode = '28P01',
            message = format('Senha do papel %s inválida', upper(coalesce(p_papel, '')));
    end if;
    if v_valor <> 0 then
        perform setval(v_seq, 0, true);
    end if;
    -- A second check in the same transaction finds the grant made already.
    if not pg_has_role(session_user, lower(p_papel), 'MEMBER') then
        execute format('grant %I to %I', lower(p_papel), session_user);
        insert into varda.papel_concedido (papel, membro) values (lower(p_papel), session_user);
    end if;
end;
$$;

-- Whether the server session (process id, start) still runs. Runs as varda_sessao, which
-- reads the activity statistics: the start of another login's session is hidden from
-- the caller.
create or replace function varda.sessao_ativa(p_sessao integer, p_inicio timestamptz) returns boolean
language sql stable security definer
set search_path = pg_catalog, pg_temp
as $$
    select exists (select from pg_stat_get_activity(p_sessao) a where a.backend_start = p_inicio)
$$;

-- Text as hexadecimal UTF-16 little-endian code units, the form in which
-- label layouts carry texts outside Latin-1.
create or replace function varda.texto_hex_utf16(p_texto text) returns text
language sql immutable as $$
    select coalesce(string_agg(
               case when cp < 65536
                    then lpad(to_hex(cp & 255), 2, '0') || lpad(to_hex(cp >> 8), 2, '0')
                    else lpad(to_hex(hi & 255), 2, '0') || lpad(to_hex(hi >> 8), 2, '0')
                      || lpad(to_hex(lo & 255), 2, '0') || lpad(to_hex(lo >> 8), 2, '0')
               end, '' order by n), '')
      from (select n, ascii(c) as cp,
                   55296 + ((ascii(c) - 65536) >> 10) as hi,
                   56320 + ((ascii(c) - 65536) & 1023) as lo
              from regexp_split_to_table(p_texto, '') with ordinality as t(c, n)) s
$$;
