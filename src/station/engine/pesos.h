#pragma once

#include "platform/db/database.h"

#include <QString>
#include <QVariant>

#include <optional>

// Tare and weight rules of a box: the tare chain (packaging, per-order tare, plastic inner
// packaging, carcass trolley and hook), net weight, standard weight, weight limits and the
// weights the box row and the box label carry. All weights in kilograms.
namespace erp::station {

// ---- Fixed-format weights ----------------------------------------------------------------

// A weight in grams as the reading carries it ("12345", "12345g", "12345,5g") to kilograms.
// ASCII digits with at most one decimal separator ("," or "."); one "g" may follow. Never
// depends on the session's locale. nullopt when the text is not such a number.
std::optional<double> GramasParaKg(const QString& gramas);

// Kilograms as text with `decimais` decimals and a decimal point, never the locale's.
QString FormataKg(double kg, int decimais = 3);

// x rounded to 3 decimals, halves away from zero (the label's tare arithmetic).
double ArredondaPeso3(double x);

// ---- Tare ----------------------------------------------------------------------------------

// What the tare is made of: the row of Q_Tara, the product's carcass settings and the
// production parameters' default trolley and hook tares.
struct TTaraDados {
    bool disponivel = false;  // false: no product details, the tare is 0
    // Q_Tara
    double utiliza_embalagem_plastica = 0;
    double peso_embalagem_plastica = 0;
    double peso_embalagem = 0;
    double tara_embalagem = 0;
    double tara_embalagem_prg = 0;
    double tara_total = 0;
    // Product details
    QString tipo_classificacao;
    double utiliza_gancheira = 0;
    double tara_carretilha_produto = 0;
    double tara_gancheira_produto = 0;
    // Production parameters
    double tara_carretilha_parametro = 0;
    double tara_gancheira_parametro = 0;
};

struct TTara {
    double p_tara = 0;
    double p_pesoCarretilha = 0;
    double p_pesoGancheira = 0;
    double peso_embalagem_externa = 0;
    double tara_embalagem = 0;
    double taraAgregada = 0;
    double peso_embalagem_agregado = 0;
    int vUtilizaEmbalagemPlastica = 0;
};

TTara CalculaTara(const TTaraDados& d);

// ---- Limits --------------------------------------------------------------------------------

// A limit of 0 means "no limit".
struct TLimitesPeso {
    double peso_minimo = 0;
    double peso_maximo = 0;
};

// The item's limits when above 0; otherwise 70 % / 170 % of the product's gross weight.
// With neither, 0: no limit.
TLimitesPeso LimitesPeso(const QVariant& limite_minimo_peso, const QVariant& limite_maximo_peso,
                         const QVariant& peso_bruto);

// ---- Weighing steps of the cycle ----------------------------------------------------------

struct TEntradaPesos {
    double pesoBruto = 0;  // gross reading, kg
    TTara tara;
    // Standard weight (product details): permite_peso_padrao = 1 and tipo_peso_padrao = "V".
    bool usaPesoPadrao = false;
    double peso_liquido_padrao = 0;  // the product's peso_liquido
    double variacao_peso_padrao_minimo = 0;
    double variacao_peso_padrao_maximo = 0;
    TLimitesPeso limites;
};

struct TResultadoPesos {
    QString vERRO;
    double Peso_Gravar = 0;  // weight to register
    double vPesoPadraoReal = 0;
    double pesopadraoMinimo = 0;
    double pesopadraoMaximo = 0;
};

// Net weight, then the standard-weight tolerance (ERROR_0015) or the weight limits
// (ERROR_0008 / ERROR_0009). A net weight not above 0 is below anything allowed.
TResultadoPesos AplicaPesos(const TEntradaPesos& e);

// The box row's weight columns.
struct TPesosCaixa {
    double peso = 0;
    double tara_total = 0;
    double tara_embalagem = 0;
    double tara_caixa = 0;
    QVariant peso_padrao_real;  // null when 0
};
TPesosCaixa PesosCaixa(const TResultadoPesos& r, const TTara& t);

// The box label's weights.
struct TPesosEtiqueta {
    double pesoLiquido = 0;
    double pesoBruto = 0;
    double tara = 0;
    double taraEmbalagem = 0;
    double taraCaixa = 0;
    double pesoPadraoReal = 0;
    double pesoMinimo = 0;
    double pesoMaximo = 0;
};
TPesosEtiqueta PesosEtiqueta(const TResultadoPesos& r, const TTara& t, const TLimitesPeso& limites);

// ---- Database ------------------------------------------------------------------------------

namespace sql {
// Packaging and tares of a product for an order item. Parameters p_qtd_pc, id_item_tabela_pcp,
// codigo_produto.
extern const QString Q_Tara;
}  // namespace sql

// Reads Q_Tara for one box. The statement is made once and reused with new parameters.
class TTaraBanco {
public:
    explicit TTaraBanco(const QString& alias = erp::db::aliasPadrao());
    ~TTaraBanco();
    TTaraBanco(const TTaraBanco&) = delete;
    TTaraBanco& operator=(const TTaraBanco&) = delete;

    // `pecas`: the box's own piece count (0 when the reading has none). The product's and
    // the parameters' carcass fields of `base` are kept; the Q_Tara columns are filled in.
    // With no product row the result is not `disponivel` (tare 0).
    TTaraDados Busca(double pecas, double id_item_tabela_pcp, const QString& codigo_produto, TTaraDados base);

private:
    struct Impl;
    Impl* d;
};

}  // namespace erp::station
