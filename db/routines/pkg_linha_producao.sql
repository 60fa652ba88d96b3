create schema if not exists pkg_linha_producao;

-- 1 when the order may be worked on the line now ('I': at intake), 0 when
-- not (closed, another line, scheduled for a later day), null for an
-- unknown order.
create or replace function pkg_linha_producao.visualizaopturno(
    p_id_tabela_pcp double precision, p_id_linha_producao double precision, p_tipo text) returns numeric
language plpgsql stable as $$
declare
    v_ordem varda_pcp.tabela_pcp%rowtype;
begin
    select * into v_ordem from varda_pcp.tabela_pcp where id_tabela_pcp = p_id_tabela_pcp::numeric;
    if not found then
        return null;
    end if;
    if coalesce(v_ordem.situacao, 'A') <> 'A' then
        return 0;
    end if;
    if p_id_linha_producao is not null and v_ordem.id_linha_producao is not null
       and v_ordem.id_linha_producao <> p_id_linha_producao::numeric then
        return 0;
    end if;
    if v_ordem.data_programacao is not null and v_ordem.data_programacao::date > current_date then
        return 0;
    end if;
    return 1;
end;
$$;
