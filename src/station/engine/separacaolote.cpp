#include "station/engine/separacaolote.h"
#include "station/engine/campos.h"
#include "station/engine/log.h"

#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"
#include "station/engine/pesos.h"

#include <QLocale>

#include <cmath>

// The module's helper routines (DataServidor, ProximoSequencial, ...).
using namespace erp::modulo;

namespace erp::station {

namespace {
constexpr int kTentativasSequenciaLote = 5;
}  // namespace

// ---- Lot separation: pure rules ------------------------------------------------------------

namespace {
// Weights are whole grams; a sum of them in kilograms carries a float remainder that must
// not take a box that exactly fills a lot or an order for one that goes past it.
constexpr double kFolgaPeso = 1e-9;
bool Passa(double soma, double limite) {
    return soma > limite + kFolgaPeso;
}
}  // namespace

double ArredondaPar(double x) {
    return std::nearbyint(x);
}

bool FicaNoLote(double totalPesoLote, double peso, double pesoLimiteLote, double qtdAmostras, double totalAmostras,
                double diasParado, double tempoParada) {
    const bool temEspaco = !Passa(totalPesoLote + peso, pesoLimiteLote) || qtdAmostras != totalAmostras;
    const bool ativo = tempoParada <= 0 || diasParado <= tempoParada;
    return temEspaco && ativo;
}

bool AmostraEspacada(double qtdeCaixaColeta, double coletaPrimeira, double coletaUltima, double pesoProduzidoLote,
                     double pesoLimiteLote, double amostrasAutomaticas) {
    const double vagas = qtdeCaixaColeta + coletaPrimeira + coletaUltima - 1;
    if (!(vagas > 0)) return false;
    const double produzido = ArredondaPar(pesoProduzidoLote);
    double intervalo = ArredondaPar(pesoLimiteLote / vagas);
    const double k = amostrasAutomaticas - coletaPrimeira + 1;
    if (k > 1) intervalo = k * intervalo;
    return produzido >= intervalo;
}

bool UltimaCaixaLote(double pesoProduzidoLote, double media, double pesoLimiteLote, double quantidadeProduzir) {
    // A measure that is not set (0) makes no box the last one.
    return (pesoLimiteLote > 0 && !Passa(pesoLimiteLote, pesoProduzidoLote + media)) ||
           (quantidadeProduzir > 0 && !Passa(quantidadeProduzir, pesoProduzidoLote + media));
}

QString MensagemOrdemPendente(double idTabelaPcp, double restante) {
    // The module's number format: Brazilian grouping and decimal comma, whatever the
    // session's locale.
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    return QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( ") + QString::number(qint64(idTabelaPcp)) +
           QStringLiteral(" ), falta pesar ") + br.toString(restante, 'f', 2) +
           QStringLiteral(" Kg, é necessário concluir a mesma!");
}

// ---- Lot separation statements ---------------------------------------------------------------

namespace sql {

const QString Q_DestinoOP = QStringLiteral(
    "SELECT d.id_destino_abate, d.sigla, coalesce(d.utiliza_separacao_lote, 0) AS utiliza_separacao_lote,\n"
    "       coalesce(d.qtde_maxima_kg_lote, 0) AS qtde_maxima_kg_lote, d.formatacao_lote, d.tempo_parada_lote,\n"
    "       coalesce(d.coleta_primeira_caixa_lote, 0) AS coleta_primeira_caixa_lote,\n"
    "       coalesce(d.coleta_aleatoria_caixa_lote, 0) AS coleta_aleatoria_caixa_lote,\n"
    "       coalesce(d.qtde_caixa_coleta_lote, 0) AS qtde_caixa_coleta_lote,\n"
    "       coalesce(d.coleta_ultima_caixa_lote, 0) AS coleta_ultima_caixa_lote,\n"
    "       coalesce(d.utiliza_coleta_lote, 0) AS utiliza_coleta_lote, t.id_familia,\n"
    "       CASE WHEN i.tipo_unidade_medida = 'P' THEN coalesce(i.quantidade_produzir, 0)\n"
    "            ELSE coalesce(i.quantidade_produzir, 0) * coalesce(p.peso_liquido, 0) END AS quantidade_produzir,\n"
    "       coalesce(d.controle_lote_por_op, 0) AS controle_lote_por_op\n"
    "  FROM varda_pcp.item_tabela_pcp i\n"
    "  JOIN varda_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp\n"
    "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
    "  JOIN varda_ven.ordem_venda ov ON ov.id_ordem_venda = coalesce(t.id_ordem_venda, i.id_ordem_venda)\n"
    "  JOIN varda_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate\n"
    " WHERE i.id_tabela_pcp = :id_tabela_pcp AND i.sequencial_produto = :sequencial_produto\n"
    " ORDER BY i.id_item_tabela_pcp\n"
    " LIMIT 1");

const QString Q_CaixaRegistrada = QStringLiteral(
    "SELECT count(*) AS caixas FROM varda_pcp.producao_automatica\n"
    " WHERE id_pre_etiqueta = :id_pre_etiqueta AND id_lote_entrada IS NOT NULL\n"
    "   AND mensagem_erro = 'Gerado Lote Entrada'");

const QString Q_LoteSeparacao = QStringLiteral(
    "SELECT ls.* FROM varda_pcp.lote_separacao ls\n"
    " WHERE (:id_lote_separacao = 0 AND ls.data_lote >= :data_producao AND ls.data_lote < :data_producao + 1\n"
    "        AND ls.sequencial_produto = :sequencial_produto)\n"
    "    OR (:id_lote_separacao <> 0 AND ls.id_lote_separacao = :id_lote_separacao)\n"
    " ORDER BY ls.id_lote_separacao DESC\n"
    " LIMIT 1");

const QString Q_PreEtiquetaQtdAmostra = QStringLiteral(
    "SELECT count(*) AS qtd_amostras FROM varda_pcp.pre_etiqueta\n"
    " WHERE id_lote_separacao = :id_lote_separacao AND amostra = 'S'");

const QString Q_ResumoLote = QStringLiteral(
    "SELECT coalesce(sum(peso_liquido), 0) AS total_peso_liquido,\n"
    "       coalesce(max(sequencia_etiqueta), 0) AS ultima_sequencia,\n"
    "       coalesce(sum(amostra_automatica), 0) AS total_amostra_automatica,\n"
    "       CASE WHEN count(*) = 0 THEN 0 ELSE round(coalesce(sum(peso_liquido), 0) / count(*), 2) END\n"
    "           AS media_peso_liquido,\n"
    "       max(data_criacao) AS data_criacao,\n"
    "       extract(epoch FROM (localtimestamp(0) - max(data_criacao))) / 86400.0 AS dias_parado\n"
    "  FROM varda_pcp.pre_etiqueta\n"
    " WHERE id_lote_separacao = :id_lote_separacao");

const QString Q_PreEtiquetaAtual = QStringLiteral(
    "SELECT pe.id_lote_separacao, pe.sequencia_etiqueta, pe.peso_liquido, pe.amostra, pe.amostra_automatica,\n"
    "       pe.data_separacao_amostra, pe.user_separacao_amostra, pe.ultima_etiqueta_lote,\n"
    "       ls.situacao AS situacao_lote\n"
    "  FROM varda_pcp.pre_etiqueta pe\n"
    "  LEFT JOIN varda_pcp.lote_separacao ls ON ls.id_lote_separacao = pe.id_lote_separacao\n"
    " WHERE pe.id_pre_etiqueta = :id_pre_etiqueta");

const QString Q_BuscaOPAtiva = QStringLiteral(
    "SELECT t.id_tabela_pcp, t.id_tabela_pcp AS op, t.descricao, t.prioridade, t.data_fechamento,\n"
    "       t.usuario_fechamento, t.data_encerramento, t.situacao AS situacao_op,\n"
    "       CASE WHEN i.tipo_unidade_medida = 'P' THEN coalesce(i.quantidade_produzir, 0)\n"
    "            ELSE coalesce(i.quantidade_produzir, 0) * coalesce(p.peso_liquido, 0) END AS quantidade_produzir,\n"
    "       d.programado_op, coalesce(d.qtde_maxima_kg_lote, 0) AS qtde_maxima_kg_lote,\n"
    "       x.peso_liquido, coalesce(d.qtde_maxima_kg_lote, 0) - x.peso_liquido AS restante\n"
    "  FROM varda_pcp.tabela_pcp t\n"
    "  JOIN varda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp\n"
    "                                  AND i.sequencial_produto = :sequencial_produto\n"
    "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
    "  JOIN varda_ven.ordem_venda ov ON ov.id_ordem_venda = coalesce(t.id_ordem_venda, i.id_ordem_venda)\n"
    "  JOIN varda_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate\n"
    "  CROSS JOIN LATERAL (SELECT coalesce(sum(pe.peso_liquido), 0) AS peso_liquido\n"
    "                        FROM varda_pcp.pre_etiqueta pe\n"
    "                       WHERE pe.id_tabela_pcp = t.id_tabela_pcp\n"
    "                         AND pe.sequencial_produto = :sequencial_produto\n"
    "                         AND pe.id_lote_separacao IS NOT NULL) x\n"
    " WHERE t.data_programacao::date = :data_producao\n"
    "   AND t.id_linha_producao = :id_linha_producao\n"
    "   AND d.id_destino_abate = :id_destino_abate\n"
    "   AND NOT EXISTS (SELECT 1 FROM varda_pcp.pre_etiqueta u\n"
    "                    WHERE u.id_tabela_pcp = t.id_tabela_pcp AND u.sequencial_produto = :sequencial_produto\n"
    "                      AND u.ultima_etiqueta_lote = 1)\n"
    " ORDER BY t.prioridade NULLS LAST, t.id_tabela_pcp");

const QString Q_SomaPesoLote = QStringLiteral(
    "UPDATE varda_pcp.lote_separacao\n"
    "   SET peso_produzido = coalesce(peso_produzido, 0) + :peso,\n"
    "       situacao = CASE WHEN :fechar = 1 THEN 'F' ELSE situacao END\n"
    " WHERE id_lote_separacao = :id_lote_separacao AND situacao = 'A'\n"
    "RETURNING peso_produzido - :peso AS peso_produzido_antes, peso_limite_lote, total_amostras");

const QString Q_AjustaPesoLote = QStringLiteral(
    "UPDATE varda_pcp.lote_separacao SET peso_produzido = coalesce(peso_produzido, 0) + :peso\n"
    " WHERE id_lote_separacao = :id_lote_separacao");

const QString Q_FechaLote =
    QStringLiteral("UPDATE varda_pcp.lote_separacao SET situacao = 'F' WHERE id_lote_separacao = :id_lote_separacao");

const QString Q_InsereLoteSeparacao = QStringLiteral(
    "INSERT INTO varda_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, sequencial_produto,\n"
    "       sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao)\n"
    "SELECT :id_lote_separacao, :codigo_empresa, :data_lote, :sequencial_produto,\n"
    "       coalesce(max(sequencia_lote), 0) + 1, :peso_limite_lote, :peso_produzido, :total_amostras, 'A'\n"
    "  FROM varda_pcp.lote_separacao WHERE data_lote = :data_lote\n"
    "RETURNING sequencia_lote");

const QString Q_AlteraPreEtiqueta = QStringLiteral(
    "UPDATE varda_pcp.pre_etiqueta\n"
    "   SET peso_liquido = :peso_liquido, tara = :tara, pecas = :pecas, id_lote_separacao = :id_lote_separacao,\n"
    "       data_criacao = :data_criacao, sequencia_etiqueta = :sequencia_etiqueta, amostra = :amostra,\n"
    "       amostra_automatica = :amostra_automatica, user_separacao_amostra = :user_separacao_amostra,\n"
    "       data_separacao_amostra = :data_separacao_amostra, ultima_etiqueta_lote = :ultima_etiqueta_lote,\n"
    "       id_tabela_pcp = :id_tabela_pcp\n"
    " WHERE id_pre_etiqueta = :id_pre_etiqueta");

}  // namespace sql

namespace {

// The current lot of a date and product, with its samples and totals.
struct TLoteAtual {
    QVariantMap lote;
    QVariantMap resumo;
    double idAtual = 0;
    double qtdAmostras = 0;
    double total = 0;
    double media = 0;
};

}  // namespace

struct TSeparacaoLote::Impl {
    explicit Impl(const QString& a)
        : destino(a),
          lote(a),
          qtdAmostra(a),
          resumo(a),
          atual(a),
          opAtiva(a),
          soma(a),
          fecha(a),
          insere(a),
          altera(a),
          ajuste(a),
          registrada(a) {
        ajuste.setSql(sql::Q_AjustaPesoLote);
        registrada.setSql(sql::Q_CaixaRegistrada);
        destino.setSql(sql::Q_DestinoOP);
        lote.setSql(sql::Q_LoteSeparacao);
        qtdAmostra.setSql(sql::Q_PreEtiquetaQtdAmostra);
        resumo.setSql(sql::Q_ResumoLote);
        atual.setSql(sql::Q_PreEtiquetaAtual);
        opAtiva.setSql(sql::Q_BuscaOPAtiva);
        soma.setSql(sql::Q_SomaPesoLote);
        fecha.setSql(sql::Q_FechaLote);
        insere.setSql(sql::Q_InsereLoteSeparacao);
        altera.setSql(sql::Q_AlteraPreEtiqueta);
    }

    QVariantMap Abre(erp::db::Query& q) {
        const QVariantMap m = q.abreLinhaOpcional().value_or(QVariantMap());
        q.close();
        return m;
    }

    QVariantMap LotePorId(double id) {
        lote.close();
        lote.bindDate(QStringLiteral("data_producao"), QDate(2000, 1, 1));
        lote.bindFloat(QStringLiteral("sequencial_produto"), 0);
        lote.bindFloat(QStringLiteral("id_lote_separacao"), id);
        return Abre(lote);
    }

    void RecontaCaixa(const TEntradaLote& e, const QVariantMap& atual, const QDateTime& agora, TResultadoLote& r);
    TLoteAtual LoteAtual(const TEntradaLote& e);
    bool SomaAoLote(const TEntradaLote& e, const TLoteAtual& l, TResultadoLote& r, double& amostrasAutomaticas,
                    QVariantMap& loteUsado);
    QString VerificaOrdens(const TEntradaLote& e, const QVariantMap& dest, const TLoteAtual& l,
                           double quantidadeProduzir);
    double AbreLoteNovo(const TEntradaLote& e, const QVariantMap& dest, bool porOp, double quantidadeProduzir,
                        double idAtual);
    void AlteraPreEtiqueta(const TEntradaLote& e, const TResultadoLote& r, const QDateTime& agora, bool ultimaEtiqueta);

    erp::db::Query destino, lote, qtdAmostra, resumo, atual, opAtiva, soma, fecha, insere, altera, ajuste, registrada;
    std::function<QDateTime()> relogio = [] { return DataServidor(); };
};

TSeparacaoLote::TSeparacaoLote(const QString& alias) : d(std::make_unique<Impl>(alias)) {}
TSeparacaoLote::~TSeparacaoLote() = default;

void TSeparacaoLote::setRelogio(std::function<QDateTime()> relogio) {
    d->relogio = std::move(relogio);
}

// A box that comes back (refused after it was put into a lot) is already counted there: only
// the difference to the weight already counted goes into the lot, whether it is still open
// or not, and the pre-label keeps its lot, sequence and sample marks.
void TSeparacaoLote::Impl::RecontaCaixa(const TEntradaLote& e, const QVariantMap& atual, const QDateTime& agora,
                                        TResultadoLote& r) {
    const double idLote = Num(atual, "id_lote_separacao");
    const double pesoAnterior = Num(atual, "peso_liquido");
    r.jaContada = true;
    r.aplicado = true;
    r.id_lote_separacao = idLote;
    r.sequencia_etiqueta = Num(atual, "sequencia_etiqueta");
    const double diferenca = e.peso - pesoAnterior;
    if (diferenca != 0) {
        ajuste.bindFloat(QStringLiteral("peso"), diferenca);
        ajuste.bindFloat(QStringLiteral("id_lote_separacao"), idLote);
        ajuste.execSql();
    }
    auto& a = altera;
    a.bindFloat(QStringLiteral("peso_liquido"), e.peso);
    a.bindFloat(QStringLiteral("tara"), e.p_tara);
    a.bindFloat(QStringLiteral("pecas"), e.pecas);
    a.bindFloat(QStringLiteral("id_lote_separacao"), idLote);
    a.bindDateTime(QStringLiteral("data_criacao"), agora);
    a.bindFloat(QStringLiteral("sequencia_etiqueta"), r.sequencia_etiqueta);
    a.bindValue(QStringLiteral("amostra"), atual.value(QStringLiteral("amostra")).isNull()
                                               ? QVariant(QStringLiteral("N"))
                                               : atual.value(QStringLiteral("amostra")));
    a.bindFloat(QStringLiteral("amostra_automatica"), Num(atual, "amostra_automatica"));
    a.bindValue(QStringLiteral("user_separacao_amostra"), atual.value(QStringLiteral("user_separacao_amostra")));
    const QVariant dataSep = atual.value(QStringLiteral("data_separacao_amostra"));
    if (dataSep.isNull())
        a.bindNull(QStringLiteral("data_separacao_amostra"), erp::db::ParamType::DateTime);
    else
        a.bindDateTime(QStringLiteral("data_separacao_amostra"), dataSep.toDateTime());
    a.bindFloat(QStringLiteral("ultima_etiqueta_lote"), Num(atual, "ultima_etiqueta_lote"));
    a.bindFloat(QStringLiteral("id_tabela_pcp"), e.id_tabela_pcp);
    a.bindFloat(QStringLiteral("id_pre_etiqueta"), e.id_pre_etiqueta);
    a.execSql();
}

// 2. Current lot, its samples and totals.
TLoteAtual TSeparacaoLote::Impl::LoteAtual(const TEntradaLote& e) {
    TLoteAtual l;
    lote.close();
    lote.bindDate(QStringLiteral("data_producao"), e.data_producao);
    lote.bindFloat(QStringLiteral("sequencial_produto"), e.sequencial_produto);
    lote.bindFloat(QStringLiteral("id_lote_separacao"), 0);
    l.lote = Abre(lote);
    l.idAtual = Num(l.lote, "id_lote_separacao");

    qtdAmostra.close();
    qtdAmostra.bindFloat(QStringLiteral("id_lote_separacao"), l.idAtual);
    l.qtdAmostras = Num(Abre(qtdAmostra), "qtd_amostras");

    resumo.close();
    resumo.bindFloat(QStringLiteral("id_lote_separacao"), l.idAtual);
    l.resumo = Abre(resumo);
    l.total = Num(l.resumo, "total_peso_liquido");
    l.media = Num(l.resumo, "media_peso_liquido");
    return l;
}

// 3. Lots that follow the order: the box must fit the order's quantity, and no other order
// of the same destination may be left started. Empty when the box may go on.
QString TSeparacaoLote::Impl::VerificaOrdens(const TEntradaLote& e, const QVariantMap& dest, const TLoteAtual& l,
                                             double quantidadeProduzir) {
    if (l.idAtual != 0 && Passa(l.total + e.peso, quantidadeProduzir)) return MensagemErro(21);
    auto& q = opAtiva;
    q.close();
    q.bindFloat(QStringLiteral("sequencial_produto"), e.sequencial_produto);
    q.bindFloat(QStringLiteral("id_linha_producao"), e.vLinhaProducao);
    q.bindFloat(QStringLiteral("id_destino_abate"), Num(dest, "id_destino_abate"));
    q.bindDate(QStringLiteral("data_producao"), e.data_producao);
    q.open();
    QString vERRO;
    for (q.first(); !q.eof(); q.next()) {
        if (q.field(QStringLiteral("id_tabela_pcp")).asFloat() == e.id_tabela_pcp &&
            q.field(QStringLiteral("restante")).asFloat() - e.peso < 0) {
            vERRO = MensagemErro(21);
            break;
        }
    }
    if (vERRO.isEmpty()) {
        for (q.first(); !q.eof(); q.next()) {
            const double outra = q.field(QStringLiteral("id_tabela_pcp")).asFloat();
            const double restante = q.field(QStringLiteral("restante")).asFloat();
            if (outra != e.id_tabela_pcp && restante - l.media > 0 &&
                q.field(QStringLiteral("peso_liquido")).asFloat() > 0)
                vERRO = MensagemOrdemPendente(outra, restante);
        }
    }
    q.close();
    return vERRO;
}

// 6. Closes the current lot (if any) and opens a new one with the box; answers its id.
double TSeparacaoLote::Impl::AbreLoteNovo(const TEntradaLote& e, const QVariantMap& dest, bool porOp,
                                          double quantidadeProduzir, double idAtual) {
    if (idAtual != 0) {
        fecha.bindFloat(QStringLiteral("id_lote_separacao"), idAtual);
        fecha.execSql();
    }
    const double limite = porOp ? quantidadeProduzir : Num(dest, "qtde_maxima_kg_lote");
    const double totalAmostras = Num(dest, "qtde_caixa_coleta_lote") + Num(dest, "coleta_primeira_caixa_lote") +
                                 Num(dest, "coleta_ultima_caixa_lote");
    const double idLote = ProximoSequencial(QStringLiteral("VARDA_PCP.SQ_LOTE_SEPARACAO"));
    auto& ins = insere;
    ins.bindFloat(QStringLiteral("id_lote_separacao"), idLote);
    ins.bindFloat(QStringLiteral("codigo_empresa"), e.codigo_empresa);
    ins.bindDateTime(QStringLiteral("data_lote"), QDateTime(e.data_producao, QTime(0, 0)));
    ins.bindFloat(QStringLiteral("sequencial_produto"), e.sequencial_produto);
    ins.bindFloat(QStringLiteral("peso_limite_lote"), limite);
    ins.bindFloat(QStringLiteral("peso_produzido"), e.peso);
    ins.bindFloat(QStringLiteral("total_amostras"), totalAmostras);
    // Two stations opening a lot of the same date at once: the database refuses the
    // second sequence and that station takes the next one.
    for (int tentativa = 1;; ++tentativa) {
        try {
            ins.close();
            ins.open();
            ins.close();
            break;
        } catch (const erp::db::DbError& ex) {
            ins.close();
            if (ex.sqlState() != QLatin1String("23505") || tentativa >= kTentativasSequenciaLote) throw;
            qCWarning(lcEngine) << "lot sequence taken by another station, trying the next one:" << ex.message();
        }
    }
    return idLote;
}

// 8. Sampling: whether the box goes to the sample collection.
static bool SelecionaAmostra(const QVariantMap& dest, double sequencia, const QVariantMap& loteUsado, double media,
                             double quantidadeProduzir, double amostrasAutomaticas) {
    if (Num(dest, "utiliza_coleta_lote") != 1) return false;
    const double pesoProduzido = Num(loteUsado, "peso_produzido");
    const double limiteLote = Num(loteUsado, "peso_limite_lote");
    const double primeira = Num(dest, "coleta_primeira_caixa_lote");
    const double ultima = Num(dest, "coleta_ultima_caixa_lote");
    if ((primeira == 1 && sequencia == 1) ||
        (ultima == 1 && UltimaCaixaLote(pesoProduzido, media, limiteLote, quantidadeProduzir)))
        return true;
    if (Num(dest, "coleta_aleatoria_caixa_lote") == 1)
        return AmostraEspacada(Num(dest, "qtde_caixa_coleta_lote"), primeira, ultima, pesoProduzido, limiteLote,
                               amostrasAutomaticas);
    return false;
}

// 10. The pre-label's weighing data, lot, sequence and sample marks.
void TSeparacaoLote::Impl::AlteraPreEtiqueta(const TEntradaLote& e, const TResultadoLote& r, const QDateTime& agora,
                                             bool ultimaEtiqueta) {
    auto& a = altera;
    a.bindFloat(QStringLiteral("peso_liquido"), e.peso);
    a.bindFloat(QStringLiteral("tara"), e.p_tara);
    a.bindFloat(QStringLiteral("pecas"), e.pecas);
    a.bindFloat(QStringLiteral("id_lote_separacao"), r.id_lote_separacao);
    a.bindDateTime(QStringLiteral("data_criacao"), agora);
    a.bindFloat(QStringLiteral("sequencia_etiqueta"), r.sequencia_etiqueta);
    if (r.amostra) {
        a.bindText(QStringLiteral("amostra"), QStringLiteral("S"));
        a.bindFloat(QStringLiteral("amostra_automatica"), 1);
        a.bindText(QStringLiteral("user_separacao_amostra"), UsuarioAtual());
        a.bindDateTime(QStringLiteral("data_separacao_amostra"), agora);
    } else {
        a.bindText(QStringLiteral("amostra"), QStringLiteral("N"));
        a.bindNull(QStringLiteral("amostra_automatica"), erp::db::ParamType::Float);
        a.bindNull(QStringLiteral("user_separacao_amostra"), erp::db::ParamType::Text);
        a.bindNull(QStringLiteral("data_separacao_amostra"), erp::db::ParamType::DateTime);
    }
    a.bindFloat(QStringLiteral("ultima_etiqueta_lote"), ultimaEtiqueta ? 1 : 0);
    a.bindFloat(QStringLiteral("id_tabela_pcp"), e.id_tabela_pcp);
    a.bindFloat(QStringLiteral("id_pre_etiqueta"), e.id_pre_etiqueta);
    a.execSql();
}

// The box goes into the current lot; false when another station closed it meanwhile (the
// box then goes into a new lot).
bool TSeparacaoLote::Impl::SomaAoLote(const TEntradaLote& e, const TLoteAtual& l, TResultadoLote& r,
                                      double& amostrasAutomaticas, QVariantMap& loteUsado) {
    const bool fechar = Passa(l.total + e.peso + l.media, Num(l.lote, "peso_limite_lote"));
    soma.close();
    soma.bindFloat(QStringLiteral("peso"), e.peso);
    soma.bindInteger(QStringLiteral("fechar"), fechar ? 1 : 0);
    soma.bindFloat(QStringLiteral("id_lote_separacao"), l.idAtual);
    const QVariantMap somado = Abre(soma);
    if (somado.isEmpty()) return false;
    r.id_lote_separacao = l.idAtual;
    r.sequencia_etiqueta = Num(l.resumo, "ultima_sequencia") + 1;
    amostrasAutomaticas = Num(l.resumo, "total_amostra_automatica");
    loteUsado = l.lote;
    loteUsado.insert(QStringLiteral("peso_produzido"), somado.value(QStringLiteral("peso_produzido_antes")));
    return true;
}

TResultadoLote TSeparacaoLote::Executa(const TEntradaLote& e) {
    TResultadoLote r;

    // 1. Destination of the order item.
    d->destino.close();
    d->destino.bindFloat(QStringLiteral("id_tabela_pcp"), e.id_tabela_pcp);
    d->destino.bindFloat(QStringLiteral("sequencial_produto"), e.sequencial_produto);
    const QVariantMap dest = d->Abre(d->destino);
    if (dest.isEmpty() || Num(dest, "utiliza_separacao_lote") != 1) return r;
    const double quantidadeProduzir = Num(dest, "quantidade_produzir");
    const bool porOp = Num(dest, "controle_lote_por_op") == 1;

    // A box registered meanwhile (another station read the same pre-label) adds nothing.
    d->registrada.close();
    d->registrada.bindFloat(QStringLiteral("id_pre_etiqueta"), e.id_pre_etiqueta);
    if (Num(d->Abre(d->registrada), "caixas") > 0) {
        r.vERRO = MensagemErro(5);
        return r;
    }

    // The pre-label as it is now: a box that comes back is already counted in its lot.
    d->atual.close();
    d->atual.bindFloat(QStringLiteral("id_pre_etiqueta"), e.id_pre_etiqueta);
    const QVariantMap atual = d->Abre(d->atual);
    const QDateTime agora = d->relogio();
    if (!atual.value(QStringLiteral("id_lote_separacao")).isNull()) {
        d->RecontaCaixa(e, atual, agora, r);
        return r;
    }

    const TLoteAtual l = d->LoteAtual(e);
    if (porOp) {
        r.vERRO = d->VerificaOrdens(e, dest, l, quantidadeProduzir);
        if (!r.vERRO.isEmpty()) return r;
    }

    // 4. Stay in the current lot, or open a new one.
    const QVariant tempoParada = dest.value(QStringLiteral("tempo_parada_lote"));
    const QVariant diasParado = l.resumo.value(QStringLiteral("dias_parado"));
    const bool aberto = l.idAtual != 0 && l.lote.value(QStringLiteral("situacao")).toString() == QLatin1String("A");
    bool fica = aberto && FicaNoLote(l.total, e.peso, Num(l.lote, "peso_limite_lote"), l.qtdAmostras,
                                     Num(l.lote, "total_amostras"), diasParado.isNull() ? 0 : diasParado.toDouble(),
                                     tempoParada.isNull() ? 0 : tempoParada.toDouble());

    // 5. The box stays: the lot's produced weight grows by the box.
    double amostrasAutomaticas = 0;
    QVariantMap loteUsado;  // the lot values sampling looks at
    if (fica) fica = d->SomaAoLote(e, l, r, amostrasAutomaticas, loteUsado);
    if (!fica) {
        r.id_lote_separacao = d->AbreLoteNovo(e, dest, porOp, quantidadeProduzir, l.idAtual);
        r.loteNovo = true;
        r.sequencia_etiqueta = 1;
        loteUsado = d->LotePorId(r.id_lote_separacao);
    }
    r.aplicado = true;
    r.amostra =
        SelecionaAmostra(dest, r.sequencia_etiqueta, loteUsado, l.media, quantidadeProduzir, amostrasAutomaticas);

    // 9. The box that closes the order for lot purposes. Each condition counts only where it
    // can be met: the samples when the destination takes samples, the quantity when the item
    // has one (0 samples of 0, or a quantity of 0, would make every box the last one, and
    // an order whose lots follow it would drop out of the started orders at its first box).
    const double pesoProduzido = Num(loteUsado, "peso_produzido");
    const double amostrasPrevistas = Num(loteUsado, "total_amostras");
    const bool comAmostras = Num(dest, "utiliza_coleta_lote") == 1 && amostrasPrevistas > 0;
    const bool ultimaEtiqueta = (comAmostras && l.qtdAmostras == amostrasPrevistas) ||
                                (quantidadeProduzir > 0 && pesoProduzido + l.media >= quantidadeProduzir);

    d->AlteraPreEtiqueta(e, r, agora, ultimaEtiqueta);
    if (r.amostra) r.vERRO = MensagemErro(20);
    return r;
}

}  // namespace erp::station
