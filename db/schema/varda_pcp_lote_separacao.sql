-- Separation lots: a lot sequence is handed out once per lot date, whichever station
-- opens the lot (the station takes the next number when another got there first).
create unique index if not exists lote_separacao_sequencia_ux
    on varda_pcp.lote_separacao (data_lote, sequencia_lote);
