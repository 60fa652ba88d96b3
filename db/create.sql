-- Builds the ERP database of the automated production station on an empty
-- PostgreSQL database. Run as a superuser:
--   ERP_ROLE_PASSWORD=... psql -X -q -v ON_ERROR_STOP=1 -v app_user=estacao -d <conninfo> -f db/create.sql
-- (the role password in the environment: a command line is seen by every local user).
\set ON_ERROR_STOP 1
\if :{?app_user}
\else
\set app_user estacao
\endif
set client_min_messages = warning;

\ir roles.sql

\ir schema/varda.sql
\ir schema/varda_fis.sql
\ir schema/varda_mat.sql
\ir schema/varda_pec.sql
\ir schema/varda_ven.sql
\ir schema/varda_pcp.sql
\ir schema/varda_pcp_lote_separacao.sql
\ir schema/varda_estacao.sql

\ir routines/varda.sql
\ir routines/varda_pcp.sql
\ir routines/pkg_varda.sql
\ir routines/pkg_erro.sql
\ir routines/varda_ven.sql
\ir routines/pkg_layout_exp.sql
\ir routines/pkg_parametro_balanca_item.sql
\ir routines/pkg_conta_corrente_lote.sql
\ir routines/pkg_lote_entrada.sql
\ir routines/pkg_inconsistencia_contabil.sql
\ir routines/pkg_linha_producao.sql
\ir routines/pkg_historico_horas_tabela_pcp.sql
\ir routines/pkg_lote_separacao.sql

\ir grants.sql
\ir sessao_estacao.sql

-- Demo data, in name order. Subsystems add their own files (20_..., 30_...)
-- here, after the plant.
\ir demo/10_plant.sql
\ir demo/20_station.sql
\ir demo/30_devices.sql
\ir demo/40_labels.sql
\ir demo/50_controllers.sql
\ir demo/60_ramos.sql
