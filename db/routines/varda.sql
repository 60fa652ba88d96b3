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

-- Enables a role for the session after checking its password. Roles cannot be
-- switched inside a security-definer routine, so this one runs as the caller;
-- set_config('role') itself refuses a role the login user was not granted.
create or replace function varda.habilita_papel(p_papel text, p_senha text) returns void
language plpgsql as $$
begin
    if not varda.confere_senha_papel(p_papel, p_senha) then
        raise exception using errcode = '28P01',
            message = format('Senha do papel %s inválida', upper(coalesce(p_papel, '')));
    end if;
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
