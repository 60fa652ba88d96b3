-- Lot current account, layout use stamp, detected scale port, box gross weight.
do $$
declare
    v_id   numeric;
    v_row  varda_pcp.conta_corrente_lote%rowtype;
begin
    -- exit of a replaced box, with the seventeen values in the caller's order
    v_id := pkg_conta_corrente_lote.incluir(555, null, null, null, null, null, 1, 1, '00000555001',
                                            timestamp '2026-03-02 00:00', 20.25, 555, 10, 'EPR', null, 'S', 0);
    select * into v_row from varda_pcp.conta_corrente_lote where id_conta_corrente_lote = v_id;
    assert found, 'no account row';
    assert (select count(*) from varda_pcp.conta_corrente_lote) = 1;
    assert v_row.id_lote_entrada = 555 and v_row.id_documento = 555 and v_row.sequencial_produto = 1
       and v_row.codigo_almoxarifado = 1 and v_row.numero_caixa = '00000555001'
       and v_row.data_movimento = timestamp '2026-03-02 00:00' and v_row.peso = 20.25
       and v_row.tipo_movimento = 10 and v_row.especie_movimento = 'EPR' and v_row.entrada_saida = 'S'
       and v_row.quantidade = 0 and v_row.id_lote_abate is null, 'account row columns';
    assert v_row.data_criacao::date = current_date and v_row.usuario_criacao = session_user;
    -- float parameters, as the module binds them
    perform pkg_conta_corrente_lote.incluir(556::float8, null, null, null, null, null, 1::float8, 1::float8,
                                            '1', localtimestamp, 1.5::float8, 556::float8, 10::float8, 'EPR', null, 'e', 0::float8);
    assert exists (select from varda_pcp.conta_corrente_lote where id_lote_entrada = 556 and entrada_saida = 'E');
    begin
        perform pkg_conta_corrente_lote.incluir(557, null, null, null, null, null, 1, 1, '1',
                                                localtimestamp, 1, 557, 10, 'EPR', null, 'X', 0);
        raise exception 'invalid kind accepted';
    exception when raise_exception then
        assert sqlerrm like 'Tipo de lançamento%', sqlerrm;
    end;
    assert not exists (select from varda_pcp.conta_corrente_lote where id_lote_entrada = 557);
end;
$$;

do $$
begin
    assert (select data_utilizacao from varda_ven.layout_exp where id_layout_exp = 1) is null;
    perform pkg_layout_exp.setar_data_utilizacao(1::float8);
    assert (select data_utilizacao >= localtimestamp(0) - interval '1 minute' and usuario_utilizacao = session_user
              from varda_ven.layout_exp where id_layout_exp = 1), 'layout not stamped';
    assert (select data_utilizacao from varda_ven.layout_exp where id_layout_exp = 2) is null, 'other layout stamped';
end;
$$;

do $$
begin
    perform pkg_parametro_balanca_item.setar_porta_serial_balanca(1::float8, ' com7 ');
    assert (select porta = 'COM7' and porta_serial_detectada = 'COM7' and data_deteccao_porta is not null
              from varda_pcp.parametro_balanca_item where id_parametro_balanca_item = 1), 'port not stored';
    begin
        perform pkg_parametro_balanca_item.setar_porta_serial_balanca(999, 'COM3');
        raise exception 'unknown scale item accepted';
    exception when raise_exception then
        assert sqlerrm like 'Item de balança 999%', sqlerrm;
    end;
end;
$$;

-- Gross weight: box packaging (or the order's tare) per volume, plus the
-- plastic wrap per piece when the packaging uses it.
insert into varda_ven.embalagem (id_embalagem, descricao, peso, utiliza_embalagem_plastica, peso_embalagem_plastica)
values (91, 'Teste com plástico', 0.5, 1, 0.02), (92, 'Teste sem plástico', 0.4, 0, 0.05);
insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, id_embalagem)
values (91, 'T91', 'Teste 91', 91), (92, 'T92', 'Teste 92', 92), (93, 'T93', 'Teste sem embalagem', null);
do $$
declare
    caso record;
    v    numeric;
begin
    for caso in select * from (values
            (91, 0.0, 10, 1, 0.0,  0.700),   -- 0.5 + 10 x 0.02
            (91, 0.0, 0,  1, 0.0,  0.500),
            (91, 0.0, 10, 1, 1.2,  1.400),   -- order tare replaces the box weight
            (91, 5.0, 10, 1, 0.0,  5.700),
            (92, 0.0, 10, 1, 0.0,  0.400),   -- no plastic wrap
            (92, 0.0, 10, 2, 0.0,  0.800),
            (93, 0.0, 10, 1, 0.0,  0.000)) as t(produto, liquido, pecas, volumes, tara_pedido, esperado)
    loop
        v := varda_ven.peso_bruto_produto(caso.produto, caso.liquido, caso.pecas, caso.volumes, caso.tara_pedido);
        assert v = caso.esperado, format('peso_bruto_produto(%s,%s,%s,%s,%s) = %s, expected %s',
               caso.produto, caso.liquido, caso.pecas, caso.volumes, caso.tara_pedido, v, caso.esperado);
    end loop;
    assert varda_ven.peso_bruto_produto(99999, 0, 1, 1, 0) is null, 'unknown product';
    assert varda_ven.peso_bruto_produto(91::float8, 0::float8, 10::float8, 1::float8, null) = 0.7, 'float/null args';
end;
$$;
