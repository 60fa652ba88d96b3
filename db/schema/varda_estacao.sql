-- Schema varda_estacao: the station's own records, beside the ERP's schemas.
-- Written so that it can also be run on a database built before it (every object
-- "if not exists").
create schema if not exists varda_estacao;

-- Box labels owed: a registered box whose label did not come out (printer unreachable,
-- paused, out of paper or ribbon, head open). The label is printed again from `registro`
-- (the label job's record as the station made it) once the printer answers, in box order.
--   situacao  P owed, waiting for the printer
--             E being sent by one job (no other job or station takes it meanwhile)
--             I printed (kept for the record)
--             D doubtful: its data may have reached the printer (the write failed half
--               way, a job ended while sending it) or it failed for a reason other than
--               the printer; printed only when the operator asks for it
create sequence if not exists varda_estacao.sq_etiqueta_pendente;
create table if not exists varda_estacao.etiqueta_pendente (
    id_etiqueta_pendente  bigint primary key default nextval('varda_estacao.sq_etiqueta_pendente'),
    estacao               varchar(100) not null,
    porta_impressora      varchar(300) not null,
    id_lote_entrada       numeric not null references varda_pcp.lote_entrada on delete cascade,
    numero_caixa          varchar(30),
    id_layout_exp         numeric,
    registro              bytea not null,
    motivo                varchar(2000),
    situacao              char(1) not null default 'P' check (situacao in ('P', 'E', 'I', 'D')),
    tentativas            integer not null default 0,
    data_criacao          timestamp(3) not null default localtimestamp,
    data_envio            timestamp(3),
    data_impressa         timestamp(3)
);
-- One owed label per box and printer while it is owed.
create unique index if not exists etiqueta_pendente_caixa_ux
    on varda_estacao.etiqueta_pendente (id_lote_entrada, porta_impressora) where situacao <> 'I';
create index if not exists etiqueta_pendente_estacao_ix
    on varda_estacao.etiqueta_pendente (estacao, porta_impressora, situacao, id_lote_entrada);
