#include "station/engine/pesos.h"

#include "platform/db/query.h"
#include "station/interface/eventos.h"

#include <cmath>

namespace erp::station {

namespace sql {

const QString Q_Tara = QStringLiteral(
    "SELECT coalesce(e.utiliza_embalagem_plastica, 0) AS utiliza_embalagem_plastica,\n"
    "       coalesce(e.peso_embalagem_plastica, 0) AS peso_embalagem_plastica,\n"
    "       coalesce(CASE WHEN coalesce(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao\n"
    "                     ELSE e.peso END, 0) AS peso_embalagem,\n"
    "       coalesce(p.quantidade_embalagem, 0) AS quantidade_embalagem,\n"
    "       coalesce(p.embalagem_individual, 0) AS embalagem_individual,\n"
    "       coalesce(p.embalagem_coletiva, 0) AS embalagem_coletiva,\n"
    "       coalesce(i.tara_embalagem, 0) + coalesce(i.tara_ordem_producao, 0) AS tara_embalagem_prg,\n"
    "       coalesce(i.tara_embalagem,\n"
    "                varda_ven.peso_bruto_produto(p.sequencial_produto, 0, :p_qtd_pc, 1, i.tara_ordem_producao)\n"
    "                - coalesce(CASE WHEN coalesce(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao\n"
    "                                ELSE e.peso END, 0), 0) AS tara_embalagem,\n"
    "       coalesce(varda_ven.peso_bruto_produto(p.sequencial_produto, 0, :p_qtd_pc, 1, 0), 0) AS tara_total\n"
    "  FROM varda_ven.produto p\n"
    "  LEFT JOIN varda_ven.embalagem e ON e.id_embalagem = p.id_embalagem\n"
    "  LEFT JOIN varda_pcp.item_tabela_pcp i ON i.sequencial_produto = p.sequencial_produto\n"
    "                                        AND i.id_item_tabela_pcp = :id_item_tabela_pcp\n"
    " WHERE p.codigo_produto = :codigo_produto");

}  // namespace sql

namespace {

bool EhDigito(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

std::optional<double> GramasParaKg(const QString& gramas) {
    QString t = gramas.trimmed();
    if (t.endsWith(u'g') || t.endsWith(u'G')) t.chop(1);
    t = t.trimmed();
    if (t.isEmpty()) return std::nullopt;
    int separadores = 0;
    int digitos = 0;
    QByteArray ascii;
    ascii.reserve(t.size());
    for (QChar c : t) {
        if (EhDigito(c)) {
            ++digitos;
            ascii.append(char(c.unicode()));
        } else if (c == u',' || c == u'.') {
            if (++separadores > 1) return std::nullopt;
            ascii.append('.');
        } else {
            return std::nullopt;
        }
    }
    if (digitos == 0) return std::nullopt;
    bool ok = false;
    const double g = QString::fromLatin1(ascii).toDouble(&ok);  // QString::toDouble is locale-independent
    if (!ok || !std::isfinite(g)) return std::nullopt;
    return g / 1000.0;
}

QString FormataKg(double kg, int decimais) {
    return QString::number(kg, 'f', decimais);
}

double ArredondaPeso3(double x) {
    const double q = x / 0.001;
    const double t = x >= 0 ? std::trunc(q + 0.5) : std::trunc(q - 0.5);
    // Divided, not multiplied by 0.001: the result is the double nearest to the 3-decimal
    // value, which is written back as exactly those decimals.
    return t / 1000.0;
}

TTara CalculaTara(const TTaraDados& d) {
    TTara t;
    if (!d.disponivel) return t;
    t.vUtilizaEmbalagemPlastica = int(d.utiliza_embalagem_plastica);
    t.peso_embalagem_externa = d.peso_embalagem;
    t.tara_embalagem = d.tara_embalagem;
    double deducao = 0;
    if (t.vUtilizaEmbalagemPlastica == 1) {
        t.peso_embalagem_agregado = d.peso_embalagem_plastica;
        t.taraAgregada = t.peso_embalagem_externa;
        deducao = t.peso_embalagem_externa - t.peso_embalagem_agregado;
    }
    const double base = d.tara_embalagem_prg > 0 ? d.tara_embalagem_prg : d.tara_total;
    t.p_tara = base - deducao;
    if (d.tipo_classificacao == QLatin1String("CCO")) {
        t.p_pesoCarretilha = d.tara_carretilha_produto > 0 ? d.tara_carretilha_produto : d.tara_carretilha_parametro;
        if (int(d.utiliza_gancheira) == 1)
            t.p_pesoGancheira = d.tara_gancheira_produto > 0 ? d.tara_gancheira_produto : d.tara_gancheira_parametro;
    }
    t.p_tara += t.p_pesoCarretilha + t.p_pesoGancheira;
    return t;
}

TLimitesPeso LimitesPeso(const QVariant& limite_minimo_peso, const QVariant& limite_maximo_peso,
                         const QVariant& peso_bruto) {
    const double minimo = limite_minimo_peso.isNull() ? 0 : limite_minimo_peso.toDouble();
    const double maximo = limite_maximo_peso.isNull() ? 0 : limite_maximo_peso.toDouble();
    const double bruto = peso_bruto.isNull() ? 0 : peso_bruto.toDouble();
    TLimitesPeso l;
    l.peso_maximo = maximo > 0 ? maximo : bruto * 1.7;
    l.peso_minimo = minimo > 0 ? minimo : bruto * 0.7;
    if (l.peso_maximo < 0) l.peso_maximo = 0;
    if (l.peso_minimo < 0) l.peso_minimo = 0;
    return l;
}

namespace {
// The weight is whole grams; a limit made by arithmetic on kilograms (standard weight and
// its variation, a share of the gross weight) carries a float remainder that must not
// refuse a box lying exactly on it.
constexpr double kFolgaLimite = 1e-9;
bool AbaixoDe(double peso, double limite) {
    return peso < limite - kFolgaLimite;
}
bool AcimaDe(double peso, double limite) {
    return peso > limite + kFolgaLimite;
}
}  // namespace

TResultadoPesos AplicaPesos(const TEntradaPesos& e) {
    TResultadoPesos r;
    // Grams less a tare in grams: the net weight has three decimals and no float remainder.
    r.Peso_Gravar = ArredondaPeso3(e.pesoBruto - e.tara.p_tara);
    if (e.usaPesoPadrao) {
        r.vPesoPadraoReal = r.Peso_Gravar;
        r.pesopadraoMinimo = e.peso_liquido_padrao - e.variacao_peso_padrao_minimo;
        r.pesopadraoMaximo = e.peso_liquido_padrao + e.variacao_peso_padrao_maximo;
        if (r.Peso_Gravar <= 0 || AbaixoDe(r.Peso_Gravar, r.pesopadraoMinimo) ||
            AcimaDe(r.Peso_Gravar, r.pesopadraoMaximo))
            r.vERRO = MensagemErro(15);
        else
            r.Peso_Gravar = e.peso_liquido_padrao;
        return r;
    }
    // A box whose tare eats its whole weight is never registered, whatever the limits say.
    if (r.Peso_Gravar <= 0 || (e.limites.peso_minimo > 0 && AbaixoDe(r.Peso_Gravar, e.limites.peso_minimo)))
        r.vERRO = MensagemErro(8);
    else if (e.limites.peso_maximo > 0 && AcimaDe(r.Peso_Gravar, e.limites.peso_maximo))
        r.vERRO = MensagemErro(9);
    return r;
}

TPesosCaixa PesosCaixa(const TResultadoPesos& r, const TTara& t) {
    TPesosCaixa c;
    // Stored as the three decimals the scale and the tares have, never with a float remainder.
    c.peso = ArredondaPeso3(r.Peso_Gravar);
    c.tara_total = ArredondaPeso3(t.p_tara);
    c.tara_embalagem = ArredondaPeso3(t.tara_embalagem);
    c.tara_caixa = ArredondaPeso3(t.peso_embalagem_externa);
    if (r.vPesoPadraoReal != 0) c.peso_padrao_real = ArredondaPeso3(r.vPesoPadraoReal);
    return c;
}

TPesosEtiqueta PesosEtiqueta(const TResultadoPesos& r, const TTara& t, const TLimitesPeso& limites) {
    TPesosEtiqueta e;
    e.pesoLiquido = r.Peso_Gravar;
    e.pesoBruto = r.Peso_Gravar + t.taraAgregada;
    const double t1 = ArredondaPeso3(ArredondaPeso3(t.p_tara) - ArredondaPeso3(t.p_pesoCarretilha));
    const double t2 = ArredondaPeso3(t1 - ArredondaPeso3(t.p_pesoGancheira));
    const double t3 = ArredondaPeso3(t2 - ArredondaPeso3(t.peso_embalagem_agregado));
    e.tara = t3 + ArredondaPeso3(t.taraAgregada);
    e.taraEmbalagem = t.tara_embalagem;
    e.taraCaixa = t.peso_embalagem_externa;
    e.pesoPadraoReal = r.vPesoPadraoReal;
    e.pesoMinimo = limites.peso_minimo;
    e.pesoMaximo = limites.peso_maximo;
    return e;
}

// ---- Q_Tara ----------------------------------------------------------------------------------

struct TTaraBanco::Impl {
    explicit Impl(const QString& alias) : q(alias) { q.setSql(sql::Q_Tara); }
    erp::db::Query q;
};

TTaraBanco::TTaraBanco(const QString& alias) : d(new Impl(alias)) {}
TTaraBanco::~TTaraBanco() {
    delete d;
}

TTaraDados TTaraBanco::Busca(double pecas, double id_item_tabela_pcp, const QString& codigo_produto, TTaraDados base) {
    auto& q = d->q;
    q.close();
    q.bindFloat(QStringLiteral("p_qtd_pc"), pecas);
    q.bindFloat(QStringLiteral("id_item_tabela_pcp"), id_item_tabela_pcp);
    q.bindText(QStringLiteral("codigo_produto"), codigo_produto);
    q.open();
    if (q.eof()) {
        q.close();
        base.disponivel = false;
        return base;
    }
    base.disponivel = true;
    base.utiliza_embalagem_plastica = q.field(QStringLiteral("utiliza_embalagem_plastica")).asFloat();
    base.peso_embalagem_plastica = q.field(QStringLiteral("peso_embalagem_plastica")).asFloat();
    base.peso_embalagem = q.field(QStringLiteral("peso_embalagem")).asFloat();
    base.tara_embalagem = q.field(QStringLiteral("tara_embalagem")).asFloat();
    base.tara_embalagem_prg = q.field(QStringLiteral("tara_embalagem_prg")).asFloat();
    base.tara_total = q.field(QStringLiteral("tara_total")).asFloat();
    q.close();
    return base;
}

}  // namespace erp::station
