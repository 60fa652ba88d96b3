// The station window's event grid while the database is away, on a PostgreSQL cluster of
// this suite's own (stopping its server never touches the cluster other suites run on): a
// refresh that meets the outage says nothing to the operator and is tried again until the
// database answers, the turn of the day included.
#include "clusterstandby.h"
#include "espera.h"
#include "fixturejanela.h"
#include "station/ui/modeloeventos.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"

#include <QDateEdit>
#include <QDateTime>

#include <gtest/gtest.h>

#include <mutex>

using namespace erp::station;
using erp::test::TestDb;

namespace {

erp::test::AmbienteClusterProprio* const g_ambiente = [] {
    auto* a = new erp::test::AmbienteClusterProprio(QStringLiteral(ERP_DRILL_SOURCE_DIR), false);
    ::testing::AddGlobalTestEnvironment(a);
    return a;
}();

class GradeSemBanco : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela("SIMULADOR", Sessao::HandleDoHost)); }
    static void TearDownTestSuite() { EncerraSuiteJanela(); }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(false)); }
    void TearDown() override {
        FechaJanela();
        RestauraPasta();
    }

    // The window on every line ("TODAS"), its clock `Agora`.
    void AbreEmTodas() {
        w_ = new TF_ProducaoAutomatizada;
        F_ProducaoAutomatizada = w_;
        w_->DefineRelogio([this] { return Agora(); });
        w_->show();
        ASSERT_TRUE(w_->SelecionaLinha(0));
    }
    QDateTime Agora() const {
        std::lock_guard g(trava_);
        return agora_;
    }
    void Relogio(const QDateTime& t) {
        std::lock_guard g(trava_);
        agora_ = t;
    }
    mutable std::mutex trava_;
    QDateTime agora_{QDate(2030, 1, 10), QTime(23, 59, 0)};
};

// A box's refresh at midnight while the server is stopped: the date shown follows the new
// day with no dialog, and the new day's events are shown once the server is back.
TEST_F(GradeSemBanco, AMeiaNoiteSemBancoAGradeEsperaEMostraONovoDia) {
    TestDb::instance().adminExec(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) values (900169, 4, '2030-01-10 23:58:00', 'Gerado Lote Entrada'),"
        " (900170, 4, '2030-01-11 00:00:30', 'ERROR_0002: Não leitura de peso na balança')"));
    ASSERT_NO_FATAL_FAILURE(AbreEmTodas());
    ASSERT_EQ(w_->edtData->date(), QDate(2030, 1, 10));
    ASSERT_EQ(w_->DS_MainTable->TotalLinhas(), 1);

    QString erro;
    ASSERT_TRUE(g_ambiente->cluster().Para(&erro)) << erro.toStdString();
    Relogio(QDateTime(QDate(2030, 1, 11), QTime(0, 0, 40)));
    w_->ExecutaBotaoAtualizar();
    // The refresh runs whole once queued: the date it set is seen after any dialog it raised.
    EXPECT_TRUE(erp::test::esperar([&] { return w_->edtData->date() == QDate(2030, 1, 11); }));
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();

    ASSERT_TRUE(g_ambiente->cluster().Retoma(&erro)) << erro.toStdString();
    EXPECT_TRUE(erp::test::esperar(
        [&] {
            return w_->DS_MainTable->TotalLinhas() == 1 &&
                   w_->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble() == 900170;
        },
        30000));
    EXPECT_EQ(w_->edtData->date(), QDate(2030, 1, 11));
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
}

}  // namespace
