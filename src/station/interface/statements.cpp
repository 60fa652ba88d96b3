#include "station/interface/statements.h"

#include "devices/parametrizacaoperiferico.h"

#include <QHash>

namespace erp::station::sql {

const QString& LinhaAtivaDoUsuario() {
    static const QString condicao = QStringLiteral(
        "lp.codigo_empresa IN (SELECT ep.codigo_empresa FROM varda.empresas_permitidas ep\n"
        "                              WHERE ep.usuario = session_user)\n"
        "   AND lp.ativa = 1\n"
        "   AND lp.utiliza_esteira_automatizada = 1\n"
        "   AND EXISTS (SELECT 1 FROM varda_pcp.usuario_linha_producao ulp\n"
        "                WHERE ulp.id_linha_producao = lp.id_linha_producao\n"
        "                  AND ulp.usuario = btrim(session_user))\n");
    return condicao;
}

namespace {

// The line list and the Aplipack list: the user's active automated lines.
const QString kFiltroLinhasUsuario = QStringLiteral(" WHERE ") + LinhaAtivaDoUsuario();

}  // namespace

const QString Q_Empresa =
    QStringLiteral(
        "SELECT 0::numeric AS id_linha_producao, 1::numeric AS codigo_empresa, 'TODAS'::varchar AS descricao,\n"
        "       NULL::numeric AS codigo_almoxarifado_producao, NULL::varchar AS fornecedor_esteira_automat,\n"
        "       1::numeric AS utiliza_esteira_automatizada, NULL::numeric AS id_layout_pre_etq_produto,\n"
        "       NULL::numeric AS layout_pre_etq_quantidade, NULL::varchar AS tipo_processo,\n"
        "       NULL::varchar AS codigo_fabrica, NULL::numeric AS desativar_controle_pc_produz,\n"
        "       NULL::numeric AS permite_selecionar_op, NULL::numeric AS lote_abate_etiqueta_op_destino,\n"
        "       NULL::numeric AS informar_qtde_pecas, NULL::numeric AS possui_etapas_producao,\n"
        "       NULL::numeric AS localiza_op_said_prod_codbarra, NULL::numeric AS identifica_produto_produzir,\n"
        "       NULL::numeric AS permite_alt_dt_impres_sd_prd, NULL::numeric AS id_layout_etq_entrada_desossa,\n"
        "       NULL::numeric AS id_layout_pre_etq_erro, 1::numeric AS imprime_etiqueta_erro,\n"
        "       7000::numeric AS timeout_pesagem, NULL::varchar AS host_automatizacao,\n"
        "       NULL::numeric AS port_automatizacao\n"
        "UNION ALL\n"
        "SELECT lp.id_linha_producao, lp.codigo_empresa, lp.descricao, lp.codigo_almoxarifado_producao,\n"
        "       lp.fornecedor_esteira_automat, lp.utiliza_esteira_automatizada, lp.id_layout_pre_etq_produto,\n"
        "       lp.layout_pre_etq_quantidade, lp.tipo_processo, lp.codigo_fabrica, lp.desativar_controle_pc_produz,\n"
        "       lp.permite_selecionar_op, lp.lote_abate_etiqueta_op_destino, lp.informar_qtde_pecas,\n"
        "       lp.possui_etapas_producao, lp.localiza_op_said_prod_codbarra, lp.identifica_produto_produzir,\n"
        "       lp.permite_alt_dt_impres_sd_prd, lp.id_layout_etq_entrada_desossa, lp.id_layout_pre_etq_erro,\n"
        "       lp.imprime_etiqueta_erro, lp.timeout_pesagem, lp.host_automatizacao, lp.port_automatizacao\n"
        "  FROM varda_pcp.linha_producao lp\n") +
    kFiltroLinhasUsuario + QStringLiteral(" ORDER BY descricao");

const QString Q_ValidaTodasLinhasAplipack =
    QStringLiteral(
        "SELECT lp.id_linha_producao, lp.codigo_empresa, lp.descricao, lp.timeout_pesagem,\n"
        "       lp.host_automatizacao, lp.port_automatizacao\n"
        "  FROM varda_pcp.linha_producao lp\n") +
    kFiltroLinhasUsuario +
    QStringLiteral(
        "   AND lp.fornecedor_esteira_automat = 'Aplipack'\n"
        " ORDER BY lp.descricao");

const QString Q_Processo = QStringLiteral(
    "SELECT lpp.id_linha_producao_processo, lpp.id_linha_producao, lpp.id_processo, p.descricao_processo,\n"
    "       lpp.sequencia, lpp.pesagem_entrada,\n"
    "       CASE WHEN lpp.pesagem_entrada = 'A' THEN 'Automática' ELSE 'Manual' END AS descricao_entrada,\n"
    "       lpp.pesagem_saida,\n"
    "       CASE WHEN lpp.pesagem_saida = 'A' THEN 'Automática' ELSE 'Manual' END AS descricao_saida,\n"
    "       lpp.agrupar, lpp.imprimir_etiqueta, lpp.codigo_almoxarifado,\n"
    "       (SELECT count(*) FROM varda_pcp.linha_producao_processo irmao\n"
    "         WHERE irmao.id_linha_producao = lpp.id_linha_producao\n"
    "           AND irmao.agrupar = lpp.agrupar) AS possui_processo_irmao\n"
    "  FROM varda_pcp.linha_producao_processo lpp\n"
    "  JOIN varda_pcp.processo p ON p.id_processo = lpp.id_processo\n"
    " WHERE lpp.id_linha_producao = :ID_LINHA_PRODUCAO\n"
    "   AND lpp.pesagem_saida = 'M'\n"
    " ORDER BY lpp.sequencia");

const QString Q_Parametros = QStringLiteral(
    "SELECT p.producao, p.reprocessamento, coalesce(p.reclassificacao::text, '') AS reclassificacao,\n"
    "       p.miudos, p.desossa, to_char(p.hora_inicio_dia, 'HH24:MI') AS hora_inicio_dia,\n"
    "       to_char(localtimestamp(0), 'HH24:MI') AS hora_transacao, localtimestamp(0) AS momento_transacao,\n"
    "       p.atualiza_tara_embalagem,\n"
    "       p.informar_layout_reprocesso, p.impressao_automatica_producao, p.impressao_automatica_miudos,\n"
    "       p.impressao_automatica_tendal, p.sql_carne_com_osso, p.utiliza_estocagem_producao,\n"
    "       p.utiliza_estocagem_miudos, p.tipo_mov_industrializado, p.tara_carretilha, p.tara_gancheira,\n"
    "       p.desmontar_pallet_ler_etq_exp, p.imprime_lote_abate_testeira, p.utiliza_controle_paradas,\n"
    "       p.id_motivo_estorno,\n"
    "       coalesce((SELECT pp.habilitado_ue FROM varda_pec.parametros pp\n"
    "                  WHERE pp.codigo_empresa = p.codigo_empresa), 0) AS habilitado_ue,\n"
    "       (SELECT pne.imprime_empresa FROM varda_pcp.parametro_numero_etiqueta pne\n"
    "         WHERE pne.codigo_empresa = p.codigo_empresa) AS imprime_empresa,\n"
    "       (SELECT e.sif FROM varda_fis.empresa e WHERE e.codigo_empresa = p.codigo_empresa) AS sif\n"
    "  FROM varda_pcp.parametros p\n"
    " WHERE p.codigo_empresa = :codigo_empresa");

// The device loader's statement for the station's default item: one text, one rule for
// empty item texts.
const QString Q_ParametrosProducao = erp::devices::SqlParametrizacaoPeriferico(false);

const QString MainTable = QStringLiteral(
    "SELECT pa.id_producao_automatica, pa.id_pre_etiqueta::text AS id_pre_etiqueta, pa.id_linha_producao,\n"
    "       pa.data_criacao, pa.mensagem_erro AS mensagem, le.data_etiqueta,\n"
    "       coalesce(le.id_tabela_pcp, pa.id_tabela_pcp) AS op, le.numero_caixa,\n"
    "       CASE WHEN coalesce(pr.tara_producao, 0) = 0 THEN le.tara_total ELSE pr.tara_producao END AS tara,\n"
    "       le.peso + CASE WHEN coalesce(pr.tara_producao, 0) = 0 THEN le.tara_total ELSE pr.tara_producao END\n"
    "           AS peso,\n"
    "       coalesce(le.peso, pe.peso_liquido) AS peso_liquido, pr.codigo_produto,\n"
    "       pr.descricao AS descproduto, le.quantidade AS qtd_pecas\n"
    "  FROM varda_pcp.producao_automatica pa\n"
    "  JOIN varda_pcp.pre_etiqueta pe ON pe.id_pre_etiqueta = pa.id_pre_etiqueta\n"
    "  LEFT JOIN varda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada\n"
    "  JOIN varda_ven.produto pr ON pr.sequencial_produto = coalesce(le.sequencial_produto, pe.sequencial_produto)\n"
    " WHERE pa.data_criacao >= :data_criacao AND pa.data_criacao < :data_criacao + 1\n"
    "   AND (coalesce(pa.id_linha_producao, 0) = :id_linha_producao OR :id_linha_producao = 0)\n"
    "   AND pa.origem_automatica = 1\n"
    "UNION ALL\n"
    "SELECT pa.id_producao_automatica, pa.id_pre_etiqueta::text, pa.id_linha_producao,\n"
    "       pa.data_criacao, pa.mensagem_erro, NULL::timestamp, NULL::numeric, NULL::varchar,\n"
    "       NULL::numeric, NULL::numeric, NULL::numeric, NULL::varchar, NULL::varchar, NULL::numeric\n"
    "  FROM varda_pcp.producao_automatica pa\n"
    " WHERE (pa.id_pre_etiqueta IS NULL\n"
    "        OR NOT EXISTS (SELECT 1 FROM varda_pcp.pre_etiqueta pe\n"
    "                         LEFT JOIN varda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada\n"
    "                         JOIN varda_ven.produto pr\n"
    "                           ON pr.sequencial_produto = coalesce(le.sequencial_produto, pe.sequencial_produto)\n"
    "                        WHERE pe.id_pre_etiqueta = pa.id_pre_etiqueta))\n"
    "   AND pa.data_criacao >= :data_criacao AND pa.data_criacao < :data_criacao + 1\n"
    "   AND (coalesce(pa.id_linha_producao, 0) = :id_linha_producao OR :id_linha_producao = 0)\n"
    " ORDER BY 1 DESC");

// The rows from the lower of two bounds on: the id given, and the lowest id among the
// day's rows created from the time given on (a row that committed after rows with higher
// ids). One id bound, so that both branches read an index range whatever the history. The
// lowest id is taken over the creation-time range ("+ 0": a bare min(id) would be served
// by walking the primary key from the oldest event of the history up to the first recent one).
const QString MainTableRecentes = [] {
    QString texto = MainTable;
    const QString linha = QStringLiteral("OR :id_linha_producao = 0)\n");
    const QString recentes = QStringLiteral(
        "   AND pa.id_producao_automatica >=\n"
        "       least(CAST(:desde_id AS numeric),\n"
        "             coalesce((SELECT min(r.id_producao_automatica + 0)\n"
        "                         FROM varda_pcp.producao_automatica r\n"
        "                        WHERE r.data_criacao >= :desde_criacao\n"
        "                          AND r.data_criacao < :data_criacao + 1), CAST(:desde_id AS numeric)))\n");
    Q_ASSERT(texto.count(linha) == 2);
    texto.replace(linha, linha + recentes);
    return texto;
}();

const QString Q_InsereProducao_Automatica = QStringLiteral(
    "INSERT INTO varda_pcp.producao_automatica\n"
    "    (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_producao,\n"
    "     data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp)\n"
    "VALUES (:id_producao_automatica, :id_linha_producao, :id_pre_etiqueta, :id_lote_entrada, :data_producao,\n"
    "        localtimestamp(0), session_user, :string_plc, :mensagem_erro, :id_tabela_pcp)");

namespace {

const QHash<QString, const QString*>& tabela() {
    static const QHash<QString, const QString*> t{
        {QStringLiteral("Q_EMPRESA"), &Q_Empresa},
        {QStringLiteral("Q_VALIDATODASLINHASAPLIPACK"), &Q_ValidaTodasLinhasAplipack},
        {QStringLiteral("Q_PROCESSO"), &Q_Processo},
        {QStringLiteral("Q_PARAMETROS"), &Q_Parametros},
        {QStringLiteral("Q_PARAMETROSPRODUCAO"), &Q_ParametrosProducao},
        {QStringLiteral("MAINTABLE"), &MainTable},
        {QStringLiteral("Q_INSEREPRODUCAO_AUTOMATICA"), &Q_InsereProducao_Automatica},
    };
    return t;
}

}  // namespace

QString Texto(const QString& nome) {
    const QString* t = tabela().value(nome.toUpper());
    return t ? *t : QString();
}

}  // namespace erp::station::sql
