-- A box deleted while pkg_lote_entrada.v_cancelando_impressao is set is
-- recorded as a print cancellation with pkg_lote_entrada.v_motivo_nao_impressao.
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, id_tabela_pcp, id_linha_producao)
values (901, '00000901001', 1, 20.5, 1001, 1),
       (902, '00000902001', 1, 19.0, 1001, 1),
       (903, '00000903001', 2, 18.0, 1002, 2),
       (904, '00000904001', 2, 18.0, 1002, 2);

do $$
begin
    -- plain delete: no cancellation
    delete from varda_pcp.lote_entrada where id_lote_entrada = 901;
    assert not exists (select from varda_pcp.lote_entrada_cancelamento), 'plain delete recorded';

    -- the way the label job cancels a box
    perform set_config('pkg_lote_entrada.v_cancelando_impressao', '1', false);
    perform set_config('pkg_lote_entrada.v_motivo_nao_impressao', '03-Impressora não respondeu', false);
    delete from varda_pcp.lote_entrada where id_lote_entrada = 902;
    perform set_config('pkg_lote_entrada.v_cancelando_impressao', '0', false);

    assert (select count(*) from varda_pcp.lote_entrada_cancelamento) = 1, 'cancellation not recorded';
    assert exists (select from varda_pcp.lote_entrada_cancelamento
                    where id_lote_entrada = 902 and numero_caixa = '00000902001' and peso = 19.0
                      and id_tabela_pcp = 1001 and id_linha_producao = 1
                      and motivo = '03-Impressora não respondeu'
                      and usuario = session_user and data_cancelamento is not null), 'cancellation row wrong';

    -- flag back to 0: deletes are plain again
    delete from varda_pcp.lote_entrada where id_lote_entrada = 903;
    assert (select count(*) from varda_pcp.lote_entrada_cancelamento) = 1, 'delete after reset recorded';

    -- flag set without a reason: recorded with a null reason
    perform set_config('pkg_lote_entrada.v_cancelando_impressao', '1', false);
    perform set_config('pkg_lote_entrada.v_motivo_nao_impressao', '', false);
    delete from varda_pcp.lote_entrada where id_lote_entrada = 904;
    perform set_config('pkg_lote_entrada.v_cancelando_impressao', '0', false);
    assert exists (select from varda_pcp.lote_entrada_cancelamento where id_lote_entrada = 904 and motivo is null);
end;
$$;
