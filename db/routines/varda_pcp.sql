-- Plain routines of schema varda_pcp.

-- Holds a pre-label for this session (1), unless a session that still runs holds it (0).
-- A row left by a session that has ended is taken over. Never waits: the caller asks
-- again. Only the station role may write varda_pcp.trava_pre_etiqueta, so no other login
-- can hold a pre-label and stop the stations.
create or replace function varda_pcp.trava_pre_etiqueta(p_id_pre_etiqueta double precision) returns integer
language plpgsql as $$
declare
    v_sessao integer;
begin
    insert into varda_pcp.trava_pre_etiqueta as t (id_pre_etiqueta) values (p_id_pre_etiqueta)
    on conflict (id_pre_etiqueta) do update
       set sessao = excluded.sessao, inicio = excluded.inicio, desde = excluded.desde
     where (t.sessao = excluded.sessao and t.inicio = excluded.inicio)
        or not varda.sessao_ativa(t.sessao, t.inicio)
    returning t.sessao into v_sessao;
    return case when v_sessao is null then 0 else 1 end;
end;
$$;

-- Lets go of a pre-label this session holds (nothing when it holds none).
create or replace function varda_pcp.libera_pre_etiqueta(p_id_pre_etiqueta double precision) returns void
language sql as $$
    delete from varda_pcp.trava_pre_etiqueta
     where id_pre_etiqueta = p_id_pre_etiqueta and sessao = pg_backend_pid() and inicio = varda.inicio_sessao()
$$;
