// Pure rules of the production cycle: weights, tare chain, limits, reading string,
// operational day, origin, lots and sampling.
#include "station/interface/eventos.h"
#include "localesessao.h"
#include "station/engine/intakepreetiqueta.h"
#include "station/engine/separacaolote.h"
#include "station/engine/travapreetiqueta.h"
#include "station/engine/pesos.h"
#include "station/engine/resolucaoordem.h"
#include "impressaoqt.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <optional>

using namespace erp::station;

namespace {

// ---- Weights in grams -----------------------------------------------------------------

TEST(GramasParaKg, TextosFixosSemLocale) {
    for (const char* locale : erp::test::kLocalesDeNumeros) {
        SCOPED_TRACE(locale);
        const erp::test::LocaleDaSessao sessao(locale);
        // A session locale with "," as the decimal point and "." as grouping must change nothing.
        struct Caso {
            const char* texto;
            std::optional<double> kg;
        };
        const Caso casos[] = {
            {"12345g", 12.345},
            {"12345", 12.345},
            {"012345g", 12.345},
            {" 20450g ", 20.45},
            {"12345,5g", 12.3455},
            {"12345.5g", 12.3455},
            {"0g", 0.0},
            {"g", std::nullopt},
            {"", std::nullopt},
            {"12a45g", std::nullopt},
            {"1.234.5g", std::nullopt},
            {"-100g", std::nullopt},
            {"1e3g", std::nullopt},
            {"１２g", std::nullopt},
        };
        for (const auto& c : casos) {
            const auto kg = GramasParaKg(QString::fromUtf8(c.texto));
            ASSERT_EQ(kg.has_value(), c.kg.has_value()) << c.texto;
            if (kg) {
                EXPECT_DOUBLE_EQ(*kg, *c.kg) << c.texto;
            }
        }
        EXPECT_EQ(FormataKg(12.3456), QStringLiteral("12.346"));
        EXPECT_EQ(FormataKg(20, 2), QStringLiteral("20.00"));
    }
}

TEST(ArredondaPeso3, MetadesParaLongeDoZero) {
    struct Caso {
        double x, r;
    } casos[] = {{1.2345, 1.235}, {-1.2345, -1.235}, {1.2344, 1.234}, {0.0005, 0.001}, {-0.0005, -0.001}, {2.0, 2.0}};
    for (const auto& c : casos) EXPECT_NEAR(ArredondaPeso3(c.x), c.r, 1e-12) << c.x;
}

// ---- Tare chain --------------------------------------------------------------------------

TTaraDados Dados(double prg, double total, double pesoEmbalagem, double plastica, bool usaPlastica) {
    TTaraDados d;
    d.disponivel = true;
    d.tara_embalagem_prg = prg;
    d.tara_total = total;
    d.peso_embalagem = pesoEmbalagem;
    d.peso_embalagem_plastica = plastica;
    d.utiliza_embalagem_plastica = usaPlastica ? 1 : 0;
    return d;
}

TEST(CalculaTara, Cadeia) {
    struct Caso {
        const char* nome;
        TTaraDados d;
        double p_tara, taraAgregada, agregado, carretilha, gancheira;
    };
    TTaraDados cco = Dados(0, 0.5, 0.5, 0, false);
    cco.tipo_classificacao = QStringLiteral("CCO");
    cco.utiliza_gancheira = 1;
    cco.tara_carretilha_parametro = 1.5;
    cco.tara_gancheira_parametro = 0.2;
    TTaraDados ccoProduto = cco;
    ccoProduto.tara_carretilha_produto = 2.0;
    ccoProduto.tara_gancheira_produto = 0.3;
    TTaraDados ccoSemGancho = cco;
    ccoSemGancho.utiliza_gancheira = 0;
    TTaraDados semProduto;
    semProduto.tara_total = 9;
    const Caso casos[] = {
        {"total", Dados(0, 1.0, 0.6, 0, false), 1.0, 0, 0, 0, 0},
        {"programada ganha do total", Dados(0.35, 1.0, 0.6, 0, false), 0.35, 0, 0, 0, 0},
        {"plastica", Dados(0, 1.2, 0.8, 0.05, true), 0.45, 0.8, 0.05, 0, 0},
        {"carcaca com gancho", cco, 0.5 + 1.7, 0, 0, 1.5, 0.2},
        {"carcaca valores do produto", ccoProduto, 0.5 + 2.3, 0, 0, 2.0, 0.3},
        {"carcaca sem gancho", ccoSemGancho, 0.5 + 1.5, 0, 0, 1.5, 0},
        {"sem detalhes", semProduto, 0, 0, 0, 0, 0},
    };
    for (const auto& c : casos) {
        const TTara t = CalculaTara(c.d);
        EXPECT_NEAR(t.p_tara, c.p_tara, 1e-9) << c.nome;
        EXPECT_NEAR(t.taraAgregada, c.taraAgregada, 1e-9) << c.nome;
        EXPECT_NEAR(t.peso_embalagem_agregado, c.agregado, 1e-9) << c.nome;
        EXPECT_NEAR(t.p_pesoCarretilha, c.carretilha, 1e-9) << c.nome;
        EXPECT_NEAR(t.p_pesoGancheira, c.gancheira, 1e-9) << c.nome;
    }
}

TEST(Pesos, EmbalagemPlasticaNaCaixaENaEtiqueta) {
    TEntradaPesos e;
    e.pesoBruto = 20.450;
    e.tara = CalculaTara(Dados(0, 1.2, 0.8, 0.05, true));
    e.limites = {10, 30};
    const auto r = AplicaPesos(e);
    EXPECT_TRUE(r.vERRO.isEmpty());
    EXPECT_NEAR(r.Peso_Gravar, 20.0, 1e-9);
    const auto etq = PesosEtiqueta(r, e.tara, e.limites);
    EXPECT_NEAR(etq.pesoBruto, 20.8, 1e-9);
    EXPECT_NEAR(etq.tara, 1.2, 1e-9);
    EXPECT_NEAR(etq.taraCaixa, 0.8, 1e-9);
    const auto cx = PesosCaixa(r, e.tara);
    EXPECT_NEAR(cx.tara_total, 0.45, 1e-9);
    EXPECT_TRUE(cx.peso_padrao_real.isNull());
}

TEST(Pesos, EtiquetaDeCarcacaDeixaCarretilhaEGanchoDeFora) {
    TTaraDados d = Dados(0, 0.5, 0.5, 0, false);
    d.tipo_classificacao = QStringLiteral("CCO");
    d.utiliza_gancheira = 1;
    d.tara_carretilha_parametro = 1.5;
    d.tara_gancheira_parametro = 0.2;
    TEntradaPesos e;
    e.pesoBruto = 100;
    e.tara = CalculaTara(d);
    const auto r = AplicaPesos(e);
    EXPECT_NEAR(r.Peso_Gravar, 100 - 2.2, 1e-9);
    EXPECT_NEAR(PesosEtiqueta(r, e.tara, e.limites).tara, 0.5, 1e-9);
}

TEST(Pesos, PesoPadraoELimites) {
    struct Caso {
        const char* nome;
        double bruto, tara;
        bool padrao;
        TLimitesPeso limites;
        int erro;  // 0: accepted
        double gravar, real;
    };
    const Caso casos[] = {
        {"padrao dentro", 19.6, 0, true, {19.9, 19.95}, 0, 20.0, 19.6},
        {"padrao abaixo", 19.4, 0, true, {0, 0}, 15, 19.4, 19.4},
        {"padrao acima", 20.6, 0, true, {0, 0}, 15, 20.6, 20.6},
        {"padrao no limite", 19.5, 0, true, {0, 0}, 0, 20.0, 19.5},
        {"igual ao minimo", 7, 0, false, {7, 17}, 0, 7, 0},
        {"igual ao maximo", 17, 0, false, {7, 17}, 0, 17, 0},
        {"abaixo", 6.999, 0, false, {7, 17}, 8, 6.999, 0},
        {"acima", 17.001, 0, false, {7, 17}, 9, 17.001, 0},
        {"sem limites", 500, 0, false, {0, 0}, 0, 500, 0},
        {"so minimo", 500, 0, false, {7, 0}, 0, 500, 0},
        {"tara maior que o bruto", 0.2, 0.5, false, {0, 0}, 8, -0.3, 0},
    };
    for (const auto& c : casos) {
        TEntradaPesos e;
        e.pesoBruto = c.bruto;
        e.tara.p_tara = c.tara;
        e.usaPesoPadrao = c.padrao;
        e.peso_liquido_padrao = 20;
        e.variacao_peso_padrao_minimo = 0.5;
        e.variacao_peso_padrao_maximo = 0.5;
        e.limites = c.limites;
        const auto r = AplicaPesos(e);
        EXPECT_EQ(r.vERRO, c.erro ? MensagemErro(c.erro) : QString()) << c.nome;
        EXPECT_NEAR(r.Peso_Gravar, c.gravar, 1e-9) << c.nome;
        EXPECT_NEAR(r.vPesoPadraoReal, c.real, 1e-9) << c.nome;
    }
}

TEST(Pesos, CaixaExatamenteNoLimiteCalculadoPassa) {
    // Limits made by arithmetic (standard weight +/- its variation, a share of the gross
    // weight) against a box of exactly that many grams.
    struct Caso {
        const char* nome;
        double bruto, padrao, variacao;
        QVariant minimo, maximo, pesoBruto;
    };
    const Caso casos[] = {
        {"padrao no minimo", 0.9, 1.1, 0.2, {}, {}, {}},   // 1.1 - 0.2 = 0.9000000000000001
        {"padrao no maximo", 0.8, 0.7, 0.1, {}, {}, {}},   // 0.7 + 0.1 = 0.7999999999999999
        {"maximo do bruto", 0.493, 0, 0, 0.0, 0.0, 0.29},  // 0.29 * 1.7 = 0.49299999999999994
    };
    for (const auto& c : casos) {
        TEntradaPesos e;
        e.pesoBruto = c.bruto;
        e.usaPesoPadrao = c.padrao > 0;
        e.peso_liquido_padrao = c.padrao;
        e.variacao_peso_padrao_minimo = c.variacao;
        e.variacao_peso_padrao_maximo = c.variacao;
        e.limites = LimitesPeso(c.minimo, c.maximo, c.pesoBruto);
        EXPECT_EQ(AplicaPesos(e).vERRO, QString()) << c.nome;
    }
}

TEST(LimitesPeso, DoItemOuDoPesoBruto) {
    struct Caso {
        QVariant minimo, maximo, bruto;
        double pesoMinimo, pesoMaximo;
    };
    const Caso casos[] = {
        {0.0, 0.0, 10.0, 7, 17},
        {5.0, 30.0, 10.0, 5, 30},
        {QVariant(), QVariant(), 20.8, 20.8 * 0.7, 20.8 * 1.7},
        {QVariant(), QVariant(), QVariant(), 0, 0},  // nothing known: no limit
        {0.0, 0.0, 0.0, 0, 0},
    };
    for (const auto& c : casos) {
        const auto l = LimitesPeso(c.minimo, c.maximo, c.bruto);
        EXPECT_NEAR(l.peso_minimo, c.pesoMinimo, 1e-9);
        EXPECT_NEAR(l.peso_maximo, c.pesoMaximo, 1e-9);
    }
}

// ---- Pieces, origin, operational day ---------------------------------------------------------

TEST(LimitePecas, ZeroESemLimite) {
    struct Caso {
        double n, minimo, maximo;
        int erro;
    } casos[] = {{1, 0, 0, 0}, {1, 2, 0, 11}, {6, 1, 5, 12}, {5, 1, 5, 0}, {1, 1, 5, 0}, {0, 0, 3, 0}, {40, 0, 0, 0}};
    for (const auto& c : casos)
        EXPECT_EQ(VerificaLimitePecas(c.n, c.minimo, c.maximo), c.erro ? MensagemErro(c.erro) : QString())
            << c.n << " " << c.minimo << " " << c.maximo;
}

TEST(OrigemDoProcesso, Mapeamento) {
    struct Caso {
        const char* tipo;
        const char* anterior;
        const char* origem;
    } casos[] = {{"D", "", "P"}, {"E", "P", "E"}, {"M", "", "M"}, {"I", "", "I"},
                 {"T", "", "T"}, {"P", "E", "E"}, {"", "M", "M"}, {"X", "", ""}};
    for (const auto& c : casos)
        EXPECT_EQ(OrigemDoProcesso(QString::fromLatin1(c.tipo), QString::fromLatin1(c.anterior)),
                  QString::fromLatin1(c.origem))
            << c.tipo;
}

TEST(DiaOperacional, AntesDoInicioDoDiaEOntem) {
    const QDate hoje(2026, 3, 5);
    struct Caso {
        const char* inicio;
        const char* agora;
        QDate dia;
    } casos[] = {{"06:00", "05:30", hoje.addDays(-1)},
                 {"06:00", "06:00", hoje},
                 {"06:00", "23:59", hoje},
                 {"", "00:10", hoje},
                 {"06:00", "00:00", hoje.addDays(-1)}};
    for (const auto& c : casos)
        EXPECT_EQ(DiaOperacional(hoje, QString::fromLatin1(c.inicio), QString::fromLatin1(c.agora)), c.dia)
            << c.inicio << " " << c.agora;
}

// ---- Reading string ----------------------------------------------------------------------------

TEST(CortaLeitura, CamposEErros) {
    for (const char* locale : erp::test::kLocalesDeNumeros) {
        SCOPED_TRACE(locale);
        const erp::test::LocaleDaSessao sessao(locale);
        struct Caso {
            const char* leitura;
            const char* esteira;
            const char* codigo;
            QVariant serial;
            double kg;
            double pecas;
            int erroCodigo, erroSerial, erroPeso, erroPecas;
        };
        const Caso casos[] = {
            {"0000001000001000001R1004%12345g", "Serial", "100", 1000001.0, 12.345, 4, 0, 0, 0, 0},
            {"0000000000001000001R1004%12345g", "Serial", "0", 1000001.0, 12.345, 4, 1, 0, 0, 0},
            {"00000010A0001000001R1004%12345g", "Serial", "00000010A", 1000001.0, 12.345, 4, 1, 0, 0, 0},
            {"0000001000000000000R1004%12345g", "Serial", "100", QVariant(), 12.345, 4, 0, 1, 0, 0},
            {"00000010000010X0001R1004%12345g", "Serial", "100", QVariant(), 12.345, 4, 0, 1, 0, 0},
            {"0000001000001000001R1004%0g", "Serial", "100", 1000001.0, 0, 4, 0, 0, 2, 0},
            {"0000001000001000001R1004%12x45g", "Serial", "100", 1000001.0, 0, 4, 0, 0, 2, 0},
            {"0000001000001000001R1004%", "Serial", "100", 1000001.0, 0, 4, 0, 0, 2, 0},
            {"0000001000001000001R1000%12345g", "Asuan", "100", 1000001.0, 12.345, 0, 0, 0, 0, 10},
            {"0000001000001000001R1000%12345g", "Serial", "100", 1000001.0, 12.345, 0, 0, 0, 0, 0},
            {"0000001000001000001R1   %12345g", "Asuan", "100", 1000001.0, 12.345, 0, 0, 0, 0, 10},
            {"0000001000001000001R1   %12345g", "Serial", "100", 1000001.0, 12.345, 0, 0, 0, 0, 0},
            {"0000001000001000001R10AB%12345g", "Serial", "100", 1000001.0, 12.345, 0, 0, 0, 0, 10},
            {"", "Serial", "", QVariant(), 0, 0, 1, 1, 2, 0},
        };
        for (const auto& c : casos) {
            const auto r = CortaLeitura(QString::fromLatin1(c.leitura), QString::fromLatin1(c.esteira));
            const auto msg = [](int codigo) { return codigo ? MensagemErro(codigo) : QString(); };
            EXPECT_EQ(r.FCodigoProduto, QString::fromLatin1(c.codigo)) << c.leitura;
            EXPECT_EQ(r.id_pre_etiqueta, c.serial) << c.leitura;
            EXPECT_NEAR(r.Peso_Gravar, c.kg, 1e-9) << c.leitura;
            EXPECT_EQ(r.pecas, c.pecas) << c.leitura;
            EXPECT_EQ(r.erroCodigo, msg(c.erroCodigo)) << c.leitura;
            EXPECT_EQ(r.erroSerial, msg(c.erroSerial)) << c.leitura;
            EXPECT_EQ(r.erroPeso, msg(c.erroPeso)) << c.leitura;
            EXPECT_EQ(r.erroPecas, msg(c.erroPecas)) << c.leitura;
        }
        const auto r = CortaLeitura(QStringLiteral("0000001000001000001R1004%12345g"), QStringLiteral("Serial"));
        EXPECT_EQ(r.FNumeroCaixa, QStringLiteral("0001000001"));
        EXPECT_EQ(r.FTemperatura, QStringLiteral("R"));
        EXPECT_EQ(r.FTipoLinha, QStringLiteral("1"));
        EXPECT_EQ(r.FPecas, QStringLiteral("04"));
        EXPECT_EQ(r.FPeso, QStringLiteral("12345"));
    }
}

// ---- Lots and sampling ---------------------------------------------------------------------------

TEST(Lote, FicaOuAbreNovo) {
    struct Caso {
        const char* nome;
        double total, peso, limite, qtdAmostras, totalAmostras, diasParado, tempoParada;
        bool fica;
    };
    const Caso casos[] = {
        {"cabe", 50, 9, 100, 3, 3, 0, 1, true},
        {"nao cabe, amostras incompletas", 95, 9, 100, 1, 3, 0, 1, true},
        {"nao cabe, amostras completas", 98, 5, 100, 3, 3, 0, 1, false},
        {"exatamente no limite", 95, 5, 100, 3, 3, 0, 1, true},
        {"exatamente no limite, em gramas", 0.1, 0.2, 0.3, 3, 3, 0, 1, true},  // 0.1 + 0.2 = 0.30000000000000004
        {"parado demais", 10, 5, 100, 0, 3, 2.5, 2, false},
        {"sem tempo de parada", 10, 5, 100, 0, 3, 30, 0, true},
    };
    for (const auto& c : casos)
        EXPECT_EQ(FicaNoLote(c.total, c.peso, c.limite, c.qtdAmostras, c.totalAmostras, c.diasParado, c.tempoParada),
                  c.fica)
            << c.nome;
}

TEST(Lote, AmostragemEspacada) {
    struct Caso {
        const char* nome;
        double qtde, primeira, ultima, produzido, limite, automaticas;
        bool escolhida;
    };
    const Caso casos[] = {
        {"antes do primeiro intervalo", 3, 0, 0, 499, 1000, 0, false},
        {"primeiro intervalo", 3, 0, 0, 500, 1000, 0, true},
        {"meio quilo arredonda para o par", 3, 0, 0, 499.5, 1000, 0, true},
        {"depois de uma amostra", 3, 0, 0, 999, 1000, 1, false},
        {"segundo intervalo", 3, 0, 0, 1000, 1000, 1, true},
        {"com a primeira caixa", 2, 1, 0, 500, 1000, 1, true},
        {"sem vagas", 0, 1, 0, 5000, 1000, 0, false},
        {"vagas negativas", 0, 0, 0, 5000, 1000, 0, false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(AmostraEspacada(c.qtde, c.primeira, c.ultima, c.produzido, c.limite, c.automaticas), c.escolhida)
            << c.nome;
    EXPECT_EQ(ArredondaPar(2.5), 2);
    EXPECT_EQ(ArredondaPar(3.5), 4);
    EXPECT_EQ(ArredondaPar(-2.5), -2);
}

TEST(Lote, UltimaCaixa) {
    EXPECT_TRUE(UltimaCaixaLote(90, 10, 100, 1000));
    EXPECT_TRUE(UltimaCaixaLote(95, 10, 100, 1000));  // at least the limit, not only exactly
    EXPECT_FALSE(UltimaCaixaLote(80, 10, 100, 1000));
    EXPECT_TRUE(UltimaCaixaLote(80, 10, 1000, 85));     // the order's quantity decides
    EXPECT_TRUE(UltimaCaixaLote(0.7, 0.1, 0.8, 1000));  // 0.7 + 0.1 = 0.7999999999999999
    EXPECT_TRUE(UltimaCaixaLote(0.7, 0.1, 1000, 0.8));
    // An item without a quantity (or a lot without a limit) has no last box by that measure.
    EXPECT_FALSE(UltimaCaixaLote(10, 10, 100, 0));
    EXPECT_FALSE(UltimaCaixaLote(10, 10, 0, 1000));
}

TEST(Lote, MensagemDeOrdemPendente) {
    EXPECT_EQ(MensagemOrdemPendente(77, 30),
              QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 77 ), falta pesar 30,00 Kg, é necessário "
                             "concluir a mesma!"));
    EXPECT_TRUE(MensagemOrdemPendente(1, 1234.5).contains(QStringLiteral("falta pesar 1.234,50 Kg")));
}

}  // namespace
