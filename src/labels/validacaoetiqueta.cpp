/*
 * Decides whether a box label may go out, and returns either the first refusal or nothing.
 * ValidaRegrasEtiqueta takes the server time, then calls the private checks one after another;
 * each builds its own query on the given alias and hands back an optional refusal, where empty
 * means "carry on". Failures are treated in two ways: some checks turn an exception into a
 * refusal, others log it and let the label pass. The order matters, because the last step is the
 * one that writes: it may conclude the order's item and must run only once nothing else has
 * refused.
 */
#include "labels/validacaoetiqueta.h"
#include "labels/log.h"

#include "labels/formatonumero.h"
#include "labels/saldopecas.h"
#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"

#include <QLoggingCategory>

namespace erp::labels {

namespace {

using erp::db::Query;

// Plain shortest decimal form of a number inserted into a message: never an exponent, so
// an order or line code of 100000 reads as such and not as "1e+05".
QString numero(double v) {
    // The shortest precision prints just the digits needed to read the same double back: 12.5
    // gives "12.5" and 40 gives "40", with no padding zeros.
    return QString::number(v, 'f', QLocale::FloatingPointShortest);
}
QString numero(const QVariant& v) {
    // A null key prints as nothing instead of "0", so a message never shows a code the label does
    // not have.
    return v.isNull() ? QString() : numero(v.toDouble());
}

// An invalid date gives an empty text, so the expiry refusal for a label without a date reads
// "Data de Validade() inválida!!".
QString data(const QDateTime& d) {
    return d.date().toString(QStringLiteral("dd/MM/yyyy"));
}

void bindFloat(Query& q, const QString& nome, const QVariant& v) {
    if (v.isNull())
        q.bindNull(nome, erp::db::ParamType::Float);
    else
        q.bindFloat(nome, v.toDouble());
}

// Every refusal in these checks is built here, which is why they all carry the error sound. The
// font size is chosen by the caller: short messages use up to 35, longer ones go down to 18 and
// database error texts use 12.
RecusaEtiqueta recusa(QString mensagem, int fonte) {
    return RecusaEtiqueta{std::move(mensagem), fonte, true};
}

// A failed statement inside a refusing check: the operator is told what failed, so the
// box is not lost without a word.
RecusaEtiqueta recusaPorFalha(const char* verificacao, const std::exception& e) {
    const QString texto = erp::TextoExcecao(e);
    // The log entry names the check, while the operator sees only the error text, so the log is
    // where the two can be matched.
    qCWarning(lcLabels) << "label check" << verificacao << "failed:" << texto;
    return recusa(texto, 12);
}

// Failures of the checks that let the label through on a failure are only logged.
void falhaIgnorada(const char* verificacao, const std::exception& e) {
    qCWarning(lcLabels) << "label check" << verificacao << "skipped after a failure:" << erp::TextoExcecao(e);
}

// Tells whether a key exists by asking BuscaValor for the very column it searches on: a non-null
// answer can only be the key itself.
bool encontrado(const char* verificacao, const QString& tabela, const QString& coluna, const QVariant& chave) {
    try {
        return !erp::modulo::BuscaValor(tabela, coluna, coluna, chave).isNull();
    } catch (const std::exception& e) {
        // The lookup failing counts as not found; the refusal that follows tells the operator.
        qCWarning(lcLabels) << "label check" << verificacao << "lookup failed:" << erp::TextoExcecao(e);
        return false;
    }
}

// Refuses a box with more pieces than the raw material that entered production still allows. With
// 40 left, a box of 40 passes and one of 41 is refused. Exceptions are not caught here;
// ValidaRegrasEtiqueta turns them into a refusal.
std::optional<RecusaEtiqueta> saldoPecas(const TEtiqueta& e, const QString& alias) {
    Query q(alias);
    q.setSql(QString::fromUtf8(Q_SaldoPecas));
    q.bindText(QStringLiteral("CODIGO_PRODUTO"), e.codigoProduto);
    bindFloat(q, QStringLiteral("ID_ITEM_TABELA_PCP"), e.idItemTabelaPcp);
    q.open();
    // No row means nothing is left, not that the check does not apply, so a positive piece count
    // is then refused.
    const double restante = q.eof() ? 0.0 : q.field(QStringLiteral("QUANTIDADE_PC_RESTANTE")).asFloat();
    if (restante < e.qtdPC)
        return recusa(QStringLiteral("Rastreabilidade Ativada para esta OP!\r\rQuantidade de Peças informada (") +
                          QString::number(e.qtdPC) + QStringLiteral(") ultrapassou a quantidade restante possível(") +
                          numero(restante) + QStringLiteral(") em Relação a Matéria Prima que Entrou na Produção!"),
                      18);
    return std::nullopt;
}

// Refuses when the order's item is paused, concluded or already has a produced quantity recorded.
// The item is matched by its id and also by the product code, so an id belonging to another
// product finds no row.
std::optional<RecusaEtiqueta> situacaoItem(const TEtiqueta& e, const QString& alias) {
    // These starting values are what an absent row leaves behind: the state is empty and the
    // quantity 0, so none of the three tests below refuses and the label goes on.
    QString situacao;
    double produzida = 0;
    try {
        Query q(alias);
        q.setSql(
            QStringLiteral("select i.situacao, i.quantidade_produzida"
                           "  from varda_pcp.item_tabela_pcp i"
                           "  join varda_ven.produto p on p.sequencial_produto = i.sequencial_produto"
                           " where i.id_item_tabela_pcp = :id_item_tabela_pcp"
                           "   and p.codigo_produto = :codigo_produto"));
        bindFloat(q, QStringLiteral("id_item_tabela_pcp"), e.idItemTabelaPcp);
        q.bindText(QStringLiteral("codigo_produto"), e.codigoProduto);
        q.open();
        if (!q.eof()) {
            situacao = q.field(QStringLiteral("situacao")).asString();
            produzida = q.field(QStringLiteral("quantidade_produzida")).asFloat();
        }
    } catch (const std::exception& ex) {
        // Unlike the date and order-started checks, this one refuses on a failure, since an unread
        // state could hide a paused or concluded item.
        qCWarning(lcLabels) << "label check item state failed:" << erp::TextoExcecao(ex);
        return recusa(erp::TextoExcecao(ex), 12);
    }
    // The state is tested before the quantity, so a concluded item that also has a quantity is
    // reported as concluded. State C is also what concluiItemGenerico writes, so the box that
    // takes an item past its plan passes and the next one stops here.
    if (situacao == QLatin1String("P")) return recusa(QStringLiteral("Item em Pausa!"), 35);
    if (situacao == QLatin1String("C")) return recusa(QStringLiteral("Item já concluído!"), 35);
    if (produzida > 0)
        return recusa(QStringLiteral("Operação não permitida! Já existe lançamento de produção manual para este "
                                     "produto ") +
                          e.codigoProduto + QStringLiteral(" e OP ") + numero(e.idTabelaPcp) + QStringLiteral(" !"),
                      18);
    return std::nullopt;
}

// The order checks of every operation but reprocessing and repacking.
std::optional<RecusaEtiqueta> verificacoesOrdem(const TEtiqueta& e, const QString& alias) {
    // Both lookups run before either result is tested. When order and lot are both missing, the
    // operator is told about the order first and about the lot only on the next attempt.
    const bool ordem =
        encontrado("order", QStringLiteral("VARDA_PCP.TABELA_PCP"), QStringLiteral("ID_TABELA_PCP"), e.idTabelaPcp);
    const bool lote = encontrado("lot", QStringLiteral("VARDA_PCP.PARAMETRO_LOTE"), QStringLiteral("Numero_Lote"),
                                 QVariant(e.numeroLote));
    if (!ordem) return recusa(QStringLiteral("Ordem de Produção não informada!\rÉ necessário Informar!"), 24);
    if (!lote) return recusa(QStringLiteral("Informe o Lote!"), 35);
    if (e.codigoProduto.trimmed().isEmpty()) return recusa(QStringLiteral("Informe o Produto!"), 35);
    // A negative piece count is no more a count than zero.
    if (e.qtdPC <= 0) return recusa(QStringLiteral("Informe a Quantidade de Peças!"), 35);
    // The tare, weight, count, language and range tests each depend on their own flag on the
    // label, so a limit has no effect while its flag is off. A tare of exactly 0 is accepted here,
    // while a net weight of 0 is refused on the next line.
    if (e.validaTara && e.tara < 0) return recusa(QStringLiteral("Tara inválida, não pode ser negativa!"), 30);
    if (e.validaPeso && e.pesoLiquido <= 0) return recusa(QStringLiteral("Peso inválido!\rPeso 0(zerado)!"), 30);
    // Both piece limits are inclusive. With a minimum of 10 and a maximum of 50, boxes of 10 and
    // 50 pass, while 9 and 51 are refused.
    if (e.validaQtdMinima && e.qtdPC < e.qtdPcMinima)
        return recusa(QStringLiteral("Quantidade inferior à quantidade mínima exigida para cada caixa!\r( Mínimo: ") +
                          QString::number(e.qtdPcMinima) + QStringLiteral(" )"),
                      20);
    if (e.validaQtdMaxima && e.qtdPC > e.qtdPcMaxima)
        return recusa(QStringLiteral("Quantidade superior à quantidade máxima permitida para cada caixa! ( Máximo: ") +
                          QString::number(e.qtdPcMaxima) + QStringLiteral(" )"),
                      20);
    // The optional converts to true when it holds a refusal, so this returns a refusal at once and
    // otherwise falls through to the next check. The same pattern is used in ValidaRegrasEtiqueta.
    if (auto r = situacaoItem(e, alias)) return r;
    if (e.validaIdiomaProduto) {
        // Stays empty when there is no row, when the stored description is empty and when the
        // query fails. All three lead to the same refusal below, so a database failure shows up
        // there as an unregistered language and only the log tells them apart.
        QString descricao;
        try {
            // The language goes in as a parameter, as the product does.
            Query q(alias);
            q.setSql(
                QStringLiteral("select descricao from varda_ven.produto_pcp"
                               " where sequencial_produto = :sequencial_produto and id_idioma = :id_idioma"));
            q.bindFloat(QStringLiteral("sequencial_produto"), e.sequencialProduto);
            q.bindFloat(QStringLiteral("id_idioma"), e.idIdioma.toDouble());
            q.open();
            if (!q.eof()) descricao = q.field(QStringLiteral("descricao")).asString();
        } catch (const std::exception& ex) {
            qCWarning(lcLabels) << "label check language lookup failed:" << erp::TextoExcecao(ex);
        }
        if (descricao.isEmpty()) return recusa(QStringLiteral("Idioma não cadastrado para o produto selecionado!"), 20);
    }
    // The weight limits are inclusive too: between 10 and 12 kg, a box of 12.000 passes and one of
    // 12.001 is refused. The message shows both limits with three decimals.
    if (e.validaPesoMinimoMaximo && (e.pesoLiquido > e.pesoMaximo || e.pesoLiquido < e.pesoMinimo))
        return recusa(QStringLiteral("Peso inválido!\rDeve estar entre ") +
                          FormataNumeroMascara(QStringLiteral("0.000 Kg"), double(e.pesoMinimo)) +
                          QStringLiteral(" e ") +
                          FormataNumeroMascara(QStringLiteral("0.000 Kg"), double(e.pesoMaximo)),
                      23);
    return std::nullopt;
}

// Refuses a production date too far ahead of the server's date. The number of days allowed comes
// from the materials parameters of the company that owns the product's warehouse.
std::optional<RecusaEtiqueta> dataProducao(const TEtiqueta& e, const QString& alias, const QDateTime& agora) {
    try {
        Query q(alias);
        q.setSql(
            QStringLiteral("select coalesce(pm.dias_futuros_estoque, 0) as dias_futuros_estoque"
                           "  from varda_ven.produto p"
                           "  join varda_mat.almoxarifado a on a.codigo_almoxarifado = p.codigo_almoxarifado"
                           "  join varda_mat.parametro_materiais pm on pm.codigo_empresa = a.codigo_empresa"
                           " where p.codigo_produto = :codigo_produto"));
        q.bindText(QStringLiteral("codigo_produto"), e.codigoProduto);
        q.open();
        // The joins are all inner, so a product without a warehouse or a company without
        // parameters gives no row. No limit is known then and the label passes.
        if (q.eof()) return std::nullopt;
        // Only whole days count, as the time of day is dropped on both sides. With 5 days allowed
        // on the 10th, the 15th passes and the 16th is refused; a null parameter is read as 0,
        // which makes today the last day allowed.
        const QDate limite = agora.date().addDays(q.field(QStringLiteral("dias_futuros_estoque")).asInteger());
        if (e.dataProducao.date() > limite)
            return recusa(
                QStringLiteral("Data de Produção(") + data(e.dataProducao) + QStringLiteral(") inválida!!") +
                    QStringLiteral("\r") +
                    QStringLiteral("A maior data possível setada nos parâmetros de Materiais (parâmetro "
                                   "\"Dias Futuro Estoque\") é ") +
                    limite.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(".") + QStringLiteral("\r") +
                    QStringLiteral("Altere o parâmetro ou modifique a data de produção na Ordem de Produção."),
                20);
    } catch (const std::exception& ex) {
        falhaIgnorada("production date", ex);
    }
    return std::nullopt;
}

// Lets the label through only if the database function reports the order as "Iniciada", compared
// exactly, letter case included. Another answer or no row refuses, but a failing query is logged
// and passes.
std::optional<RecusaEtiqueta> ordemIniciada(const TEtiqueta& e, const QString& alias) {
    try {
        Query q(alias);
        q.setSql(QStringLiteral(
            "select substr(pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(:id_tabela_pcp), 1, 30) as situacao"));
        bindFloat(q, QStringLiteral("id_tabela_pcp"), e.idTabelaPcp);
        q.open();
        if (q.eof() || q.field(QStringLiteral("situacao")).asString() != QLatin1String("Iniciada"))
            return recusa(QStringLiteral("Ordem de Produção não Iniciada pelo Controle de Produção!"), 25);
    } catch (const std::exception& ex) {
        falhaIgnorada("order started", ex);
    }
    return std::nullopt;
}

// Looks for at least one usable raw material by following the product to its group, the group to
// its family and the family to its materials. A material counts only if some product is registered
// with that material code. Finding none refuses.
std::optional<RecusaEtiqueta> parametroRendimento(const TEtiqueta& e, const QString& alias) {
    try {
        Query q(alias);
        q.setSql(QStringLiteral(
            "select 1 as existe"
            "  from varda_ven.produto p"
            "  join varda_pcp.grupo g on g.id_grupo = p.id_grupo"
            "  join varda_pcp.familia f on f.id_familia = g.id_familia"
            "  join varda_pcp.familia_materia_prima fm on fm.id_familia = f.id_familia"
            "  join varda_mat.material m on m.codigo_material = fm.codigo_material"
            " where p.sequencial_produto = :sequencial_produto"
            "   and exists (select 1 from varda_ven.produto u where u.codigo_material = m.codigo_material)"
            " limit 1"));
        // Searches by the product's sequential number, while the message names the product by its
        // code.
        q.bindFloat(QStringLiteral("sequencial_produto"), e.sequencialProduto);
        q.open();
        if (q.eof())
            return recusa(QStringLiteral("Rendimento ativado!!!\rProduto ") + e.codigoProduto.trimmed() +
                              QStringLiteral(" não possui \"parâmetro de rendimento\" cadastrado.") +
                              QStringLiteral("\r") + QStringLiteral("Processo abortado!"),
                          25);
    } catch (const std::exception& ex) {
        falhaIgnorada("yield parameter", ex);
    }
    return std::nullopt;
}

// Refuses a box heavier than what remains of the raw material it is traced to. With 1000 kg
// received and 980 produced, a box of 20 kg passes and one of 20.5 is refused. Exceptions go up to
// ValidaRegrasEtiqueta, which refuses on them.
std::optional<RecusaEtiqueta> saldoRastreio(const TEtiqueta& e, const QString& alias) {
    TRastreioOrigem r;
    BuscaSaldoRastreio(r, e.idRastreioOrigem.toDouble(), alias);
    // Balances in another unit are not compared with the weight, and the unit is matched whatever
    // its letter case. A traced item that was not found has an empty unit, so it passes here
    // although its balance is 0.
    if (e.pesoLiquido > r.saldoProduzir && r.unidadeMedida.toUpper() == QLatin1String("KG"))
        return recusa(QStringLiteral("Atenção! Saldo a produzir insuficiente! Quantidade recepcionada: ") +
                          FormataNumeroMascara(QStringLiteral("#####0.00"), r.pesoRecepcionado) +
                          QStringLiteral(" Kg, Quantidade Produzida ") +
                          FormataNumeroMascara(QStringLiteral("#####0.00"), r.pesoProduzido) +
                          QStringLiteral(" Kg. Ordem de Recebimento ") + numero(r.idOrdemRecebimento) +
                          QStringLiteral(" de ") + data(r.dataRecebimento) + QStringLiteral(" ID. Rastreio: ") +
                          numero(e.idRastreioOrigem),
                      18);
    return std::nullopt;
}

// Concludes the generic order's item once the box takes it past its planned quantity
// (with its tolerance). Never refuses; a failure leaves the item as it was.
void concluiItemGenerico(const TEtiqueta& e, const QString& alias) {
    try {
        // The left join keeps an item that has no boxes yet, and counting the box id instead of
        // rows then gives 0 and not 1. The planned quantity already includes the tolerance
        // percentage.
        Query q(alias);
        q.setSql(QStringLiteral(
            "select count(l.id_lote_entrada) as quantidade, coalesce(sum(l.peso), 0) as peso, i.situacao,"
            "       coalesce(i.quantidade_produzir, 0) * (1 + coalesce(i.tolerancia, 0) / 100) as planejado"
            "  from varda_pcp.item_tabela_pcp i"
            "  join varda_ven.produto p on p.sequencial_produto = i.sequencial_produto"
            "  left join varda_pcp.lote_entrada l"
            "         on l.id_item_tabela_pcp = :id_item_tabela_pcp and l.id_tabela_pcp = i.id_tabela_pcp"
            " where i.id_item_tabela_pcp = :id_item_tabela_pcp"
            "   and i.id_tabela_pcp = :id_tabela_pcp"
            "   and p.codigo_produto = :codigo_produto"
            " group by i.situacao, i.quantidade_produzir, i.tolerancia"));
        bindFloat(q, QStringLiteral("id_item_tabela_pcp"), e.idItemTabelaPcp);
        bindFloat(q, QStringLiteral("id_tabela_pcp"), e.idTabelaPcp);
        q.bindText(QStringLiteral("codigo_produto"), e.codigoProduto);
        q.open();
        // Only an item in state A can be concluded. No row, or another state, leaves it alone.
        if (q.eof() || q.field(QStringLiteral("situacao")).asString() != QLatin1String("A")) return;
        // The totals come from boxes already stored, so the box being checked is added by hand:
        // its net weight, or 1 when the product's unit is U and boxes are counted instead of
        // kilograms.
        const double produzido = e.unidadeMedidaProduto != QLatin1String("U")
                                     ? q.field(QStringLiteral("peso")).asFloat() + double(e.pesoLiquido)
                                     : q.field(QStringLiteral("quantidade")).asFloat() + 1;
        // The plan must be exceeded, not just reached. With 100 boxes planned and no tolerance,
        // the 100th box gives 99 + 1 = 100 and leaves the item open; one more gives 101 and
        // concludes it.
        if (!(q.field(QStringLiteral("planejado")).asFloat() < produzido)) return;
        Query u(alias);
        u.setSql(QStringLiteral(
            "update varda_pcp.item_tabela_pcp set situacao = 'C'"
            " where id_item_tabela_pcp = :id_item_tabela_pcp and sequencial_produto = :sequencial_produto"));
        bindFloat(u, QStringLiteral("id_item_tabela_pcp"), e.idItemTabelaPcp);
        u.bindFloat(QStringLiteral("sequencial_produto"), e.sequencialProduto);
        u.execSql();
    } catch (const std::exception& ex) {
        falhaIgnorada("generic order completion", ex);
    }
}

}  // namespace

// Splits the boxes traced to the item into two sums. Those tied to a receipt line count as
// received; those without one, but with a production order and no return line, count as produced.
// Receipts of 600 and 400 kg with 300 kg produced leave a balance of 700, and the balance goes
// negative when more was produced than received.
void BuscaSaldoRastreio(TRastreioOrigem& rastreio, double idRastreio, const QString& aliasBanco) {
    // Cleared before the query, so neither an absent row nor an exception can leave the values of
    // an earlier item in the caller's object.
    rastreio = TRastreioOrigem{};
    Query q(aliasBanco);
    q.setSql(QStringLiteral(
        "select i.id_recepcao_item_rastreado, pr.codigo_produto, substr(pr.descricao, 1, 40) as descricao,"
        "       r.tipo_documento, r.numero_documento, i.data_producao, i.data_validade, i.numero_lote,"
        "       r.id_recepcao_produto as id_ordemRecebimento, r.data_recepcao, i.codigo_unidade_medida,"
        "       coalesce(sum(l.peso) filter (where l.id_item_recepcao_produto is not null), 0) as Recepcionado,"
        "       coalesce(sum(l.peso) filter (where l.id_item_recepcao_produto is null"
        "                                      and l.id_tabela_pcp is not null"
        "                                      and l.id_item_lote_devolucao is null), 0) as Produzido,"
        "       coalesce(sum(l.peso) filter (where l.id_item_recepcao_produto is not null), 0)"
        "       - coalesce(sum(l.peso) filter (where l.id_item_recepcao_produto is null"
        "                                        and l.id_tabela_pcp is not null"
        "                                        and l.id_item_lote_devolucao is null), 0) as Saldo"
        "  from varda_pcp.recepcao_item_rastreado i"
        "  join varda_ven.recepcao_produto r on r.id_recepcao_produto = i.id_recepcao_produto"
        "  join varda_ven.produto pr on pr.sequencial_produto = i.sequencial_produto"
        "  left join varda_pcp.lote_entrada l on l.id_rastreio_origem = i.id_recepcao_item_rastreado"
        " where coalesce(i.ignorar_recepcao, 0) = 0"
        "   and i.id_recepcao_item_rastreado = :id_recepcao_item_rastreado"
        " group by i.id_recepcao_item_rastreado, pr.codigo_produto, pr.descricao, r.tipo_documento,"
        "          r.numero_documento, i.data_producao, i.data_validade, i.numero_lote, r.id_recepcao_produto,"
        "          r.data_recepcao, i.codigo_unidade_medida"));
    q.bindFloat(QStringLiteral("id_recepcao_item_rastreado"), idRastreio);
    q.open();
    // An item marked to ignore its reception is filtered out by the query and so ends here as
    // well, just like an unknown id.
    if (q.eof()) return;
    rastreio.idOrdemRecebimento = q.field(QStringLiteral("id_ordemRecebimento")).asFloat();
    rastreio.dataRecebimento = q.field(QStringLiteral("data_recepcao")).asDateTime();
    rastreio.idRastreioOrigem = q.field(QStringLiteral("id_recepcao_item_rastreado")).asFloat();
    rastreio.pesoRecepcionado = q.field(QStringLiteral("Recepcionado")).asFloat();
    rastreio.pesoProduzido = q.field(QStringLiteral("Produzido")).asFloat();
    rastreio.saldoProduzir = q.field(QStringLiteral("Saldo")).asFloat();
    rastreio.unidadeMedida = q.field(QStringLiteral("codigo_unidade_medida")).asString();
}

std::optional<RecusaEtiqueta> ValidaRegrasEtiqueta(const TEtiqueta& e, const QString& aliasBanco) {
    // The server's clock serves both date checks, so a wrong clock on the workstation changes
    // nothing. The expiry check compares the time as well as the day: a validity of midnight today
    // has already expired later that day.
    QDateTime agora;
    try {
        agora = erp::modulo::DataServidor();
    } catch (const std::exception& ex) {
        return recusaPorFalha("server date", ex);
    }

    // Runs ahead of the branch on the line's origin, so with its flag on it applies to every
    // operation and origin, including those that skip the order checks.
    if (e.validaPcPrdRastreabilidade) {
        try {
            if (auto r = saldoPecas(e, aliasBanco)) return r;
        } catch (const std::exception& ex) {
            return recusaPorFalha("piece balance", ex);
        }
    }

    // Origin T needs only the factory code, and only if the bar code prints it; its order is not
    // checked. For other origins the order checks run unless the operation is RE or RP.
    if (e.origemProcessoLinha == QLatin1String("T")) {
        if (e.imprimeCodigoFabricaCodBar && e.codigoFabricaCodBar.isEmpty())
            return recusa(QStringLiteral("É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de "
                                         "Produção! Linha código => ") +
                              numero(double(e.idLinhaProducao)),
                          20);
    } else if (e.operacaoProcessoTela != QLatin1String("RE") && e.operacaoProcessoTela != QLatin1String("RP")) {
        if (auto r = verificacoesOrdem(e, aliasBanco)) return r;
    }

    if (e.validarDataValidade)
        if (auto r = dataProducao(e, aliasBanco, agora)) return r;

    // A label without a valid expiry date would carry none: refused like an expired one.
    if (!e.dataValidade.isValid() || e.dataValidade < agora)
        return recusa(QStringLiteral("Data de Validade(") + data(e.dataValidade) + QStringLiteral(") inválida!!"), 20);

    // The two yield checks need both the yield flag and origin D. Operation RE skips the
    // order-started check but not the yield parameter one, which depends on producao being 1.
    const bool desossa = e.utilizaRendimento && e.origemProcessoLinha == QLatin1String("D");
    if (desossa && e.operacaoProcessoTela != QLatin1String("RE"))
        if (auto r = ordemIniciada(e, aliasBanco)) return r;
    if (desossa && e.producao == 1)
        if (auto r = parametroRendimento(e, aliasBanco)) return r;

    // A label with no traced origin has no balance to respect. Testing for null first matters,
    // because converting a null id would search for item 0.
    if (!e.idRastreioOrigem.isNull()) {
        try {
            if (auto r = saldoRastreio(e, aliasBanco)) return r;
        } catch (const std::exception& ex) {
            return recusaPorFalha("raw-material balance", ex);
        }
    }

    // Only a label that passed every refusing check may conclude the order's item.
    const bool verificouOrdem = e.origemProcessoLinha != QLatin1String("T") &&
                                e.operacaoProcessoTela != QLatin1String("RE") &&
                                e.operacaoProcessoTela != QLatin1String("RP");
    // This can write to the database, so a call to this function is not a pure check: running it
    // just to preview a label could conclude the item. The condition must stay the same as the one
    // that leads to verificacoesOrdem, or an item could be concluded without its state having been
    // checked.
    if (verificouOrdem && e.OrdemProducaoGenerica) concluiItemGenerico(e, aliasBanco);
    return std::nullopt;
}

}  // namespace erp::labels
