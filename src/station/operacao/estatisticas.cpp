#include "station/operacao/estatisticas.h"

#include "platform/db/query.h"
#include "station/interface/eventos.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace erp::station::operacao {

namespace {

// The boxes of the shift of the line (0: every line), as both the counters and the
// histogram take them: one index range of the box table's creation time (its index
// carries the columns read here, so a day of boxes is read from the index alone).
const QString kCaixasTurno = QStringLiteral(
    "  FROM varda_pcp.lote_entrada le\n"
    " WHERE le.data_criacao >= CAST(:inicio AS timestamp) AND le.data_criacao < CAST(:fim AS timestamp)\n"
    "   AND (coalesce(le.id_linha_producao, 0) = CAST(:linha AS numeric) OR CAST(:linha AS numeric) = 0)\n");

// The limits of an item: a standard-weight product's tolerance band, else the item's
// weight limits (a limit of 0 or none is no limit).
const QString kItens =
    QStringLiteral(
        "WITH caixas AS (\n"
        "SELECT le.id_lote_entrada, coalesce(le.id_item_tabela_pcp, 0) AS id_item, "
        "le.id_tabela_pcp, le.peso,\n"
        "       coalesce(le.peso_padrao_real, le.peso) AS medido, le.peso_padrao_real, "
        "le.data_criacao\n") +
    kCaixasTurno +
    QStringLiteral(
        "), devidas AS (\n"
        "SELECT DISTINCT pa.id_lote_entrada FROM varda_pcp.producao_automatica pa\n"
        " WHERE pa.data_criacao >= CAST(:inicio AS timestamp) AND pa.data_criacao < CAST(:fim AS "
        "timestamp)\n"
        "   AND left(pa.mensagem_erro, 6) = 'ERROR_' AND left(pa.mensagem_erro, 10) = 'ERROR_9992'\n"
        "   AND pa.id_lote_entrada IS NOT NULL\n"
        "), porItem AS (\n"
        "SELECT c.id_item, max(c.id_tabela_pcp) AS id_tabela, count(*) AS caixas, sum(c.peso) AS kg,\n"
        "       avg(c.medido) AS media, coalesce(stddev_samp(c.medido), 0) AS desvio,\n"
        "       min(c.medido) AS minimo, max(c.medido) AS maximo,\n"
        "       count(*) FILTER (WHERE c.data_criacao >= CAST(:desde_taxa AS timestamp)\n"
        "                          AND c.data_criacao < CAST(:agora AS timestamp)) AS recentes,\n"
        "       coalesce(sum(c.medido - c.peso) FILTER (WHERE c.peso_padrao_real IS NOT NULL), 0) "
        "AS sobrepeso,\n"
        "       coalesce(sum(c.peso) FILTER (WHERE c.peso_padrao_real IS NOT NULL), 0) AS kg_padrao,\n"
        "       count(*) FILTER (WHERE c.id_lote_entrada IN (SELECT d.id_lote_entrada FROM devidas "
        "d)) AS devidas\n"
        "  FROM caixas c GROUP BY c.id_item\n"
        "), limites AS (\n"
        "SELECT a.*, pr.codigo_produto, pr.descricao,\n"
        "       CASE WHEN pr.permite_peso_padrao = 1 AND pr.tipo_peso_padrao = 'V' THEN 1 ELSE 0 END AS "
        "padrao,\n"
        "       pr.peso_liquido AS peso_padrao,\n"
        "       CASE WHEN pr.permite_peso_padrao = 1 AND pr.tipo_peso_padrao = 'V'\n"
        "            THEN pr.peso_liquido - coalesce(pr.variacao_peso_padrao_minimo, 0)\n"
        "            ELSE nullif(it.limite_minimo_peso, 0) END AS limite_minimo,\n"
        "       CASE WHEN pr.permite_peso_padrao = 1 AND pr.tipo_peso_padrao = 'V'\n"
        "            THEN pr.peso_liquido + coalesce(pr.variacao_peso_padrao_maximo, 0)\n"
        "            ELSE nullif(it.limite_maximo_peso, 0) END AS limite_maximo\n"
        "  FROM porItem a\n"
        "  LEFT JOIN varda_pcp.item_tabela_pcp it ON it.id_item_tabela_pcp = a.id_item\n"
        "  LEFT JOIN varda_ven.produto pr ON pr.sequencial_produto = it.sequencial_produto)\n"
        "SELECT l.*,\n"
        "       CASE WHEN l.minimo < l.limite_minimo OR l.maximo > l.limite_maximo\n"
        "            THEN (SELECT count(*) FROM caixas c WHERE c.id_item = l.id_item\n"
        "                     AND (c.medido < l.limite_minimo OR c.medido > l.limite_maximo))\n"
        "            ELSE 0 END AS fora_registradas\n"
        "  FROM limites l ORDER BY l.caixas DESC, l.id_item");

// Refused boxes by code and order item (the item of the pre-label's order and product).
// A label that could not be dispatched leaves two rows of its box (the dispatch's and the
// cycle's refusal): that code counts pre-labels.
const QString kRecusas = QStringLiteral(
    "SELECT r.codigo, min(r.mensagem_erro) AS texto, r.id_item, count(*) AS eventos,\n"
    "       count(DISTINCT coalesce(r.id_pre_etiqueta, -r.id_producao_automatica)) AS etiquetas\n"
    "  FROM (SELECT left(pa.mensagem_erro, 10) AS codigo, pa.mensagem_erro, pa.id_pre_etiqueta,\n"
    "               pa.id_producao_automatica,\n"
    "               coalesce((SELECT it.id_item_tabela_pcp FROM varda_pcp.item_tabela_pcp it\n"
    "                          WHERE it.id_tabela_pcp = pa.id_tabela_pcp\n"
    "                            AND it.sequencial_produto = pe.sequencial_produto\n"
    "                          ORDER BY it.id_item_tabela_pcp LIMIT 1), 0) AS id_item\n"
    "          FROM varda_pcp.producao_automatica pa\n"
    "          LEFT JOIN varda_pcp.pre_etiqueta pe ON pe.id_pre_etiqueta = pa.id_pre_etiqueta\n"
    "         WHERE pa.data_criacao >= CAST(:inicio AS timestamp) AND pa.data_criacao < CAST(:fim AS timestamp)\n"
    "           AND left(pa.mensagem_erro, 6) = 'ERROR_'\n"
    "           AND (coalesce(pa.id_linha_producao, 0) = CAST(:linha AS numeric) OR CAST(:linha AS numeric) = 0)) r\n"
    " GROUP BY r.codigo, r.id_item");

const QString kHistograma =
    QStringLiteral(
        "SELECT least(CAST(:classes AS integer) - 1, greatest(0, floor((coalesce(le.peso_padrao_real, le.peso)\n"
        "             - CAST(:base AS numeric)) / CAST(:largura AS numeric))))::integer AS classe, count(*) AS "
        "caixas\n") +
    kCaixasTurno +
    QStringLiteral("   AND coalesce(le.id_item_tabela_pcp, 0) = CAST(:id_item AS numeric)\n GROUP BY 1 ORDER BY 1");

const QString kUltima = QStringLiteral(
    "SELECT pa.id_producao_automatica, pa.mensagem_erro, pa.data_criacao, le.id_lote_entrada, le.numero_caixa,\n"
    "       coalesce(le.peso, pe.peso_liquido) AS peso_liquido, coalesce(le.quantidade, pe.pecas) AS pecas,\n"
    "       coalesce(le.id_tabela_pcp, pa.id_tabela_pcp, pe.id_tabela_pcp) AS id_tabela, le.id_item_tabela_pcp,\n"
    "       pr.codigo_produto, pr.descricao\n"
    "  FROM varda_pcp.producao_automatica pa\n"
    "  LEFT JOIN varda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada\n"
    "  LEFT JOIN varda_pcp.pre_etiqueta pe ON pe.id_pre_etiqueta = pa.id_pre_etiqueta\n"
    "  LEFT JOIN varda_ven.produto pr ON pr.sequencial_produto = coalesce(le.sequencial_produto, "
    "pe.sequencial_produto)\n"
    " WHERE pa.id_producao_automatica = CAST(:id AS numeric)");

std::unique_ptr<erp::db::Query> Instrucao(const QString& alias, const QString& texto) {
    auto q = std::make_unique<erp::db::Query>(alias);
    q->setSql(texto);
    return q;
}

double Num(const erp::db::Query& q, const char* nome) {
    return q.field(QString::fromLatin1(nome)).asFloat();
}

QString Txt(const erp::db::Query& q, const char* nome) {
    return q.field(QString::fromLatin1(nome)).asString();
}

}  // namespace

bool RecusaDePeso(const QString& codigo) {
    return codigo == QLatin1String("ERROR_0008") || codigo == QLatin1String("ERROR_0009") ||
           codigo == QLatin1String("ERROR_0015");
}

const TItemTurno* TEstatisticasTurno::Item(double idItem) const {
    for (const TItemTurno& i : itens)
        if (i.idItem == idItem) return &i;
    return nullptr;
}

TLeitorEstatisticas::TLeitorEstatisticas(const QString& alias)
    : FItens(Instrucao(alias, kItens)),
      FRecusas(Instrucao(alias, kRecusas)),
      FHistograma(Instrucao(alias, kHistograma)),
      FUltima(Instrucao(alias, kUltima)) {}

TLeitorEstatisticas::~TLeitorEstatisticas() = default;

void TLeitorEstatisticas::Liga(erp::db::Query& q, double linha, const TTurno& turno) {
    q.close();
    q.bindDateTime(QStringLiteral("inicio"), turno.inicio);
    q.bindDateTime(QStringLiteral("fim"), turno.fim);
    if (q.hasParam(QStringLiteral("linha"))) q.bindFloat(QStringLiteral("linha"), linha);
}

TEstatisticasTurno TLeitorEstatisticas::Le(double linha, const TTurno& turno, const QDateTime& agora) {
    constexpr int kMinutosTaxa = 10;
    TEstatisticasTurno e;
    e.turno = turno;
    e.linha = linha;

    erp::db::Query& qi = *FItens;
    Liga(qi, linha, turno);
    qi.bindDateTime(QStringLiteral("desde_taxa"), agora.addSecs(-60 * kMinutosTaxa));
    qi.bindDateTime(QStringLiteral("agora"), agora);
    qi.open();
    int recentes = 0;
    for (qi.first(); !qi.eof(); qi.next()) {
        TItemTurno i;
        i.idItem = Num(qi, "id_item");
        i.idTabela = Num(qi, "id_tabela");
        i.codigoProduto = Txt(qi, "codigo_produto");
        i.descricao = Txt(qi, "descricao");
        i.caixas = int(qi.field(QStringLiteral("caixas")).asInteger());
        i.kg = Num(qi, "kg");
        i.media = Num(qi, "media");
        i.desvio = Num(qi, "desvio");
        i.minimo = Num(qi, "minimo");
        i.maximo = Num(qi, "maximo");
        const int r = int(qi.field(QStringLiteral("recentes")).asInteger());
        recentes += r;
        i.caixasPorMinuto = double(r) / kMinutosTaxa;
        i.etiquetasDevidas = int(qi.field(QStringLiteral("devidas")).asInteger());
        i.pesoPadrao = qi.field(QStringLiteral("padrao")).asInteger() == 1;
        i.pesoPadraoKg = i.pesoPadrao ? Num(qi, "peso_padrao") : 0;
        i.sobrepesoKg = Num(qi, "sobrepeso");
        const double kgPadrao = Num(qi, "kg_padrao");
        i.sobrepesoPct = kgPadrao > 0 ? 100.0 * i.sobrepesoKg / kgPadrao : 0;
        i.limiteMinimo = Num(qi, "limite_minimo");
        i.limiteMaximo = Num(qi, "limite_maximo");
        i.foraLimites = int(qi.field(QStringLiteral("fora_registradas")).asInteger());
        e.caixas += i.caixas;
        e.kg += i.kg;
        e.etiquetasDevidas += i.etiquetasDevidas;
        e.itens << i;
    }
    qi.close();
    e.caixasPorMinuto = double(recentes) / kMinutosTaxa;

    erp::db::Query& qr = *FRecusas;
    Liga(qr, linha, turno);
    qr.open();
    QHash<QString, int> porCodigo;
    QHash<QString, QString> textoDe;
    for (qr.first(); !qr.eof(); qr.next()) {
        const QString codigo = Txt(qr, "codigo");
        const int caixas = int(
            qr.field(codigo == QLatin1String("ERROR_9992") ? QStringLiteral("etiquetas") : QStringLiteral("eventos"))
                .asInteger());
        porCodigo[codigo] += caixas;
        if (!textoDe.contains(codigo)) textoDe[codigo] = Txt(qr, "texto");
        e.recusadas += caixas;
        const double idItem = Num(qr, "id_item");
        TItemTurno* item = nullptr;
        for (TItemTurno& i : e.itens)
            if (i.idItem == idItem) item = &i;
        if (!item && idItem != 0) {
            // An item with refusals only: its product is the order item's.
            TItemTurno novo;
            novo.idItem = idItem;
            e.itens << novo;
            item = &e.itens.last();
        }
        if (!item) continue;
        item->recusadas += caixas;
        if (RecusaDePeso(codigo)) item->foraLimites += caixas;
    }
    qr.close();
    for (auto it = porCodigo.cbegin(); it != porCodigo.cend(); ++it) {
        bool ok = false;
        const QString catalogo = MensagemErro(it.key().mid(6, 4).toInt(&ok));
        e.recusasPorCodigo << TRecusasCodigo{it.key(), ok && !catalogo.isEmpty() ? catalogo : textoDe.value(it.key()),
                                             it.value()};
    }
    std::sort(e.recusasPorCodigo.begin(), e.recusasPorCodigo.end(), [](const auto& a, const auto& b) {
        return a.caixas != b.caixas ? a.caixas > b.caixas : a.codigo < b.codigo;
    });
    return e;
}

THistograma TLeitorEstatisticas::Histograma(double linha, const TTurno& turno, const TItemTurno& item, int classes) {
    THistograma h;
    h.idItem = item.idItem;
    h.limiteMinimo = item.limiteMinimo;
    h.limiteMaximo = item.limiteMaximo;
    if (item.caixas <= 0 || classes <= 0) return h;
    // The classes cover the weights and the limits, on whole grams.
    double de = item.minimo, ate = item.maximo;
    if (item.limiteMinimo > 0) de = std::min(de, item.limiteMinimo);
    if (item.limiteMaximo > 0) ate = std::max(ate, item.limiteMaximo);
    if (ate - de < 0.001 * classes) {
        de -= 0.0005 * classes;
        ate += 0.0005 * classes;
    }
    h.largura = std::ceil((ate - de) / classes * 1000.0) / 1000.0;
    h.inicio = std::floor(de * 1000.0) / 1000.0;
    h.contagens = QList<int>(classes, 0);
    erp::db::Query& q = *FHistograma;
    Liga(q, linha, turno);
    q.bindInteger(QStringLiteral("classes"), classes);
    q.bindFloat(QStringLiteral("base"), h.inicio);
    q.bindFloat(QStringLiteral("largura"), h.largura);
    q.bindFloat(QStringLiteral("id_item"), item.idItem);
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        const int c = int(q.field(QStringLiteral("classe")).asInteger());
        if (c >= 0 && c < classes) h.contagens[c] = int(q.field(QStringLiteral("caixas")).asInteger());
    }
    q.close();
    return h;
}

TUltimaCaixa TLeitorEstatisticas::UltimaCaixa(double idEvento) {
    TUltimaCaixa u;
    erp::db::Query& q = *FUltima;
    q.close();
    q.bindFloat(QStringLiteral("id"), idEvento);
    q.open();
    if (!q.eof()) {
        u.idEvento = idEvento;
        u.mensagem = Txt(q, "mensagem_erro");
        u.registrada = u.mensagem == kMensagemLoteGerado && !q.field(QStringLiteral("id_lote_entrada")).isNull();
        u.momento = q.field(QStringLiteral("data_criacao")).asDateTime();
        u.numeroCaixa = Txt(q, "numero_caixa");
        u.codigoProduto = Txt(q, "codigo_produto");
        u.descricao = Txt(q, "descricao");
        u.temPeso = !q.field(QStringLiteral("peso_liquido")).isNull();
        u.pesoLiquido = Num(q, "peso_liquido");
        u.temPecas = !q.field(QStringLiteral("pecas")).isNull();
        u.pecas = Num(q, "pecas");
        u.idTabela = Num(q, "id_tabela");
        u.idItem = Num(q, "id_item_tabela_pcp");
    }
    q.close();
    return u;
}

}  // namespace erp::station::operacao
