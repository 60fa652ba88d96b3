-- Session company, kept in the setting pkg_varda.empresa.
create schema if not exists pkg_varda;

create or replace function pkg_varda.set_empresa(empresa double precision) returns void
language plpgsql as $$
begin
    if empresa is null then
        raise exception 'Empresa não informada';
    end if;
    perform set_config('pkg_varda.empresa', empresa::numeric::text, false);
end;
$$;

create or replace function pkg_varda.get_empresa() returns numeric
language sql stable as $$
    select nullif(current_setting('pkg_varda.empresa', true), '')::numeric
$$;
