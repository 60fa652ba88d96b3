-- A pre-label is registered once, whichever station reads it: a second success event
-- with a box for the same pre-label is refused by the database, while later events of
-- the same box (a label print failure) and refusals stay allowed.
do $$
begin
    insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
                                               id_lote_entrada, mensagem_erro)
    values (990001, 4, 1000031, 880001, 'Gerado Lote Entrada');

    -- the print failure of that box and a refusal of the pre-label read again
    insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
                                               id_lote_entrada, mensagem_erro)
    values (990002, 4, 1000031, 880001, 'ERROR_9992: Erro na impressão da etiqueta testeira'),
           (990003, 4, 1000031, null,
            'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)');

    -- another station registering the same pre-label as a new box
    begin
        insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
                                                   id_lote_entrada, mensagem_erro)
        values (990004, 1, 1000031, 880002, 'Gerado Lote Entrada');
        raise exception 'second box of one pre-label accepted';
    exception when unique_violation then
        null;
    end;

    assert (select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta = 1000031) = 3,
        'events of the pre-label wrong';
end $$;
