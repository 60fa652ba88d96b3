create schema if not exists pkg_historico_horas_tabela_pcp;

-- Last production-control state of an order: 'A' started, 'S' resumed,
-- 'P' paused, 'F' finished; null when never started.
create or replace function pkg_historico_horas_tabela_pcp.situacao_historico(p_id_tabela_pcp double precision)
returns text language sql stable as $$
    select h.situacao
      from varda_pcp.historico_horas_tabela_pcp h
     where h.id_tabela_pcp = p_id_tabela_pcp::numeric
     order by h.data_hora desc, h.id_historico desc
     limit 1
$$;

create or replace function pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(p_id_tabela_pcp double precision)
returns text language sql stable as $$
    select case pkg_historico_horas_tabela_pcp.situacao_historico(p_id_tabela_pcp)
               when 'A' then 'Iniciada'
               when 'S' then 'Iniciada'
               when 'P' then 'Pausada'
               when 'F' then 'Finalizada'
               else 'Não Iniciada'
           end
$$;
