#include "station/operacao/estatisticas.h"

#include "platform/db/query.h"
#include "station/operacao/log.h"
#include "station/interface/eventos.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace erp::station::operacao {

namespace {

// The boxes of a span of the shift of the line (0: every line), per order item and gram of
// measured net weight (a standard-weight box's real weight): one index range of the box
// table's creation time, read from the index alone (it carries the columns read here).
const QString kCaixas = QStringLiteral(
    "SELECT coalesce(le.id_item_tabela_pcp, 0) AS id_item, max(le.id_tabela_pcp) AS id_tabela,\n"
    "       round(coalesce(le.peso_padrao_real, le.peso) * 1000) AS gramas, count(*) AS caixas, sum(le.peso) AS kg,\n"
    "       count(coalesce(le.peso_padrao_real, le.peso)) AS pesadas,\n"
    "       sum(coalesce(le.peso_padrao_real, le.peso)) AS medido,\n"
    "       sum(coalesce(le.peso_padrao_real, le.peso) * coalesce(le.peso_padrao_real, le.peso)) AS quadrados,\n"
    "       count(*) FILTER (WHERE le.data_criacao >= CAST(:desde_taxa AS timestamp)\n"
    "                          AND le.data_criacao < CAST(:agora AS timestamp)) AS recentes,\n"
    "       coalesce(sum(le.peso_padrao_real - le.peso), 0) AS sobrepeso,\n"
    "       coalesce(sum(le.peso) FILTER (WHERE le.peso_padrao_real IS NOT NULL), 0) AS kg_padrao\n"
    "  FROM varda_pcp.lote_entrada le\n"
    " WHERE le.data_criacao >= CAST(:inicio AS timestamp) AND le.data_criacao < CAST(:fim AS timestamp)\n"
    "   AND (coalesce(le.id_linha_producao, 0) = CAST(:linha AS numeric) OR CAST(:linha AS numeric) = 0)\n"
    " GROUP BY 1, 3");

// Product and limits of the items: a standard-weight product's tolerance band, else the
// item's weight limits (a limit of 0 or none is no limit).
const QString kDetalhes = QStringLiteral(
    "SELECT it.id_item_tabela_pcp AS id_item, pr.codigo_produto, pr.descricao,\n"
    "       CASE WHEN pr.permite_peso_padrao = 1 AND pr.tipo_peso_padrao = 'V' THEN 1 ELSE 0 END AS padrao,\n"
    "       pr.peso_liquido AS peso_padrao,\n"
    "       CASE WHEN pr.permite_peso_padrao = 1 AND pr.tipo_peso_padrao = 'V'\n"
    "            THEN pr.peso_liquido - coalesce(pr.variacao_peso_padrao_minimo, 0)\n"
    "            ELSE nullif(it.limite_minimo_peso, 0) END AS limite_minimo,\n"
    "       CASE WHEN pr.permite_peso_padrao = 1 AND pr.tipo_peso_padrao = 'V'\n"
    "            THEN pr.peso_liquido + coalesce(pr.variacao_peso_padrao_maximo, 0)\n"
    "            ELSE nullif(it.limite_maximo_peso, 0) END AS limite_maximo\n"
    "  FROM varda_pcp.item_tabela_pcp it\n"
    "  LEFT JOIN varda_ven.produto pr ON pr.sequencial_produto = it.sequencial_produto\n"
    " WHERE it.id_item_tabela_pcp = ANY (CAST(string_to_array(CAST(:itens AS text), ',') AS numeric[]))");

// Registered boxes of the shift whose label did not print: the label could not be
// dispatched (ERROR_9992, unless a copy was printed since), or it is owed to the printer.
// The owed labels' table is the station's own schema, which a database built before it
// lacks: without it only the dispatch failures count.
const QString kDevidasEventos = QStringLiteral(
    "SELECT le.id_item_tabela_pcp, le.id_lote_entrada\n"
    "  FROM varda_pcp.producao_automatica pa\n"
    "  JOIN varda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada\n"
    " WHERE pa.data_criacao >= CAST(:inicio AS timestamp) AND pa.data_criacao < CAST(:fim AS timestamp)\n"
    "   AND left(pa.mensagem_erro, 6) = 'ERROR_' AND left(pa.mensagem_erro, 10) = 'ERROR_9992'\n"
    "   AND le.data_criacao >= CAST(:inicio AS timestamp) AND le.data_criacao < CAST(:fim AS timestamp)\n"
    "   AND (coalesce(le.id_linha_producao, 0) = CAST(:linha AS numeric) OR CAST(:linha AS numeric) = 0)\n");
const QString kDevidasSemTabela =
    QStringLiteral(
        "SELECT coalesce(d.id_item_tabela_pcp, 0) AS id_item, count(DISTINCT d.id_lote_entrada) AS devidas\n"
        "  FROM (") +
    kDevidasEventos + QStringLiteral(") d\n GROUP BY 1");
const QString kDevidas =
    QStringLiteral(
        "SELECT coalesce(d.id_item_tabela_pcp, 0) AS id_item, count(DISTINCT d.id_lote_entrada) AS devidas\n"
        "  FROM (") +
    kDevidasEventos +
    QStringLiteral(
        "   AND NOT EXISTS (SELECT 1 FROM varda_estacao.etiqueta_pendente ep\n"
        "                    WHERE ep.id_lote_entrada = le.id_lote_entrada AND ep.situacao = 'I')\n"
        "        UNION\n"
        "        SELECT le.id_item_tabela_pcp, le.id_lote_entrada\n"
        "          FROM varda_estacao.etiqueta_pendente ep\n"
        "          JOIN varda_pcp.lote_entrada le ON le.id_lote_entrada = ep.id_lote_entrada\n"
        "         WHERE ep.situacao <> 'I'\n"
        "           AND le.data_criacao >= CAST(:inicio AS timestamp) AND le.data_criacao < CAST(:fim AS timestamp)\n"
        "           AND (coalesce(le.id_linha_producao, 0) = CAST(:linha AS numeric) OR CAST(:linha AS numeric) = 0)) "
        "d\n"
        " GROUP BY 1");
const QString kTemPendentes =
    QStringLiteral("SELECT (to_regclass('varda_estacao.etiqueta_pendente') IS NOT NULL)::int AS existe");

// Refused boxes by code and order item (the item of the pre-label's order and product), by
// item over every code (nivel 2) and over the whole shift (nivel 3). A box is its pre-label:
// one that comes round again, or a label that could not be dispatched (the dispatch's and the
// cycle's rows), is one box; a refusal without a pre-label is a box of its own.
const QString kRecusas = QStringLiteral(
    "SELECT GROUPING(r.codigo, r.id_item) AS nivel, r.codigo, min(r.mensagem_erro) AS texto, r.id_item,\n"
    "       count(DISTINCT r.caixa) AS caixas,\n"
    "       count(DISTINCT r.caixa) FILTER (WHERE r.codigo IN ('ERROR_0008', 'ERROR_0009', 'ERROR_0015')) AS de_peso\n"
    "  FROM (SELECT left(pa.mensagem_erro, 10) AS codigo, pa.mensagem_erro,\n"
    "               coalesce(pa.id_pre_etiqueta, -pa.id_producao_automatica) AS caixa,\n"
    "               coalesce((SELECT it.id_item_tabela_pcp FROM varda_pcp.item_tabela_pcp it\n"
    "                          WHERE it.id_tabela_pcp = pa.id_tabela_pcp\n"
    "                            AND it.sequencial_produto = pe.sequencial_produto\n"
    "                          ORDER BY it.id_item_tabela_pcp LIMIT 1), 0) AS id_item\n"
    "          FROM varda_pcp.producao_automatica pa\n"
    "          LEFT JOIN varda_pcp.pre_etiqueta pe ON pe.id_pre_etiqueta = pa.id_pre_etiqueta\n"
    "         WHERE pa.data_criacao >= CAST(:inicio AS timestamp) AND pa.data_criacao < CAST(:fim AS timestamp)\n"
    "           AND left(pa.mensagem_erro, 6) = 'ERROR_'\n"
    "           AND (coalesce(pa.id_linha_producao, 0) = CAST(:linha AS numeric) OR CAST(:linha AS numeric) = 0)) r\n"
    " GROUP BY GROUPING SETS ((r.codigo, r.id_item), (r.id_item), ())");

// Boxes settle this long after they were made: older ones are read once.
constexpr int kMinutosAssentamento = 10;
constexpr int kMinutosTaxa = 10;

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

const TItemTurno* TEstatisticasTurno::Item(double idItem) const {
    for (const TItemTurno& i : itens)
        if (i.idItem == idItem) return &i;
    return nullptr;
}

void TLeitorEstatisticas::TParcial::Soma(const TParcial& o) {
    if (o.idTabela > 0) idTabela = o.idTabela;
    caixas += o.caixas;
    pesadas += o.pesadas;
    recentes += o.recentes;
    kg += o.kg;
    somaMedido += o.somaMedido;
    somaQuadrados += o.somaQuadrados;
    sobrepeso += o.sobrepeso;
    kgPadrao += o.kgPadrao;
    for (auto it = o.gramas.cbegin(); it != o.gramas.cend(); ++it) gramas[it.key()] += it.value();
}

TLeitorEstatisticas::TLeitorEstatisticas(const QString& alias)
    : FCaixas(Instrucao(alias, kCaixas)),
      FDetalhes(Instrucao(alias, kDetalhes)),
      FDevidas(Instrucao(alias, kTemPendentes)),
      FRecusas(Instrucao(alias, kRecusas)),
      FUltima(Instrucao(alias, kUltima)) {}

TLeitorEstatisticas::~TLeitorEstatisticas() = default;

void TLeitorEstatisticas::Esquece() {
    FLinha = -1;
    FTurno = {};
    FAssentadas.clear();
    FAssentadasAte = {};
}

namespace {

void LigaFaixa(erp::db::Query& q, double linha, const QDateTime& de, const QDateTime& ate) {
    q.close();
    q.bindDateTime(QStringLiteral("inicio"), de);
    q.bindDateTime(QStringLiteral("fim"), ate);
    q.bindFloat(QStringLiteral("linha"), linha);
}

// The settling bound for `agora`: the 10-minute step at or before agora less the margin,
// within the shift.
QDateTime Assentamento(const QDateTime& agora, const TTurno& turno) {
    const QDateTime t = agora.addSecs(-60LL * kMinutosAssentamento);
    QDateTime passo(t.date(), QTime(t.time().hour(), t.time().minute() / 10 * 10));
    if (passo < turno.inicio) passo = turno.inicio;
    if (passo > turno.fim) passo = turno.fim;
    return passo;
}

}  // namespace

void TLeitorEstatisticas::LeFaixa(double linha, const QDateTime& de, const QDateTime& ate, const QDateTime& agora,
                                  QHash<double, TParcial>& destino) {
    if (!(de < ate)) return;
    erp::db::Query& q = *FCaixas;
    LigaFaixa(q, linha, de, ate);
    q.bindDateTime(QStringLiteral("desde_taxa"), agora.addSecs(-60LL * kMinutosTaxa));
    q.bindDateTime(QStringLiteral("agora"), agora);
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        TParcial& p = destino[Num(q, "id_item")];
        const double tabela = Num(q, "id_tabela");
        if (tabela > 0) p.idTabela = tabela;
        const int caixas = int(q.field(QStringLiteral("caixas")).asInteger());
        p.caixas += caixas;
        // A box registered without a weight counts as a box, not as a weight.
        const int pesadas = int(q.field(QStringLiteral("pesadas")).asInteger());
        p.pesadas += pesadas;
        p.recentes += int(q.field(QStringLiteral("recentes")).asInteger());
        p.kg += Num(q, "kg");
        p.somaMedido += Num(q, "medido");
        p.somaQuadrados += Num(q, "quadrados");
        p.sobrepeso += Num(q, "sobrepeso");
        p.kgPadrao += Num(q, "kg_padrao");
        if (pesadas > 0) p.gramas[q.field(QStringLiteral("gramas")).asInteger()] += pesadas;
    }
    q.close();
}

TEstatisticasTurno TLeitorEstatisticas::Le(double linha, const TTurno& turno, const QDateTime& agora) {
    TEstatisticasTurno e;
    e.turno = turno;
    e.linha = linha;
    FUltimaLeitura = LeCaixas(linha, turno, agora);
    QStringList ids;
    MontaItens(FUltimaLeitura, e, ids);
    LeRecusas(linha, turno, e, ids);
    LeDetalhes(ids, FUltimaLeitura, e);
    LeDevidas(linha, turno, e);
    std::sort(e.itens.begin(), e.itens.end(), [](const TItemTurno& a, const TItemTurno& b) {
        return a.caixas != b.caixas ? a.caixas > b.caixas : a.idItem < b.idItem;
    });
    return e;
}

QHash<double, TLeitorEstatisticas::TParcial> TLeitorEstatisticas::LeCaixas(double linha, const TTurno& turno,
                                                                           const QDateTime& agora) {
    if (linha != FLinha || !(turno == FTurno)) {
        Esquece();
        FLinha = linha;
        FTurno = turno;
        FAssentadasAte = turno.inicio;
    }
    // The boxes that settled since the last reading join the settled ones; the rest of the
    // shift is read every time (its rates are those of the last 10 minutes).
    const QDateTime assentamento = Assentamento(agora, turno);
    if (assentamento < FAssentadasAte) {
        // The clock went back (the end of summer time, a corrected server clock): boxes made
        // since carry times already settled, so the shift is read whole again.
        qCInfo(lcOperacao) << "clock went back to" << agora << "- the shift's boxes are read again";
        FAssentadas.clear();
        FAssentadasAte = turno.inicio;
    }
    if (FAssentadasAte < assentamento) {
        QHash<double, TParcial> novas;
        LeFaixa(linha, FAssentadasAte, assentamento, agora, novas);
        for (auto it = novas.begin(); it != novas.end(); ++it) {
            it->recentes = 0;
            FAssentadas[it.key()].Soma(*it);
        }
        FAssentadasAte = assentamento;
    }
    QHash<double, TParcial> total = FAssentadas;
    {
        QHash<double, TParcial> recentes;
        LeFaixa(linha, FAssentadasAte, turno.fim, agora, recentes);
        for (auto it = recentes.cbegin(); it != recentes.cend(); ++it) total[it.key()].Soma(*it);
    }
    return total;
}

void TLeitorEstatisticas::MontaItens(const QHash<double, TParcial>& total, TEstatisticasTurno& e, QStringList& ids) {
    int recentes = 0;
    for (auto it = total.cbegin(); it != total.cend(); ++it) {
        const TParcial& p = *it;
        TItemTurno i;
        i.idItem = it.key();
        i.idTabela = p.idTabela;
        i.caixas = p.caixas;
        i.kg = p.kg;
        if (p.pesadas > 0 && !p.gramas.isEmpty()) {
            const double n = p.pesadas;
            i.media = p.somaMedido / n;
            i.desvio =
                n > 1 ? std::sqrt(std::max(0.0, (p.somaQuadrados - p.somaMedido * p.somaMedido / n) / (n - 1))) : 0;
            i.minimo = double(p.gramas.firstKey()) / 1000.0;
            i.maximo = double(p.gramas.lastKey()) / 1000.0;
        }
        i.caixasPorMinuto = double(p.recentes) / kMinutosTaxa;
        recentes += p.recentes;
        i.sobrepesoKg = p.sobrepeso;
        i.sobrepesoPct = p.kgPadrao > 0 ? 100.0 * p.sobrepeso / p.kgPadrao : 0;
        e.caixas += i.caixas;
        e.kg += i.kg;
        if (i.idItem > 0) ids << QString::number(i.idItem, 'f', 0);
        e.itens << i;
    }
    e.caixasPorMinuto = double(recentes) / kMinutosTaxa;
}

void TLeitorEstatisticas::LeRecusas(double linha, const TTurno& turno, TEstatisticasTurno& e, QStringList& ids) {
    // Refusals by code and item (items with refusals only are listed too).
    erp::db::Query& qr = *FRecusas;
    LigaFaixa(qr, linha, turno.inicio, turno.fim);
    qr.open();
    QHash<QString, int> porCodigo;
    QHash<QString, QString> textoDe;
    for (qr.first(); !qr.eof(); qr.next()) {
        const int nivel = int(qr.field(QStringLiteral("nivel")).asInteger());
        const int caixas = int(qr.field(QStringLiteral("caixas")).asInteger());
        if (nivel == 3) {
            e.recusadas = caixas;
            continue;
        }
        if (nivel == 0) {
            const QString codigo = Txt(qr, "codigo");
            porCodigo[codigo] += caixas;
            if (!textoDe.contains(codigo)) textoDe[codigo] = Txt(qr, "texto");
            continue;
        }
        const double idItem = Num(qr, "id_item");
        if (idItem == 0) continue;
        TItemTurno* item = nullptr;
        for (TItemTurno& i : e.itens)
            if (i.idItem == idItem) item = &i;
        if (!item) {
            TItemTurno novo;
            novo.idItem = idItem;
            e.itens << novo;
            item = &e.itens.last();
            ids << QString::number(idItem, 'f', 0);
        }
        item->recusadas += caixas;
        item->foraLimites += int(qr.field(QStringLiteral("de_peso")).asInteger());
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
}

void TLeitorEstatisticas::LeDetalhes(const QStringList& ids, const QHash<double, TParcial>& total,
                                     TEstatisticasTurno& e) {
    // Products and limits of the items; the registered boxes measured outside the limits.
    if (ids.isEmpty()) return;
    erp::db::Query& qd = *FDetalhes;
    qd.close();
    qd.bindText(QStringLiteral("itens"), ids.join(u','));
    qd.open();
    for (qd.first(); !qd.eof(); qd.next()) {
        const double idItem = Num(qd, "id_item");
        for (TItemTurno& i : e.itens) {
            if (i.idItem != idItem) continue;
            i.codigoProduto = Txt(qd, "codigo_produto");
            i.descricao = Txt(qd, "descricao");
            i.pesoPadrao = qd.field(QStringLiteral("padrao")).asInteger() == 1;
            i.pesoPadraoKg = i.pesoPadrao ? Num(qd, "peso_padrao") : 0;
            i.limiteMinimo = Num(qd, "limite_minimo");
            i.limiteMaximo = Num(qd, "limite_maximo");
            const auto p = total.constFind(idItem);
            if (p == total.cend()) continue;
            const qint64 de = qRound64(i.limiteMinimo * 1000), ate = qRound64(i.limiteMaximo * 1000);
            for (auto g = p->gramas.cbegin(); g != p->gramas.cend(); ++g)
                if ((i.limiteMinimo > 0 && g.key() < de) || (i.limiteMaximo > 0 && g.key() > ate))
                    i.foraLimites += g.value();
        }
    }
    qd.close();
}

void TLeitorEstatisticas::LeDevidas(double linha, const TTurno& turno, TEstatisticasTurno& e) {
    erp::db::Query& qv = *FDevidas;
    if (!FDevidasDefinida) {
        qv.open();
        const bool tabela = qv.field(QStringLiteral("existe")).asInteger() == 1;
        qv.close();
        qv.setSql(tabela ? kDevidas : kDevidasSemTabela);
        FDevidasDefinida = true;
    }
    LigaFaixa(qv, linha, turno.inicio, turno.fim);
    qv.open();
    for (qv.first(); !qv.eof(); qv.next()) {
        const double idItem = Num(qv, "id_item");
        const int devidas = int(qv.field(QStringLiteral("devidas")).asInteger());
        e.etiquetasDevidas += devidas;
        for (TItemTurno& i : e.itens)
            if (i.idItem == idItem) i.etiquetasDevidas += devidas;
    }
    qv.close();
}

THistograma TLeitorEstatisticas::Histograma(const TItemTurno& item, int classes) const {
    THistograma h;
    h.idItem = item.idItem;
    h.limiteMinimo = item.limiteMinimo;
    h.limiteMaximo = item.limiteMaximo;
    const auto p = FUltimaLeitura.constFind(item.idItem);
    if (p == FUltimaLeitura.cend() || p->gramas.isEmpty() || classes <= 0) return h;
    // The classes cover the weights and the limits, on whole grams.
    qint64 de = p->gramas.firstKey(), ate = p->gramas.lastKey();
    if (item.limiteMinimo > 0) de = std::min(de, qRound64(item.limiteMinimo * 1000));
    if (item.limiteMaximo > 0) ate = std::max(ate, qRound64(item.limiteMaximo * 1000));
    const qint64 largura = std::max<qint64>(1, (ate - de + classes - 1) / classes);
    h.inicio = double(de) / 1000.0;
    h.largura = double(largura) / 1000.0;
    h.contagens = QList<int>(classes, 0);
    for (auto g = p->gramas.cbegin(); g != p->gramas.cend(); ++g)
        h.contagens[int(std::clamp<qint64>((g.key() - de) / largura, 0, classes - 1))] += g.value();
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
