// The operator's view of the station window on the offscreen platform and the suite
// database: the last box's panel, the state banner, the shift's counters and weight
// statistics, the chart and the shift report, against a fixed set of boxes.
#include "fixturejanela.h"

#include "module/dialogs.h"
#include "module/helpers.h"
#include "module/settings.h"
#include "platform/db/observador.h"
#include "platform/db/papel.h"
#include "station/operacao/estatisticas.h"
#include "station/ui/faixaestado.h"
#include "station/ui/indicadorimpressora.h"
#include "station/ui/modeloeventos.h"
#include "station/ui/operadorestacao.h"
#include "station/ui/painelturno.h"
#include "station/ui/painelultimacaixa.h"
#include "station/ui/producaoautomatizada.h"
#include "station/ui/relatorioturno.h"

#include "espera.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace erp::station;
using namespace erp::station::operacao;

namespace {

// A reading thread that waits for its end request, or fails when told to.
class TThreadOperador : public TThreadLeituraBase {
public:
    using TThreadLeituraBase::TThreadLeituraBase;
    void ZeraVariaveisThread() override {}
    void DesconectarThread() override {}
    std::atomic<bool> falhar{false};

protected:
    void Execute() override {
        MostraProgresso(QStringLiteral("ERP Disponível - Aguardando..."));
        while (!TerminoPedido()) {
            if (falhar) {
                ComJanela([](TJanelaEstacao& j) {
                    j.setErroThread(true);
                    j.setReiniciaThread(false);
                    j.Monitoragem(QStringLiteral("Falha no ciclo: conexão com o controlador perdida"));
                });
                return;
            }
            msleep(2);
        }
    }
};

QPointer<TThreadOperador> g_thread;
QStringList g_dialogos;

const QDateTime kAgora(QDate(2030, 1, 10), QTime(10, 0, 0));

// The shift 06:00-14:00 of 10/01/2030 on line 1: two order items, one sold at a standard
// weight; boxes before the shift and on another line are not counted, nor is a refusal
// without a line (the grid of line 1 does not show it either). Event ids grow with time
// from 9401 on (the grid's newest row is its highest id).
constexpr const char* kCaixas = R"SQL(
insert into varda_ven.produto (sequencial_produto, codigo_produto, descricao, peso_liquido,
    permite_peso_padrao, tipo_peso_padrao, variacao_peso_padrao_minimo, variacao_peso_padrao_maximo) values
  (9101, '9101', 'COXAO TESTE', 11, 0, null, null, null),
  (9102, '9102', 'PADRAO TESTE', 20, 1, 'V', 0.5, 0.5);
insert into varda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao) values (9100, 1, 1);
insert into varda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto,
    limite_minimo_peso, limite_maximo_peso) values
  (9111, 9100, 9101, 10, 12), (9112, 9100, 9102, null, null);
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, id_tabela_pcp,
    peso_liquido, pecas) values
  (9201, 1, 9101, 9100, 12.6, 4), (9202, 1, 9102, 9100, 21, 2), (9203, 1, 9101, 9100, 11, 4),
  (9211, 1, 9101, 9100, 10.5, 4), (9212, 1, 9101, 9100, 11, 4), (9213, 1, 9101, 9100, 11.5, 5),
  (9214, 1, 9101, 9100, 12, 5), (9215, 1, 9102, 9100, 20.2, 2), (9216, 1, 9102, 9100, 19.9, 2),
  (9217, 1, 9102, 9100, 20.4, 2), (9218, 1, 9101, 9100, 11, 4), (9219, 3, 9101, 9100, 11, 4);
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, peso_padrao_real,
    quantidade, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, data_criacao) values
  (9311, '000091311', 9101, 10.5, null, 4, 9100, 9111, 1, '2030-01-10 09:52:00'),
  (9312, '000091312', 9101, 11.0, null, 4, 9100, 9111, 1, '2030-01-10 09:55:00'),
  (9313, '000091313', 9101, 11.5, null, 5, 9100, 9111, 1, '2030-01-10 09:58:00'),
  (9314, '000091314', 9101, 12.0, null, 5, 9100, 9111, 1, '2030-01-10 08:00:00'),
  (9315, '000091315', 9102, 20, 20.2, 2, 9100, 9112, 1, '2030-01-10 09:51:00'),
  (9316, '000091316', 9102, 20, 19.9, 2, 9100, 9112, 1, '2030-01-10 09:57:00'),
  (9317, '000091317', 9102, 20, 20.4, 2, 9100, 9112, 1, '2030-01-10 07:00:00'),
  (9318, '000091318', 9101, 11.0, null, 4, 9100, 9111, 1, '2030-01-10 05:59:00'),
  (9319, '000091319', 9101, 11.0, null, 4, 9100, 9111, 3, '2030-01-10 09:00:00');
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, id_tabela_pcp, data_criacao, mensagem_erro) values
  (9401, 1, 9214, 9314, 9100, '2030-01-10 08:00:00', 'Gerado Lote Entrada'),
  (9402, 1, 9217, 9317, 9100, '2030-01-10 07:00:00', 'Gerado Lote Entrada'),
  (9403, 1, 9201, null, 9100, '2030-01-10 09:00:00', 'ERROR_0009: Peso acima do permitido'),
  (9404, 1, 9202, null, 9100, '2030-01-10 09:10:00',
   'ERROR_0015: Utilização de peso padrão fora do limite mínimo e máximo permitidos'),
  (9405, 1, null, null, null, '2030-01-10 09:20:00',
   'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)'),
  (9406, 1, null, null, null, '2030-01-10 09:21:00',
   'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)'),
  (9397, null, null, null, null, '2030-01-10 09:22:00',
   'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)'),
  (9407, 1, 9211, 9311, 9100, '2030-01-10 09:52:00', 'Gerado Lote Entrada'),
  (9408, 1, 9211, 9311, 9100, '2030-01-10 09:52:01', 'ERROR_9992: Erro na impressão da etiqueta testeira'),
  (9409, 1, 9211, 9311, 9100, '2030-01-10 09:52:01', 'ERROR_9992: Erro na impressão da etiqueta testeira'),
  (9410, 1, 9215, 9315, 9100, '2030-01-10 09:51:00', 'Gerado Lote Entrada'),
  (9411, 1, 9212, 9312, 9100, '2030-01-10 09:55:00', 'Gerado Lote Entrada'),
  (9412, 1, 9216, 9316, 9100, '2030-01-10 09:57:00', 'Gerado Lote Entrada'),
  (9413, 1, 9213, 9313, 9100, '2030-01-10 09:58:00', 'Gerado Lote Entrada'),
  (9398, 1, 9218, 9318, 9100, '2030-01-10 05:59:00', 'Gerado Lote Entrada'),
  (9399, 1, null, null, null, '2030-01-10 05:00:00', 'ERROR_0002: Não leitura de peso na balança');
insert into varda_estacao.etiqueta_pendente (estacao, porta_impressora, id_lote_entrada, numero_caixa, registro,
    situacao) values
  ('ESTACAO01', 'tcp://127.0.0.1:1', 9312, '000091312', '\x00', 'P'),
  ('ESTACAO01', 'tcp://127.0.0.1:1', 9313, '000091313', '\x00', 'D'),
  ('ESTACAO01', 'tcp://127.0.0.1:1', 9316, '000091316', '\x00', 'I');
)SQL";

class Operador : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "ESTACAO01");
        erp::test::BancoDaSuite();
        erp::test::Admin(QString::fromUtf8(kCaixas));
        // The module's number format, as the host's module sets it.
        erp::modulo::AtivaLocaleModulo(true);
        erp::modulo::dialogs::setHandler([](const erp::modulo::dialogs::Request& r) {
            g_dialogos << r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        RegistraFabricaThreadLeitura([](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
            auto* t = new TThreadOperador(j, edit);
            g_thread = t;
            return t;
        });
    }

    void SetUp() override {
        g_dialogos.clear();
        erp::modulo::clearSettingOverrides();
        erp::modulo::setSettingOverride(QStringLiteral("estacao/turnos"), QStringLiteral("22:00, 06:00,14:00"));
    }

    void TearDown() override {
        if (w) {
            w->close();
            delete w;
        }
        EXPECT_TRUE(erp::test::esperar([] { return g_thread.isNull(); }));
        EXPECT_TRUE(g_dialogos.isEmpty()) << g_dialogos.join(u'\n').toStdString();
    }

    // The window on line `linha` with the server's clock at kAgora (plus what the test adds).
    void Abre(double linha) {
        w = new TF_ProducaoAutomatizada;
        F_ProducaoAutomatizada = w;
        w->DefineRelogio([this] { return kAgora.addSecs(FSegundos); });
        w->show();
        ASSERT_TRUE(w->SelecionaLinha(linha));
    }

    TFaixaEstado Faixa() const { return w->lblEstadoLinha->Faixa(); }

    TF_ProducaoAutomatizada* w = nullptr;
    int FSegundos = 0;
};

TEST_F(Operador, ContadoresEEstatisticasDoTurnoContraCaixasCalculadasAMao) {
    Abre(1);
    w->Operador()->AtualizaEstatisticas();
    const TEstatisticasTurno& e = w->pnTurno->Estatisticas();
    EXPECT_EQ(e.turno.inicio, QDateTime(QDate(2030, 1, 10), QTime(6, 0)));
    EXPECT_EQ(e.turno.fim, QDateTime(QDate(2030, 1, 10), QTime(14, 0)));
    // Seven boxes of the shift on line 1 (the 05:59 box and line 3's are not).
    EXPECT_EQ(e.caixas, 7);
    EXPECT_DOUBLE_EQ(e.kg, 105.0);
    // 0009, 0015, two 0004 of the line and the box whose label could not go out (two rows,
    // one box).
    EXPECT_EQ(e.recusadas, 5);
    ASSERT_EQ(e.recusasPorCodigo.size(), 4);
    EXPECT_EQ(e.recusasPorCodigo[0].codigo, QStringLiteral("ERROR_0004"));
    EXPECT_EQ(e.recusasPorCodigo[0].caixas, 2);
    EXPECT_EQ(e.recusasPorCodigo[0].texto,
              QStringLiteral("ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)"));
    QStringList codigos;
    for (const auto& r : e.recusasPorCodigo) codigos << r.codigo + u'=' + QString::number(r.caixas);
    EXPECT_EQ(codigos, (QStringList{"ERROR_0004=2", "ERROR_0009=1", "ERROR_0015=1", "ERROR_9992=1"}));
    // The box whose label could not go out and the two still owed to the printer (the one
    // printed since is not).
    EXPECT_EQ(e.etiquetasDevidas, 3);
    // Five boxes in the 10 minutes before 10:00.
    EXPECT_DOUBLE_EQ(e.caixasPorMinuto, 0.5);

    ASSERT_EQ(e.itens.size(), 2);
    const TItemTurno* a = e.Item(9111);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codigoProduto, QStringLiteral("9101"));
    EXPECT_EQ(a->caixas, 4);
    EXPECT_DOUBLE_EQ(a->kg, 45.0);
    EXPECT_NEAR(a->media, 11.25, 1e-9);
    EXPECT_NEAR(a->desvio, 0.6454972244, 1e-9);  // sqrt(1.25 / 3)
    EXPECT_DOUBLE_EQ(a->minimo, 10.5);
    EXPECT_DOUBLE_EQ(a->maximo, 12.0);
    EXPECT_DOUBLE_EQ(a->limiteMinimo, 10);
    EXPECT_DOUBLE_EQ(a->limiteMaximo, 12);
    EXPECT_FALSE(a->pesoPadrao);
    EXPECT_EQ(a->recusadas, 2);  // ERROR_0009 and ERROR_9992
    EXPECT_EQ(a->foraLimites, 1);
    EXPECT_EQ(a->etiquetasDevidas, 3);
    EXPECT_DOUBLE_EQ(a->caixasPorMinuto, 0.3);

    const TItemTurno* b = e.Item(9112);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->pesoPadrao);
    EXPECT_EQ(b->caixas, 3);
    EXPECT_DOUBLE_EQ(b->kg, 60.0);
    EXPECT_NEAR(b->media, 60.5 / 3, 1e-9);  // the measured weights 20.2, 19.9, 20.4
    EXPECT_NEAR(b->desvio, 0.2516611478, 1e-9);
    EXPECT_DOUBLE_EQ(b->minimo, 19.9);
    EXPECT_DOUBLE_EQ(b->maximo, 20.4);
    EXPECT_NEAR(b->sobrepesoKg, 0.5, 1e-9);
    EXPECT_NEAR(b->sobrepesoPct, 0.5 / 60 * 100, 1e-9);
    EXPECT_DOUBLE_EQ(b->limiteMinimo, 19.5);
    EXPECT_DOUBLE_EQ(b->limiteMaximo, 20.5);
    EXPECT_EQ(b->recusadas, 1);
    EXPECT_EQ(b->foraLimites, 1);
    EXPECT_EQ(b->etiquetasDevidas, 0);

    // What the operator reads.
    EXPECT_EQ(w->pnTurno->lblCaixas->text(), QStringLiteral("Caixas: 7"));
    EXPECT_EQ(w->pnTurno->lblKg->text(), QStringLiteral("105,000 kg"));
    EXPECT_EQ(w->pnTurno->lblRecusadas->text(), QStringLiteral("Recusadas: 5"));
    EXPECT_EQ(w->pnTurno->lblDevidas->text(), QStringLiteral("Etiquetas devidas: 3"));
    EXPECT_EQ(w->pnTurno->lblTaxa->text(), QStringLiteral("Caixas/min (10 min): 0,5"));
    EXPECT_EQ(w->pnTurno->lblTurno->text(), QStringLiteral("Turno 10/01 06:00 – 10/01 14:00"));
    ASSERT_EQ(w->pnTurno->tbRecusas->rowCount(), 4);
    EXPECT_EQ(w->pnTurno->tbRecusas->item(0, 0)->text(), QStringLiteral("ERROR_0004"));
    EXPECT_EQ(w->pnTurno->tbRecusas->item(0, 1)->text(), QStringLiteral("2"));
    ASSERT_EQ(w->pnTurno->tbItens->rowCount(), 2);
    QStringList linha;
    for (int c = 0; c < w->pnTurno->tbItens->columnCount(); ++c) linha << w->pnTurno->tbItens->item(1, c)->text();
    EXPECT_EQ(linha, (QStringList{"9112", "9102", "3", "60,000", "1", "0", "20,167", "0,252", "19,900", "20,400",
                                  "0,500", "0,83", "1", "0,2"}));
    EXPECT_EQ(w->pnTurno->tbItens->item(0, 0)->text(), QStringLiteral("9111"));
    EXPECT_EQ(w->pnTurno->tbItens->item(0, TPainelTurno::TitulosItens().indexOf(QStringLiteral("Etiq.")))->text(),
              QStringLiteral("3"));

    // The chart: the last box's item (9111, its box at 09:58), 20 classes of 0.1 kg from its
    // lower limit, and its limits drawn upright.
    const QList<QPointF> p = w->pnTurno->serieHistograma->points();
    ASSERT_EQ(p.size(), 80);
    QList<int> contagens;
    for (int c = 0; c < 20; ++c) {
        EXPECT_NEAR(p[c * 4 + 1].x(), 10.0 + 0.1 * c, 1e-9);
        contagens << int(p[c * 4 + 1].y());
    }
    QList<int> esperadas(20, 0);
    esperadas[5] = esperadas[10] = esperadas[15] = esperadas[19] = 1;  // 10.5, 11.0, 11.5, 12.0
    EXPECT_EQ(contagens, esperadas);
    ASSERT_EQ(w->pnTurno->serieLimiteMinimo->count(), 2);
    EXPECT_DOUBLE_EQ(w->pnTurno->serieLimiteMinimo->at(0).x(), 10.0);
    EXPECT_DOUBLE_EQ(w->pnTurno->serieLimiteMaximo->at(1).x(), 12.0);
    EXPECT_GT(w->pnTurno->serieLimiteMaximo->at(1).y(), 1.0);
}

TEST_F(Operador, LeituraSeguidaSomaAsCaixasAssentadasComoUmaLeituraDoTurnoInteiro) {
    // Readings as the clock runs: the boxes settle on 10-minute steps and are read once.
    erp::test::BancoDaSuite();
    TLeitorEstatisticas seguida;
    const TTurno turno{QDateTime(QDate(2030, 1, 10), QTime(6, 0)), QDateTime(QDate(2030, 1, 10), QTime(14, 0))};
    for (int minutos : {0, 5, 25, 40}) {
        const QDateTime agora = kAgora.addSecs(60LL * minutos);
        if (minutos == 25)
            erp::test::Admin(QStringLiteral(
                "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
                " quantidade, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, data_criacao) values"
                " (9501, 'S1', 9101, 11.2, 4, 9100, 9111, 1, '2030-01-10 10:02:00'),"
                " (9502, 'S2', 9101, 10.8, 4, 9100, 9111, 1, '2030-01-10 10:21:00')"));
        const TEstatisticasTurno a = seguida.Le(1, turno, agora);
        TLeitorEstatisticas nova;
        const TEstatisticasTurno b = nova.Le(1, turno, agora);
        EXPECT_EQ(a.caixas, b.caixas) << minutos;
        EXPECT_DOUBLE_EQ(a.kg, b.kg) << minutos;
        EXPECT_DOUBLE_EQ(a.caixasPorMinuto, b.caixasPorMinuto) << minutos;
        ASSERT_EQ(a.itens.size(), b.itens.size());
        for (int i = 0; i < a.itens.size(); ++i) {
            EXPECT_EQ(a.itens[i].caixas, b.itens[i].caixas) << minutos;
            EXPECT_NEAR(a.itens[i].media, b.itens[i].media, 1e-9) << minutos;
            EXPECT_NEAR(a.itens[i].desvio, b.itens[i].desvio, 1e-9) << minutos;
            EXPECT_DOUBLE_EQ(a.itens[i].minimo, b.itens[i].minimo) << minutos;
            EXPECT_EQ(a.itens[i].foraLimites, b.itens[i].foraLimites) << minutos;
        }
        const THistograma ha = seguida.Histograma(*a.Item(9111)), hb = nova.Histograma(*b.Item(9111));
        EXPECT_EQ(ha.contagens, hb.contagens) << minutos;
        if (minutos == 40) {
            EXPECT_EQ(a.Item(9111)->caixas, 6);
        }
    }
    erp::test::Admin(QStringLiteral("delete from varda_pcp.lote_entrada where id_lote_entrada in (9501, 9502)"));
}

TEST_F(Operador, RelogioQueVoltaUmaHoraNaoPerdeAsCaixasDaHoraRepetida) {
    // The server's local clock goes back an hour (the end of summer time): the boxes made in
    // the repeated hour carry times the reader had already settled.
    erp::test::BancoDaSuite();
    TLeitorEstatisticas seguida;
    const TTurno turno{QDateTime(QDate(2030, 1, 10), QTime(6, 0)), QDateTime(QDate(2030, 1, 10), QTime(14, 0))};
    seguida.Le(1, turno, kAgora.addSecs(60LL * 60));  // 11:00, the boxes before 10:50 settled
    erp::test::Admin(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
                       " quantidade, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, data_criacao) values"
                       " (9511, 'R1', 9101, 11.2, 4, 9100, 9111, 1, '2030-01-10 10:05:00'),"
                       " (9512, 'R2', 9101, 10.8, 4, 9100, 9111, 1, '2030-01-10 10:20:00')"));
    const QDateTime depois = kAgora.addSecs(60LL * 35);  // 10:35, the second time
    const TEstatisticasTurno a = seguida.Le(1, turno, depois);
    TLeitorEstatisticas nova;
    const TEstatisticasTurno b = nova.Le(1, turno, depois);
    erp::test::Admin(QStringLiteral("delete from varda_pcp.lote_entrada where id_lote_entrada in (9511, 9512)"));
    EXPECT_EQ(b.Item(9111)->caixas, 6);
    EXPECT_EQ(a.caixas, b.caixas);
    EXPECT_DOUBLE_EQ(a.kg, b.kg);
    EXPECT_EQ(a.Item(9111)->caixas, b.Item(9111)->caixas);
}

TEST_F(Operador, CaixaSemPesoContaMasNaoEntraNaMediaNemNoMinimo) {
    // A box registered without a net weight: a box of the item, but no weight of its statistics.
    erp::test::BancoDaSuite();
    erp::test::Admin(
        QStringLiteral("insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
                       " quantidade, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, data_criacao) values"
                       " (9521, 'N1', 9101, null, 4, 9100, 9111, 1, '2030-01-10 08:30:00'),"
                       " (9522, 'N2', 9101, null, 4, 9100, 9111, 1, '2030-01-10 09:56:00')"));
    TLeitorEstatisticas leitor;
    const TTurno turno{QDateTime(QDate(2030, 1, 10), QTime(6, 0)), QDateTime(QDate(2030, 1, 10), QTime(14, 0))};
    const TEstatisticasTurno e = leitor.Le(1, turno, kAgora);
    const THistograma h = leitor.Histograma(*e.Item(9111));
    erp::test::Admin(QStringLiteral("delete from varda_pcp.lote_entrada where id_lote_entrada in (9521, 9522)"));
    const TItemTurno* a = e.Item(9111);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->caixas, 6);
    EXPECT_DOUBLE_EQ(a->kg, 45.0);
    EXPECT_NEAR(a->media, 11.25, 1e-9);  // 10.5, 11.0, 11.5, 12.0
    EXPECT_NEAR(a->desvio, 0.6454972244, 1e-9);
    EXPECT_DOUBLE_EQ(a->minimo, 10.5);
    EXPECT_DOUBLE_EQ(a->maximo, 12.0);
    EXPECT_EQ(a->foraLimites, 1);  // ERROR_0009 only: no weight is not outside the limits
    EXPECT_DOUBLE_EQ(h.inicio, 10.0);
    int pesadas = 0;
    for (int c : h.contagens) pesadas += c;
    EXPECT_EQ(pesadas, 4);
}

TEST_F(Operador, CaixaRecusadaMaisDeUmaVezContaUmaCaixa) {
    // The box of pre-label 9201 comes round again: refused for its weight a second time, and
    // once more under another weight code. Still one refused box, one box outside the limits.
    erp::test::BancoDaSuite();
    erp::test::Admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
        " id_tabela_pcp, data_criacao, mensagem_erro) values"
        " (9421, 1, 9201, 9100, '2030-01-10 09:01:00', 'ERROR_0009: Peso acima do permitido'),"
        " (9422, 1, 9201, 9100, '2030-01-10 09:02:00', 'ERROR_0008: Peso abaixo do permitido')"));
    TLeitorEstatisticas leitor;
    const TTurno turno{QDateTime(QDate(2030, 1, 10), QTime(6, 0)), QDateTime(QDate(2030, 1, 10), QTime(14, 0))};
    const TEstatisticasTurno e = leitor.Le(1, turno, kAgora);
    erp::test::Admin(
        QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica in (9421, 9422)"));
    QStringList codigos;
    for (const auto& r : e.recusasPorCodigo) codigos << r.codigo + u'=' + QString::number(r.caixas);
    EXPECT_EQ(codigos.join(u' '), QStringLiteral("ERROR_0004=2 ERROR_0008=1 ERROR_0009=1 ERROR_0015=1 ERROR_9992=1"));
    EXPECT_EQ(e.recusadas, 5);
    const TItemTurno* a = e.Item(9111);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->recusadas, 2);  // 9201 and the box whose label did not go out
    EXPECT_EQ(a->foraLimites, 1);
}

TEST_F(Operador, TurnoDaNoiteAtravessaAMeiaNoiteEODiaOperacionalSemTurnos) {
    // Before 06:00 the shift is the night one that began at 22:00 the day before: none of
    // the fixed boxes is in it but the 05:59 one.
    FSegundos = -4 * 3600 - 30 * 60;  // 05:30
    Abre(1);
    w->Operador()->AtualizaEstatisticas();
    EXPECT_EQ(w->pnTurno->Estatisticas().turno.inicio, QDateTime(QDate(2030, 1, 9), QTime(22, 0)));
    EXPECT_EQ(w->pnTurno->Estatisticas().caixas, 1);
    // Without shifts set, the station's operational day (the plant's start of day).
    erp::modulo::setSettingOverride(QStringLiteral("estacao/turnos"), QString());
    w->Operador()->AtualizaEstatisticas();
    const QTime inicioDia = QTime::fromString(
        erp::test::Valor(QStringLiteral(
            "select to_char(hora_inicio_dia, 'HH24:MI') from varda_pcp.parametros where codigo_empresa = 1")),
        QStringLiteral("HH:mm"));
    ASSERT_TRUE(inicioDia.isValid());
    EXPECT_EQ(w->pnTurno->Estatisticas().turno.inicio.time(), inicioDia);
    EXPECT_EQ(w->pnTurno->Estatisticas().turno.fim, w->pnTurno->Estatisticas().turno.inicio.addDays(1));
}

TEST_F(Operador, PainelDaUltimaCaixaAposUmaCaixaBoaEUmaRecusada) {
    Abre(1);
    // The newest box of the day shown when the window opens.
    EXPECT_EQ(w->pnUltimaCaixa->lblPeso->text(), QStringLiteral("11,500 kg"));
    EXPECT_EQ(w->pnUltimaCaixa->lblResultado->text(), QStringLiteral("OK"));

    erp::test::Admin(QStringLiteral(R"SQL(
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, id_tabela_pcp,
    peso_liquido, pecas) values (9251, 1, 9102, 9100, 20.1, 3), (9252, 1, 9101, 9100, 9.4, 4);
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, peso_padrao_real,
    quantidade, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, data_criacao) values
  (9351, '000099351', 9102, 20, 20.1, 3, 9100, 9112, 1, '2030-01-10 23:00:00');
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, id_tabela_pcp, data_criacao, mensagem_erro) values
  (9451, 1, 9251, 9351, 9100, '2030-01-10 23:00:00', 'Gerado Lote Entrada');
)SQL"));
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(erp::test::esperar([&] { return w->pnUltimaCaixa->Caixa().idEvento == 9451; }));
    // The panel changes in the same refresh as the grid's newest row.
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble(), 9451);
    const TPainelUltimaCaixa& p = *w->pnUltimaCaixa;
    EXPECT_EQ(p.lblProduto->text(), QStringLiteral("9102 – PADRAO TESTE"));
    EXPECT_EQ(p.lblPeso->text(), QStringLiteral("20,000 kg"));
    EXPECT_EQ(p.lblCaixa->text(), QStringLiteral("Caixa 000099351"));
    EXPECT_EQ(p.lblPecas->text(), QStringLiteral("Peças 3"));
    EXPECT_EQ(p.lblItem->text(), QStringLiteral("O.P. 9100 · item 9112"));
    EXPECT_EQ(p.lblResultado->text(), QStringLiteral("OK"));
    EXPECT_TRUE(p.lblResultado->styleSheet().contains(QStringLiteral("#1e8c32")));
    EXPECT_TRUE(p.lblErro->text().isEmpty());
    // The net weight is the largest text of the panel.
    EXPECT_GT(p.lblPeso->font().pointSize(), p.lblProduto->font().pointSize());
    EXPECT_GT(p.lblPeso->font().pointSize(), p.lblResultado->font().pointSize());

    erp::test::Admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
        " id_tabela_pcp, data_criacao, mensagem_erro) values"
        " (9452, 1, 9252, 9100, '2030-01-10 23:00:10', 'ERROR_0008: Peso abaixo do permitido')"));
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(erp::test::esperar([&] { return w->pnUltimaCaixa->Caixa().idEvento == 9452; }));
    EXPECT_EQ(p.lblProduto->text(), QStringLiteral("9101 – COXAO TESTE"));
    EXPECT_EQ(p.lblPeso->text(), QStringLiteral("9,400 kg"));  // the pre-label's
    EXPECT_EQ(p.lblCaixa->text(), QStringLiteral("Caixa –"));
    EXPECT_EQ(p.lblItem->text(), QStringLiteral("O.P. 9100"));
    EXPECT_EQ(p.lblResultado->text(), QStringLiteral("RECUSADA"));
    EXPECT_TRUE(p.lblResultado->styleSheet().contains(kCorErroGeral.name()));
    EXPECT_EQ(p.lblErro->text(), QStringLiteral("ERROR_0008: Peso abaixo do permitido"));

    erp::test::Admin(
        QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica in (9451, 9452);"
                       " delete from varda_pcp.lote_entrada where id_lote_entrada = 9351;"
                       " delete from varda_pcp.pre_etiqueta where id_pre_etiqueta in (9251, 9252)"));
}

TEST_F(Operador, FaixaDeEstadoPassaPorCadaEstado) {
    Abre(1);
    EXPECT_EQ(Faixa().texto, QStringLiteral("PARADO"));

    w->btnInicioClick();
    ASSERT_TRUE(w->EmExecucao());
    ASSERT_TRUE(erp::test::esperar(
        [&] { return w->edtprogresso->text() == QStringLiteral("ERP Disponível - Aguardando..."); }));
    EXPECT_EQ(Faixa().texto, QStringLiteral("AGUARDANDO CAIXA"));

    // A box decided while running.
    erp::test::Admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) values (9461, 1, '2030-01-10 23:10:00', 'ERROR_0002: Não leitura de peso na balança')"));
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(erp::test::esperar([&] { return Faixa().estado == TEstadoLinha::EmProducao; }));
    EXPECT_EQ(Faixa().texto, QStringLiteral("EM PRODUÇÃO"));
    EXPECT_TRUE(w->lblEstadoLinha->styleSheet().contains(TFaixaEstadoLinha::Cor(TEstadoLinha::EmProducao).name()));

    // The periodic replacement of the reading thread keeps the line producing.
    w->Ciclo()->tmReiniciaThreadTimer();
    ASSERT_TRUE(w->EmExecucao());
    EXPECT_EQ(Faixa().texto, QStringLiteral("EM PRODUÇÃO"));

    // The printer's fault, as the label jobs report it.
    w->lblImpressora->Mostra(QStringLiteral("socket://127.0.0.1:9100"), QStringLiteral("Impressora sem papel"), 2);
    ASSERT_TRUE(erp::test::esperar([&] { return Faixa().estado == TEstadoLinha::ImpressoraParada; }));
    EXPECT_EQ(w->lblEstadoLinha->text(), QStringLiteral("IMPRESSORA PARADA – Impressora sem papel"));
    w->lblImpressora->Mostra(QStringLiteral("socket://127.0.0.1:9100"), QStringLiteral("Impressora OK"), 0);

    // The database gone: the progress line says so.
    w->edtprogresso->setText(QStringLiteral("Sem banco de dados – aguardando"));
    EXPECT_EQ(Faixa().texto, QStringLiteral("SEM BANCO DE DADOS"));
    w->edtprogresso->setText(QStringLiteral("Aguardando o banco de dados..."));
    EXPECT_EQ(Faixa().texto, QStringLiteral("SEM BANCO DE DADOS"));

    // The cycle fails: the reason from the monitor.
    g_thread->falhar = true;
    ASSERT_TRUE(erp::test::esperar([&] { return !w->EmExecucao(); }));
    ASSERT_TRUE(erp::test::esperar([&] { return Faixa().estado == TEstadoLinha::Falha; }));
    EXPECT_EQ(Faixa().texto, QStringLiteral("FALHA"));
    EXPECT_EQ(Faixa().motivo, QStringLiteral("conexão com o controlador perdida"));

    // The automatic restart counting down.
    w->edtprogresso->setText(QStringLiteral("Reiniciando em 5 s"));
    EXPECT_EQ(Faixa().texto, QStringLiteral("REINICIANDO"));

    // Started again: the failure is gone; stopped by the operator: "PARADO".
    w->btnInicioClick();
    ASSERT_TRUE(w->EmExecucao());
    EXPECT_EQ(Faixa().texto, QStringLiteral("AGUARDANDO CAIXA"));
    w->btnInicioClick();
    ASSERT_FALSE(w->EmExecucao());
    EXPECT_EQ(Faixa().texto, QStringLiteral("PARADO"));
    erp::test::Admin(QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica = 9461"));
}

TEST_F(Operador, FaixaDizSemBancoQuandoAJanelaNaoAlcancaOBancoComOCicloAEsperaDeCaixa) {
    // The cycle waits for a box (it reads nothing meanwhile) and has just decided one; the
    // database goes away: the window's own reading finds it gone, and the banner says so.
    Abre(1);
    w->btnInicioClick();
    ASSERT_TRUE(w->EmExecucao());
    w->Operador()->CicloIniciado(false);
    erp::test::Admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) values (9471, 1, '2030-01-10 23:30:00', 'Gerado Lote Entrada')"));
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(erp::test::esperar([&] { return Faixa().estado == TEstadoLinha::EmProducao; }));
    // Connections to the suite's database refused, the window's one ended.
    const QString banco = erp::test::TestDb::instance().name();
    PGconn* admin = erp::test::TestDb::instance().connectAdmin(false);
    const auto conexoes = [&](bool permitidas) {
        erp::test::execOrThrow(admin, QStringLiteral("alter database \"%1\" allow_connections %2")
                                          .arg(banco, permitidas ? QStringLiteral("true") : QStringLiteral("false")));
    };
    conexoes(false);
    const int pid = PQbackendPID(erp::test::BancoDaSuite().handle());
    erp::test::execOrThrow(admin, QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    ASSERT_TRUE(erp::test::esperar([&] {
        PGresult* r = PQexec(
            admin,
            QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(pid).toUtf8().constData());
        const bool fora = PQresultStatus(r) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(r, 0, 0)) == "0";
        PQclear(r);
        return fora;
    }));
    w->Operador()->AtualizaEstatisticas();
    const TFaixaEstado semBanco = Faixa();
    conexoes(true);
    PQfinish(admin);
    EXPECT_EQ(semBanco.texto, QStringLiteral("SEM BANCO DE DADOS"));
    // The database back: the next reading that reaches it (after the connection's hold-off of
    // a failed reconnection) clears it.
    EXPECT_TRUE(erp::test::esperar(
        [&] {
            w->Operador()->AtualizaEstatisticas();
            return Faixa().estado == TEstadoLinha::EmProducao;
        },
        10000));
    // The suite's session takes its role again, as the host's does after a reconnection.
    erp::db::HabilitaPapel(erp::test::BancoDaSuite().handle(), QStringLiteral("VARDA_USER"),
                           qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    w->btnInicioClick();
    erp::test::Admin(QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica = 9471"));
}

TEST_F(Operador, FontesDaGradeEDoPainelSaoConfiguracoes) {
    Abre(1);
    // Defaults read from 3 m: the grid at 12 points, its columns widened in proportion.
    EXPECT_EQ(w->grdEventos->font().pointSize(), 12);
    EXPECT_EQ(w->grdEventos->columnWidth(4), 96 * 12 / 8);
    EXPECT_EQ(w->pnUltimaCaixa->lblPeso->font().pointSize(), 18 * 4);
    delete w;
    w = nullptr;
    erp::modulo::setSettingOverride(QStringLiteral("estacao/fonte_grade"), 16);
    erp::modulo::setSettingOverride(QStringLiteral("estacao/fonte_painel"), 10);
    Abre(1);
    EXPECT_EQ(w->grdEventos->font().pointSize(), 16);
    EXPECT_EQ(w->grdEventos->columnWidth(4), 96 * 16 / 8);
    EXPECT_EQ(w->pnUltimaCaixa->lblPeso->font().pointSize(), 40);
    // Newest box first.
    EXPECT_GT(w->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble(),
              w->DS_MainTable->Campo(1, QStringLiteral("id_producao_automatica")).toDouble());
}

TEST_F(Operador, RelatorioDoTurnoEmPdf) {
    Abre(1);
    w->Operador()->AtualizaEstatisticas();
    const TRelatorioTurno r(w->pnTurno->Estatisticas(), QStringLiteral("ESTEIRA TORFRESMA"),
                            QStringLiteral("ESTACAO01"), kAgora);
    EXPECT_EQ(r.totalPaginas(), 1);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("turno.pdf"));
    ASSERT_TRUE(r.salvaPdf(pdf));
    QProcess texto;
    texto.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(texto.waitForFinished(30000));
    const QString t = QString::fromUtf8(texto.readAllStandardOutput());
    for (const char* esperado : {"Relatório do Turno", "Linha: ESTEIRA TORFRESMA",
                                 "Turno: 10/01/2030 06:00 a 10/01/2030 14:00", "Caixas registradas: 7", "Recusadas: 5",
                                 "ERROR_0009: Peso acima do permitido", "9102 PADRAO TESTE", "20,167", "0,83"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(esperado))) << esperado << "\n" << t.toStdString();
}

TEST_F(Operador, RajadaDeCaixasLeOsNumerosDoTurnoPoucasVezes) {
    Abre(1);
    std::atomic<int> leituras{0};
    erp::db::setObservadorInstrucao(
        [&](const QByteArray& sql, const std::vector<unsigned int>&, const std::vector<const char*>&) {
            if (sql.contains("FROM varda_pcp.lote_entrada le") && sql.contains(" GROUP BY 1, 3")) ++leituras;
        });
    QElapsedTimer rajada;
    rajada.start();
    for (int i = 0; i < 20; ++i) {
        erp::test::Admin(QStringLiteral("insert into varda_pcp.producao_automatica (id_producao_automatica,"
                                        " id_linha_producao, data_criacao, mensagem_erro) values (%1, 1,"
                                        " '2030-01-10 23:20:00', 'ERROR_0002: Não leitura de peso na balança')")
                             .arg(9470 + i));
        w->ExecutaBotaoAtualizar();
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const qint64 ms = rajada.elapsed();
    ASSERT_TRUE(erp::test::esperar([&] { return w->pnUltimaCaixa->Caixa().idEvento == 9489 && leituras.load() >= 1; }));
    QApplication::processEvents(QEventLoop::AllEvents, TOperadorEstacao::kIntervaloMinimoMs + 200);
    erp::db::setObservadorInstrucao({});
    // At once, then at most once per interval of the burst, and one for its tail (a reading
    // reads the settled boxes once and the recent ones each time: two statements at most).
    EXPECT_LE(leituras.load(), 2 * (2 + ms / TOperadorEstacao::kIntervaloMinimoMs));
    erp::test::Admin(
        QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica between 9470 and 9489"));
}

}  // namespace
