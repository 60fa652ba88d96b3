// Box registration and label dispatch against the suite's database (demo plant): the
// database judges a pre-label already registered elsewhere, a box without a number is
// refused, label jobs are bounded, the label record carries the box just written; the
// error label's record.
#include "bancosuite.h"
#include "labels/geraetiqueta.h"
#include "station/interface/eventos.h"
#include "station/engine/etiquetaerro.h"
#include "station/engine/registrocaixa.h"
#include "station/engine/resolucaoordem.h"
#include "testdb.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

using namespace erp::station;
using erp::labels::TGeraEtiquetaTesteira;
using erp::test::TestDb;

namespace {

class Registro : public ::testing::Test {
protected:
    static void SetUpTestSuite() { erp::test::BancoDaSuite(); }

    // A box of the demo's serial line (product 100, 10 pieces, 12 kg gross) resolved by
    // the order resolution, as the cycle hands it to the registration.
    TCaixaRegistro Caixa(qint64 serial) {
        TCaixaRegistro c;
        c.FNumeroCaixa = QString::number(serial).rightJustified(10, u'0');
        c.FRetorno = QStringLiteral("000000100") + c.FNumeroCaixa + QStringLiteral("RN010012000g");
        c.FCodigoProduto = QStringLiteral("100");
        c.id_pre_etiqueta = double(serial);
        c.FPecas = QStringLiteral("10");
        c.vLinhaProducao = 4;
        c.utiliza_rendimento = 0;
        TEntradaResolucao e;
        e.FCodigoProduto = c.FCodigoProduto;
        e.pecas = 10;
        e.vLinhaProducao = 4;
        e.tipo_processo = QStringLiteral("D");
        e.codigo_empresa = 1;
        e.id_processo = 1;
        c.ordem = resolucao_.BuscaDetalhesProduto(e);
        EXPECT_EQ(c.ordem.vERRO, QString());
        c.pesos = AplicaPesos(EntradaPesos(c.ordem, 12.0));
        EXPECT_EQ(c.pesos.vERRO, QString());
        return c;
    }

    std::unique_ptr<TRegistroCaixa> Novo(std::function<int()> jobs = [] { return 0; }) {
        TEstacaoCiclo est;
        est.vEsteira = QStringLiteral("Serial");
        est.nomeEstacao = QStringLiteral("SIMULADOR");
        // Nothing listens here: a job that does start fails quietly at the printer.
        est.portaImpressora = QStringLiteral("socket://127.0.0.1:9");
        return std::make_unique<TRegistroCaixa>(
            est, &resolucao_, [this](const QString& t) { monitor_ << t; }, std::move(jobs));
    }

    static QString Valor(const QString& sql) { return TestDb::instance().adminValue(sql); }

    TResolucaoOrdem resolucao_;
    QStringList monitor_;
};

TEST_F(Registro, PreEtiquetaRegistradaPorOutraEstacaoEntreAChecagemEAGravacao) {
    // Another station registered the pre-label after this one's intake checked it.
    TestDb::instance().adminExec(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta, "
        "id_lote_entrada, mensagem_erro) values (970001, 1, 1000033, 870001, 'Gerado Lote Entrada')"));
    const QString caixasAntes = Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada"));
    auto reg = Novo();
    const TResultadoRegistro r = reg->Registra(Caixa(1000033));
    EXPECT_EQ(r.vERRO, MensagemErro(5));
    EXPECT_EQ(r.vIdLoteEntrada, 0);
    // Neither the box row nor its event of this registration exist.
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada")), caixasAntes);
    EXPECT_EQ(
        Valor(QStringLiteral("select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta = 1000033")),
        QStringLiteral("1"));
}

TEST_F(Registro, CaixaSemNumeroERecusadaSemGravar) {
    // The factory code is not a number while the numbering asks for it.
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.parametro_numero_etiqueta set imprime_empresa = 1 where codigo_empresa = 1;"
                       "update varda_pcp.linha_producao set codigo_fabrica = 'X' where id_linha_producao = 4"));
    const QString caixasAntes = Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada"));
    auto reg = Novo();
    const TResultadoRegistro r = reg->Registra(Caixa(1000034));
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.parametro_numero_etiqueta set imprime_empresa = 0 where codigo_empresa = 1;"
                       "update varda_pcp.linha_producao set codigo_fabrica = '1' where id_linha_producao = 4"));
    EXPECT_FALSE(r.vERRO.isEmpty());
    EXPECT_TRUE(r.vERRO.startsWith(QStringLiteral("ERROR_"))) << r.vERRO.toStdString();
    EXPECT_EQ(r.vIdLoteEntrada, 0);
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada")), caixasAntes);
    EXPECT_TRUE(monitor_.contains(QStringLiteral("Gerando Numero Caixa")));
}

TEST_F(Registro, EtiquetasPendentesDemaisDaoFalhaDeImpressaoComACaixaGravada) {
    auto reg = Novo([] { return kMaxJobsEtiquetaPendentes; });
    const TResultadoRegistro r = reg->Registra(Caixa(1000035));
    EXPECT_EQ(r.vERRO, MensagemErro(9992));
    ASSERT_GT(r.vIdLoteEntrada, 0);
    const QString id = QString::number(qint64(r.vIdLoteEntrada));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada where id_lote_entrada = ") + id),
              QStringLiteral("1"));
    // The success event and the dispatch step's own print failure event, both with the box.
    EXPECT_EQ(Valor(QStringLiteral("select string_agg(mensagem_erro, '|' order by id_producao_automatica) from "
                                   "varda_pcp.producao_automatica where id_lote_entrada = ") +
                    id),
              QStringLiteral("Gerado Lote Entrada|") + MensagemErro(9992));
    EXPECT_TRUE(std::any_of(monitor_.cbegin(), monitor_.cend(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Impressora não responde"));
    })) << monitor_.join(u'\n').toStdString();
    // The box is registered without its label: it owes it, printed once the printer takes labels.
    EXPECT_EQ(Valor(QStringLiteral("select string_agg(estacao || ' ' || situacao || ' ' || numero_caixa, ',') from "
                                   "varda_estacao.etiqueta_pendente where id_lote_entrada = ") +
                    id),
              QStringLiteral("SIMULADOR P ") + r.numeroCaixa);
}

// The order item's own tare replaces the packaging's weight and is the base tare, with the
// product's plastic packaging (0.010 kg a piece, 10 pieces) on a 12 kg gross reading. The
// box row keeps what the chain gives, term by term.
TEST_F(Registro, TaraDaOrdemNaCaixaGravada) {
    const struct {
        const char* caso;
        const char* taraOrdem;      // item tara_ordem_producao
        const char* taraEmbalagem;  // item tara_embalagem
        qint64 serial;
        double peso, taraTotal, taraCaixa, taraEmbalagemCaixa;
    } casos[] = {
        // Packaging 0.6, plastic 0.1 in all: base tare 0.7, less 0.6 - 0.01.
        {"no per-order tare", "null", "null", 1000037, 11.89, 0.11, 0.6, 0.1},
        // Per-order 0.3 in place of the packaging's 0.6: base tare 0.3, less 0.3 - 0.01.
        {"per-order tare", "0.3", "null", 1000038, 11.99, 0.01, 0.3, 0.1},
        // Item packaging tare 0.2 plus the per-order 0.3: base tare 0.5.
        {"per-order and item tare", "0.3", "0.2", 1000039, 11.79, 0.21, 0.3, 0.2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        TestDb::instance().adminExec(QStringLiteral("update varda_pcp.item_tabela_pcp set tara_ordem_producao = %1, "
                                                    "tara_embalagem = %2 where id_item_tabela_pcp = 41")
                                         .arg(QLatin1String(c.taraOrdem), QLatin1String(c.taraEmbalagem)));
        // The box row is what is looked at: no label job is started (as with a printer that
        // does not take its labels), the box is written all the same.
        auto reg = Novo([] { return kMaxJobsEtiquetaPendentes; });
        const TResultadoRegistro r = reg->Registra(Caixa(c.serial));
        TestDb::instance().adminExec(
            QStringLiteral("update varda_pcp.item_tabela_pcp set tara_ordem_producao = 0, tara_embalagem = null "
                           "where id_item_tabela_pcp = 41"));
        ASSERT_EQ(r.vERRO, MensagemErro(9992));
        ASSERT_GT(r.vIdLoteEntrada, 0);
        const QString linha =
            Valor(QStringLiteral("select concat_ws('|', peso, tara_total, tara_caixa, tara_embalagem) from "
                                 "varda_pcp.lote_entrada where id_lote_entrada = ") +
                  QString::number(qint64(r.vIdLoteEntrada)));
        const QStringList v = linha.split(u'|');
        ASSERT_EQ(v.size(), 4) << linha.toStdString();
        EXPECT_NEAR(v[0].toDouble(), c.peso, 1e-9) << linha.toStdString();
        EXPECT_NEAR(v[1].toDouble(), c.taraTotal, 1e-9) << linha.toStdString();
        EXPECT_NEAR(v[2].toDouble(), c.taraCaixa, 1e-9) << linha.toStdString();
        EXPECT_NEAR(v[3].toDouble(), c.taraEmbalagemCaixa, 1e-9) << linha.toStdString();
    }
}

TEST_F(Registro, EtiquetaDaCaixaLevaACaixaGravadaEOLayoutDoItem) {
    auto reg = Novo();
    const TCaixaRegistro c = Caixa(1000036);
    const TEtiqueta e = reg->MontaEtiqueta(c, QStringLiteral("00001234"), 77, 1);
    EXPECT_EQ(e.idLoteEntrada.toDouble(), 77);
    EXPECT_EQ(e.numeroCaixa, QStringLiteral("00001234"));
    EXPECT_TRUE(e.imprimeTesteira);
    EXPECT_FALSE(e.geraLoteEntrada);
    EXPECT_FALSE(e.validaTesteira);
    EXPECT_FALSE(e.usaSpoolImpressora);
    EXPECT_EQ(e.qtdEtiquetas, 1);
    EXPECT_EQ(e.qtdPC, 10);
    EXPECT_EQ(e.idLayoutImpressao, 1);  // the order item's layout
    EXPECT_EQ(e.nomeTerminal, QStringLiteral("SIMULADOR"));
    EXPECT_EQ(e.portaImpressora, QStringLiteral("socket://127.0.0.1:9"));
    EXPECT_EQ(e.idLinhaProducao, 4);
    EXPECT_EQ(e.especieMovimento, QString());  // no species read yet: Registra reads it

    // An item without a layout of its own takes its material's layout when it is active.
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.item_tabela_pcp set id_layout_exp = null where id_item_tabela_pcp = 41"));
    const double material = Valor(QStringLiteral("select m.id_layout_exp from varda_ven.produto p join "
                                                 "varda_mat.material m using (codigo_material) where "
                                                 "p.codigo_produto = '100'"))
                                .toDouble();
    EXPECT_EQ(reg->BuscaLayoutImpressao(c), material);
    TestDb::instance().adminExec(QStringLiteral(
        "update varda_ven.layout_exp set ativo = 0 where id_layout_exp = (select m.id_layout_exp from "
        "varda_ven.produto p join varda_mat.material m using (codigo_material) where p.codigo_produto = '100')"));
    EXPECT_EQ(reg->BuscaLayoutImpressao(c), 0);
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.item_tabela_pcp set id_layout_exp = 1 where id_item_tabela_pcp = 41;"
                       "update varda_ven.layout_exp set ativo = 1"));
}

TEST(EtiquetaErro, RegistroDaEtiquetaDeErro) {
    TEtiquetaErroDados dados;
    dados.portaImpressora = QStringLiteral("  socket://127.0.0.1:9100 ");
    dados.idLayoutErro = 5;
    dados.codigoEmpresa = 1;
    dados.nomeEstacao = QStringLiteral("ESTACAO01");
    const TEtiqueta e = MontaEtiquetaErro(dados, 1, QStringLiteral("123"), 0);
    EXPECT_EQ(e.idIdioma.toDouble(), 14);
    EXPECT_EQ(MontaEtiquetaErro(dados, 1, QStringLiteral("123"), 3).idIdioma.toDouble(), 3);
    EXPECT_TRUE(e.imprimeTesteira);
    EXPECT_TRUE(e.usaSpoolImpressora);
    EXPECT_FALSE(e.geraLoteEntrada);
    EXPECT_EQ(e.portaImpressora, QStringLiteral("socket://127.0.0.1:9100"));
    EXPECT_EQ(e.idLayoutImpressao, 5);
    EXPECT_EQ(e.numeroCaixa, QStringLiteral("123"));
    EXPECT_EQ(e.dataBaseName, QStringLiteral("data_base"));
    EXPECT_EQ(e.nomeTerminal, QStringLiteral("ESTACAO01"));
    EXPECT_EQ(e.qtdEtiquetas, 1);
}

TEST(EtiquetaErro, LinhaSemLayoutDeErroDizNoMonitorSemAbrirJob) {
    TEtiquetaErroDados dados;
    QStringList avisos;
    const int jobsAntes = TGeraEtiquetaTesteira::jobsAtivos();
    QStringList operador;
    EXPECT_FALSE(ImpressaoErro(
        dados, 1, QStringLiteral("1"), 0, [&](const QString& t) { avisos << t; }, {},
        [&](const QString& t) { operador << t; }));
    EXPECT_EQ(avisos.size(), 1);
    EXPECT_EQ(operador, QStringList{kAvisoLinhaSemLayoutErro});
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsAtivos(), jobsAntes);
}

// A printer that does not answer: error labels do not pile up jobs past the cap either.
TEST(EtiquetaErro, ComJobsNoLimiteNaoAbreOutroJob) {
    TEtiquetaErroDados dados;
    dados.portaImpressora = QStringLiteral("socket://127.0.0.1:9");
    dados.idLayoutErro = 5;
    dados.codigoEmpresa = 1;
    QStringList avisos;
    const int jobsAntes = TGeraEtiquetaTesteira::jobsAtivos();
    EXPECT_FALSE(ImpressaoErro(
        dados, 1, QStringLiteral("1"), 0, [&](const QString& t) { avisos << t; },
        [] { return kMaxJobsEtiquetaPendentes; }));
    EXPECT_EQ(avisos.size(), 1);
    EXPECT_EQ(TGeraEtiquetaTesteira::jobsAtivos(), jobsAntes);
}

}  // namespace
