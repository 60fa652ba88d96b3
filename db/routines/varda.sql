-- Plain routines of schema varda.

-- National settings of the module's sessions: dates as ISO, day-month-year input.
create or replace function varda.set_nls_parameters() returns void
language plpgsql as $$
begin
    perform set_config('datestyle', 'ISO, DMY', false);
    perform set_config('intervalstyle', 'postgres', false);
end;
$$;

-- Password check of a database role. Runs as the owner so that callers never
-- see the stored hashes; it answers only yes or no.
create or replace function varda.confere_senha_papel(p_papel text, p_senha text) returns boolean
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
    v_sal  bytea;
    v_hash bytea;
begin
    select s.sal, s.hash into v_sal, v_hash
      from varda.senha_papel s
     where s.papel = lower(p_papel);
    if not found or p_senha is null then
        return false;
    end if;
    return sha256(v_sal || convert_to(p_senha, 'UTF8')) = v_hash;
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

-- Checks the role password and makes the login a member of the role until the
-- end of the current transaction. Runs as varda_user_admin, the only role that
-- may grant varda_user; only logins marked by varda_user_login are served.
create or replace function varda.concede_papel(p_papel text, p_senha text) returns void
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
begin
    if not varda.confere_senha_papel(p_papel, p_senha) then
        raise exception using errcode = '28P01',
            message = format('Senha do papel %s inválida', upper(coalesce(p_papel, '')));
    end if;
    if not pg_has_role(session_user, 'varda_user_login', 'MEMBER') then
        raise exception using errcode = '42501',
            message = format('permission denied to set role "%s"', lower(p_papel));
    end if;
    execute format('grant %I to %I', lower(p_papel), session_user);
    insert into varda.papel_concedido (papel, membro) values (lower(p_papel), session_user);
end;
$$;

-- Enables a role for the session after checking its password. Roles cannot be
-- switched inside a security-definer routine, so this one runs as the caller:
-- concede_papel grants the role for this transaction only, the role is switched
-- on for the session, and the grant is gone again at commit. No other session of
-- the same login ever sees the membership.
create or replace function varda.habilita_papel(p_papel text, p_senha text) returns void
language plpgsql as $$
begin
    perform varda.concede_papel(p_papel, p_senha);
    perform set_config('role', lower(p_papel), false);
end;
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
