-- Separation lots: a lot sequence is handed out once per lot date, whichever station
-- opens the lot (the station takes the next number when another got there first).
create unique index if not exists lote_separacao_sequencia_ux
    on varda_pcp.lote_separacao (data_lote, sequencia_lote);

-- The lot of a box and the boxes of an order are looked up for every weighed box.
create index if not exists pre_etiqueta_lote_separacao_ix on varda_pcp.pre_etiqueta (id_lote_separacao);
create index if not exists pre_etiqueta_tabela_produto_ix on varda_pcp.pre_etiqueta (id_tabela_pcp, sequencial_produto);
