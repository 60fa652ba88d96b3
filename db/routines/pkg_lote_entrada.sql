-- Package variables (session settings):
--   pkg_lote_entrada.v_cancelando_impressao  '1' while a box is deleted because its label failed
--   pkg_lote_entrada.v_motivo_nao_impressao  the reason of that cancellation
-- A delete of a box while the flag is set is recorded in
-- varda_pcp.lote_entrada_cancelamento with the reason.
create schema if not exists pkg_lote_entrada;

create or replace function pkg_lote_entrada.cancelando_impressao() returns boolean
language sql stable as $$
    select coalesce(nullif(current_setting('pkg_lote_entrada.v_cancelando_impressao', true), ''), '0') = '1'
$$;

create or replace function pkg_lote_entrada.tg_lote_entrada_exclusao() returns trigger
language plpgsql as $$
begin
    if pkg_lote_entrada.cancelando_impressao() then
        insert into varda_pcp.lote_entrada_cancelamento
            (id_lote_entrada, numero_caixa, sequencial_produto, peso, id_tabela_pcp, id_linha_producao, motivo)
        values
            (old.id_lote_entrada, old.numero_caixa, old.sequencial_produto, old.peso, old.id_tabela_pcp,
             old.id_linha_producao,
             nullif(current_setting('pkg_lote_entrada.v_motivo_nao_impressao', true), ''));
    end if;
    return old;
end;
$$;

drop trigger if exists lote_entrada_exclusao on varda_pcp.lote_entrada;
create trigger lote_entrada_exclusao
    before delete on varda_pcp.lote_entrada
    for each row execute function pkg_lote_entrada.tg_lote_entrada_exclusao();
