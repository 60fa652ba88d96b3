-- Box label demo: a column layout whose records are ZPL lines (one label per box,
-- through a port or the print queue; the label file is Windows-1252, hence ^CI27; a
-- 4 x 2 in label at 203 dpi), and shelves for product 100 and loose shelves.

insert into varda_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo,
                                  novo_layout, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi)
values
    (40, 'Etiqueta caixa ZPL por colunas', 'CXZ', 'zpl', 'E', 1,
     'select le.numero_caixa, pr.codigo_produto, pr.descricao, le.peso, le.data_producao, le.quantidade '
     || 'from varda_pcp.lote_entrada le '
     || 'join varda_ven.produto pr on pr.sequencial_produto = le.sequencial_produto '
     || 'where le.id_lote_entrada = :ID_LOTE_ENTRADA',
     1, 0, null, null, null);

insert into varda_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, ordem, fixo) values
    (40, 40, 1, 0),
    (41, 40, 2, 0),
    (42, 40, 3, 0),
    (43, 40, 4, 0),
    (44, 40, 5, 0);

insert into varda_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro, ordem, nome, tipo,
                                        conteudo, formato, tamanho, elimina_espaco_vazio) values
    (40, 40, 1, 'Início',     'F', '^XA^CI27^PW812^LL406^LH0,0', null,    null, 0),
    (41, 41, 1, 'Posição',    'F', '^FO40,30^A0N,32,32^FB732,2,0,L^FD', null, null, 0),
    (42, 41, 2, 'Descrição',  'V', 'descricao',                   null,        null, 1),
    (43, 41, 3, 'Fim campo',  'F', '^FS',                         null,        null, 0),
    (44, 42, 1, 'Posição',    'F', '^FO40,100^A0N,28,28^FB732,1,0,L^FDPeso liq.: ', null, null, 0),
    (45, 42, 2, 'Peso',       'V', 'peso',                        'FM990D000', null, 1),
    (46, 42, 3, 'Unidade',    'F', ' kg  Prod.: ',                null,        null, 0),
    (47, 42, 4, 'Produção',   'V', 'data_producao',               'DD/MM/YYYY', null, 1),
    (48, 42, 5, 'Fim campo',  'F', '^FS',                         null,        null, 0),
    (49, 43, 1, 'Código',     'F', '^BY2^FO40,150^BCN,90,Y,N,N^FD', null,   null, 0),
    (50, 43, 2, 'Caixa',      'V', 'numero_caixa',                null,        null, 1),
    (51, 43, 3, 'Fim campo',  'F', '^FS',                         null,        null, 0),
    (52, 44, 1, 'Fim',        'F', '^XZ',                         null,        null, 0);

-- Product shelves of product 100 (two shelf numbers in two corridors) and loose shelves.
insert into varda_pcp.prateleira (id_prateleira, numero_prateleira, sequencial_produto, corredor) values
    (40, 1, 1, 'A'),
    (41, 2, 1, 'B'),
    (42, 10, null, 'C'),
    (43, 11, null, 'C');

insert into varda_pcp.item_prateleira (id_item_prateleira, id_prateleira, ordem, id_lote_entrada)
select p.id_prateleira * 10 + o, p.id_prateleira, o, null
  from varda_pcp.prateleira p, generate_series(1, 3) o
 where p.id_prateleira between 40 and 43;
