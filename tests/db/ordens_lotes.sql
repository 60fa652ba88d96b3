-- Production-control state of orders, order visibility on a line, lot labels,
-- accounting inconsistencies.
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, situacao, id_linha_producao, data_programacao)
values (91, 1, 'nunca iniciada', 'A', 1, current_date),
       (92, 1, 'pausada', 'A', 1, current_date),
       (93, 1, 'retomada', 'A', 1, current_date - 1),
       (94, 1, 'amanhã', 'A', 1, current_date + 1),
       (95, 1, 'fechada', 'C', 1, current_date),
       (96, 1, 'sem data', 'A', 2, null);
insert into varda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao, data_hora) values
    (92, 'A', localtimestamp(0) - interval '2 hours'), (92, 'P', localtimestamp(0) - interval '1 hour'),
    (93, 'A', localtimestamp(0) - interval '3 hours'), (93, 'P', localtimestamp(0) - interval '2 hours'),
    (93, 'S', localtimestamp(0) - interval '1 hour'),
    (96, 'F', localtimestamp(0));

do $$
declare
    caso record;
begin
    for caso in select * from (values
            (91, null, 'Não Iniciada', 1, 1),
            (92, 'P',  'Pausada',      1, 1),
            (93, 'S',  'Iniciada',     1, 1),
            (94, null, 'Não Iniciada', 1, 0),
            (95, null, 'Não Iniciada', 1, 0),
            (96, 'F',  'Finalizada',   1, 0),     -- another line
            (96, 'F',  'Finalizada',   2, 1))
         as t(ordem, historico, situacao, linha, visivel)
    loop
        assert pkg_historico_horas_tabela_pcp.situacao_historico(caso.ordem) is not distinct from caso.historico,
               format('situacao_historico(%s)', caso.ordem);
        assert pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(caso.ordem) = caso.situacao,
               format('situacao_tabela_pcp(%s) = %s', caso.ordem, pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(caso.ordem));
        assert pkg_linha_producao.visualizaopturno(caso.ordem, caso.linha, 'I') = caso.visivel,
               format('visualizaopturno(%s, %s)', caso.ordem, caso.linha);
    end loop;
    assert pkg_linha_producao.visualizaopturno(99999, 1, 'I') is null, 'unknown order';
end;
$$;

do $$
declare
    caso record;
begin
    for caso in select * from (values
            (null, '050326-100-007'),
            ('{AAAA}{MM}{DD}/{PRODUTO}/{SEQ5}', '20260305/100/00007'),
            ('L{SEQ}', 'L7'),
            ('{SEQ2}', '07')) as t(formato, esperado)
    loop
        assert pkg_lote_separacao.etiqueta_lote(timestamp '2026-03-05 14:30', '100', 7, caso.formato) = caso.esperado,
               format('etiqueta_lote(%s) = %s', caso.formato,
                      pkg_lote_separacao.etiqueta_lote(timestamp '2026-03-05 14:30', '100', 7, caso.formato));
    end loop;
    assert pkg_lote_separacao.etiqueta_lote(timestamp '2026-03-05', '100', 1234, '{SEQ2}') = '1234', 'no truncation';
end;
$$;

do $$
begin
    insert into varda_fis.inconsistencia_pendente (codigo_empresa, data, chave, especie, documento, descricao_erro)
    values (1, current_date, 'NF 10', 'NFE', '10', 'Conta contábil não informada');
    perform pkg_inconsistencia_contabil.grava_inconsistencia();
    assert (select count(*) from varda_fis.inconsistencia_contabilizacao where chave = 'NF 10') = 1, 'not recorded';
    assert not exists (select from varda_fis.inconsistencia_pendente), 'pending left';
    insert into varda_fis.inconsistencia_pendente (codigo_empresa, descricao_erro) values (1, 'x');
    perform pkg_inconsistencia_contabil.zera_inconsistencia();
    assert not exists (select from varda_fis.inconsistencia_pendente), 'not cleared';
    assert (select count(*) from varda_fis.inconsistencia_contabilizacao) = 1;
end;
$$;
