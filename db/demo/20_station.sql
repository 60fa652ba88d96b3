-- Demo station: today's production events on the demo lines, so the station window
-- opens with registered boxes and refused ones of every colour. Pre-labels 2000001..,
-- box ids 9900001.. and box numbers 9900xxxx belong to this file only, far above what the
-- sequences hand out; the events take their ids from the event sequence, as the station's
-- own do, so that the station's next box is the newest row of the grid. The boxes carry
-- no production order item, so the orders' balances are untouched.

insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,
                                    id_tabela_pcp, amostra, peso_liquido, tara, pecas, data_criacao)
select 2000000 + g, 'D' || lpad(g::text, 6, '0'),
       case when g <= 5 then 1 else 4 end,
       1 + (g % 3), 1000 + case when g <= 5 then 1 else 4 end, 'N',
       18.5 + g / 10.0, 0.6, 10, localtimestamp(0)
  from generate_series(1, 8) g;

-- Registered boxes: pre-labels 2000001..2000003 and 2000006..2000007.
create temporary table demo_caixa as
select g as serial, 9900000 + g as id_lote_entrada,
       greatest(current_date::timestamp, localtimestamp(0) - make_interval(mins => 90 - g * 8)) as quando
  from generate_series(1, 8) g
 where g in (1, 2, 3, 6, 7);

insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,
    tipo_movimento, especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, producao,
    codigo_almoxarifado, data_etiqueta, data_criacao, origem, nome_terminal, id_linha_producao)
select c.id_lote_entrada, '9900' || lpad(c.serial::text, 4, '0'), current_date, pe.sequencial_produto,
       pe.peso_liquido, 10, 'EPR', current_date + 60, 10, 1, 0.6, 1, 1, c.quando, c.quando, 'P', 'ESTACAO01',
       pe.id_linha_producao
  from demo_caixa c
  join varda_pcp.pre_etiqueta pe on pe.id_pre_etiqueta = 2000000 + c.serial;

insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp)
select nextval('varda_pcp.sq_producao_automatica'), s.*
  from (select pe.id_linha_producao, pe.id_pre_etiqueta, c.id_lote_entrada, current_date::timestamp, c.quando,
               :'app_user'::varchar,
               lpad(pr.codigo_produto, 6, '0') || lpad(pe.id_pre_etiqueta::text, 10, '0') || 'RN010'
                   || lpad((pe.peso_liquido * 1000 + 600)::int::text, 6, '0') || 'g',
               'Gerado Lote Entrada', pe.id_tabela_pcp
          from demo_caixa c
          join varda_pcp.pre_etiqueta pe on pe.id_pre_etiqueta = 2000000 + c.serial
          join varda_ven.produto pr on pr.sequencial_produto = pe.sequencial_produto
         order by c.quando) s;

-- Refused boxes, newest last.
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp)
select nextval('varda_pcp.sq_producao_automatica'), s.*
  from (select e.linha, e.serial, null::numeric, null::timestamp,
               greatest(current_date::timestamp, localtimestamp(0) - make_interval(mins => e.minutos)),
               :'app_user'::varchar, e.leitura, e.mensagem, e.op
          from (values
    (1, 2000001, 25, '0001000002000001RN010019100g',
     'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)', 1001),
    (1, 2000004, 20, '0001010002000004RN010026100g', 'ERROR_0009: Peso acima do permitido', 1001),
    (null, null, 15, '0001000009999999RN010019000g',
     'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)', null),
    (4, 2000008, 10, '0001020002000008RN000000000g', 'ERROR_0002: Não leitura de peso na balança', 1004),
    (4, null, 5, '', 'ERROR_0001: Não leitura de pré-etiqueta na balança', null),
    (4, 2000006, 2, '0001000002000006RN010019200g',
     'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)', 1004)
  ) as e(linha, serial, minutos, leitura, mensagem, op)
         order by e.minutos desc) s;

drop table demo_caixa;
