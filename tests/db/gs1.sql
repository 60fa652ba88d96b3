-- GS1 check digits, GTIN-14 and measures of the box label, against published GS1 examples.
do $$
declare
    caso record;
    falhou boolean;
begin
    -- Check digits of codes whose last digit is their published check digit: GS1's own
    -- example GTIN (09501101530003), GTIN-12 of GS1 US (614141000036), an EAN-13
    -- (4006381333931), an ISBN-13 (9780306406157), a UPC-A (036000291452), an EAN-8
    -- (96385074) and GS1 US's SSCC example (106141411234567897).
    for caso in select * from (values ('09501101530003'), ('614141000036'), ('4006381333931'),
                                      ('9780306406157'), ('036000291452'), ('96385074'),
                                      ('106141411234567897'), ('00614141999996')) v(codigo)
    loop
        assert varda_ven.digito_gs1(left(caso.codigo, -1)) = right(caso.codigo, 1),
               format('check digit of %s: %s', caso.codigo, varda_ven.digito_gs1(left(caso.codigo, -1)));
    end loop;
    assert varda_ven.digito_gs1('0950110153000') = '3';
    assert varda_ven.digito_gs1('0') = '0';

    -- GTIN-8/12/13/14 completed to the 14 digits of AI (01).
    for caso in select * from (values ('9501101530003', '09501101530003'), ('09501101530003', '09501101530003'),
                                      ('614141000036', '00614141000036'), ('96385074', '00000096385074'),
                                      (' 4006381333931 ', '04006381333931')) v(gtin, esperado)
    loop
        assert varda_ven.gtin14(caso.gtin) = caso.esperado, format('gtin14(%s) = %s', caso.gtin, varda_ven.gtin14(caso.gtin));
    end loop;
    assert varda_ven.gtin14(null) is null;
    -- a wrong check digit, a wrong length, a letter: refused
    foreach caso.gtin in array array['9501101530004', '950110153000', '123456789012345', '95011015300O3', '', 'abc']
    loop
        falhou := false;
        begin
            perform varda_ven.gtin14(caso.gtin);
        exception when raise_exception then
            falhou := true;
        end;
        assert falhou, format('gtin14(%s) accepted', caso.gtin);
    end loop;
    falhou := false;
    begin
        perform varda_ven.digito_gs1('12a');
    exception when raise_exception then
        falhou := true;
    end;
    assert falhou, 'digito_gs1 took a letter';

    -- (310n) measures: six digits, cut to n decimals.
    for caso in select * from (values (12.345, 2, '001234'), (18.5, 2, '001850'), (0, 2, '000000'),
                                      (9999.999, 2, '999999'), (12.345, 3, '012345'), (1.5, 0, '000001'))
                              v(valor, decimais, esperado)
    loop
        assert varda_ven.gs1_medida(caso.valor, caso.decimais) = caso.esperado,
               format('gs1_medida(%s, %s) = %s', caso.valor, caso.decimais, varda_ven.gs1_medida(caso.valor, caso.decimais));
    end loop;
    -- a negative weight is refused even when its cut is zero
    foreach caso.valor in array array[10000, -0.01, -0.001, -0.009]
    loop
        falhou := false;
        begin
            perform varda_ven.gs1_medida(caso.valor, 2);
        exception when raise_exception then
            falhou := true;
        end;
        assert falhou, format('gs1_medida(%s, 2) accepted', caso.valor);
    end loop;

    -- Every demo product's barcode is a valid GTIN.
    assert (select count(*) from varda_ven.produto where varda_ven.gtin14(codigo_barra) is null) = 0;
end;
$$;

-- The box label's data query: the element strings of a box, fixed-length AIs then the lot
-- and the box number (FNC1 between them, written >8); beside a lot, a box number of up to 12
-- digits goes last in the first symbol instead.
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, quantidade,
                                    data_producao, data_validade, id_idioma, id_parametro_lote)
values (7001, '0000>7001', 1, 12.345, 10, '2027-01-03', '2027-03-04', 1, 1),
       (7002, '00007002', 2, 8.1, 4, '2026-12-31', null, 1, null);
do $$
declare
    v_sql text := (select sql from varda_ven.layout_exp where id_layout_exp = 1);
    r     record;
begin
    execute replace(v_sql, ':ID_LOTE_ENTRADA', '7001') into r;
    assert r."GS1_FIXOS" = '>;>8010789000000100731020012341127010317270304', r."GS1_FIXOS";
    assert r."GS1_FIXOS_TEXTO" = '(01)07890000001007(3102)001234(11)270103(17)270304', r."GS1_FIXOS_TEXTO";
    assert r."GS1_VARIAVEIS" = '>:>810L001>8210000><7001', r."GS1_VARIAVEIS";
    assert r."GS1_VARIAVEIS_TEXTO" = '(10)L001(21)0000>7001', r."GS1_VARIAVEIS_TEXTO";
    -- the box number's own Code 128 below them reads ">" as the start of an invocation too
    assert r."NUMERO_CAIXA_BARRAS" = '0000><7001', r."NUMERO_CAIXA_BARRAS";
    -- no expiry date, no lot: those AIs are left out; the box number of digits alone in the
    -- second symbol, in subset C
    execute replace(v_sql, ':ID_LOTE_ENTRADA', '7002') into r;
    assert r."GS1_FIXOS" = '>;>801078900000010143102000810' || '11261231', r."GS1_FIXOS";
    assert r."GS1_FIXOS_TEXTO" = '(01)07890000001014(3102)000810(11)261231', r."GS1_FIXOS_TEXTO";
    assert r."GS1_VARIAVEIS" = '>;>82100007002', r."GS1_VARIAVEIS";
    assert r."GS1_VARIAVEIS_TEXTO" = '(21)00007002', r."GS1_VARIAVEIS_TEXTO";
end;
$$;

-- Each symbol's data carries its start code and FNC1, so a symbol without an element string
-- holds no FNC1 a scanner would take for empty GS1 data. What GS1 does not allow is left out,
-- never written so that a scanner reads another element string:
--  - a box number that is empty (the numbering failed), longer than 20 characters or with a
--    character outside GS1's set (a blank, "#", "^" ...) gives no (21), and the lot before it
--    no FNC1 after it;
--  - a product without a barcode (null or blank) gives no GS1 data at all: every AI here
--    needs the (01) GTIN beside it; the label still prints;
--  - a missing weight or production date leaves out its own AI only.
-- Beside a lot, a box number of up to 12 digits is the first symbol's last AI, in subset C with
-- an odd last digit in subset B (>6); a longer one, or one without a lot, stays in the second
-- symbol, its digits in subset C (>5, or the start code when it is alone there).
insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, codigo_barra)
values (7101, '7101', 'SEM CODIGO DE BARRAS', null), (7102, '7102', 'CODIGO DE BARRAS EM BRANCO', '  ');
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, quantidade,
                                    data_producao, data_validade, id_idioma, id_parametro_lote)
values (7003, '', 1, 10, 1, '2027-01-03', null, 1, 1),
       (7004, null, 1, 10, 1, '2027-01-03', null, 1, null),
       (7005, '123456789012345678901', 1, 10, 1, '2027-01-03', null, 1, 1),
       (7006, 'CX 7006', 1, 10, 1, '2027-01-03', null, 1, 1),
       (7007, '00007007', 7101, 10, 1, '2027-01-03', '2027-02-03', 1, 1),
       (7008, '00007008', 7102, 10, 1, '2027-01-03', '2027-02-03', 1, 1),
       (7009, '12345678901234567890', 1, null, 1, null, '2027-02-03', 1, null),
       (7010, '0000#7010', 1, 10, 1, '2027-01-03', null, 1, null),
       (7011, '12345678901', 1, 10, 1, '2027-01-03', null, 1, 1),
       (7012, '1234567890123', 1, 10, 1, '2027-01-03', null, 1, 1),
       (7013, '123456789012', 1, 10, 1, '2027-01-03', null, 1, null),
       (7014, '123', 1, 10, 1, '2027-01-03', null, 1, null);
do $$
declare
    v_sql text := (select sql from varda_ven.layout_exp where id_layout_exp = 1);
    caso  record;
    r     record;
begin
    for caso in select * from (values
        (7003, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103', '>:>810L001', '(10)L001'),
        (7004, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103', '', ''),
        (7005, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103', '>:>810L001', '(10)L001'),
        (7006, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103', '>:>810L001', '(10)L001'),
        (7007, '', '', '', ''),
        (7008, '', '', '', ''),
        (7009, '>;>8010789000000100717270203', '(01)07890000001007(17)270203', '>;>82112345678901234567890',
         '(21)12345678901234567890'),
        (7010, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103', '', ''),
        (7011, '>;>80107890000001007310200100011270103211234567890>61',
         '(01)07890000001007(3102)001000(11)270103(21)12345678901', '>:>810L001', '(10)L001'),
        (7012, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103',
         '>:>810L001>8>521123456789012>63', '(10)L001(21)1234567890123'),
        (7013, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103',
         '>;>821123456789012', '(21)123456789012'),
        (7014, '>;>80107890000001007310200100011270103', '(01)07890000001007(3102)001000(11)270103',
         '>;>82112>63', '(21)123'))
        v(id, fixos, fixos_texto, variaveis, variaveis_texto)
    loop
        execute replace(v_sql, ':ID_LOTE_ENTRADA', caso.id::text) into r;
        assert coalesce(r."GS1_FIXOS", '') = caso.fixos, format('%s: GS1_FIXOS %s', caso.id, r."GS1_FIXOS");
        assert coalesce(r."GS1_FIXOS_TEXTO", '') = caso.fixos_texto,
               format('%s: GS1_FIXOS_TEXTO %s', caso.id, r."GS1_FIXOS_TEXTO");
        assert coalesce(r."GS1_VARIAVEIS", '') = caso.variaveis,
               format('%s: GS1_VARIAVEIS %s', caso.id, r."GS1_VARIAVEIS");
        assert coalesce(r."GS1_VARIAVEIS_TEXTO", '') = caso.variaveis_texto,
               format('%s: GS1_VARIAVEIS_TEXTO %s', caso.id, r."GS1_VARIAVEIS_TEXTO");
    end loop;
end;
$$;
