create schema if not exists pkg_layout_exp;

-- Records that a label layout was just used.
create or replace function pkg_layout_exp.setar_data_utilizacao(p_id_layout_exp double precision) returns void
language plpgsql as $$
begin
    update varda_ven.layout_exp
       set data_utilizacao = localtimestamp(0),
           usuario_utilizacao = session_user
     where id_layout_exp = p_id_layout_exp::numeric;
end;
$$;
