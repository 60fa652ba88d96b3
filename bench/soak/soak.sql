-- One station of the soak, scale and race runs, added to a copy of the demo plant:
-- a Torfresma line made like "ESTEIRA TORFRESMA" (line 1) with its own listening port,
-- its order of today with an item per product large enough for any run, the station's
-- device parameters (made like ESTACAO01's) printing to its own virtual printer, and its
-- unused pre-labels. bench_soak runs the statements one by one with
--   $1 line id, $2 listening port, $3 station name, $4 printer port, $5 first pre-label
--   serial, $6 number of pre-labels, $7 the station's login.
-- A statement preceded by the line "-- linha" runs only for the first station of a line.

-- linha
create temp table soak_linha as select * from varda_pcp.linha_producao where id_linha_producao = 1;
-- linha
update soak_linha set id_linha_producao = $1::numeric, descricao = 'SOAK ' || $1::numeric::text, port_automatizacao = $2::numeric;
-- linha
insert into varda_pcp.linha_producao select * from soak_linha;
-- linha
drop table soak_linha;
-- linha
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) values ($7::text, $1::numeric);
-- linha
create temp table soak_processo as select * from varda_pcp.linha_producao_processo where id_linha_producao = 1;
-- linha
update soak_processo set id_linha_producao_processo = $1::numeric, id_linha_producao = $1::numeric;
-- linha
insert into varda_pcp.linha_producao_processo select * from soak_processo;
-- linha
drop table soak_processo;
-- linha
create temp table soak_ordem as select * from varda_pcp.tabela_pcp where id_tabela_pcp = 1001;
-- linha
update soak_ordem set id_tabela_pcp = 1000 + $1::numeric, id_linha_producao = $1::numeric,
       descricao = 'PRODUÇÃO SOAK ' || $1::numeric::text, prioridade = $1::numeric;
-- linha
insert into varda_pcp.tabela_pcp select * from soak_ordem;
-- linha
drop table soak_ordem;
-- linha
create temp table soak_item as select * from varda_pcp.item_tabela_pcp where id_tabela_pcp = 1001;
-- linha
update soak_item set id_item_tabela_pcp = $1::numeric * 10 + sequencial_produto, id_tabela_pcp = 1000 + $1::numeric,
       quantidade_produzir = 100000000, quantidade_produzida = 0;
-- linha
insert into varda_pcp.item_tabela_pcp select * from soak_item;
-- linha
drop table soak_item;
-- linha
insert into varda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao, data_hora, usuario)
select 1000 + $1::numeric, 'A', current_date + time '05:00', $7::text;
-- linha
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,
                                    id_tabela_pcp, amostra, data_criacao)
select $5::numeric + g, 'S' || ($5::numeric + g)::text, $1::numeric, null, null, 'N', localtimestamp(0)
  from generate_series(0, $6::integer - 1) g;

create temp table soak_estacao as select * from varda_pcp.parametro_balanca where estacao = 'ESTACAO01';
update soak_estacao set id_parametro_balanca = (select max(id_parametro_balanca) + 1 from varda_pcp.parametro_balanca),
       estacao = $3::text, porta_impressora_1 = $4::text;
insert into varda_pcp.parametro_balanca select * from soak_estacao;
create temp table soak_estacao_item as
select i.* from varda_pcp.parametro_balanca_item i
  join varda_pcp.parametro_balanca b on b.id_parametro_balanca = i.id_parametro_balanca
 where b.estacao = 'ESTACAO01';
update soak_estacao_item set id_parametro_balanca_item = (select max(id_parametro_balanca_item) + 1 from varda_pcp.parametro_balanca_item),
       id_parametro_balanca = (select id_parametro_balanca from soak_estacao);
insert into varda_pcp.parametro_balanca_item select * from soak_estacao_item;
drop table soak_estacao_item;
drop table soak_estacao;
