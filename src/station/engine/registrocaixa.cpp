#include "station/engine/registrocaixa.h"
#include "station/engine/log.h"

#include "labels/estadoimpressora.h"
#include "labels/geraetiqueta.h"
#include "labels/pendentes.h"
#include "labels/numerocaixa.h"
#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <exception>
#include <optional>

using erp::db::ParamType;
using erp::db::Query;

using namespace erp::modulo;
using erp::labels::CriarEtq;
using erp::labels::GeraNumeroCaixa;
using erp::labels::TGeraEtiquetaTesteira;
using erp::labels::TNumeroCaixa;

namespace erp::station {

namespace sql {

const QString Q_InsereLoteEntrada = QStringLiteral(
    "WITH caixa AS (\n"
    "  INSERT INTO varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,\n"
    "         tipo_movimento, especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, estorno,\n"
    "         segunda_via, reprocessamento, reimpressao, producao, liberado, codigo_almoxarifado, tara_embalagem,\n"
    "         tara_caixa, data_etiqueta, usuario_criacao, id_idioma, data_impressa, sexo, origem, nome_terminal,\n"
    "         id_tabela_pcp, id_item_tabela_pcp, id_parametro_lote, id_linha_producao, codigo_sif,\n"
    "         utiliza_processo_producao, peso_recipiente, qtde_vara, tara_total_vara, id_ordem_venda, data_abate,\n"
    "         peso_padrao_real, id_processo)\n"
    "  VALUES (:id_lote_entrada, :numero_caixa, :data_producao, :sequencial_produto, :peso,\n"
    "         :tipo_movimento, :especie_movimento, :data_validade, :quantidade, 1, :tara_total, 0,\n"
    "         0, 0, 0, 1, 0, :codigo_almoxarifado, :tara_embalagem,\n"
    "         :tara_caixa, localtimestamp(0), session_user, :id_idioma, :data_impressa, :sexo, :origem,\n"
    "         :nome_terminal, :id_tabela_pcp, :id_item_tabela_pcp, :id_parametro_lote, :id_linha_producao,\n"
    "         :codigo_sif, 0, 0, 0, 0, :id_ordem_venda, :data_abate, :peso_padrao_real, :id_processo)\n"
    "  RETURNING id_lote_entrada, data_producao)\n"
    "INSERT INTO varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,\n"
    "       id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro,\n"
    "       id_tabela_pcp)\n"
    "SELECT :id_producao_automatica, :id_linha_producao, :id_pre_etiqueta, caixa.id_lote_entrada,\n"
    "       caixa.data_producao, localtimestamp(0), session_user, :string_plc, 'Gerado Lote Entrada',\n"
    "       :id_tabela_pcp_evento\n"
    "  FROM caixa");

const QString Q_Layout_Ordem = QStringLiteral(
    "SELECT CASE WHEN :layout_reprocesso = 'S' THEN i.id_layout_exp_reprocesso ELSE i.id_layout_exp END\n"
    "           AS id_layout_exp,\n"
    "       i.id_idioma, i.id_layout_exp_reprocesso, l.ativo\n"
    "  FROM varda_pcp.item_tabela_pcp i\n"
    "  JOIN varda_ven.produto p ON p.sequencial_produto = i.sequencial_produto\n"
    "  LEFT JOIN varda_ven.layout_exp l\n"
    "    ON l.id_layout_exp = CASE WHEN :layout_reprocesso = 'S' THEN i.id_layout_exp_reprocesso\n"
    "                              ELSE i.id_layout_exp END\n"
    " WHERE i.id_tabela_pcp = :id_tabela_pcp\n"
    "   AND p.codigo_produto = :codigo_produto\n"
    " ORDER BY i.id_item_tabela_pcp");

const QString Q_Layout = QStringLiteral(
    "SELECT m.id_layout_exp, l.id_idioma, l.ativo\n"
    "  FROM varda_ven.produto p\n"
    "  JOIN varda_mat.material m ON m.codigo_material = p.codigo_material\n"
    "  LEFT JOIN varda_ven.layout_exp l ON l.id_layout_exp = m.id_layout_exp\n"
    " WHERE p.codigo_produto = :codigo_produto");

const QString Q_LinhaDaCaixa = QStringLiteral(
    "SELECT codigo_fabrica, codigo_almoxarifado_producao, id_layout_pre_etq_erro, imprime_etiqueta_erro\n"
    "  FROM varda_pcp.linha_producao\n"
    " WHERE id_linha_producao = :id_linha_producao");

}  // namespace sql

namespace {

QVariant valor(const QVariantMap& m, const char* nome) {
    return m.value(QString::fromLatin1(nome).toLower());
}

bool nulo(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

double numero(const QVariant& v) {
    if (nulo(v)) return 0;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? d : v.toDouble();
}

void bindNumero(Query& q, const QString& nome, const QVariant& v) {
    if (nulo(v)) return q.bindNull(nome, ParamType::Float);
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok) return q.bindNull(nome, ParamType::Float);
    q.bindFloat(nome, d);
}

void bindNumeroOuNuloZero(Query& q, const QString& nome, double v) {
    if (v == 0)
        q.bindNull(nome, ParamType::Float);
    else
        q.bindFloat(nome, v);
}

void bindTexto(Query& q, const QString& nome, const QVariant& v) {
    if (nulo(v) || v.toString().isEmpty())
        q.bindNull(nome, ParamType::Text);
    else
        q.bindText(nome, v.toString());
}

QDateTime comoDataHora(const QVariant& v) {
    if (nulo(v)) return {};
    if (v.metaType().id() == QMetaType::QDate) return v.toDate().startOfDay();
    return v.toDateTime();
}

void bindDataHora(Query& q, const QString& nome, const QVariant& v) {
    const QDateTime d = comoDataHora(v);
    if (!d.isValid()) return q.bindNull(nome, ParamType::DateTime);
    q.bindDateTime(nome, d);
}

bool violaCaixaUnica(const erp::db::DbError& e) {
    return e.sqlState() == QStringLiteral("23505") &&
           e.message().contains(QStringLiteral("producao_automatica_caixa_uk"));
}

}  // namespace

struct TRegistroCaixa::Impl {
    TEstacaoCiclo estacao;
    TResolucaoOrdem* resolucao = nullptr;
    Monitor monitor;
    std::function<int()> jobsAtivos;
    Query Q_InsereLoteEntrada;
    Query Q_Layout_Ordem;
    Query Q_Layout;
    Query Q_LinhaDaCaixa;
    void Movimento(const TResultadoResolucao& r, TEtiqueta& e);
    QString v_especieMovimento;
    QString v_especieReprocessamento;
    QString v_especieReclassificacao;
    double idEventoFalhaImpressao = 0;  // the print failure event of the last dispatch, 0 when none
    // The box's line row while Registra runs (read once per box).
    std::optional<QVariantMap> linhaDaCaixa;
    double idLinhaDaCaixa = 0;

    QVariant Almoxarifado(const TResultadoResolucao& r, const QVariantMap& linha) const;
    void BindCaixa(const TCaixaRegistro& c, double vIdLoteEntrada, const QString& numeroCaixa, double idEvento);
    // Writes the box row and its event; false when another registration of the pre-label
    // came first (nothing written).
    bool GravaCaixa(const TCaixaRegistro& c, double vIdLoteEntrada, const QString& numeroCaixa);
    // After a loss while the row was written: returns once the row is found, raises `perda`
    // when it is not there or the wait gave up.
    void ConfirmaGravadaAposPerda(const TCaixaRegistro& c, double vIdLoteEntrada, const QString& numeroCaixa,
                                  const std::exception_ptr& perda);
    // The box's line row: the one Registra read, else read now.
    QVariantMap LinhaDaCaixa(double idLinha) {
        if (linhaDaCaixa && idLinhaDaCaixa == idLinha) return *linhaDaCaixa;
        return Linha(idLinha);
    }

    // The box's line: factory code, production warehouse.
    QVariantMap Linha(double idLinha) {
        Q_LinhaDaCaixa.close();
        Q_LinhaDaCaixa.bindFloat(QStringLiteral("id_linha_producao"), idLinha);
        const QVariantMap r = Q_LinhaDaCaixa.abreLinhaOpcional().value_or(QVariantMap());
        Q_LinhaDaCaixa.close();
        return r;
    }

    void mon(const QString& texto) {
        if (monitor) monitor(texto);
    }

    std::function<bool()> aguardaBanco;

    // Whether the box row with that id exists (its event was written with it).
    bool CaixaGravada(double idLoteEntrada) {
        Query q;
        q.setSql(
            QStringLiteral("SELECT count(*) FROM varda_pcp.lote_entrada WHERE id_lote_entrada = :id_lote_entrada"));
        q.bindFloat(QStringLiteral("id_lote_entrada"), idLoteEntrada);
        q.abreUmaLinha();
        return q.field(0).asInteger() > 0;
    }
};

TRegistroCaixa::TRegistroCaixa(TEstacaoCiclo estacao, TResolucaoOrdem* resolucao, Monitor monitor,
                               std::function<int()> labelJobsAtivos)
    : d(std::make_unique<Impl>()) {
    d->estacao = std::move(estacao);
    d->resolucao = resolucao;
    d->monitor = std::move(monitor);
    d->jobsAtivos = labelJobsAtivos ? std::move(labelJobsAtivos) : [] { return TGeraEtiquetaTesteira::jobsAtivos(); };
    d->Q_InsereLoteEntrada.setSql(sql::Q_InsereLoteEntrada);
    d->Q_Layout_Ordem.setSql(sql::Q_Layout_Ordem);
    d->Q_Layout.setSql(sql::Q_Layout);
    d->Q_LinhaDaCaixa.setSql(sql::Q_LinhaDaCaixa);
}

TRegistroCaixa::~TRegistroCaixa() = default;

void TRegistroCaixa::setAguardaBanco(std::function<bool()> aguarda) {
    d->aguardaBanco = std::move(aguarda);
}

TResultadoRegistro TRegistroCaixa::Registra(const TCaixaRegistro& c) {
    TResultadoRegistro res;
    const TResultadoResolucao& r = c.ordem;
    // The box's line row serves the whole registration (the warehouse here, the factory
    // code on the label).
    d->linhaDaCaixa = d->Linha(c.vLinhaProducao);
    d->idLinhaDaCaixa = c.vLinhaProducao;
    const auto esqueceLinha = qScopeGuard([this] { d->linhaDaCaixa.reset(); });

    // 1. The stock-entry id, the movement species and the box number.
    const double vIdLoteEntrada = ProximoSequencial(QStringLiteral("varda_pcp.sq_lote_entrada"));
    const QVariant especie = BuscaValor(QStringLiteral("VARDA_MAT.TIPO_MOVIMENTACAO"), QStringLiteral("CODIGO_ESPECIE"),
                                        QStringLiteral("CODIGO_TIPO_MOVIMENTACAO"), valor(r.parametros, "producao"));
    d->v_especieMovimento = nulo(especie) ? QString() : especie.toString();

    d->mon(QStringLiteral("Gerando Numero Caixa"));
    const TNumeroCaixa numero_caixa = GeraNumeroCaixa(c.vLinhaProducao);
    d->mon(QStringLiteral("Gerado Numero Caixa:") + numero_caixa.numero);
    if (numero_caixa.numero.isEmpty()) {
        // A box without a number cannot be traced: refuse it rather than register it blank.
        d->mon(QStringLiteral("Número de caixa não gerado: ") + numero_caixa.falha);
        res.vERRO = MensagemErro(9999);
        return res;
    }

    // 2. The box row and its success event.
    const double idEvento = ProximoSequencial(QStringLiteral("varda_pcp.sq_producao_automatica"));
    d->BindCaixa(c, vIdLoteEntrada, numero_caixa.numero, idEvento);
    if (!d->GravaCaixa(c, vIdLoteEntrada, numero_caixa.numero)) {
        res.vERRO = MensagemErro(5);
        return res;
    }
    res.vIdLoteEntrada = vIdLoteEntrada;
    res.numeroCaixa = numero_caixa.numero;
    res.idProducaoAutomatica = idEvento;
    d->mon(QStringLiteral("Gerado Lote Entrada"));
    if (c.registrada) c.registrada(vIdLoteEntrada);

    // 3. The box is registered: whatever fails from here on, it still gets its label.
    std::exception_ptr falhaQuantidade;
    if (d->estacao.vEsteira != QStringLiteral("Asuan") && d->resolucao) {
        try {
            d->resolucao->VerificaQuantidadeProduzida(r, c.FCodigoProduto);
        } catch (...) {
            falhaQuantidade = std::current_exception();
        }
    }
    d->mon(QStringLiteral("Gerado Lote Producao Automatizada"));

    // 4. The label job.
    d->mon(QStringLiteral("Entrando na Rotina Impressão"));
    d->idEventoFalhaImpressao = 0;
    ImprimeEtiquetaTesteira(c, 1, numero_caixa.numero, vIdLoteEntrada, res.vERRO);
    res.idEventoFalhaImpressao = d->idEventoFalhaImpressao;
    d->mon(QStringLiteral("Saiu da Rotina Impressão"));
    if (falhaQuantidade) std::rethrow_exception(falhaQuantidade);
    return res;
}

// Warehouse: the current process's, else the line's production warehouse, else the order item's.
QVariant TRegistroCaixa::Impl::Almoxarifado(const TResultadoResolucao& r, const QVariantMap& linha) const {
    if (numero(valor(estacao.processo, "codigo_almoxarifado")) > 0)
        return valor(estacao.processo, "codigo_almoxarifado");
    if (!nulo(valor(linha, "codigo_almoxarifado_producao"))) return valor(linha, "codigo_almoxarifado_producao");
    return valor(r.ordem, "codigo_almoxarifado");
}

void TRegistroCaixa::Impl::BindCaixa(const TCaixaRegistro& c, double vIdLoteEntrada, const QString& numeroCaixa,
                                     double idEvento) {
    const TResultadoResolucao& r = c.ordem;
    const TPesosCaixa pesos = PesosCaixa(c.pesos, r.tara);
    Query& q = Q_InsereLoteEntrada;
    q.bindFloat(QStringLiteral("id_lote_entrada"), vIdLoteEntrada);
    q.bindText(QStringLiteral("numero_caixa"), numeroCaixa);
    bindDataHora(q, QStringLiteral("data_producao"), r.data_producao);
    bindNumero(q, QStringLiteral("sequencial_produto"), r.FSequencialProduto);
    q.bindFloat(QStringLiteral("peso"), pesos.peso);
    bindNumero(q, QStringLiteral("tipo_movimento"), valor(r.parametros, "producao"));
    bindTexto(q, QStringLiteral("especie_movimento"), v_especieMovimento);
    bindDataHora(q, QStringLiteral("data_validade"), r.data_Validade);
    bindNumero(q, QStringLiteral("quantidade"), c.FPecas);
    q.bindFloat(QStringLiteral("tara_total"), pesos.tara_total);
    bindNumero(q, QStringLiteral("codigo_almoxarifado"), Almoxarifado(r, linhaDaCaixa.value_or(QVariantMap())));
    q.bindFloat(QStringLiteral("tara_embalagem"), pesos.tara_embalagem);
    q.bindFloat(QStringLiteral("tara_caixa"), pesos.tara_caixa);
    bindNumero(q, QStringLiteral("id_idioma"), r.idioma_padrao);
    bindDataHora(q, QStringLiteral("data_impressa"), r.data_impressa);
    bindTexto(q, QStringLiteral("sexo"), r.sexo);
    bindTexto(q, QStringLiteral("origem"), r.Origem);
    bindTexto(q, QStringLiteral("nome_terminal"), estacao.nomeEstacao);
    bindNumeroOuNuloZero(q, QStringLiteral("id_tabela_pcp"), r.id_tabela_pcp);
    bindNumeroOuNuloZero(q, QStringLiteral("id_item_tabela_pcp"), r.id_item_tabela_pcp);
    bindNumero(q, QStringLiteral("id_parametro_lote"), r.parametro_lote);
    q.bindFloat(QStringLiteral("id_linha_producao"), c.vLinhaProducao);
    bindTexto(q, QStringLiteral("codigo_sif"), valor(r.parametros, "sif"));
    bindNumero(q, QStringLiteral("id_ordem_venda"), valor(r.detalhes, "id_ordem_venda"));
    bindDataHora(q, QStringLiteral("data_abate"), r.data_abate);
    bindNumero(q, QStringLiteral("peso_padrao_real"), pesos.peso_padrao_real);
    bindNumeroOuNuloZero(q, QStringLiteral("id_processo"), r.vIdProcesso);
    q.bindFloat(QStringLiteral("id_producao_automatica"), idEvento);
    bindNumero(q, QStringLiteral("id_pre_etiqueta"), c.id_pre_etiqueta);
    bindTexto(q, QStringLiteral("string_plc"), c.FRetorno.left(kLarguraStringPlc));
    bindNumero(q, QStringLiteral("id_tabela_pcp_evento"), r.numero_op);
}

bool TRegistroCaixa::Impl::GravaCaixa(const TCaixaRegistro& c, double vIdLoteEntrada, const QString& numeroCaixa) {
    try {
        Q_InsereLoteEntrada.execSql();
        return true;
    } catch (const erp::db::DbError& e) {
        if (violaCaixaUnica(e)) {
            // Another registration of this pre-label (this station or another) came first;
            // neither the box row nor the event of this one was written.
            return false;
        }
        if (!e.isConnectionLost() || !aguardaBanco) throw;
        // The connection went while the box was being written: the row and its event may
        // have been committed or not. They are never written a second time; once the
        // database answers again, the row itself says which.
        mon(QStringLiteral("Conexão perdida ao gravar a caixa: ") + e.message());
        ConfirmaGravadaAposPerda(c, vIdLoteEntrada, numeroCaixa, std::current_exception());
        return true;
    }
}

void TRegistroCaixa::Impl::ConfirmaGravadaAposPerda(const TCaixaRegistro& c, double vIdLoteEntrada,
                                                    const QString& numeroCaixa, const std::exception_ptr& perda) {
    // The look-up may meet the loss again (the server gone once more): the box's row is
    // then asked for again once the database answers, never taken as missing.
    for (;;) {
        if (!aguardaBanco()) {
            // Asked to end before the row could be looked up: nobody knows whether the
            // box is registered.
            if (c.indefinida) c.indefinida();
            std::rethrow_exception(perda);
        }
        bool gravada = false;
        try {
            gravada = CaixaGravada(vIdLoteEntrada);
        } catch (const erp::db::DbError& consulta) {
            if (!consulta.isConnectionLost()) throw;
            qCWarning(lcEngine) << "box" << numeroCaixa << "not looked up:" << consulta.message();
            mon(QStringLiteral("Conexão perdida ao procurar a caixa: ") + consulta.message());
            continue;
        }
        if (!gravada) std::rethrow_exception(perda);
        break;
    }
    mon(QStringLiteral("A caixa foi gravada antes da queda da conexão"));
}

double TRegistroCaixa::BuscaLayoutImpressao(const TCaixaRegistro& c) {
    const TResultadoResolucao& r = c.ordem;
    d->Q_Layout_Ordem.close();
    d->Q_Layout.close();
    const QString codigoProduto = valor(r.detalhes, "codigo_produto").toString();
    if (r.Operacao != QStringLiteral("RE")) {
        const bool reprocesso =
            numero(valor(r.parametros, "informar_layout_reprocesso")) == 1 && r.Operacao == QStringLiteral("RP");
        d->Q_Layout_Ordem.bindText(QStringLiteral("layout_reprocesso"),
                                   reprocesso ? QStringLiteral("S") : QStringLiteral("N"));
        d->Q_Layout_Ordem.bindText(QStringLiteral("codigo_produto"), codigoProduto);
        d->Q_Layout_Ordem.bindFloat(QStringLiteral("id_tabela_pcp"), r.id_tabela_pcp);
        const std::optional<QVariantMap> item = d->Q_Layout_Ordem.abreLinhaOpcional();
        d->Q_Layout_Ordem.close();
        // An item without a layout of its own falls back to its material's layout below.
        if (item && !nulo(item->value(QStringLiteral("id_layout_exp"))))
            return numero(item->value(QStringLiteral("id_layout_exp")));
    }
    d->Q_Layout.bindText(QStringLiteral("codigo_produto"), codigoProduto);
    const std::optional<QVariantMap> material = d->Q_Layout.abreLinhaOpcional();
    d->Q_Layout.close();
    if (!material || numero(material->value(QStringLiteral("ativo"))) == 0) return 0;
    return numero(material->value(QStringLiteral("id_layout_exp")));
}

// The label's movement species and type: reprocessing, reclassification or production.
void TRegistroCaixa::Impl::Movimento(const TResultadoResolucao& r, TEtiqueta& e) {
    if (v_especieReprocessamento.isEmpty()) v_especieReprocessamento = QStringLiteral("REP");
    if (v_especieReclassificacao.isEmpty()) v_especieReclassificacao = QStringLiteral("RCL");
    if (r.operacao_lote == QStringLiteral("RP")) {
        e.especieMovimento = v_especieReprocessamento;
        if (!nulo(valor(r.parametros, "reprocessamento")))
            e.tipoMovimento = numero(valor(r.parametros, "reprocessamento"));
    } else if (r.operacao_lote == QStringLiteral("RC")) {
        e.especieMovimento = v_especieReclassificacao;
        const QVariant rc = valor(r.parametros, "reclassificacao");
        if (!nulo(rc) && !rc.toString().isEmpty()) e.tipoMovimento = numero(rc);
    } else {
        e.especieMovimento = v_especieMovimento;
        e.tipoMovimento = numero(r.tipo_movimento);
    }
}

TEtiqueta TRegistroCaixa::MontaEtiqueta(const TCaixaRegistro& c, const QString& numeroCaixa, double idLoteEntrada,
                                        int qtd) {
    const TResultadoResolucao& r = c.ordem;
    const TEstacaoCiclo& est = d->estacao;
    TEtiqueta e;
    e.geraLoteEntrada = false;
    e.geraProducaoAutomatica = false;
    e.validaTesteira = false;
    e.usaSpoolImpressora = false;
    e.atualizaPrateleira = false;
    e.validaPeso = false;
    e.validaPesoMinimoMaximo = false;
    e.validaQtdMinima = false;
    e.validaQtdMaxima = false;
    e.validaTara = false;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = qtd;
    e.numeroCaixa = numeroCaixa;
    // The job prints layouts keyed by the box: it must know which box this cycle wrote.
    e.idLoteEntrada = idLoteEntrada > 0 ? QVariant(idLoteEntrada) : QVariant();
    e.idLoteEntradaGerado = e.idLoteEntrada;
    e.imprimeCodigoFabricaCodBar = numero(valor(r.parametros, "imprime_empresa")) == 1;
    e.codigoFabricaCodBar = valor(d->LinhaDaCaixa(c.vLinhaProducao), "codigo_fabrica").toString();
    e.dataProducao = comoDataHora(r.data_producao);
    e.dataImpressa = r.p_data.startOfDay();
    e.utilizaRendimento = numero(c.utiliza_rendimento) == 1;
    e.origemProcessoLinha = r.v_origem;
    e.operacaoProcessoTela = r.Operacao;
    bool ok = false;
    const double lote = r.numero_lote.trimmed().toDouble(&ok);
    e.numeroLote = ok ? lote : 0;
    const TPesosEtiqueta pe = PesosEtiqueta(c.pesos, r.tara, r.limites);
    e.pesoLiquido = pe.pesoLiquido;
    e.pesoBruto = pe.pesoBruto;
    e.tara = pe.tara;
    e.taraEmbalagem = pe.taraEmbalagem;
    e.taraCaixa = pe.taraCaixa;
    e.pesoPadraoReal = pe.pesoPadraoReal;
    e.pesoMinimo = pe.pesoMinimo;
    e.pesoMaximo = pe.pesoMaximo;
    e.qtdPcMinima = qint32(numero(valor(r.detalhes, "qtd_minima_pecas")));
    e.qtdPcMaxima = qint32(numero(valor(r.detalhes, "qtd_maxima_pecas")));
    e.unidadeMedidaProduto = r.tipo_unidade_medida;
    e.idIdioma = r.idioma_padrao;
    e.idLayoutImpressao = BuscaLayoutImpressao(c);
    e.portaImpressora = est.portaImpressora;
    // A label the printer does not take is owed and told to the printer alarm.
    e.guardaPendente = true;
    e.codigoSif = valor(r.parametros, "sif").toString();
    e.idParametroLote = numero(r.parametro_lote);
    e.tipoEmbalagem = 1;
    d->Movimento(r, e);
    e.idLinhaProducao = c.vLinhaProducao;
    e.producao = 0;
    e.reimpressao = 0;
    e.reprocessamento = 0;
    e.reclassificacao = 0;
    e.dataValidade = comoDataHora(r.data_Validade);
    const bool deAbate = r.Operacao != QStringLiteral("RE") && r.Origem != QStringLiteral("T");
    const QVariant abate = valor(r.detalhes, "data_abate");
    e.dataAbate = deAbate && !nulo(abate) ? abate : QVariant();
    const double diasCongelamento = numero(valor(r.detalhes, "dias_congelamento"));
    e.dataCongelamento = deAbate && diasCongelamento > 0
                             ? QVariant(r.p_data.startOfDay().addDays(qint64(diasCongelamento)))
                             : QVariant();
    e.sexo = deAbate ? valor(r.detalhes, "sexo") : QVariant();
    e.idOrdemVenda = valor(r.detalhes, "id_ordem_venda");
    e.idTabelaPcp = r.id_tabela_pcp;
    e.idItemTabelaPcp = r.id_item_tabela_pcp;
    e.sequencialProduto = numero(valor(r.detalhes, "sequencial_produto"));
    e.codigoProduto = valor(r.detalhes, "codigo_produto").toString();
    // The pieces read for the box, so that a layout printing the piece count shows them.
    e.qtdPC = qint32(numero(c.FPecas));
    e.validaPcPrdRastreabilidade = r.utilizaControlePC;
    e.nomeTerminal = est.nomeEstacao;
    e.idProcesso = numero(valor(est.processo, "id_processo"));
    e.agruparProcesso = valor(est.processo, "agrupar").toString();
    e.utilizaProcessoProducao = numero(valor(est.processo, "possui_processo_irmao")) > 1;
    e.OrdemProducaoGenerica = r.generica == 0;
    return e;
}

void TRegistroCaixa::GuardaEtiquetaDevida(const TCaixaRegistro& c, int qtd, const QString& numeroCaixa,
                                          double idLoteEntrada, const QString& motivo) {
    try {
        const TEtiqueta e = MontaEtiqueta(c, numeroCaixa, idLoteEntrada, qtd);
        const QString alias = e.dataBaseName.trimmed().isEmpty() ? erp::db::aliasPadrao() : e.dataBaseName.trimmed();
        erp::labels::GuardaPendente(alias, e, motivo, false);
        erp::labels::AvisoEstadoImpressora::anunciaFalha(e.portaImpressora, numeroCaixa, motivo);
    } catch (const std::exception& x) {
        qCWarning(lcEngine) << "label of box" << numeroCaixa << "not kept as owed:" << erp::TextoExcecao(x);
    }
}

bool TRegistroCaixa::ImprimeEtiquetaTesteira(const TCaixaRegistro& c, int qtd, const QString& numeroCaixa,
                                             double idLoteEntrada, QString& vERRO) {
    if (c.FCodigoProduto.trimmed().isEmpty()) return true;
    QString falha;
    try {
        if (d->jobsAtivos() >= kMaxJobsEtiquetaPendentes) {
            falha = QStringLiteral("Impressora não responde: %1 etiquetas aguardando impressão").arg(d->jobsAtivos());
        } else {
            const TEtiqueta e = MontaEtiqueta(c, numeroCaixa, idLoteEntrada, qtd);
            CriarEtq(e, false);
            return true;
        }
    } catch (const std::exception& e) {
        falha = erp::TextoExcecao(e);
    }
    qCWarning(lcEngine) << "label of box" << numeroCaixa << "not dispatched:" << falha;
    d->mon(falha);
    if (idLoteEntrada > 0) GuardaEtiquetaDevida(c, qtd, numeroCaixa, idLoteEntrada, falha);
    vERRO = MensagemErro(9992);
    // The dispatch step's own event for the box; the cycle's error path then writes its refusal row.
    TEventoProducao ev;
    ev.id_linha_producao = c.vLinhaProducao;
    ev.id_pre_etiqueta = c.id_pre_etiqueta;
    ev.id_lote_entrada = idLoteEntrada > 0 ? QVariant(idLoteEntrada) : QVariant();
    ev.data_producao = c.ordem.data_producao;
    ev.string_plc = c.FRetorno.left(kLarguraStringPlc);
    ev.mensagem_erro = vERRO;
    ev.id_tabela_pcp = c.ordem.numero_op.isEmpty() ? QVariant() : QVariant(numero(c.ordem.numero_op));
    d->idEventoFalhaImpressao = GravaProducaoAutomatica(ev);
    return false;
}

}  // namespace erp::station
