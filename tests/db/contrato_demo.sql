-- The objects the station relies on, used as the application login with its
-- role enabled, against the demo plant.
\ir lib/papel.sql
select set_config('teste.senha', :'role_password', false) \g /dev/null
select set_config('teste.usuario', :'app_user', false) \g /dev/null

do $$
declare
    v_usuario text := current_setting('teste.usuario');
    s         text;
    v         numeric;
    v_id      numeric;
begin
    perform set_config('session_authorization', v_usuario, true);
    perform pg_temp.habilita_papel('varda_user', current_setting('teste.senha'));

    foreach s in array array['varda_pcp.sq_producao_automatica', 'varda_pcp.sq_lote_entrada',
                             'varda_pcp.sq_numero_caixa', 'varda_pcp.sq_lote_separacao',
                             'varda_pcp.sq_lote_entrada_lote_abate']
    loop
        execute format('select nextval(%L)', s) into v;
        assert v >= 1, s;
    end loop;

    -- one line of each conveyor kind for the login user, active and automated
    assert (select count(distinct l.fornecedor_esteira_automat)
              from varda_pcp.linha_producao l
              join varda_pcp.usuario_linha_producao u on u.id_linha_producao = l.id_linha_producao
              join varda.empresas_permitidas e on e.codigo_empresa = l.codigo_empresa and e.usuario = session_user
             where u.usuario = btrim(session_user) and l.ativa = 1 and l.utiliza_esteira_automatizada = 1
               and l.fornecedor_esteira_automat in ('Torfresma', 'Aplipack', 'Asuan', 'Serial')) = 4, 'demo lines';

    -- the station's device parameters with its default scale item and model
    assert exists (select from varda_pcp.parametro_balanca p
                     left join varda_pcp.parametro_balanca_item pbi
                            on pbi.id_parametro_balanca = p.id_parametro_balanca and coalesce(pbi.padrao, 1) = 1
                     left join varda_pcp.balanca b on b.id_balanca = coalesce(pbi.id_balanca, p.id_balanca)
                    where p.estacao = 'ESTACAO01' and p.codigo_empresa = 1 and b.rotina = 'G'), 'station parameters';

    -- today's orders with open items that production control lets the line work
    assert (select count(*) from varda_pcp.tabela_pcp t
              join varda_pcp.item_tabela_pcp i on i.id_tabela_pcp = t.id_tabela_pcp
             where t.situacao = 'A' and i.situacao = 'A' and t.data_programacao = current_date
               and coalesce(pkg_linha_producao.visualizaopturno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
               and pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada') >= 4, 'orders';

    -- unused pre-labels
    assert (select count(*) from varda_pcp.pre_etiqueta pe
             where not exists (select from varda_pcp.producao_automatica pa
                                where pa.id_pre_etiqueta = pe.id_pre_etiqueta and pa.id_lote_entrada is not null)) >= 10;

    assert (select substring(logotipo from 1 for 4) = '\x89504e47'::bytea from varda_fis.empresa where codigo_empresa = 1),
           'logo is not a PNG';
    assert (select utiliza_rendimento from varda.config_varda) is not null;
    assert exists (select from varda_ven.layout_exp where novo_layout = 1 and layout_etiqueta like '^XA%');
    assert exists (select from varda_ven.layout_exp x join varda_ven.layout_exp_registro r using (id_layout_exp)
                     join varda_ven.layout_exp_campo c using (id_layout_exp_registro) where coalesce(x.novo_layout, 0) = 0);
    assert exists (select from varda_pcp.parametro_numero_etiqueta where codigo_empresa = 1);
    assert exists (select from varda_pcp.parametros where codigo_empresa = 1 and producao is not null);

    -- event row: origem_automatica comes from the database
    v_id := nextval('varda_pcp.sq_producao_automatica');
    insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,
                                               usuario_criacao, string_plc, mensagem_erro)
    values (v_id, 1, localtimestamp(0), session_user, 'x', 'ERROR_0004: teste');
    assert (select origem_automatica from varda_pcp.producao_automatica where id_producao_automatica = v_id) = 1;
    -- the seeded events took their ids from the sequence: the station's next event is the newest
    assert v_id = (select max(id_producao_automatica) from varda_pcp.producao_automatica),
           'seeded events above the sequence';

    reset role;
    reset session_authorization;
end;
$$;

-- The template layout's data query runs with the box id.
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, quantidade,
                                    data_producao, data_validade, id_idioma)
values (1, '00000001001', 1, 20.5, 10, current_date, current_date + 60, 1);
do $$
declare
    v_sql text;
    r     record;
begin
    select replace(sql, ':ID_LOTE_ENTRADA', '$1') into v_sql from varda_ven.layout_exp where id_layout_exp = 1;
    execute v_sql into r using 1::numeric;
    assert r."NUMERO_CAIXA" = '00000001001' and r."CODIGO_PRODUTO" = '100', 'layout query';
    assert r."DESCRICAO_IDIOMA" like '5000690063006100%', r."DESCRICAO_IDIOMA";  -- "Pica" as UTF-16LE
end;
$$;
