// Pre-label intake and lot separation against the real database.
#include "module/helpers.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"
#include "station/engine/intakepreetiqueta.h"
#include "station/engine/separacaolote.h"
#include "station/engine/travapreetiqueta.h"
#include "bancosuite.h"
#include "testdb.h"
#include "impressaoqt.h"

#include <QSet>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using erp::db::Query;

using erp::test::TestDb;
using namespace erp::station;

namespace {

using erp::test::Admin;
using erp::test::BancoDaSuite;
using erp::test::Valor;

QString Leitura(const QString& codigo, qint64 serial, const QString& pecas, const QString& gramas) {
    return codigo.rightJustified(9, u'0') + QString::number(serial).rightJustified(10, u'0') + QStringLiteral("R10") +
           pecas + QStringLiteral("%") + gramas + QStringLiteral("g");
}

class Intake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        BancoDaSuite();
        const QString usuario = TestDb::instance().appKeywords().value(QStringLiteral("user"));
        Admin(QStringLiteral(R"SQL(
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, fornecedor_esteira_automat,
    utiliza_esteira_automatizada, tipo_processo, imprime_etiqueta_erro, timeout_pesagem) values
  (71, 1, 'LINHA TESTE', 1, 'Serial', 1, 'D', 1, 5000),
  (72, 1, 'LINHA DESATIVADA', 0, 'Serial', 1, 'D', 0, 5000),
  (73, 1, 'LINHA DE OUTRO', 1, 'Serial', 1, 'D', 0, 5000);
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) values ('%1', 71), ('%1', 72), ('outro', 73);
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, amostra, data_coleta_amostra) values
  (7100001, 71, 'N', null), (7100002, 72, 'N', null), (7100003, 71, 'S', null),
  (7100004, 71, 'S', localtimestamp(0)), (7100005, 71, 'N', null), (7100006, 71, 'N', null),
  (7100007, 73, 'N', null);
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, mensagem_erro) values
  (7100001, 71, 7100005, 555, 'Gerado Lote Entrada'),
  (7100002, 71, 7100006, null, 'ERROR_0009: Peso acima do permitido');
)SQL")
                  .arg(usuario));
    }
};

TEST_F(Intake, TabelaDeRecusas) {
    struct Caso {
        const char* nome;
        QString leitura;
        QString esteira;
        int erro;
        double linha;
        QVariant preEtiquetaEvento;
    };
    const QVariant nulo;
    const Caso casos[] = {
        {"boa", Leitura("100", 7100001, "04", "12345"), "Serial", 0, 71, 7100001.0},
        {"produto zero", Leitura("0", 7100001, "04", "12345"), "Serial", 1, 5, 7100001.0},
        {"produto nao numerico", QStringLiteral("10A000000") + Leitura("100", 7100001, "04", "1").mid(9), "Serial", 1,
         5, 7100001.0},
        {"serial zero", Leitura("100", 0, "04", "12345"), "Serial", 1, 5, nulo},
        {"serial nao numerico", QStringLiteral("000000100ABC0000001R1004%12345g"), "Serial", 1, 5, nulo},
        {"caixa ja registrada", Leitura("100", 7100005, "04", "12345"), "Serial", 5, 5, 7100005.0},
        {"evento sem caixa nao conta", Leitura("100", 7100006, "04", "12345"), "Serial", 0, 71, 7100006.0},
        {"pre-etiqueta inexistente", Leitura("100", 7199999, "04", "12345"), "Serial", 4, 0, nulo},
        {"linha desativada", Leitura("100", 7100002, "04", "12345"), "Serial", 14, 72, 7100002.0},
        {"linha de outro usuario", Leitura("100", 7100007, "04", "12345"), "Serial", 14, 73, 7100007.0},
        {"amostra nao coletada", Leitura("100", 7100003, "04", "12345"), "Serial", 18, 71, 7100003.0},
        {"amostra coletada", Leitura("100", 7100004, "04", "12345"), "Serial", 0, 71, 7100004.0},
        {"peso zero", Leitura("100", 7100001, "04", "0"), "Serial", 2, 71, 7100001.0},
        {"peso nao numerico", Leitura("100", 7100001, "04", "12O45"), "Serial", 2, 71, 7100001.0},
        {"pecas 00 no PLC", Leitura("100", 7100001, "00", "12345"), "Asuan", 10, 71, 7100001.0},
        {"pecas 00 na balanca serial", Leitura("100", 7100001, "00", "12345"), "Serial", 0, 71, 7100001.0},
        {"pecas nao numericas", Leitura("100", 7100001, "X1", "12345"), "Serial", 10, 71, 7100001.0},
        // The first failing step wins: the missing pre-label comes before the bad weight.
        {"inexistente e sem peso", Leitura("100", 7199999, "04", "0"), "Serial", 4, 0, nulo},
    };
    TIntakePreEtiqueta intake;
    for (const auto& c : casos) {
        TEntradaIntake e;
        e.FRetorno = c.leitura;
        e.vEsteira = c.esteira;
        e.vLinhaProducao = 5;  // the previous box's line
        e.vImprimiEtiquetaErro = 0;
        const auto r = intake.Executa(e);
        EXPECT_EQ(r.vERRO, c.erro ? MensagemErro(c.erro) : QString()) << c.nome;
        EXPECT_EQ(r.vLinhaProducao, c.linha) << c.nome;
        EXPECT_EQ(r.id_pre_etiqueta_evento, c.preEtiquetaEvento) << c.nome;
    }
}

TEST_F(Intake, BoaCaixaTrazLinhaEmpresaEEtiquetaDeErro) {
    TIntakePreEtiqueta intake;
    TEntradaIntake e;
    e.FRetorno = Leitura("100", 7100001, "04", "20450");
    e.vEsteira = QStringLiteral("Serial");
    const auto r = intake.Executa(e);
    ASSERT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_EQ(r.vLinhaProducao, 71);
    EXPECT_EQ(r.codigo_empresa, 1);
    EXPECT_EQ(r.vImprimiEtiquetaErro, 1);
    EXPECT_EQ(r.campos.FCodigoProduto, QStringLiteral("100"));
    EXPECT_NEAR(r.campos.Peso_Gravar, 20.45, 1e-9);
    EXPECT_EQ(r.campos.pecas, 4);
    EXPECT_EQ(r.linha.value(QStringLiteral("tipo_processo")).toString(), QStringLiteral("D"));
}

// ---- Lot separation -----------------------------------------------------------------------------

// One product, destination, sales order, order and item per test (k = 1..9), with
// pre-labels 80k001.. on line 71. Lots are per product and date, so tests do not meet.
struct Cenario {
    int k;
    qint64 produto() const { return 7000 + k; }
    qint64 ordem() const { return 70000 + k * 10; }
    qint64 item() const { return 700000 + k * 10; }
    qint64 destino() const { return 700 + k; }
    qint64 pre(int n) const { return 8000000 + k * 1000 + n; }
};

Cenario Prepara(int k, const QString& destino, double quantidade = 10000) {
    Cenario c{k};
    Admin(QStringLiteral(R"SQL(
insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, id_embalagem, codigo_material,
    codigo_linha, peso_liquido, peso_bruto, dias_validade) values (%1, 'L%1', 'PRODUTO LOTE %1', 1, 1, 1, 10, 10.6, 30);
insert into varda_pec.destino_abate (id_destino_abate, sigla, mercado_interno, tipo_destino, utiliza_separacao_lote,
    qtde_maxima_kg_lote, tempo_parada_lote, coleta_primeira_caixa_lote, coleta_aleatoria_caixa_lote,
    qtde_caixa_coleta_lote, coleta_ultima_caixa_lote, utiliza_coleta_lote, controle_lote_por_op)
  select %2, 'D%2', 0, 'E', %3;
insert into varda_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate) values (%2, 1, %2);
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, situacao, id_linha_producao, data_programacao,
    prioridade, operacao, origem, id_ordem_venda) values (%4, 1, 'A', 71, current_date, 1, 'P', 'P', %2);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    quantidade_produzir, tipo_unidade_medida) values (%5, %4, %1, 'A', %6, 'P');
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, amostra)
  select %7 + g, 71, %1, 'N' from generate_series(1, 40) g;
)SQL")
              .arg(c.produto())
              .arg(c.destino())
              .arg(destino)
              .arg(c.ordem())
              .arg(c.item())
              .arg(quantidade)
              .arg(c.pre(0)));
    return c;
}

// Destination columns: utiliza_separacao_lote, qtde_maxima_kg_lote, tempo_parada_lote,
// coleta_primeira, coleta_aleatoria, qtde_caixa_coleta, coleta_ultima, utiliza_coleta, controle_lote_por_op.
QString Destino(double limite, double tempo, int primeira, int aleatoria, int qtde, int ultima, int coleta, int porOp) {
    return QStringLiteral("1, %1, %2, %3, %4, %5, %6, %7, %8")
        .arg(limite)
        .arg(tempo)
        .arg(primeira)
        .arg(aleatoria)
        .arg(qtde)
        .arg(ultima)
        .arg(coleta)
        .arg(porOp);
}

TEntradaLote Caixa(const Cenario& c, int n, double peso) {
    TEntradaLote e;
    e.id_tabela_pcp = c.ordem();
    e.sequencial_produto = c.produto();
    e.data_producao = QDate::currentDate();
    e.peso = peso;
    e.p_tara = 0.6;
    e.pecas = 4;
    e.id_pre_etiqueta = c.pre(n);
    e.vLinhaProducao = 71;
    e.codigo_empresa = 1;
    return e;
}

// An existing lot of the scenario's product with boxes of the given weights (all in the
// past `horas` hours).
qint64 LoteExistente(const Cenario& c, const QString& situacao, double limite, double totalAmostras,
                     const QList<double>& pesos, int amostrasS = 0, int horas = 0) {
    const qint64 id = 70000 + c.k * 100;
    Admin(QStringLiteral("insert into varda_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, "
                         "sequencial_produto, sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, "
                         "situacao) values (%1, 1, current_date, %2, 100 + %3, %4, %5, %6, '%7')")
              .arg(id)
              .arg(c.produto())
              .arg(c.k)
              .arg(limite)
              .arg(std::accumulate(pesos.begin(), pesos.end(), 0.0))
              .arg(totalAmostras)
              .arg(situacao));
    for (int i = 0; i < pesos.size(); ++i)
        Admin(QStringLiteral("update varda_pcp.pre_etiqueta set id_lote_separacao = %1, peso_liquido = %2, "
                             "sequencia_etiqueta = %3, id_tabela_pcp = %4, amostra = '%5', "
                             "data_criacao = localtimestamp(0) - interval '%6 hours' where id_pre_etiqueta = %7")
                  .arg(id)
                  .arg(pesos[i])
                  .arg(i + 1)
                  .arg(c.ordem())
                  .arg(i < amostrasS ? QStringLiteral("S") : QStringLiteral("N"))
                  .arg(horas)
                  .arg(c.pre(40 - i)));
    return id;
}

TEST_F(Intake, PrimeiraCaixaDoDiaAbreLoteESeparaAmostra) {
    const Cenario c = Prepara(1, Destino(1000, 1, 1, 0, 2, 0, 1, 0));
    // Another product's lot of today holds the day's highest sequence.
    Admin(
        QStringLiteral("insert into varda_pcp.lote_separacao (id_lote_separacao, data_lote, sequencial_produto, "
                       "sequencia_lote, situacao) values (79999, current_date, 1, 4000, 'A')"));
    TSeparacaoLote lote;
    const auto r = lote.Executa(Caixa(c, 1, 9.5));
    EXPECT_EQ(r.vERRO, MensagemErro(20));
    EXPECT_TRUE(r.aplicado);
    EXPECT_TRUE(r.loteNovo);
    EXPECT_TRUE(r.amostra);
    EXPECT_EQ(Valor(QStringLiteral("select sequencia_lote || '/' || peso_produzido::float8 || '/' || situacao || '/' "
                                   "|| total_amostras::int from varda_pcp.lote_separacao where id_lote_separacao = %1")
                        .arg(r.id_lote_separacao)),
              QStringLiteral("4001/9.5/A/3"));
    EXPECT_EQ(
        Valor(QStringLiteral("select sequencia_etiqueta || '/' || amostra || '/' || amostra_automatica || '/' || "
                             "(user_separacao_amostra is not null) || '/' || peso_liquido::float8 || '/' || "
                             "id_tabela_pcp || '/' || pecas from varda_pcp.pre_etiqueta where id_pre_etiqueta = %1")
                  .arg(c.pre(1))),
        QStringLiteral("1/S/1/true/9.5/%1/4").arg(c.ordem()));

    // The next box stays in the lot, is not sampled (first box only) and gets sequence 2.
    const auto r2 = lote.Executa(Caixa(c, 2, 10));
    EXPECT_TRUE(r2.vERRO.isEmpty()) << r2.vERRO.toStdString();
    EXPECT_EQ(r2.id_lote_separacao, r.id_lote_separacao);
    EXPECT_EQ(r2.sequencia_etiqueta, 2);
    EXPECT_EQ(Valor(QStringLiteral("select peso_produzido::float8 from varda_pcp.lote_separacao where "
                                   "id_lote_separacao = %1")
                        .arg(r.id_lote_separacao)),
              QStringLiteral("19.5"));
}

TEST_F(Intake, FicaNoLoteEFechaQuandoAProximaNaoCabe) {
    const Cenario c = Prepara(2, Destino(100, 1, 0, 0, 3, 0, 0, 0));
    // 95 kg in the lot, average 10.56 kg, one of three samples taken.
    const double id =
        LoteExistente(c, QStringLiteral("A"), 100, 3, {10.5, 10.5, 10.5, 10.5, 10.5, 10.5, 10.5, 10.5, 11}, 1);
    TSeparacaoLote lote;
    const auto r = lote.Executa(Caixa(c, 1, 9));
    EXPECT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_FALSE(r.loteNovo);
    EXPECT_EQ(r.id_lote_separacao, id);
    EXPECT_EQ(r.sequencia_etiqueta, 10);
    EXPECT_EQ(Valor(QStringLiteral("select peso_produzido::float8 || '/' || situacao from varda_pcp.lote_separacao "
                                   "where id_lote_separacao = %1")
                        .arg(id)),
              QStringLiteral("104/F"));
}

TEST_F(Intake, LoteCheioOuFechadoOuParadoAbreOutro) {
    struct Caso {
        const char* nome;
        int k;
        QString situacao;
        QList<double> pesos;
        int amostrasS;
        int horas;
    };
    const Caso casos[] = {
        // 98 kg, samples complete, a 5 kg box does not fit.
        {"cheio", 3, QStringLiteral("A"), {49, 49}, 0, 0},
        // Closed with room: a closed lot never takes a box.
        {"fechado", 4, QStringLiteral("F"), {10}, 0, 0},
        // Newest box 3 days ago, idle time 1 day.
        {"parado", 5, QStringLiteral("A"), {10}, 0, 72},
    };
    for (const auto& caso : casos) {
        const Cenario c = Prepara(caso.k, Destino(100, 1, 0, 0, 0, 0, 0, 0));
        const double id = LoteExistente(c, caso.situacao, 100, 0, caso.pesos, caso.amostrasS, caso.horas);
        TSeparacaoLote lote;
        const auto r = lote.Executa(Caixa(c, 1, 5));
        EXPECT_TRUE(r.vERRO.isEmpty()) << caso.nome;
        EXPECT_TRUE(r.loteNovo) << caso.nome;
        EXPECT_NE(r.id_lote_separacao, id) << caso.nome;
        EXPECT_EQ(
            Valor(QStringLiteral("select situacao from varda_pcp.lote_separacao where id_lote_separacao = %1").arg(id)),
            QStringLiteral("F"))
            << caso.nome;
        EXPECT_EQ(Valor(QStringLiteral("select peso_produzido::float8 || '/' || situacao from varda_pcp.lote_separacao "
                                       "where id_lote_separacao = %1")
                            .arg(r.id_lote_separacao)),
                  QStringLiteral("5/A"))
            << caso.nome;
    }
}

TEST_F(Intake, CaixaQueVoltaNaoEContadaDuasVezes) {
    const Cenario c = Prepara(6, Destino(1000, 1, 1, 0, 2, 0, 1, 0));
    TSeparacaoLote lote;
    const auto r = lote.Executa(Caixa(c, 1, 10));
    ASSERT_EQ(r.vERRO, MensagemErro(20));
    // The sample is collected and the box comes back, weighed slightly differently.
    Admin(QStringLiteral("update varda_pcp.pre_etiqueta set data_coleta_amostra = localtimestamp(0) "
                         "where id_pre_etiqueta = %1")
              .arg(c.pre(1)));
    const auto r2 = lote.Executa(Caixa(c, 1, 9.8));
    EXPECT_TRUE(r2.vERRO.isEmpty()) << r2.vERRO.toStdString();
    EXPECT_TRUE(r2.jaContada);
    EXPECT_EQ(r2.id_lote_separacao, r.id_lote_separacao);
    EXPECT_EQ(r2.sequencia_etiqueta, 1);
    EXPECT_EQ(Valor(QStringLiteral("select peso_produzido::float8 from varda_pcp.lote_separacao where "
                                   "id_lote_separacao = %1")
                        .arg(r.id_lote_separacao)),
              QStringLiteral("9.8"));
    // The sample marks stay.
    EXPECT_EQ(Valor(QStringLiteral("select amostra || amostra_automatica from varda_pcp.pre_etiqueta where "
                                   "id_pre_etiqueta = %1")
                        .arg(c.pre(1))),
              QStringLiteral("S1"));
}

TEST_F(Intake, AmostragemSoDaPrimeiraEDaUltimaDeixaAsOutrasPassarem) {
    const Cenario c = Prepara(7, Destino(1000, 1, 1, 0, 0, 1, 1, 0));
    TSeparacaoLote lote;
    EXPECT_EQ(lote.Executa(Caixa(c, 1, 10)).vERRO, MensagemErro(20));
    const auto r = lote.Executa(Caixa(c, 2, 10));
    EXPECT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_FALSE(r.amostra);
}

TEST_F(Intake, OrdemQueSegueOLote) {
    // The order may produce 50 kg: 45 kg are in its lot, a 9 kg box would pass it.
    const Cenario c = Prepara(8, Destino(100, 1, 0, 0, 0, 0, 0, 1), 50);
    LoteExistente(c, QStringLiteral("A"), 50, 0, {15, 15, 15});
    TSeparacaoLote lote;
    EXPECT_EQ(lote.Executa(Caixa(c, 1, 9)).vERRO, MensagemErro(21));
    EXPECT_EQ(Valor(QStringLiteral("select id_lote_separacao is null from varda_pcp.pre_etiqueta where "
                                   "id_pre_etiqueta = %1")
                        .arg(c.pre(1))),
              QStringLiteral("t"));

    // Another order of the same destination on the line, started, 70 kg of 100 weighed.
    const Cenario o = Prepara(9, Destino(100, 1, 0, 0, 0, 0, 0, 1), 1000);
    Admin(QStringLiteral(R"SQL(
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, situacao, id_linha_producao, data_programacao,
    prioridade, operacao, origem, id_ordem_venda) values (70099, 1, 'A', 71, current_date, 2, 'P', 'P', %1);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    quantidade_produzir, tipo_unidade_medida) values (700099, 70099, %2, 'A', 1000, 'P');
)SQL")
              .arg(o.destino())
              .arg(o.produto()));
    const double idLote = LoteExistente(o, QStringLiteral("A"), 1000, 0, {10, 10, 10, 10, 10, 10, 10});
    Admin(QStringLiteral("update varda_pcp.pre_etiqueta set id_tabela_pcp = 70099 where id_lote_separacao = %1")
              .arg(idLote));
    const auto r = lote.Executa(Caixa(o, 1, 10));
    EXPECT_EQ(r.vERRO, QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 70099 ), falta pesar 30,00 Kg, é "
                                      "necessário concluir a mesma!"));
}

// Lots that follow the order on a destination that takes no samples: the order's boxes
// leave it started, not finished (no sample to complete, a quantity still to reach), so
// another order of the same destination is held until this one is weighed.
TEST_F(Intake, OrdemIniciadaSemAmostrasSeguraAOutraDoMesmoDestino) {
    const Cenario c = Prepara(14, Destino(100, 1, 0, 0, 0, 0, 0, 1), 100);
    TSeparacaoLote lote;
    for (int n = 1; n <= 2; ++n) {
        const auto r = lote.Executa(Caixa(c, n, 10));
        EXPECT_TRUE(r.vERRO.isEmpty()) << n << ": " << r.vERRO.toStdString();
    }
    EXPECT_EQ(Valor(QStringLiteral("select string_agg(ultima_etiqueta_lote::text, ',' order by id_pre_etiqueta) from "
                                   "varda_pcp.pre_etiqueta where id_pre_etiqueta in (%1, %2)")
                        .arg(c.pre(1))
                        .arg(c.pre(2))),
              QStringLiteral("0,0"));

    // Another order of the same destination and product on the line.
    Admin(QStringLiteral(R"SQL(
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, situacao, id_linha_producao, data_programacao,
    prioridade, operacao, origem, id_ordem_venda) values (70149, 1, 'A', 71, current_date, 2, 'P', 'P', %1);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
    quantidade_produzir, tipo_unidade_medida) values (701499, 70149, %2, 'A', 1000, 'P');
)SQL")
              .arg(c.destino())
              .arg(c.produto()));
    TEntradaLote outra = Caixa(c, 3, 10);
    outra.id_tabela_pcp = 70149;
    EXPECT_EQ(lote.Executa(outra).vERRO,
              QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( %1 ), falta pesar 80,00 Kg, é necessário "
                             "concluir a mesma!")
                  .arg(c.ordem()));
}

TEST_F(Intake, DestinoDaOrdemAntesDoDoItem) {
    // The order's sales order separates lots; the item's own sales order goes to a
    // destination that does not.
    const Cenario c = Prepara(12, Destino(1000, 1, 0, 0, 0, 0, 0, 0));
    Admin(QStringLiteral(R"SQL(
insert into varda_pec.destino_abate (id_destino_abate, sigla, mercado_interno, tipo_destino, utiliza_separacao_lote)
  values (799, 'D799', 0, 'E', 0);
insert into varda_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate) values (799, 1, 799);
update varda_pcp.item_tabela_pcp set id_ordem_venda = 799 where id_item_tabela_pcp = %1;
)SQL")
              .arg(c.item()));
    TSeparacaoLote lote;
    const auto r = lote.Executa(Caixa(c, 1, 10));
    EXPECT_TRUE(r.vERRO.isEmpty()) << r.vERRO.toStdString();
    EXPECT_TRUE(r.aplicado);
}

TEST_F(Intake, MesmaPreEtiquetaEmDuasEstacoesSomaSoOPesoDaCaixaRegistrada) {
    // Two stations (two sessions) read each pre-label at the same moment, weighing it
    // differently; one registers the box, the other is refused.
    const Cenario c = Prepara(13, Destino(1000, 1, 0, 0, 0, 0, 0, 0));
    erp::db::Database outra(QStringLiteral("Data_Base_Outra"));
    outra.adoptHandle(TestDb::instance().connectApp());
    const int n = 12;
    std::barrier juntas(2);
    std::vector<double> pesoRegistrado(n + 1, 0);
    std::mutex travaPesos;
    auto estacao = [&](const QString& alias, int k, double peso) {
        try {
            TSeparacaoLote lote(alias);
            for (int i = 1; i <= n; ++i) {
                juntas.arrive_and_wait();
                TTravaPreEtiqueta trava(double(c.pre(i)), alias);
                const auto r = lote.Executa(Caixa(c, i, peso));
                if (!r.vERRO.isEmpty()) {
                    EXPECT_EQ(r.vERRO, MensagemErro(5));
                    continue;
                }
                // The registration: the database keeps one box per pre-label.
                Query q(alias);
                q.setSql(QStringLiteral(
                    "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, "
                    "id_pre_etiqueta, id_lote_entrada, mensagem_erro) values (:id, 71, :pre, :id, 'Gerado Lote "
                    "Entrada')"));
                q.bindInteger(QStringLiteral("id"), 990000 + i * 2 + k);
                q.bindInteger(QStringLiteral("pre"), c.pre(i));
                try {
                    q.execSql();
                    std::lock_guard g(travaPesos);
                    pesoRegistrado[size_t(i)] = peso;
                } catch (const erp::db::DbError& e) {
                    EXPECT_EQ(e.sqlState(), QStringLiteral("23505")) << e.message().toStdString();
                }
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            juntas.arrive_and_drop();
        }
    };
    std::thread t1(estacao, erp::db::aliasPadrao(), 0, 2.0);
    std::thread t2(estacao, QStringLiteral("Data_Base_Outra"), 1, 3.0);
    t1.join();
    t2.join();
    double total = 0;
    for (int i = 1; i <= n; ++i) {
        EXPECT_GT(pesoRegistrado[size_t(i)], 0) << i;
        total += pesoRegistrado[size_t(i)];
        EXPECT_EQ(Valor(QStringLiteral("select peso_liquido::float8 from varda_pcp.pre_etiqueta where "
                                       "id_pre_etiqueta = %1")
                            .arg(c.pre(i)))
                      .toDouble(),
                  pesoRegistrado[size_t(i)])
            << i;
    }
    EXPECT_EQ(Valor(QStringLiteral("select sum(peso_produzido)::float8 from varda_pcp.lote_separacao where "
                                   "sequencial_produto = %1")
                        .arg(c.produto()))
                  .toDouble(),
              total);
    PGconn* h = outra.handle();
    outra.detachHandle();
    PQfinish(h);
}

TEST_F(Intake, PreEtiquetaPresaPorOutroProgramaNaoParaAConexaoNemEsperaSemFim) {
    // Another program's session holds pre-label 777001.
    PGconn* outro = TestDb::instance().connectApp();
    auto exec = [outro](const QByteArray& sql) { PQclear(PQexec(outro, sql.constData())); };
    exec("select varda_pcp.trava_pre_etiqueta(777001)");

    // While this station waits for it, the shared connection still serves other statements.
    std::atomic<bool> obtida{false};
    std::thread espera([&] { obtida = TTravaPreEtiqueta(777001).Obtida(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto consulta = std::async(std::launch::async, [] { return Valor(QStringLiteral("select 1")); });
    const bool livre = consulta.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    exec("select varda_pcp.libera_pre_etiqueta(777001)");
    espera.join();
    EXPECT_TRUE(livre) << "the shared connection was held by the wait for the pre-label";
    EXPECT_TRUE(obtida);

    // A wait given up (end requested) holds nothing, here or on the server.
    exec("select varda_pcp.trava_pre_etiqueta(777001)");
    EXPECT_FALSE(TTravaPreEtiqueta(777001, erp::db::aliasPadrao(), [] { return true; }).Obtida());
    EXPECT_FALSE(TTravaPreEtiqueta(777001, erp::db::aliasPadrao(), {}, 100).Obtida());
    exec("select varda_pcp.libera_pre_etiqueta(777001)");
    EXPECT_TRUE(TTravaPreEtiqueta(777002).Obtida());
    PQfinish(outro);
}

TEST_F(Intake, OutroLoginNaoPrendePreEtiqueta) {
    // A login that never passed the role check: the old advisory key of the pre-label
    // holds nothing, and the pre-label's row is out of its reach.
    PGconn* outro = TestDb::instance().connectAppWithoutRole();
    const QByteArray chave = QByteArray::number((qint64(0x50524554) << 32) | 777003);
    PGresult* r = PQexec(outro, ("select pg_advisory_lock(" + chave + ")").constData());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
    PQclear(r);
    for (const char* sql : {"select varda_pcp.trava_pre_etiqueta(777003)",
                            "insert into varda_pcp.trava_pre_etiqueta (id_pre_etiqueta) values (777003)"}) {
        r = PQexec(outro, sql);
        EXPECT_STREQ(PQresultErrorField(r, PG_DIAG_SQLSTATE), "42501") << sql;
        PQclear(r);
    }
    EXPECT_TRUE(TTravaPreEtiqueta(777003, erp::db::aliasPadrao(), {}, 300).Obtida());
    PQfinish(outro);

    // A pre-label left held by a session that has ended is taken over.
    PGconn* morto = TestDb::instance().connectApp();
    r = PQexec(morto, "select varda_pcp.trava_pre_etiqueta(777004)");
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "1");
    PQclear(r);
    PQfinish(morto);
    EXPECT_TRUE(TTravaPreEtiqueta(777004, erp::db::aliasPadrao(), {}, 5000).Obtida());
}

TEST_F(Intake, DuasEstacoesNuncaRecebemAMesmaSequenciaDeLote) {
    // Every box opens a lot (1 kg lots, no samples), from two connections at once.
    const Cenario a = Prepara(10, Destino(0.001, 0, 0, 0, 0, 0, 0, 0));
    const Cenario b = Prepara(11, Destino(0.001, 0, 0, 0, 0, 0, 0, 0));
    erp::db::Database outra(QStringLiteral("Data_Base_Outra"));
    outra.adoptHandle(TestDb::instance().connectApp());
    const int n = 12;
    std::atomic<int> falhas{0};
    auto roda = [&](const Cenario& c, const QString& alias) {
        try {
            TSeparacaoLote lote(alias);
            for (int i = 1; i <= n; ++i) lote.Executa(Caixa(c, i, 2));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++falhas;
        }
    };
    std::thread t1(roda, a, erp::db::aliasPadrao());
    std::thread t2(roda, b, QStringLiteral("Data_Base_Outra"));
    t1.join();
    t2.join();
    EXPECT_EQ(falhas, 0);
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_separacao where sequencial_produto in (%1, %2)")
                        .arg(a.produto())
                        .arg(b.produto())),
              QString::number(2 * n));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) - count(distinct sequencia_lote) from varda_pcp.lote_separacao "
                                   "where data_lote = current_date")),
              QStringLiteral("0"));
    PGconn* h = outra.handle();
    outra.detachHandle();
    PQfinish(h);
}

}  // namespace
