-- Pre-labels for the conveyor lines' controller simulators (tools/ctlsim), so that the
-- demo plant runs for a long while: 500 unused pre-labels on each of the lines
-- "ESTEIRA TORFRESMA" (serials 3000001.., ids T000001..) and "ESTEIRA APLIPACK"
-- (serials 4000001.., ids P000001..; the Aplipack controller sends the 7-character id).
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,
                                    id_tabela_pcp, amostra, data_criacao)
select base + g, prefixo || lpad(g::text, 6, '0'), linha, null, null, 'N', localtimestamp(0)
  from (values (1, 3000000, 'T'), (2, 4000000, 'P')) as l(linha, base, prefixo)
 cross join generate_series(1, 500) g;

-- The Aplipack line's order is for export, a destination that traces pieces: a box's pieces
-- must have entered production. A deboning weighing of 20000 pieces for that order lets
-- the line run about 2000 boxes of 10 pieces.
insert into varda_pec.pesagem_desossa (id_pesagem_desossa, id_tabela_pcp, id_linha_producao, sequencial_produto,
                                       quantidade, peso, data_pesagem)
values (5000001, 1002, 2, 1, 20000, 500000, current_date + time '05:00');

-- The controller lines' order items are large enough for a long run of the living demo
-- (about 1600 boxes of 12 kg per product before an item is concluded).
update varda_pcp.item_tabela_pcp set quantidade_produzir = 20000
 where id_tabela_pcp in (1001, 1002);
