// The station window with its device owner and the real reading thread maker.

#include "module/dialogs.h"
#include "platform/db/database.h"
#include "station/devices/dispositivosestacao.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"

#include "espera.h"
#include "bancosuite.h"
#include "testdb.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <libpq-fe.h>

using namespace erp::station;
using erp::test::TestDb;

namespace {

class JanelaDispositivos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "ESTACAO_VAZIA");
        const QByteArray usuario = qgetenv("ERP_APP_USER");
        TestDb::instance().adminExec(
            QStringLiteral(R"SQL(
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa,
    fornecedor_esteira_automat, utiliza_esteira_automatizada, timeout_pesagem, imprime_etiqueta_erro) values
  (950, 1, 'LINHA C JANELA', 1, 'Serial', 1, 400, 0);
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) values ('%1', 950);
-- A station with device parameters but no scale item.
insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, porta, porta_leitor)
values (950, 1, 'ESTACAO_VAZIA', 'COM9', 'COM4');
)SQL")
                .arg(usuario.isEmpty() ? QStringLiteral("estacao") : QString::fromUtf8(usuario)));
        erp::test::BancoDaSuite();
    }

    void SetUp() override {
        erp::modulo::dialogs::setHandler([this](const erp::modulo::dialogs::Request& r) {
            dialogos_.push_back(r);
            return int(erp::modulo::dialogs::Ok);
        });
        RegistraThreadLeitura();
        w_ = std::make_unique<TF_ProducaoAutomatizada>();
        w_->show();
    }
    void TearDown() override {
        w_->close();
        w_.reset();
        RegistraFabricaThreadLeitura(nullptr);
        erp::modulo::dialogs::setHandler(nullptr);
    }

    std::unique_ptr<TF_ProducaoAutomatizada> w_;
    std::vector<erp::modulo::dialogs::Request> dialogos_;
};

TEST_F(JanelaDispositivos, SemBalancaParametrizadaAvisaUmaVezEFicaParada) {
    ASSERT_TRUE(w_->SelecionaLinha(950));
    ASSERT_TRUE(w_->btnInicio->isEnabled());
    w_->btnInicio->click();
    QApplication::processEvents();
    ASSERT_EQ(dialogos_.size(), 1u);
    EXPECT_EQ(dialogos_[0].text, QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique."));
    EXPECT_FALSE(w_->EmExecucao());
    EXPECT_EQ(w_->btnInicio->text(), QStringLiteral("Iniciar"));
    EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
    EXPECT_TRUE(w_->Ciclo()->ThreadAtual().isNull());
    EXPECT_FALSE(w_->Ciclo()->TimerReinicio()->isActive());
    EXPECT_TRUE(w_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Nothing else is said afterwards.
    erp::test::esperar([] { return false; }, 200);
    EXPECT_EQ(dialogos_.size(), 1u);
}

TEST_F(JanelaDispositivos, OsEventosDaJanelaEnfileiramParaAThread) {
    TDispositivosEstacao* dono = w_->Dispositivos();
    ASSERT_NE(dono, nullptr);
    w_->DataPacketLeitorPacket(QStringLiteral(" primeira "));
    w_->DataPacketLeitorPacket(QStringLiteral(" segunda "));
    w_->DataPacketBalancaPacket(QStringLiteral(" E012345 "));
    EXPECT_EQ(dono->Proximo(TOrigemLeitura::Leitor, 0)->texto, QStringLiteral("primeira"));
    EXPECT_EQ(dono->Proximo(TOrigemLeitura::Leitor, 0)->texto, QStringLiteral("segunda"));
    EXPECT_EQ(dono->Proximo(TOrigemLeitura::Balanca, 0)->texto, QStringLiteral("E012345"));
}

// A reading thread that only waits for its end request.
class TThreadEspera : public TThreadLeituraBase {
public:
    using TThreadLeituraBase::TThreadLeituraBase;
    void ZeraVariaveisThread() override {}
    void DesconectarThread() override {}

protected:
    void Execute() override {
        while (!TerminoPedido()) QThread::msleep(5);
    }
};

TEST_F(JanelaDispositivos, LeiturasDeAntesDoInicioNaoViramCaixasMasATrocaDaThreadAsMantem) {
    RegistraFabricaThreadLeitura(
        [](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* { return new TThreadEspera(j, edit); });
    ASSERT_TRUE(w_->SelecionaLinha(950));
    TDispositivosEstacao* dono = w_->Dispositivos();

    // Read while stopped: an operator start does not take it for a box.
    w_->DataPacketLeitorPacket(QStringLiteral("antiga"));
    w_->btnInicio->click();
    ASSERT_TRUE(w_->EmExecucao());
    EXPECT_EQ(dono->Pendentes(TOrigemLeitura::Leitor), 0);

    // Read while running, not yet taken when the restart timer replaces the thread: it is
    // the next box of the new thread.
    w_->DataPacketLeitorPacket(QStringLiteral("seguinte"));
    w_->Ciclo()->tmReiniciaThreadTimer();
    ASSERT_TRUE(w_->EmExecucao());
    ASSERT_EQ(dono->Pendentes(TOrigemLeitura::Leitor), 1);
    EXPECT_EQ(dono->Proximo(TOrigemLeitura::Leitor, 0)->texto, QStringLiteral("seguinte"));

    w_->btnInicio->click();
    EXPECT_FALSE(w_->EmExecucao());
    EXPECT_TRUE(dialogos_.empty());
    EXPECT_TRUE(erp::test::esperar([&] { return w_->Ciclo()->ThreadAtual().isNull(); }, 10000));
}

}  // namespace
