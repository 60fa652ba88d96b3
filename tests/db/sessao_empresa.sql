-- Session company, national settings and the user name seen by statements.
do $$
declare
    caso record;
begin
    assert pkg_varda.get_empresa() is null, 'company set before set_empresa';
    for caso in select * from (values (1::float8, 1::numeric), (12, 12), (3.0, 3)) as t(entrada, esperado)
    loop
        perform pkg_varda.set_empresa(caso.entrada);
        assert pkg_varda.get_empresa() = caso.esperado,
               format('get_empresa %s after set_empresa(%s)', pkg_varda.get_empresa(), caso.entrada);
    end loop;
    -- numeric and untyped arguments resolve to the same routine
    perform pkg_varda.set_empresa(7::numeric);
    assert pkg_varda.get_empresa() = 7;
    begin
        perform pkg_varda.set_empresa(null);
        raise exception 'null company accepted';
    exception when raise_exception then
        assert sqlerrm = 'Empresa não informada', sqlerrm;
    end;
    assert pkg_varda.get_empresa() = 7, 'failed call changed the company';
end;
$$;

-- The company is kept by the session, not by one transaction.
select pkg_varda.set_empresa(1) \g /dev/null
do $$ begin assert pkg_varda.get_empresa() = 1, 'company lost between statements'; end $$;

do $$
begin
    perform varda.set_nls_parameters();
    assert current_setting('datestyle') = 'ISO, DMY', current_setting('datestyle');
    assert '03/04/2026'::date = date '2026-04-03', 'day-month order';
end;
$$;
