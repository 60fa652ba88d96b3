#include "station/engine/resolucaoordem.h"
#include "station/engine/campos.h"
#include "station/engine/log.h"

#include "labels/saldopecas.h"

#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"
#include "station/interface/statements.h"

#include <QLoggingCategory>

// The module's helper routines (DataServidor, ProximoSequencial, ...).
using namespace erp::modulo;

namespace erp::station {

namespace {

constexpr int kChaveCandidatas = 9;

// Production-control rule shared by the order statements: control off, or the order
// started with a history state in `estados`.
QString RegraControleProducao(const QString& coluna, const QString& estados) {
    // A null control flag counts as 0 and lets the order through, while a flag of 1 demands both
    // the started state and one of the listed history states. Any other flag value excludes the
    // order. The text refers to the alias t, so a statement using it must give tabela_pcp that
    // alias. Callers pass `estados` already quoted, since it goes straight into the IN list.
    return QStringLiteral(
               "(coalesce(%1, 0) = 0 OR (%1 = 1\n"
               "      AND pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'\n"
               "      AND pkg_historico_horas_tabela_pcp.situacao_historico(t.id_tabela_pcp) IN (%2)))")
        .arg(coluna, estados);
}

}  // namespace

namespace sql {

// Bloco 1 is the order named in the company parameters, bloco 2 the orders scheduled for :data.
// Sorting by bloco puts the parameter order at the head of the list whatever its priority. Only
// bloco 1 can give generica = 1, because bloco 2 needs a schedule date. The blocks also differ in
// control: bloco 1 requires a non-null flag and history state 'S', bloco 2 accepts a null flag and
// also 'A'. Product '0' and process 0 switch their filters off. UNION ALL can list an order twice.
const QString Q_OrdemProducaoDefault =
    QStringLiteral(
        "SELECT id_tabela_pcp, id_item_tabela_pcp, generica, id_linha_producao, data_etiqueta FROM (\n"
        "SELECT to_char(t.id_tabela_pcp, 'FM000000000') AS id_tabela_pcp, i.id_item_tabela_pcp,\n"
        "       CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END AS generica, t.id_linha_producao,\n"
        "       i.data_etiqueta, 1 AS bloco, t.prioridade, i.prioridade_producao\n"
        "  FROM varda_pcp.parametros pa\n"
        "  JOIN varda_pcp.tabela_pcp t ON t.id_tabela_pcp = pa.id_tabela_pcp\n"
        "  JOIN varda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp\n"
        "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
        " WHERE pa.codigo_empresa = :codigo_empresa\n"
        "   AND (:codigo_produto = '0' OR p.codigo_produto = :codigo_produto)\n"
        "   AND i.situacao NOT IN ('C', 'P') AND i.situacao = 'A' AND t.situacao = 'A'\n"
        "   AND t.id_linha_producao = :id_linha_producao\n"
        "   AND (:id_processo = 0 OR coalesce(i.id_processo, 0) = :id_processo)\n"
        "   AND pa.utiliza_controle_producao IS NOT NULL AND ") +
    RegraControleProducao(QStringLiteral("pa.utiliza_controle_producao"), QStringLiteral("'S'")) +
    QStringLiteral(
        "\nUNION ALL\n"
        "SELECT to_char(t.id_tabela_pcp, 'FM000000000'), i.id_item_tabela_pcp,\n"
        "       CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END, t.id_linha_producao,\n"
        "       i.data_etiqueta, 2, t.prioridade, i.prioridade_producao\n"
        "  FROM varda_pcp.tabela_pcp t\n"
        "  JOIN varda_pcp.linha_producao lp ON lp.id_linha_producao = t.id_linha_producao\n"
        "  JOIN varda_pcp.parametros pa ON pa.codigo_empresa = lp.codigo_empresa\n"
        "  JOIN varda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp\n"
        "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
        " WHERE t.data_programacao::date = :data\n"
        "   AND (:codigo_produto = '0' OR p.codigo_produto = :codigo_produto)\n"
        "   AND i.situacao NOT IN ('C', 'P') AND i.situacao = 'A' AND t.situacao = 'A'\n"
        "   AND t.id_linha_producao = :id_linha_producao\n"
        "   AND (:id_processo = 0 OR coalesce(i.id_processo, 0) = :id_processo)\n"
        "   AND ") +
    RegraControleProducao(QStringLiteral("pa.utiliza_controle_producao"), QStringLiteral("'A', 'S'")) +
    QStringLiteral(
        ") x\n"
        " ORDER BY bloco, prioridade NULLS LAST, prioridade_producao NULLS LAST");

// Fallback list without any date filter, so unscheduled orders and orders of other days qualify. A
// null answer from the shift function counts as visible, and a company without a parameters row
// counts as control off because of the left join. The 3 in ORDER BY is the third output column,
// the label date or today, and it only breaks ties left by the two priorities.
const QString Q_Prioridade_OP =
    QStringLiteral(
        "SELECT to_char(t.id_tabela_pcp, 'FM000000000') AS id_tabela_pcp, t.prioridade,\n"
        "       coalesce(i.data_etiqueta::date, current_date) AS data, i.id_item_tabela_pcp,\n"
        "       CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END AS generica, i.data_etiqueta, t.descricao\n"
        "  FROM varda_pcp.tabela_pcp t\n"
        "  JOIN varda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp\n"
        "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
        "  LEFT JOIN varda_pcp.parametros pa ON pa.codigo_empresa = t.codigo_empresa\n"
        " WHERE i.situacao = 'A' AND t.situacao = 'A'\n"
        "   AND p.codigo_produto = :codigo_produto\n"
        "   AND t.id_linha_producao = :id_linha_producao\n"
        "   AND (:id_processo = 0 OR coalesce(i.id_processo, 0) = :id_processo)\n"
        "   AND coalesce(pkg_linha_producao.visualizaopturno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1\n"
        "   AND ") +
    RegraControleProducao(QStringLiteral("pa.utiliza_controle_producao"), QStringLiteral("'A', 'S'")) +
    QStringLiteral("\n ORDER BY t.prioridade NULLS LAST, i.prioridade_producao NULLS LAST, 3");

const QString Q_OrdemProducao = QStringLiteral(
    "SELECT * FROM (\n"
    "SELECT t.id_tabela_pcp, t.id_tabela_pcp || ' - ' || coalesce(t.descricao, '') AS descricao, t.operacao,\n"
    "       i.id_item_tabela_pcp, i.situacao, p.codigo_produto, i.prioridade_producao,\n"
    "       i.id_tabela_pcp AS id_tabela_pcp_item, m.codigo_almoxarifado, i.imprime_etiqueta_pallet,\n"
    "       i.id_layout_etiqueta_pallet, i.quantidade_produzida_pallet,\n"
    "       CASE WHEN i.unidade_produzida_pallet = 'C' THEN 'Cx' ELSE 'Kg' END AS unidade_produzida_pallet,\n"
    "       coalesce(i.enderecar_automaticamente, 0) AS enderecar_automaticamente, i.id_endereco_almoxarifado,\n"
    "       i.pallet_distinto, d.exige_etiqueta_interna, t.prioridade,\n"
    "       coalesce(lp.permite_selecionar_op, 0) AS permite_selecionar_op,\n"
    "       row_number() OVER (ORDER BY t.prioridade NULLS LAST, i.prioridade_producao NULLS LAST,\n"
    "                                   t.id_tabela_pcp) AS posicao\n"
    "  FROM varda_pcp.tabela_pcp t\n"
    "  LEFT JOIN varda_pcp.linha_producao lp ON lp.id_linha_producao = t.id_linha_producao\n"
    "  LEFT JOIN (varda_pcp.item_tabela_pcp i\n"
    "             JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
    "                                     AND p.codigo_produto = :CODIGO_PRODUTO\n"
    "             LEFT JOIN varda_mat.material m ON m.codigo_material = p.codigo_material)\n"
    "         ON i.id_tabela_pcp = t.id_tabela_pcp AND coalesce(i.situacao, 'A') <> 'C'\n"
    "  LEFT JOIN varda_ven.ordem_venda ov ON ov.id_ordem_venda = coalesce(t.id_ordem_venda, i.id_ordem_venda)\n"
    "  LEFT JOIN varda_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate\n"
    " WHERE t.id_tabela_pcp IN (SELECT c.numero FROM varda.clausula_in c WHERE c.chave = 9)\n"
    "   AND coalesce(pkg_linha_producao.visualizaopturno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1\n"
    ") x\n"
    " WHERE permite_selecionar_op = 1 OR posicao = 1\n"
    " ORDER BY prioridade NULLS LAST, posicao");

// The item is optional, so a product can return with null item columns, and the caller tests for
// that. The order's origin takes precedence over the product line's and must equal :origem.
// quantidade_produzir includes the tolerance: 100 with 5 percent gives 105. For a gross weight of
// 20, limite_peso is 2 with origin T; otherwise it is the item's minimum if set, 18 with a 10
// percent variation, or 6 by default. data_validade is null when its base date or the number of
// days is missing.
const QString Q_DetalhesProduto = QStringLiteral(
    "SELECT p.sequencial_produto, p.codigo_produto, p.descricao, p.codigo_barra, p.id_embalagem,\n"
    "       p.permite_peso_padrao, p.tipo_peso_padrao, p.especie_volume, p.tipo_classificacao,\n"
    "       p.utiliza_gancheira, p.tara_gancheira, p.tara_carretilha, p.valida_producao_peso_padrao,\n"
    "       p.variacao_peso_padrao_minimo, p.variacao_peso_padrao_maximo,\n"
    "       coalesce(p.quantidade_embalagem, 0) AS quantidade_embalagem,\n"
    "       coalesce(p.embalagem_individual, 0) AS embalagem_individual,\n"
    "       coalesce(p.embalagem_coletiva, 0) AS embalagem_coletiva,\n"
    "       coalesce(p.peso_liquido, 0) AS peso_liquido, coalesce(p.peso_bruto, 0) AS peso_bruto,\n"
    "       m.id_layout_exp, l.origem,\n"
    "       it.id_tabela_pcp, it.id_item_tabela_pcp, it.data_producao, it.operacao, it.numero_lote,\n"
    "       it.operacao_lote, it.id_parametro_lote, it.data_etiqueta, it.data_abate, it.dias_congelamento,\n"
    "       it.sexo, it.id_ordem_venda_efetiva AS id_ordem_venda,\n"
    "       coalesce(it.lote_abate_etiqueta, 0) AS lote_abate_etiqueta,\n"
    "       coalesce(it.qtd_minima_pecas, 0) AS qtd_minima_pecas,\n"
    "       coalesce(it.qtd_maxima_pecas, 0) AS qtd_maxima_pecas,\n"
    "       coalesce(it.limite_minimo_peso, 0) AS limite_minimo_peso,\n"
    "       coalesce(it.limite_maximo_peso, 0) AS limite_maximo_peso,\n"
    "       coalesce(it.tara_ordem_producao, 0) AS tara_ordem_producao,\n"
    "       it.quantidade_produzir * (1 + coalesce(it.tolerancia, 0) / 100.0) AS quantidade_produzir,\n"
    "       coalesce(it.dias_validade, p.dias_validade) AS dias_validade,\n"
    "       coalesce(it.tipo_unidade_medida, 'U') AS tipo_unidade_medida,\n"
    "       coalesce(it.id_idioma, le.id_idioma) AS id_idioma,\n"
    "       CASE WHEN coalesce(p.calcula_validade_sobre, 'E') = 'E'\n"
    "            THEN it.data_etiqueta + make_interval(days => coalesce(it.dias_validade, p.dias_validade)::int)\n"
    "            ELSE it.data_abate + make_interval(days => coalesce(it.dias_validade, p.dias_validade)::int)\n"
    "       END AS data_validade,\n"
    "       coalesce(it.imprime_validade, 1) AS imprime_validade, it.tara_embalagem AS tara_embalagem_ordem,\n"
    "       CASE WHEN coalesce(p.peso_bruto, 0) = 0 THEN 0\n"
    "            WHEN l.origem = 'T' THEN p.peso_bruto - p.peso_bruto * 0.9\n"
    "            WHEN it.limite_minimo_peso IS NOT NULL THEN it.limite_minimo_peso\n"
    "            WHEN it.percentual_variacao_embalagem IS NOT NULL\n"
    "                 THEN p.peso_bruto - p.peso_bruto * it.percentual_variacao_embalagem / 100.0\n"
    "            ELSE p.peso_bruto - p.peso_bruto * 0.7 END AS limite_peso,\n"
    "       le.ativo,\n"
    "       CASE WHEN it.operacao = 'P' AND (coalesce(p.exige_etiqueta_interna, 0) = 1\n"
    "                                        OR coalesce(it.exige_etiqueta_interna_destino, 0) = 1)\n"
    "            THEN 1 ELSE 0 END AS exige_etiqueta_interna\n"
    "  FROM varda_ven.produto p\n"
    "  JOIN varda_ven.linha l ON l.codigo_linha = p.codigo_linha\n"
    "  JOIN varda_mat.material m ON m.codigo_material = p.codigo_material\n"
    "  LEFT JOIN varda_ven.layout_exp le ON le.id_layout_exp = m.id_layout_exp\n"
    "  LEFT JOIN (SELECT i.*, t.operacao, t.origem AS origem_ordem,\n"
    "                    coalesce(t.id_ordem_venda, i.id_ordem_venda) AS id_ordem_venda_efetiva,\n"
    "                    t.lote_abate_etiqueta, pl.numero_lote, pl.operacao AS operacao_lote,\n"
    "                    d.exige_etiqueta_interna AS exige_etiqueta_interna_destino\n"
    "               FROM varda_pcp.item_tabela_pcp i\n"
    "               JOIN varda_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp\n"
    "               LEFT JOIN varda_pcp.parametro_lote pl ON pl.id_parametro_lote = i.id_parametro_lote\n"
    "               LEFT JOIN varda_ven.ordem_venda ov\n"
    "                      ON ov.id_ordem_venda = coalesce(t.id_ordem_venda, i.id_ordem_venda)\n"
    "               LEFT JOIN varda_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate\n"
    "              WHERE t.id_tabela_pcp = :ordem_producao\n"
    "                AND i.id_item_tabela_pcp = :id_item_tabela_pcp) it\n"
    "         ON it.sequencial_produto = p.sequencial_produto\n"
    " WHERE p.codigo_produto = :codigo_produto\n"
    "   AND coalesce(it.origem_ordem, l.origem) = :origem");

// Read after the order has been chosen, so an item closed in the meantime is still noticed. The
// join to the product means an item without a product row gives no row at all.
const QString Q_SituacaoItem = QStringLiteral(
    "SELECT i.situacao, i.quantidade_produzida, coalesce(i.id_processo, 0) AS id_processo\n"
    "  FROM varda_pcp.item_tabela_pcp i\n"
    "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
    " WHERE i.id_item_tabela_pcp = :id_item_tabela_pcp");

// With a sales order, this reads that order's destination, and an order without one gives no row.
// With a null sales order it takes the lowest id among domestic destinations of type 'D'. The
// casts give the parameter a type in the null tests, where the database could not infer one by
// itself.
const QString Q_DestinoControlePeca = QStringLiteral(
    "SELECT d.utiliza_controle_peca, d.data_producao_data_abate\n"
    "  FROM varda_pec.destino_abate d\n"
    " WHERE (CAST(:ID_ORDEM_VENDA AS numeric) IS NOT NULL\n"
    "        AND d.id_destino_abate = (SELECT ov.id_destino_abate FROM varda_ven.ordem_venda ov\n"
    "                                   WHERE ov.id_ordem_venda = :ID_ORDEM_VENDA))\n"
    "    OR (CAST(:ID_ORDEM_VENDA AS numeric) IS NULL AND d.mercado_interno = 1 AND d.tipo_destino = 'D')\n"
    " ORDER BY d.id_destino_abate\n"
    " LIMIT 1");

// Unit 'U' counts box rows and any other unit sums their weight, in both cases only rows with
// producao = 1. The planned quantity here is the bare one: an item of 100 with 5 percent tolerance
// compares against 100, not the 105 that Q_DetalhesProduto returns.
const QString Q_QuantidadeProduzida = QStringLiteral(
    "SELECT coalesce(i.quantidade_produzir, 0) AS quantidade_produzir, i.sequencial_produto,\n"
    "       CASE WHEN :tipo_unidade_medida = 'U'\n"
    "            THEN (SELECT count(*) FROM varda_pcp.lote_entrada le\n"
    "                   WHERE le.id_item_tabela_pcp = i.id_item_tabela_pcp AND le.producao = 1)\n"
    "            ELSE (SELECT coalesce(sum(le.peso), 0) FROM varda_pcp.lote_entrada le\n"
    "                   WHERE le.id_item_tabela_pcp = i.id_item_tabela_pcp AND le.producao = 1)\n"
    "       END AS quantidade_produzida\n"
    "  FROM varda_pcp.item_tabela_pcp i\n"
    "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
    " WHERE i.id_item_tabela_pcp = :id_item_tabela_pcp AND p.codigo_produto = :codigo_produto");

// Status 'C' takes the item out of both candidate lists and makes BuscaDetalhesProduto answer
// message 16. Running it again on a closed item writes the same value.
const QString Q_ConcluiItem = QStringLiteral(
    "UPDATE varda_pcp.item_tabela_pcp SET situacao = 'C'\n"
    " WHERE id_item_tabela_pcp = :id_item_tabela_pcp AND sequencial_produto = :sequencial_produto");

}  // namespace sql

// ---- Pure rules --------------------------------------------------------------------------

QDate DiaOperacional(const QDate& hoje, const QString& hora_inicio_dia, const QString& hora_transacao) {
    // Hours are compared as text, which orders them correctly only when both are zero-padded
    // 24-hour values. With a day starting at "06:00", a box at "05:30" belongs to yesterday and
    // one at "06:00" to today. An empty start hour means the operational day is the calendar day.
    const QString inicio = hora_inicio_dia.trimmed();
    if (inicio.isEmpty()) return hoje;
    if (hora_transacao.trimmed() < inicio) return hoje.addDays(-1);
    return hoje;
}

QString OrigemDoProcesso(const QString& tipo_processo, const QString& origemAnterior) {
    const QString t = tipo_processo.trimmed();
    // Process type D is the one renamed type: its orders and products are looked up under origin
    // P.
    if (t == QLatin1String("D")) return QStringLiteral("P");
    if (t == QLatin1String("E") || t == QLatin1String("M") || t == QLatin1String("I") || t == QLatin1String("T"))
        return t;
    // Types that carry no origin of their own, such as RE, keep the one the caller had before.
    return origemAnterior;
}

// A limit of 0 or less means there is no limit on that side, and both limits are inclusive. With
// 10 and 12, a box of 9 pieces gets message 11, boxes of 10 to 12 pass, and 13 gets message 12.
QString VerificaLimitePecas(double pecas, double peca_minima, double peca_maxima) {
    if (peca_minima > 0 && pecas < peca_minima) return MensagemErro(11);
    if (peca_maxima > 0 && pecas > peca_maxima) return MensagemErro(12);
    return {};
}

// ---- Resolution ------------------------------------------------------------------------------

namespace {

// Columns may arrive as a date or as a timestamp; the time part is dropped so that adding days
// works on whole dates. Null gives a null date.
QDate ComoData(const QVariant& v) {
    if (v.isNull()) return {};
    if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime().date();
    return v.toDate();
}

}  // namespace

// Carries the resolved item over to the weight rules. The gross weight is the one the caller
// passes for this box, not the product's registered peso_bruto.
TEntradaPesos EntradaPesos(const TResultadoResolucao& r, double pesoBruto) {
    TEntradaPesos e;
    e.pesoBruto = pesoBruto;
    e.tara = r.tara;
    // The standard weight needs both the permission flag and type 'V'; a product with the flag and
    // another type is handled without it.
    e.usaPesoPadrao =
        Num(r.detalhes, "permite_peso_padrao") == 1 && Txt(r.detalhes, "tipo_peso_padrao") == QLatin1String("V");
    e.peso_liquido_padrao = Num(r.detalhes, "peso_liquido");
    e.variacao_peso_padrao_minimo = Num(r.detalhes, "variacao_peso_padrao_minimo");
    e.variacao_peso_padrao_maximo = Num(r.detalhes, "variacao_peso_padrao_maximo");
    e.limites = r.limites;
    return e;
}

struct TResolucaoOrdem::Impl {
    explicit Impl(const QString& a)
        : alias(a),
          parametros(a),
          padrao(a),
          prioridade(a),
          ordem(a),
          detalhes(a),
          situacao(a),
          destino(a),
          saldo(a),
          produzida(a),
          conclui(a),
          tara(a) {
        // The texts are set once here, and later calls only bind and open. A renamed parameter in
        // one of the statements therefore has to be renamed in the method that binds it too.
        parametros.setSql(sql::Texto(QStringLiteral("Q_Parametros")));
        padrao.setSql(sql::Q_OrdemProducaoDefault);
        prioridade.setSql(sql::Q_Prioridade_OP);
        ordem.setSql(sql::Q_OrdemProducao);
        detalhes.setSql(sql::Q_DetalhesProduto);
        situacao.setSql(sql::Q_SituacaoItem);
        destino.setSql(sql::Q_DestinoControlePeca);
        saldo.setSql(QString::fromUtf8(erp::labels::Q_SaldoPecas));
        produzida.setSql(sql::Q_QuantidadeProduzida);
        conclui.setSql(sql::Q_ConcluiItem);
    }

    QString alias;
    erp::db::Query parametros, padrao, prioridade, ordem, detalhes, situacao, destino, saldo, produzida, conclui;
    TTaraBanco tara;
    // One reading of this clock per resolution supplies the operational day, the fallback
    // transaction hour and the fallback slaughter date, so they cannot disagree within a box.
    std::function<QDateTime()> relogio = [] { return DataServidor(); };

    // Rewrites the candidate-order list from `ids` and reads Q_OrdemProducao back, as one
    // unit on the shared connection.
    QVariantMap CandidatasEOrdem(const QList<double>& ids, const QString& codigoProduto) {
        auto& db = erp::db::Database::byAlias(alias);
        auto trava = db.lock();
        ExcluiClausulaIn(kChaveCandidatas);
        for (double id : ids) InsereClausulaIn(kChaveCandidatas, QVariant(id));
        ordem.close();
        ordem.bindText(QStringLiteral("CODIGO_PRODUTO"), codigoProduto);
        const QVariantMap linha = ordem.abreLinhaOpcional().value_or(QVariantMap());
        ordem.close();
        ExcluiClausulaIn(kChaveCandidatas);
        return linha;
    }

    QList<double> Candidatas(const TEntradaResolucao& e, const QString& c, const QDate& dia, TResultadoResolucao& r);
    bool DetalhesDoItem(const QString& c, TResultadoResolucao& r);
    void TaraEPecas(const TEntradaResolucao& e, TResultadoResolucao& r);

    // Walks the whole result and then returns to the first row. Null ids are skipped and repeated
    // ids are kept, in the order the statement sorted them.
    static QList<double> Ids(erp::db::Query& q) {
        QList<double> ids;
        for (q.first(); !q.eof(); q.next()) {
            const auto f = q.field(QStringLiteral("id_tabela_pcp"));
            if (!f.isNull()) ids << f.asFloat();
        }
        q.first();
        return ids;
    }
};

// The line's default order, else the open items by priority; sets the generic mark and the
// chosen order of `r` and answers the candidate orders.
QList<double> TResolucaoOrdem::Impl::Candidatas(const TEntradaResolucao& e, const QString& c, const QDate& dia,
                                                TResultadoResolucao& r) {
    QList<double> candidatas;
    padrao.close();
    padrao.bindFloat(QStringLiteral("codigo_empresa"), e.codigo_empresa);
    padrao.bindText(QStringLiteral("codigo_produto"), c);
    padrao.bindDate(QStringLiteral("data"), dia);
    padrao.bindFloat(QStringLiteral("id_linha_producao"), e.vLinhaProducao);
    padrao.bindFloat(QStringLiteral("id_processo"), e.id_processo);
    padrao.open();
    if (!padrao.eof() && !padrao.field(QStringLiteral("id_tabela_pcp")).isNull() && r.Operacao != QLatin1String("I")) {
        r.generica = padrao.field(QStringLiteral("generica")).asFloat();
        r.vIdTabelaPcP = padrao.field(QStringLiteral("id_tabela_pcp")).asFloat();
        candidatas = Ids(padrao);
    } else {
        auto& prio = prioridade;
        prio.close();
        prio.bindText(QStringLiteral("codigo_produto"), c);
        prio.bindFloat(QStringLiteral("id_linha_producao"), e.vLinhaProducao);
        prio.bindFloat(QStringLiteral("id_processo"), e.id_processo);
        prio.open();
        if (!prio.eof() && !prio.field(QStringLiteral("id_tabela_pcp")).isNull()) {
            r.generica = prio.field(QStringLiteral("generica")).asFloat();
            r.vIdTabelaPcP = prio.field(QStringLiteral("id_tabela_pcp")).asFloat();
        }
        candidatas = Ids(prio);
        prio.close();
    }
    padrao.close();

    return candidatas;
}

// Product details and status of the chosen item; false with the error in `r` when the item
// cannot receive the box.
bool TResolucaoOrdem::Impl::DetalhesDoItem(const QString& c, TResultadoResolucao& r) {
    auto& det = detalhes;
    det.close();
    det.bindFloat(QStringLiteral("ordem_producao"), r.id_tabela_pcp);
    det.bindFloat(QStringLiteral("id_item_tabela_pcp"), r.id_item_tabela_pcp);
    det.bindText(QStringLiteral("codigo_produto"), c);
    det.bindText(QStringLiteral("origem"), r.Origem);
    if (auto linha = det.abreLinhaOpcional()) r.detalhes = *linha;
    det.close();
    if (r.detalhes.isEmpty() || r.detalhes.value(QStringLiteral("id_item_tabela_pcp")).isNull()) {
        r.vERRO = MensagemErro(6);
        return false;
    }

    // Item status.
    auto& sit = situacao;
    sit.close();
    sit.bindInteger(QStringLiteral("id_item_tabela_pcp"), qint64(r.id_item_tabela_pcp));
    sit.open();
    if (sit.eof()) {
        sit.close();
        r.vERRO = MensagemErro(6);
        return false;
    }
    const QString situacaoItem = sit.field(QStringLiteral("situacao")).asString();
    const double idProcesso = sit.field(QStringLiteral("id_processo")).asFloat();
    sit.close();
    if (situacaoItem == QLatin1String("C")) {
        r.vERRO = MensagemErro(16);
        return false;
    }
    r.vIdProcesso = idProcesso;

    return true;
}

// What the item prescribes: language, product key, lot, limits, pieces.
static void CamposDoItem(TResultadoResolucao& r) {
    const QVariantMap& dt = r.detalhes;
    r.idioma_padrao = dt.value(QStringLiteral("id_idioma"));
    r.FSequencialProduto = QString::number(qint64(Num(dt, "sequencial_produto")));
    if (r.Operacao != QLatin1String("RE") && r.v_origem != QLatin1String("T") &&
        !dt.value(QStringLiteral("id_parametro_lote")).isNull()) {
        r.parametro_lote = dt.value(QStringLiteral("id_parametro_lote"));
        r.operacao_lote = Txt(dt, "operacao_lote");
        r.numero_lote = Txt(dt, "numero_lote");
    }
    r.limites = LimitesPeso(dt.value(QStringLiteral("limite_minimo_peso")),
                            dt.value(QStringLiteral("limite_maximo_peso")), dt.value(QStringLiteral("peso_bruto")));
    r.peca_minima = Num(dt, "qtd_minima_pecas");
    r.peca_maxima = Num(dt, "qtd_maxima_pecas");
    r.tipo_unidade_medida = Txt(dt, "tipo_unidade_medida");
    r.quantidade_produzir = Num(dt, "quantidade_produzir");
    r.sexo = Txt(dt, "sexo");
}

// Production, slaughter, label and validity dates; false when the box has no validity date.
static bool Datas(TResultadoResolucao& r, const QDate& dia, const QDateTime& agora) {
    const QVariantMap& dt = r.detalhes;
    r.tipo_movimento = r.parametros.value(QStringLiteral("producao"));
    QDate producao = dia;
    if (!dt.value(QStringLiteral("data_producao")).isNull())
        producao = ComoData(dt.value(QStringLiteral("data_producao")));
    r.data_producao = producao;
    r.p_data = producao;
    r.data_abate =
        dt.value(QStringLiteral("data_abate")).isNull() ? QVariant(agora) : dt.value(QStringLiteral("data_abate"));
    r.data_impressa = dt.value(QStringLiteral("data_etiqueta")).isNull() ? QVariant(producao)
                                                                         : dt.value(QStringLiteral("data_etiqueta"));
    const QVariant diasValidade = dt.value(QStringLiteral("dias_validade"));
    const double dias = diasValidade.isNull() ? 0 : diasValidade.toDouble();
    if (r.Operacao == QLatin1String("RE") || r.Origem == QLatin1String("T")) {
        if (!diasValidade.isNull()) r.data_Validade = producao.addDays(qint64(dias));
    } else if (!dt.value(QStringLiteral("data_validade")).isNull()) {
        r.data_Validade = ComoData(dt.value(QStringLiteral("data_validade")));
    } else if (dias > 0) {
        r.data_Validade = producao.addDays(qint64(dias));
    } else {
        const QVariant diasProduto =
            BuscaValor(QStringLiteral("varda_ven.produto"), QStringLiteral("dias_validade"),
                       QStringLiteral("codigo_produto"), dt.value(QStringLiteral("codigo_produto")));
        if (!diasProduto.isNull()) r.data_Validade = producao.addDays(qint64(diasProduto.toDouble()));
    }
    return !r.data_Validade.isNull();
}

// Tare of the box and whether its pieces are traced.
void TResolucaoOrdem::Impl::TaraEPecas(const TEntradaResolucao& e, TResultadoResolucao& r) {
    const QVariantMap& dt = r.detalhes;
    // Tare.
    TTaraDados base;
    base.tipo_classificacao = Txt(dt, "tipo_classificacao");
    base.utiliza_gancheira = Num(dt, "utiliza_gancheira");
    base.tara_carretilha_produto = Num(dt, "tara_carretilha");
    base.tara_gancheira_produto = Num(dt, "tara_gancheira");
    base.tara_carretilha_parametro = Num(r.parametros, "tara_carretilha");
    base.tara_gancheira_parametro = Num(r.parametros, "tara_gancheira");
    r.tara = CalculaTara(tara.Busca(e.pecas, r.id_item_tabela_pcp, Txt(dt, "codigo_produto"), base));

    // Piece traceability.
    r.utilizaControlePC = false;
    if (Txt(dt, "operacao") == QLatin1String("P")) {
        try {
            auto& des = destino;
            des.close();
            const QVariant ov = dt.value(QStringLiteral("id_ordem_venda"));
            if (ov.isNull())
                des.bindNull(QStringLiteral("ID_ORDEM_VENDA"), erp::db::ParamType::Float);
            else
                des.bindFloat(QStringLiteral("ID_ORDEM_VENDA"), ov.toDouble());
            des.open();
            if (!des.eof())
                r.utilizaControlePC = des.field(QStringLiteral("utiliza_controle_peca")).asFloat() == 1 &&
                                      e.desativar_controle_pc_produz == 0;
            des.close();
        } catch (const std::exception& ex) {
            qCWarning(lcEngine) << "piece traceability of the destination unavailable, off for this box:"
                                << erp::TextoExcecao(ex);
            destino.close();
        }
    }
}

TResolucaoOrdem::TResolucaoOrdem(const QString& alias) : d(std::make_unique<Impl>(alias)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
TResolucaoOrdem::~TResolucaoOrdem() = default;

void TResolucaoOrdem::setRelogio(std::function<QDateTime()> relogio) {
    // The function must be callable: an empty one would throw at the next resolution, when the
    // clock is read.
    d->relogio = std::move(relogio);
}

TResultadoResolucao TResolucaoOrdem::BuscaDetalhesProduto(const TEntradaResolucao& e) {
    TResultadoResolucao r;
    r.Operacao = e.tipo_processo.trimmed();
    r.v_origem = r.Operacao;
    r.Origem = OrigemDoProcesso(e.tipo_processo, e.OrigemAnterior);

    const QString c = e.FCodigoProduto.trimmed();
    if (c.isEmpty() || c == QLatin1String("0")) {
        r.vERRO = MensagemErro(1);
        return r;
    }

    // Production parameters and the operational day.
    d->parametros.close();
    d->parametros.bindFloat(QStringLiteral("codigo_empresa"), e.codigo_empresa);
    if (auto linha = d->parametros.abreLinhaOpcional()) r.parametros = *linha;
    d->parametros.close();
    // The hour that decides whether the day began and the date it belongs to are one
    // reading of the server's clock (the parameters' own): read apart, a box resolved
    // across midnight took the next day.
    const QVariant momento = r.parametros.value(QStringLiteral("momento_transacao"));
    const QDateTime agora = momento.isValid() && !momento.isNull() ? momento.toDateTime() : d->relogio();
    const QDate dia = DiaOperacional(agora.date(), Txt(r.parametros, "hora_inicio_dia"),
                                     agora.time().toString(QStringLiteral("HH:mm")));

    // Order choice.
    const QList<double> candidatas = d->Candidatas(e, c, dia, r);
    r.ordem = d->CandidatasEOrdem(candidatas, c);
    r.id_tabela_pcp = Num(r.ordem, "id_tabela_pcp");
    if (r.id_tabela_pcp == 0) {
        r.vERRO = MensagemErro(6);
        return r;
    }
    r.numero_op = QString::number(qint64(r.id_tabela_pcp));
    r.id_item_tabela_pcp = Num(r.ordem, "id_item_tabela_pcp");
    if (r.id_item_tabela_pcp == 0) {
        // The order has no open item of this product: nothing can receive the box.
        r.vERRO = MensagemErro(6);
        return r;
    }

    if (!d->DetalhesDoItem(c, r)) return r;
    CamposDoItem(r);
    if (!Datas(r, dia, agora)) {
        // A box without a validity date cannot be labelled: the item is not ready to produce.
        r.vERRO = MensagemErro(6);
        return r;
    }

    d->TaraEPecas(e, r);
    return r;
}

QString TResolucaoOrdem::VerificaSaldoPecas(const TResultadoResolucao& r, const QString& codigoProduto, double pecas) {
    const QString c = codigoProduto.trimmed();
    // Without piece control there is no balance to respect, so the statement is not run.
    if (!r.utilizaControlePC || c.isEmpty()) return {};
    auto& q = d->saldo;
    q.close();
    q.bindFloat(QStringLiteral("ID_ITEM_TABELA_PCP"), r.id_item_tabela_pcp);
    q.bindText(QStringLiteral("CODIGO_PRODUTO"), c);
    q.open();
    const bool temLinha = !q.eof();
    // No balance row counts as nothing left, so any positive piece count is refused. With 12
    // pieces remaining, a box of 12 passes and one of 13 gets message 17.
    const double restante = temLinha ? q.field(QStringLiteral("quantidade_pc_restante")).asFloat() : 0;
    q.close();
    if (pecas > restante) return MensagemErro(17);
    return {};
}

bool TResolucaoOrdem::VerificaQuantidadeProduzida(const TResultadoResolucao& r, const QString& codigoProduto) {
    // Counts the rows already written, so it has to run after the box row exists for that box to
    // be included. With 100 planned and 99 boxes before it, the new box makes 100 and closes the
    // item. Returns true only when this call closed it.
    auto& q = d->produzida;
    q.close();
    q.bindFloat(QStringLiteral("id_item_tabela_pcp"), r.id_item_tabela_pcp);
    q.bindText(QStringLiteral("codigo_produto"), codigoProduto.trimmed());
    // An unset unit is treated as 'U', counting boxes, which matches the default in
    // Q_DetalhesProduto.
    q.bindText(QStringLiteral("tipo_unidade_medida"),
               r.tipo_unidade_medida.isEmpty() ? QStringLiteral("U") : r.tipo_unidade_medida);
    q.open();
    // No row means the item does not belong to this product; nothing is closed then.
    if (q.eof()) {
        q.close();
        return false;
    }
    const double planejada = q.field(QStringLiteral("quantidade_produzir")).asFloat();
    const double produzida = q.field(QStringLiteral("quantidade_produzida")).asFloat();
    const double sequencial = q.field(QStringLiteral("sequencial_produto")).asFloat();
    q.close();
    // Reaching the plan exactly is enough to close. A plan of 0, which also stands for an unset
    // quantity, is reached at the first check.
    if (planejada > produzida) return false;
    // The product sequence comes from the row just read, so the update is confined to the same
    // item and product that were compared.
    d->conclui.bindFloat(QStringLiteral("id_item_tabela_pcp"), r.id_item_tabela_pcp);
    d->conclui.bindFloat(QStringLiteral("sequencial_produto"), sequencial);
    d->conclui.execSql();
    return true;
}

}  // namespace erp::station
