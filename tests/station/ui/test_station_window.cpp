#include "module/dialogs.h"
#include "station/interface/eventos.h"
#include "station/interface/statements.h"
#include "platform/db/observador.h"
#include "platform/db/query.h"
#include "platform/base/erro.h"
#include "platform/base/versao.h"
#include "fixturejanela.h"
#include "station/ui/modeloeventos.h"
#include "station/devices/dispositivosestacao.h"
#include "station/ui/producaoautomatizada.h"
#include "module/settings.h"
#include "ui/erro.h"
#include "ui/mensagempadrao.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QHeaderView>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include "espera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

using namespace erp::modulo;

using namespace erp::station;

namespace {

// A reading thread that only waits for its end request, as the window's tests need it.
class TThreadTeste : public TThreadLeituraBase {
public:
    TThreadTeste(TJanelaEstacao& janela, QObject* AEdit) : TThreadLeituraBase(janela, AEdit) {
        vEsteira = janela.LinhaAtual().FORNECEDOR_ESTEIRA_AUTOMAT;
    }
    void ZeraVariaveisThread() override {
        ++zeradas;
        if (falhaAoPreparar) throw erp::Erro(QStringLiteral("configuração do ciclo não pôde ser lida"));
        ComJanela([](TJanelaEstacao& j) {
            j.CamposRecebidos().Limpar(&TUltimosRecebidos::vRetornoComPortLeitor);
            j.CamposRecebidos().Limpar(&TUltimosRecebidos::vRetornoComPortBalanca);
        });
    }
    void DesconectarThread() override { ++desconexoes; }
    void EscreveTagEscrita(const QString& valor) override { escritas << valor; }

    std::atomic<int> zeradas{0};
    std::atomic<int> desconexoes{0};
    std::atomic<bool> falhar{false};
    // Its preparation on the window's thread, before it is started, fails.
    std::atomic<bool> falhaAoPreparar{false};
    // Its last step, after the end request, waits for the window's thread (as closing
    // the devices it owns there does).
    std::atomic<bool> terminaNaJanela{false};
    QStringList escritas;

protected:
    void Execute() override {
        MostraProgresso(QStringLiteral("ERP Disponível - Aguardando..."));
        while (!TerminoPedido()) {
            if (falhar) {
                ComJanela([](TJanelaEstacao& j) {
                    j.setErroThread(true);
                    j.setReiniciaThread(j.ReiniciarProcessoAutomaticamente());
                });
                return;
            }
            msleep(2);
        }
        if (terminaNaJanela)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::BlockingQueuedConnection);
    }
};

QList<QPointer<TThreadTeste>> g_threads;
QStringList g_erros;

// The suite's thread maker: a test thread, kept in g_threads.
TThreadLeituraBase* CriaThreadTeste(TJanelaEstacao& j, QObject* edit) {
    auto* t = new TThreadTeste(j, edit);
    g_threads << t;
    return t;
}

bool Espera(const std::function<bool()>& condicao) {
    return erp::test::esperar(condicao);
}

void TeclaF10(QWidget* alvo) {
    QKeyEvent ev(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
    QApplication::sendEvent(alvo, &ev);
}

class JanelaEstacao : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("ClientName", "ESTACAO01");
        erp::test::BancoDaSuite();
        erp::test::TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa,
    fornecedor_esteira_automat, utiliza_esteira_automatizada, timeout_pesagem) values
  (901, 1, 'LINHA OUTRO USUARIO', 1, 'Torfresma', 1, 5000),
  (902, 1, 'LINHA INATIVA', 0, 'Torfresma', 1, 5000);
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) values ('outro', 901), ('estacao', 902);
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    data_criacao, mensagem_erro) values
  (900001, 1, 2000002, '2030-01-10 08:00:00', 'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)'),
  (900002, 1, 2000004, '2030-01-10 08:01:00', 'ERROR_0022: Operação não permitida! A O.P ( 1 )'),
  (900003, null, null, '2030-01-10 08:02:00', 'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)'),
  (900004, 1, 2000005, '2030-01-10 08:03:00', 'Gerado Lote Entrada');
update varda_pcp.pre_etiqueta set sequencial_produto = 1 where id_pre_etiqueta in (2000002, 2000004, 2000005);
)SQL"));
        erp::modulo::dialogs::setHandler([](const erp::modulo::dialogs::Request& r) {
            g_erros << r.text;
            return int(erp::modulo::dialogs::Ok);
        });
        RegistraFabricaThreadLeitura(CriaThreadTeste);
    }

    void SetUp() override {
        g_erros.clear();
        g_threads.clear();
        erp::modulo::clearSettingOverrides();
    }

    void TearDown() override {
        if (w) {
            w->close();
            delete w;
        }
        // Every thread ends and frees itself.
        EXPECT_TRUE(Espera([] {
            for (const auto& t : g_threads)
                if (t) return false;
            return true;
        }));
        EXPECT_TRUE(g_erros.isEmpty()) << g_erros.join(u'\n').toStdString();
    }

    TF_ProducaoAutomatizada* Abre() {
        w = new TF_ProducaoAutomatizada;
        F_ProducaoAutomatizada = w;
        w->show();
        return w;
    }

    // The window opened on `linha` and started ("Iniciar"); false when the line is not in
    // its list.
    bool IniciaNaLinha(double linha) {
        Abre();
        if (!w->SelecionaLinha(linha)) return false;
        w->btnInicio->click();
        return true;
    }
    // The window opened on every line ("TODAS") showing the events of `dia`.
    bool AbreTodasNoDia(const QDate& dia) {
        Abre();
        if (!w->SelecionaLinha(0)) return false;
        w->edtData->setDate(dia);
        return true;
    }

    TThreadTeste* Atual() const { return static_cast<TThreadTeste*>(w->Ciclo()->ThreadAtual().data()); }

    void ConfereParado() {
        EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Iniciar"));
        EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Parado"));
        EXPECT_EQ(w->edtprogresso->palette().color(QPalette::Text), QColor(Qt::red));
        EXPECT_EQ(w->CorPainelInicio(), QColor(0, 128, 0));
        EXPECT_TRUE(w->cbLinha->isEnabled());
        EXPECT_TRUE(w->edtData->isEnabled());
        EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(w->Ciclo()->TimerReinicio()->isActive());
    }

    void ConfereExecutando() {
        EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Parar"));
        EXPECT_EQ(w->CorPainelInicio(), QColor(204, 0, 0));
        EXPECT_FALSE(w->cbLinha->isEnabled());
        EXPECT_FALSE(w->edtData->isEnabled());
        EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(w->Ciclo()->TimerReinicio()->isActive());
        EXPECT_EQ(w->Ciclo()->TimerReinicio()->interval(), 1500000);
        EXPECT_NE(w->edtprogresso->palette().color(QPalette::Text), QColor(Qt::red));
    }

    TF_ProducaoAutomatizada* w = nullptr;
};

TEST_F(JanelaEstacao, MostraLinhasDoUsuarioComPainelCinzaAteEscolher) {
    Abre();
    QStringList linhas;
    for (int i = 0; i < w->cbLinha->count(); ++i) linhas << w->cbLinha->itemText(i);
    EXPECT_TRUE(linhas.contains(QStringLiteral("TODAS")));
    EXPECT_TRUE(linhas.contains(QStringLiteral("ESTEIRA TORFRESMA")));
    EXPECT_FALSE(linhas.contains(QStringLiteral("LINHA OUTRO USUARIO")));
    EXPECT_FALSE(linhas.contains(QStringLiteral("LINHA INATIVA")));

    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Aguardando iniciar o processo..."));
    EXPECT_EQ(w->edtEstacao->text(), QStringLiteral("ESTACAO01"));
    EXPECT_FALSE(w->edtEstacao->isEnabled());
    EXPECT_EQ(w->FcodControleConexao, 10);
    EXPECT_TRUE(w->isMaximized());
    EXPECT_FALSE(w->Ciclo()->TimerReinicio()->isActive());
    EXPECT_EQ(w->Ciclo()->TimerReinicio()->interval(), 1500000);

    // No line chosen yet: grey, and F10 does nothing.
    EXPECT_TRUE(w->cbLinha->currentText().isEmpty());
    EXPECT_FALSE(w->pnInicio->isEnabled());
    EXPECT_EQ(w->CorPainelInicio(), QColor(160, 160, 164));
    TeclaF10(w->grdEventos);
    EXPECT_TRUE(g_threads.isEmpty());
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Iniciar"));

    ASSERT_TRUE(w->SelecionaLinha(3));
    EXPECT_EQ(w->cbLinha->currentText(), QStringLiteral("ESTEIRA ASUAN"));
    EXPECT_TRUE(w->pnInicio->isEnabled());
    EXPECT_EQ(w->CorPainelInicio(), QColor(0, 128, 0));
    EXPECT_EQ(w->LinhaAtual().FORNECEDOR_ESTEIRA_AUTOMAT, QStringLiteral("Asuan"));
    EXPECT_EQ(w->Instrucao(QStringLiteral("Q_Processo"))->field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat(), 3);

    // Without a station name the panel turns grey again.
    w->edtEstacao->clear();
    w->HabilitaBotaoInicio();
    EXPECT_FALSE(w->pnInicio->isEnabled());
    EXPECT_EQ(w->CorPainelInicio(), QColor(160, 160, 164));
    TeclaF10(w->edtprogresso);
    EXPECT_TRUE(g_threads.isEmpty());
}

TEST_F(JanelaEstacao, IniciarPararEF10PelaInterfaceDaThread) {
    Abre();
    ASSERT_TRUE(w->SelecionaLinha(3));
    // A modal caller watches for the window being hidden: starting and stopping never hide it.
    struct ContaOcultacoes : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide) ++n;
            return false;
        }
    } ocultacoes;
    w->installEventFilter(&ocultacoes);
    w->btnInicio->click();
    ConfereExecutando();
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(g_threads.size(), 1);
    TThreadTeste* t = Atual();
    ASSERT_EQ(t, g_threads[0].data());
    EXPECT_TRUE(t->Iniciado());
    EXPECT_EQ(t->zeradas, 1);
    EXPECT_EQ(t->utiliza_rendimento.toDouble(), 0);
    EXPECT_EQ(t->idioma, 0);
    EXPECT_TRUE(Espera([&] { return w->edtprogresso->text() == QStringLiteral("ERP Disponível - Aguardando..."); }));

    TeclaF10(w->grdEventos);  // F10 stops
    ConfereParado();
    EXPECT_EQ(ocultacoes.n, 0);
    w->removeEventFilter(&ocultacoes);
    EXPECT_EQ(t->desconexoes, 1);
    EXPECT_TRUE(t->TerminoPedido());
    EXPECT_EQ(t->escritas, QStringList{QStringLiteral("0")});  // Asuan: write tag back to 0
    EXPECT_TRUE(Espera([&] { return w->Ciclo()->ThreadAtual().isNull(); }));
    ConfereParado();

    TeclaF10(w->cbLinha);  // and F10 starts again
    ConfereExecutando();
    EXPECT_EQ(g_threads.size(), 2);
    w->btnInicio->click();
    ConfereParado();
}

// F10 stops (and starts) the cycle from any dialog open over the window, a modal one too:
// the line never waits for somebody to answer a dialog first.
TEST_F(JanelaEstacao, F10ParaDeQualquerDialogoAberto) {
    ASSERT_TRUE(IniciaNaLinha(3));
    ConfereExecutando();
    QDialog modal(w);
    modal.setModal(true);
    auto* campo = new QLineEdit(&modal);
    modal.show();
    ASSERT_TRUE(modal.isModal());
    TeclaF10(campo);
    ConfereParado();
    EXPECT_TRUE(Espera([&] { return w->Ciclo()->ThreadAtual().isNull(); }));
    TeclaF10(campo);
    ConfereExecutando();
    modal.close();
    w->btnInicio->click();
    ConfereParado();
}

TEST_F(JanelaEstacao, TimerDeReinicioTrocaAThreadSemDobrar) {
    Abre();
    ASSERT_TRUE(w->SelecionaLinha(1));
    w->cbReiniciaThread->setChecked(true);  // even with automatic restart on, one thread at a time
    w->btnInicio->click();
    QPointer<TThreadTeste> t1 = Atual();
    ASSERT_TRUE(t1);

    w->Ciclo()->tmReiniciaThreadTimer();  // as if 25 minutes had passed
    ASSERT_EQ(g_threads.size(), 2);
    QPointer<TThreadTeste> t2 = Atual();
    ASSERT_TRUE(t2);
    EXPECT_NE(t1.data(), t2.data());
    EXPECT_TRUE(Espera([&] { return t1.isNull(); }));  // the old one ended and freed itself
    QApplication::processEvents();
    EXPECT_EQ(g_threads.size(), 2);
    EXPECT_EQ(Atual(), t2.data());
    EXPECT_TRUE(t2->isRunning());
    ConfereExecutando();

    w->Ciclo()->tmReiniciaThreadTimer();
    EXPECT_EQ(g_threads.size(), 3);
    EXPECT_TRUE(Espera([&] { return t2.isNull(); }));
    ConfereExecutando();
    w->cbReiniciaThread->setChecked(false);
    w->btnInicio->click();
    ConfereParado();
}

TEST_F(JanelaEstacao, ThreadQueFalhaParaOuReinicia) {
    ASSERT_TRUE(IniciaNaLinha(1));
    Atual()->falhar = true;
    EXPECT_TRUE(Espera([&] { return w->Ciclo()->ThreadAtual().isNull(); }));
    ConfereParado();
    EXPECT_EQ(g_threads.size(), 1);

    w->cbReiniciaThread->setChecked(true);
    w->btnInicio->click();
    QPointer<TThreadTeste> t = Atual();
    t->falhar = true;
    EXPECT_TRUE(Espera([&] { return g_threads.size() == 3 && Atual() && Atual() != t.data(); }));
    ConfereExecutando();
    EXPECT_TRUE(Atual()->Iniciado());
    EXPECT_TRUE(Espera([&] { return t.isNull(); }));
    EXPECT_EQ(g_threads.size(), 3);  // the failed thread was replaced once, not twice
    w->cbReiniciaThread->setChecked(false);
    w->btnInicio->click();
    ConfereParado();
}

// A failure of each kind ends the thread (it fails, its maker cannot set the devices up,
// its maker gives up): the window, restarting by itself as the setting says (the hidden
// check box follows it), waits 1 s, then 2 s, then 4 s before the next attempt, counting
// down on the progress line in orange, one monitor line per attempt, and the line stays
// started. The operator's stop during a pause stops it: no attempt comes after it.
TEST_F(JanelaEstacao, ReinicioAutomaticoComPausaCrescenteEAParadaVence) {
    erp::modulo::setSettingOverride(QStringLiteral("estacao/reinicio_automatico"), true);
    enum class Falha { Thread, Excecao, Desiste };
    QList<Falha> proximas;
    RegistraFabricaThreadLeitura([&](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
        const Falha f = proximas.isEmpty() ? Falha::Thread : proximas.takeFirst();
        if (f == Falha::Excecao) throw erp::Erro(QStringLiteral("porta da balança não abriu"));
        if (f == Falha::Desiste) return nullptr;
        return CriaThreadTeste(j, edit);
    });
    const auto restaura = qScopeGuard([] { RegistraFabricaThreadLeitura(CriaThreadTeste); });
    Abre();
    w->cbMonitorar->setChecked(true);
    EXPECT_TRUE(w->cbReiniciaThread->isChecked());
    ASSERT_TRUE(w->SelecionaLinha(1));
    w->btnInicio->click();
    ASSERT_TRUE(Atual());
    proximas = {Falha::Excecao, Falha::Desiste};
    QElapsedTimer desde;
    desde.start();
    Atual()->falhar = true;
    // 1 s, then the maker throws; 2 s, then it gives up; 4 s, then a thread runs again.
    ASSERT_TRUE(Espera([&] { return w->edtprogresso->text() == QStringLiteral("Reiniciando em 1 s"); }));
    EXPECT_EQ(w->edtprogresso->palette().color(QPalette::Text), QColor(200, 100, 0));
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Parar"));
    ASSERT_TRUE(Espera([&] { return w->edtprogresso->text() == QStringLiteral("Reiniciando em 2 s"); }));
    ASSERT_TRUE(Espera([&] { return w->edtprogresso->text() == QStringLiteral("Reiniciando em 4 s"); }));
    ASSERT_TRUE(Espera([&] { return Atual() && Atual()->isRunning(); }));
    EXPECT_GE(desde.elapsed(), 6500);
    ConfereExecutando();
    const QString monitor = w->mmMonitorar->toPlainText();
    EXPECT_EQ(monitor.count(QStringLiteral("Reinício automático: iniciando novo processo")), 3)
        << monitor.toStdString();
    EXPECT_TRUE(monitor.contains(QStringLiteral("Reinício automático falhou: porta da balança não abriu")))
        << monitor.toStdString();
    EXPECT_EQ(g_threads.size(), 2);

    // The next failure waits 8 s: the operator stops meanwhile, and nothing starts again.
    Atual()->falhar = true;
    ASSERT_TRUE(Espera([&] { return w->edtprogresso->text().startsWith(QStringLiteral("Reiniciando em ")); }));
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Reiniciando em 8 s"));
    TeclaF10(w->btnInicio);
    ConfereParado();
    erp::test::esperar([] { return false; }, 9000);
    EXPECT_EQ(g_threads.size(), 2);
    EXPECT_FALSE(w->Ciclo()->ThreadAtual());
    ConfereParado();
    // A new start begins the pauses again.
    w->btnInicio->click();
    ASSERT_TRUE(Atual());
    Atual()->falhar = true;
    EXPECT_TRUE(Espera([&] { return w->edtprogresso->text() == QStringLiteral("Reiniciando em 1 s"); }));
    w->btnInicio->click();
    ConfereParado();
}

// A thread made but whose preparation before its start fails (the configuration cannot be
// read, say) is let go, never started: the operator's start reports the failure and leaves
// the window stopped; an automatic restart counts it as a failed attempt and tries again
// after the next pause.
TEST_F(JanelaEstacao, ThreadQueNaoComecaNaoFicaComoAtual) {
    bool falhaAoPreparar = true;
    RegistraFabricaThreadLeitura([&](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
        auto* t = static_cast<TThreadTeste*>(CriaThreadTeste(j, edit));
        t->falhaAoPreparar = std::exchange(falhaAoPreparar, false);
        return t;
    });
    const auto restaura = qScopeGuard([] { RegistraFabricaThreadLeitura(CriaThreadTeste); });

    ASSERT_TRUE(IniciaNaLinha(1));
    ASSERT_EQ(g_threads.size(), 1);
    EXPECT_TRUE(Espera([&] { return g_threads[0].isNull(); }));
    EXPECT_FALSE(w->Ciclo()->ThreadAtual());
    ConfereParado();
    ASSERT_EQ(g_erros.size(), 1);
    EXPECT_TRUE(g_erros[0].contains(QStringLiteral("configuração do ciclo não pôde ser lida")))
        << g_erros[0].toStdString();
    g_erros.clear();

    w->cbReiniciaThread->setChecked(true);
    w->cbMonitorar->setChecked(true);
    w->btnInicio->click();
    ASSERT_TRUE(Atual());
    falhaAoPreparar = true;
    Atual()->falhar = true;
    // 1 s, then the new thread's preparation fails; 2 s, then a thread runs again.
    ASSERT_TRUE(Espera([&] { return w->edtprogresso->text() == QStringLiteral("Reiniciando em 2 s"); }))
        << w->edtprogresso->text().toStdString();
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Parar"));
    ASSERT_TRUE(Espera([&] { return Atual() && Atual()->isRunning(); }));
    ConfereExecutando();
    EXPECT_EQ(g_threads.size(), 4);
    EXPECT_TRUE(g_threads[2].isNull());
    const QString monitor = w->mmMonitorar->toPlainText();
    EXPECT_TRUE(monitor.contains(QStringLiteral("Reinício automático falhou: configuração do ciclo não pôde ser lida")))
        << monitor.toStdString();
    w->btnInicio->click();
    ConfereParado();
}

// F10 pressed while a thread is being made (its maker waits for the operator in a dialog,
// the button still reads "Iniciar") starts no second thread beside it: one thread runs, and
// the next F10 stops it.
TEST_F(JanelaEstacao, F10DuranteACriacaoDaThreadNaoIniciaOutra) {
    bool tecla = true;
    RegistraFabricaThreadLeitura([&](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
        if (std::exchange(tecla, false)) TeclaF10(w->cbLinha);
        return CriaThreadTeste(j, edit);
    });
    const auto restaura = qScopeGuard([] { RegistraFabricaThreadLeitura(CriaThreadTeste); });
    ASSERT_TRUE(IniciaNaLinha(1));
    EXPECT_EQ(g_threads.size(), 1);
    ConfereExecutando();
    ASSERT_TRUE(Atual());
    EXPECT_TRUE(Espera([&] { return Atual()->isRunning(); }));
    TeclaF10(w->cbLinha);
    ConfereParado();
    EXPECT_TRUE(Espera([&] { return !w->Ciclo()->ThreadAtual(); }));
}

TEST_F(JanelaEstacao, MonitoragemDeVariasThreadsMantemAOrdem) {
    Abre();
    w->Monitoragem(QStringLiteral("antes de marcar"));
    w->cbMonitorar->setChecked(true);
    EXPECT_TRUE(w->mmMonitorar->isVisibleTo(w));
    std::mutex ordem;
    int proximo = 0;
    constexpr int kPorThread = 150;
    auto escreve = [&] {
        for (int i = 0; i < kPorThread; ++i) {
            std::lock_guard g(ordem);
            w->Monitoragem(QString::number(proximo++));
        }
    };
    std::thread a(escreve), b(escreve), c(escreve);
    escreve();
    a.join();
    b.join();
    c.join();
    ASSERT_TRUE(Espera([&] { return w->mmMonitorar->blockCount() >= 4 * kPorThread; }));
    const QStringList linhas = w->mmMonitorar->toPlainText().split(u'\n');
    ASSERT_EQ(linhas.size(), 4 * kPorThread);
    const QRegularExpression formato(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3}: (\\d+)$"));
    for (int i = 0; i < linhas.size(); ++i) {
        const auto m = formato.match(linhas[i]);
        ASSERT_TRUE(m.hasMatch()) << linhas[i].toStdString();
        ASSERT_EQ(m.captured(1).toInt(), i);
    }

    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("logEsteira.doc"));
    w->SalvaMonitor(arquivo);
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(f.readAll()).split(u'\n', Qt::SkipEmptyParts).size(), 4 * kPorThread);

    w->cbMonitorar->setChecked(false);
    EXPECT_FALSE(w->mmMonitorar->isVisibleTo(w));
    w->Monitoragem(QStringLiteral("desmarcado"));
    QApplication::processEvents();
    EXPECT_FALSE(w->mmMonitorar->toPlainText().contains(QStringLiteral("desmarcado")));
    w->cbMonitorar->setChecked(true);
    EXPECT_TRUE(w->mmMonitorar->toPlainText().isEmpty());  // ticking clears the memo
}

// The monitor log is a new file of its owner's: a link planted at its name is not
// followed, and a log of the same second is another file beside it.
TEST_F(JanelaEstacao, LogDoMonitorNaoSegueLinkPlantado) {
    Abre();
    w->cbMonitorar->setChecked(true);
    w->Monitoragem(QStringLiteral("linha do monitor"));
    ASSERT_TRUE(Espera([&] { return w->mmMonitorar->blockCount() >= 1 && !w->mmMonitorar->toPlainText().isEmpty(); }));
    QTemporaryDir dir;
    const QString alvo = dir.filePath(QStringLiteral("alvo"));
    {
        QFile f(alvo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alheio");
    }
    const QString plantado = dir.filePath(QStringLiteral("logEsteira01012030_080000.doc"));
    ASSERT_EQ(::symlink(QFile::encodeName(alvo).constData(), QFile::encodeName(plantado).constData()), 0);
    w->SalvaMonitor(plantado);
    QApplication::processEvents();
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("alheio"));
    EXPECT_TRUE(QFileInfo(plantado).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("logEsteira01012030_080000_2.doc"))));

    const QString arquivo = dir.filePath(QStringLiteral("logEsteira01012030_080001.doc"));
    w->SalvaMonitor(arquivo);
    w->SalvaMonitor(arquivo);
    QApplication::processEvents();
    for (const QString& nome : {arquivo, dir.filePath(QStringLiteral("logEsteira01012030_080001_2.doc"))}) {
        SCOPED_TRACE(nome.toStdString());
        QFile log(nome);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("linha do monitor"));
        EXPECT_EQ(log.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFile::Permissions());
    }
}

TEST_F(JanelaEstacao, EventosDeSocketGuardamOUltimoTexto) {
    Abre();
    w->DataPacketLeitorPacket(QStringLiteral("  0001002000001  "));
    w->DataPacketBalancaPacket(QStringLiteral(" 012345\r\n"));
    EXPECT_EQ(w->CamposRecebidos().Ler(&TUltimosRecebidos::vRetornoComPortLeitor), QStringLiteral("0001002000001"));
    EXPECT_EQ(w->CamposRecebidos().Ler(&TUltimosRecebidos::vRetornoComPortBalanca), QStringLiteral("012345"));

    // Torfresma connects to the station: the text is kept as received.
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost, 0));
    w->FDispositivos->LigaServidorAutomatizacao(&servidor);
    QTcpSocket torfresma;
    torfresma.connectToHost(QHostAddress::LocalHost, servidor.serverPort());
    ASSERT_TRUE(torfresma.waitForConnected(5000));
    torfresma.write(" 0001002000001RN010019100g \r\n");
    torfresma.flush();
    EXPECT_TRUE(Espera([&] {
        return w->CamposRecebidos().Ler(&TUltimosRecebidos::vRetornossServerAutomatizacao) ==
               QStringLiteral(" 0001002000001RN010019100g \r\n");
    }));

    // Aplipack: the station connects; the text is trimmed.
    QTcpServer aplipack;
    ASSERT_TRUE(aplipack.listen(QHostAddress::LocalHost, 0));
    w->FDispositivos->ConectaControlador(QStringLiteral("127.0.0.1"), aplipack.serverPort());
    ASSERT_TRUE(Espera([&] { return aplipack.hasPendingConnections(); }));
    QTcpSocket* lado = aplipack.nextPendingConnection();
    lado->write("  OK;0001002000001;19100  \r\n");
    lado->flush();
    EXPECT_TRUE(Espera([&] {
        return w->CamposRecebidos().Ler(&TUltimosRecebidos::vRetornossClientAutomatizacao) ==
               QStringLiteral("OK;0001002000001;19100");
    }));
    // A broken connection is swallowed, nothing is shown.
    lado->abort();
    w->FDispositivos->ConectaControlador(QStringLiteral("127.0.0.1"), 1);
    QApplication::processEvents(QEventLoop::AllEvents, 100);

    EXPECT_TRUE(w->PortIsOpen(aplipack.serverPort(), QStringLiteral("127.0.0.1")));
}

TEST_F(JanelaEstacao, GradeColoreAsLinhasEAtualizaSoAsNovas) {
    // At the window's own 8-point grid font the columns have their own widths (a larger font
    // widens them in proportion).
    erp::modulo::setSettingOverride(QStringLiteral("estacao/fonte_grade"), 8);
    ASSERT_TRUE(AbreTodasNoDia(QDate(2030, 1, 10)));
    ASSERT_EQ(w->DS_MainTable->rowCount(), 4);
    // The day's rows are held once, by the grid; the statement's result is let go.
    EXPECT_FALSE(w->Instrucao(QStringLiteral("MainTable"))->isOpen());
    auto classe = [&](int linha) {
        return TClasseEvento(w->DS_MainTable->index(linha, 0).data(TModeloEventos::ClasseRole).toInt());
    };
    EXPECT_EQ(w->DS_MainTable->index(0, 10).data().toString(), QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(classe(0), TClasseEvento::Normal);
    EXPECT_EQ(classe(1), TClasseEvento::ErroGeral);         // ERROR_0004, no pre-label
    EXPECT_EQ(classe(2), TClasseEvento::ErroGeral);         // ERROR_0022
    EXPECT_EQ(classe(3), TClasseEvento::CaixaJaUtilizada);  // ERROR_0005
    EXPECT_EQ(w->DS_MainTable->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Registro"));
    EXPECT_EQ(w->DS_MainTable->index(3, 0).data().toString(), QStringLiteral("10/01/2030 08:00:00"));
    EXPECT_EQ(w->grdEventos->columnWidth(4), 96);

    // The delegate paints whole rows.
    QStyleOptionViewItem opcao;
    auto* delegate = static_cast<TDelegateCorLinha*>(w->grdEventos->itemDelegate());
    delegate->initStyleOption(&opcao, w->DS_MainTable->index(3, 5));
    EXPECT_EQ(opcao.backgroundBrush.color(), QColor(255, 255, 128));
    delegate->initStyleOption(&opcao, w->DS_MainTable->index(2, 1));
    EXPECT_EQ(opcao.backgroundBrush.color(), QColor(255, 117, 117));
    delegate->initStyleOption(&opcao, w->DS_MainTable->index(0, 1));
    EXPECT_EQ(opcao.backgroundBrush.color(), QColor(Qt::white));

    int inseridas = 0, resets = 0;
    QObject::connect(w->DS_MainTable, &QAbstractItemModel::rowsInserted, w,
                     [&](const QModelIndex&, int a, int b) { inseridas += b - a + 1; });
    QObject::connect(w->DS_MainTable, &QAbstractItemModel::modelReset, w, [&] { ++resets; });
    erp::test::TestDb::instance().adminExec(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) values (900010, 4, '2030-01-10 09:00:00', 'ERROR_0002: Não leitura de peso na balança')"));
    w->ExecutaBotaoAtualizar();
    EXPECT_EQ(w->DS_MainTable->rowCount(), 5);
    EXPECT_EQ(inseridas, 1);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble(), 900010);

    // Rows on screen grow to fit a wrapped text; the grid does not measure the whole day.
    const int padrao = w->grdEventos->verticalHeader()->defaultSectionSize();
    erp::test::TestDb::instance().adminExec(
        QStringLiteral(
            "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
            " mensagem_erro) values (900019, 4, '2030-01-10 09:30:00', 'ERROR_9999: %1')")
            .arg(QString(QStringLiteral("texto longo ")).repeated(40)));
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(Espera([&] {
        return w->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble() == 900019 &&
               w->grdEventos->rowHeight(0) > 2 * padrao;
    }));
    EXPECT_LT(w->grdEventos->rowHeight(1), w->grdEventos->rowHeight(0));
    erp::test::TestDb::instance().adminExec(
        QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica = 900019"));

    ASSERT_TRUE(w->SelecionaLinha(1));
    EXPECT_EQ(w->DS_MainTable->rowCount(), 3);
}

TEST_F(JanelaEstacao, RajadaDePedidosDeAtualizacaoRendePoucasConsultasEAGradeTerminaAtual) {
    ASSERT_TRUE(AbreTodasNoDia(QDate(2030, 1, 10)));
    const int antes = w->DS_MainTable->rowCount();
    ASSERT_GT(antes, 0);
    // The grid's statement runs few times on the station's connection while the burst lasts
    // (the operator view's figures, read after a refresh that brought a box, are bounded by
    // their own suite).
    std::atomic<int> consultas{0};
    erp::db::setObservadorInstrucao(
        [&](const QByteArray& sql, const std::vector<unsigned int>&, const std::vector<const char*>&) {
            if (sql.contains(" ORDER BY 1 DESC")) ++consultas;
        });
    // A reading thread asking for a refresh per box, boxes a few ms apart; an event row is
    // written in the middle of the burst.
    std::atomic<bool> fim{false};
    std::atomic<qint64> duracao{0};
    std::thread leitura([&] {
        QElapsedTimer rajada;
        rajada.start();
        for (int i = 0; i < 200; ++i) {
            if (i == 150)
                erp::test::TestDb::instance().adminExec(
                    QStringLiteral("insert into varda_pcp.producao_automatica (id_producao_automatica,"
                                   " id_linha_producao, data_criacao, mensagem_erro) values (900011, 4,"
                                   " '2030-01-10 09:30:00', 'ERROR_0002: Não leitura de peso na balança')"));
            w->ExecutaBotaoAtualizar();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        duracao = rajada.elapsed();
        fim = true;
    });
    const bool atual = erp::test::esperar([&] { return fim.load() && w->DS_MainTable->rowCount() == antes + 1; });
    leitura.join();
    erp::db::setObservadorInstrucao({});
    ASSERT_TRUE(atual);
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble(), 900011);
    // One at once, then at most one per second of the burst and one for its tail.
    EXPECT_GE(consultas.load(), 1);
    EXPECT_LE(consultas.load(), 2 + duracao.load() / 1000);
}

TEST_F(JanelaEstacao, QuiosqueEscolheALinhaEIniciaSozinho) {
    erp::modulo::setSettingOverride(QStringLiteral("estacao/linha"), 1);
    erp::modulo::setSettingOverride(QStringLiteral("estacao/inicio_automatico"), true);
    Abre();
    EXPECT_EQ(w->cbLinha->currentText(), QStringLiteral("ESTEIRA TORFRESMA"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Produção Automática - Conexão Balança/Leitor Serial - versão ") +
                                    QString::fromLatin1(erp::kVersao));
    ConfereExecutando();
    // A kiosk starts again by itself after a failure.
    EXPECT_TRUE(w->cbReiniciaThread->isChecked());
    ASSERT_EQ(g_threads.size(), 1);
    EXPECT_EQ(Atual()->vEsteira, QStringLiteral("Torfresma"));
    erp::modulo::clearSettingOverrides();
}

TEST_F(JanelaEstacao, FecharComAThreadRodandoNaoDeixaAThreadSobreAJanela) {
    ASSERT_TRUE(IniciaNaLinha(1));
    QPointer<TThreadTeste> t = Atual();
    ASSERT_TRUE(t);
    w->close();
    EXPECT_TRUE(w->Ciclo()->ThreadAtual().isNull());
    EXPECT_TRUE(t->TerminoPedido());
    delete w;  // the thread may still be finishing: it no longer reaches the window
    w = nullptr;
    EXPECT_EQ(F_ProducaoAutomatizada, nullptr);
    EXPECT_TRUE(Espera([&] { return t.isNull(); }));
}

}  // namespace

namespace {

TEST_F(JanelaEstacao, EncerraThreadsLeituraEsperaAsThreadsVivas) {
    ASSERT_TRUE(IniciaNaLinha(1));
    QPointer<TThreadTeste> t = Atual();
    ASSERT_TRUE(t);
    EXPECT_TRUE(EncerraThreadsLeitura(10000));
    EXPECT_TRUE(t.isNull() || t->isFinished());
    EXPECT_TRUE(Espera([&] { return w->Ciclo()->ThreadAtual().isNull(); }));
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Parado"));
}

// The module's exit runs on the window's thread: a thread whose end waits for that thread
// is served while the exit waits, instead of both waiting out the exit's limit.
TEST_F(JanelaEstacao, EncerraThreadsLeituraServeAJanelaEnquantoEspera) {
    ASSERT_TRUE(IniciaNaLinha(1));
    QPointer<TThreadTeste> t = Atual();
    ASSERT_TRUE(t);
    t->terminaNaJanela = true;
    QElapsedTimer relogio;
    relogio.start();
    EXPECT_TRUE(EncerraThreadsLeitura(10000));
    EXPECT_LT(relogio.elapsed(), 5000);
    EXPECT_TRUE(t.isNull() || t->isFinished());
}

// The grid packs the day's rows to hold them: every value it gives back is the one the
// statement read (numbers with fractions, texts with accents, timestamps, nulls).
TEST_F(JanelaEstacao, GradeDevolveCadaValorComoOBancoODeu) {
    erp::test::TestDb::instance().adminExec(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) values (900020, 4, '2030-01-10 23:59:59.123', 'Ação concluída ' || repeat('ç', 300)),"
        " (900021, 4, '2030-01-10 00:00:00', '')"));
    ASSERT_TRUE(AbreTodasNoDia(QDate(2030, 1, 10)));
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(erp::station::sql::MainTable);
    q.bindDate(QStringLiteral("data_criacao"), QDate(2030, 1, 10));
    q.bindFloat(QStringLiteral("id_linha_producao"), 0);
    q.open();
    ASSERT_EQ(w->DS_MainTable->TotalLinhas(), q.recordCount());
    int linha = 0, nulos = 0;
    for (q.first(); !q.eof(); q.next(), ++linha)
        for (int i = 0; i < q.fieldCount(); ++i) {
            const QVariant esperado = q.field(i).value();
            const QVariant guardado = w->DS_MainTable->Campo(linha, q.fieldName(i));
            nulos += esperado.isValid() ? 0 : 1;
            EXPECT_EQ(guardado.typeId(), esperado.typeId()) << linha << " " << q.fieldName(i).toStdString();
            EXPECT_EQ(guardado, esperado) << linha << " " << q.fieldName(i).toStdString();
        }
    EXPECT_GT(nulos, 0);
    erp::test::TestDb::instance().adminExec(
        QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica in (900020, 900021)"));
}

// With automatic restart ticked the window starts a new cycle when its thread ends; while
// the module's exit waits for the threads, none starts, so none outlives the exit.
TEST_F(JanelaEstacao, SaidaDoModuloNaoDeixaAJanelaReiniciarOCiclo) {
    Abre();
    ASSERT_TRUE(w->SelecionaLinha(1));
    w->cbReiniciaThread->setChecked(true);
    w->btnInicio->click();
    ASSERT_EQ(g_threads.size(), 1);
    PermiteThreadsLeitura(false);
    EXPECT_TRUE(EncerraThreadsLeitura(10000));
    erp::test::esperar([] { return false; }, 300);  // what the window queued when its thread ended
    PermiteThreadsLeitura(true);
    for (const auto& t : g_threads) EXPECT_TRUE(t.isNull() || !t->isRunning());
    EXPECT_TRUE(EncerraThreadsLeitura(0));
}

// A window that deletes itself when closed, closed while the maker of its cycle waits for
// the operator (a dialog's own event loop), is not deleted under the maker: it closes once
// the start is over.
TEST_F(JanelaEstacao, FechadaDuranteOInicioDoCicloFechaDepoisDele) {
    Abre();
    ASSERT_TRUE(w->SelecionaLinha(1));
    w->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TF_ProducaoAutomatizada> janela(w);
    bool viva = false;
    RegistraFabricaThreadLeitura([&](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
        janela->close();
        QEventLoop dialogo;
        QTimer::singleShot(50, &dialogo, &QEventLoop::quit);
        dialogo.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        viva = !janela.isNull();
        return CriaThreadTeste(j, edit);
    });
    w->btnInicio->click();
    RegistraFabricaThreadLeitura(CriaThreadTeste);
    EXPECT_TRUE(viva);
    EXPECT_TRUE(Espera([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return janela.isNull();
    }));
    w = nullptr;
}

// Another station draws an event's id before this one and commits its row after it: the
// refresh of recent rows still shows it in its place, shows a recent row that changed,
// and leaves the grid as reading the whole day would.
TEST_F(JanelaEstacao, LinhaDeOutraEstacaoGravadaDepoisApareceNaGrade) {
    ASSERT_TRUE(AbreTodasNoDia(QDate(2030, 1, 10)));
    auto& db = erp::test::TestDb::instance();
    auto linhas = [&] {
        QStringList l;
        for (int i = 0; i < w->DS_MainTable->TotalLinhas(); ++i)
            l << w->DS_MainTable->Campo(i, QStringLiteral("id_producao_automatica")).toString() + u'=' +
                     w->DS_MainTable->Campo(i, QStringLiteral("mensagem")).toString();
        return l;
    };
    auto insere = [&](int id, const char* criacao, const char* mensagem) {
        db.adminExec(QStringLiteral("insert into varda_pcp.producao_automatica (id_producao_automatica,"
                                    " id_linha_producao, data_criacao, mensagem_erro) values (%1, 4, '%2', '%3')")
                         .arg(id)
                         .arg(QLatin1String(criacao), QLatin1String(mensagem)));
    };
    auto atualiza = [&](int linhasEsperadas) {
        w->ExecutaBotaoAtualizar();
        return Espera([&] { return w->DS_MainTable->TotalLinhas() == linhasEsperadas; });
    };
    const int antes = w->DS_MainTable->TotalLinhas();
    insere(900040, "2030-01-10 10:00:00", "ERROR_0002: A");
    ASSERT_TRUE(atualiza(antes + 1));
    // Drawn before 900040, committed after the grid showed it; and 900040 changes.
    insere(900035, "2030-01-10 09:59:57", "ERROR_0002: B");
    db.adminExec(QStringLiteral(
        "update varda_pcp.producao_automatica set mensagem_erro = 'ERROR_0002: A2' where id_producao_automatica = "
        "900040"));
    ASSERT_TRUE(atualiza(antes + 2));
    const QStringList recentes = linhas();
    EXPECT_EQ(recentes.mid(0, 2),
              (QStringList{QStringLiteral("900040=ERROR_0002: A2"), QStringLiteral("900035=ERROR_0002: B")}));
    // The same rows as reading the day.
    w->btnatualizarClick();
    EXPECT_EQ(linhas(), recentes);
    db.adminExec(
        QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica in (900035, 900040)"));
}

}  // namespace

namespace {

// A conveyor line's pre-labels carry no product: the product is the box's. A registered
// box's row shows its box row's product, weights, pieces and number all the same.
TEST_F(JanelaEstacao, CaixaRegistradaMostraOProdutoDaCaixaSemProdutoNaPreEtiqueta) {
    erp::test::Admin(QStringLiteral(R"SQL(
insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto) values (2900001, 1, null);
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, quantidade, tara_total)
  values (2900001, 'CX2900001', 1, 12.345, 7, 0.5);
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, data_criacao, mensagem_erro)
  values (900050, 1, 2900001, 2900001, '2030-01-11 08:00:00', 'Gerado Lote Entrada');
)SQL"));
    Abre();
    ASSERT_TRUE(w->SelecionaLinha(1));
    w->edtData->setDate(QDate(2030, 1, 11));
    ASSERT_EQ(w->DS_MainTable->TotalLinhas(), 1);
    const QString produto =
        erp::test::Valor(QStringLiteral("select codigo_produto from varda_ven.produto where sequencial_produto = 1"));
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("codigo_produto")).toString(), produto);
    EXPECT_FALSE(w->DS_MainTable->Campo(0, QStringLiteral("descproduto")).toString().isEmpty());
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("numero_caixa")).toString(), QStringLiteral("CX2900001"));
    EXPECT_DOUBLE_EQ(w->DS_MainTable->Campo(0, QStringLiteral("peso_liquido")).toDouble(), 12.345);
    EXPECT_DOUBLE_EQ(w->DS_MainTable->Campo(0, QStringLiteral("qtd_pecas")).toDouble(), 7);
    EXPECT_GT(w->DS_MainTable->Campo(0, QStringLiteral("peso")).toDouble(), 12.345);
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("id_pre_etiqueta")).toString(), QStringLiteral("2900001"));
    erp::test::Admin(QStringLiteral(R"SQL(
delete from varda_pcp.producao_automatica where id_producao_automatica = 900050;
delete from varda_pcp.lote_entrada where id_lote_entrada = 2900001;
delete from varda_pcp.pre_etiqueta where id_pre_etiqueta = 2900001;
)SQL"));
}

// The window opens with no line chosen: the grid shows no line's events until one is.
TEST_F(JanelaEstacao, SemLinhaEscolhidaAGradeNaoMostraEventos) {
    erp::test::Admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) select 900060 + l, l, localtimestamp(0), 'ERROR_0002: Não leitura de peso na balança'"
        " from generate_series(1, 4) l"));
    Abre();
    ASSERT_TRUE(w->cbLinha->currentText().isEmpty());
    EXPECT_EQ(w->DS_MainTable->TotalLinhas(), 0);
    w->btnatualizarClick();
    EXPECT_EQ(w->DS_MainTable->TotalLinhas(), 0);
    w->ExecutaBotaoAtualizar();
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(w->DS_MainTable->TotalLinhas(), 0);
    // A line chosen: its events, and only its.
    ASSERT_TRUE(w->SelecionaLinha(2));
    ASSERT_EQ(w->DS_MainTable->TotalLinhas(), 1);
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("id_linha_producao")).toDouble(), 2);
    erp::test::Admin(QStringLiteral(
        "delete from varda_pcp.producao_automatica where id_producao_automatica between 900061 and 900064"));
}

}  // namespace

namespace {

// The grid shows today's events: at midnight it follows the day over, so the boxes of the
// new day keep appearing; a day the operator chose stays.
TEST_F(JanelaEstacao, AMeiaNoiteAGradeSegueParaONovoDia) {
    std::mutex trava;
    QDateTime agora(QDate(2030, 1, 10), QTime(23, 59, 0));
    w = new TF_ProducaoAutomatizada;
    F_ProducaoAutomatizada = w;
    w->DefineRelogio([&] {
        std::lock_guard g(trava);
        return agora;
    });
    w->show();
    ASSERT_EQ(w->edtData->date(), QDate(2030, 1, 10));
    ASSERT_TRUE(w->SelecionaLinha(0));  // TODAS
    w->btnInicio->click();
    ASSERT_TRUE(w->EmExecucao());
    const int antes = w->DS_MainTable->TotalLinhas();
    ASSERT_GT(antes, 0);
    erp::test::Admin(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,"
        " mensagem_erro) values (900070, 4, '2030-01-11 00:00:30', 'ERROR_0002: Não leitura de peso na balança')"));
    {
        std::lock_guard g(trava);
        agora = QDateTime(QDate(2030, 1, 11), QTime(0, 0, 40));
    }
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(Espera([&] { return w->DS_MainTable->TotalLinhas() == 1; }));
    EXPECT_EQ(w->edtData->date(), QDate(2030, 1, 11));
    EXPECT_EQ(w->DS_MainTable->Campo(0, QStringLiteral("id_producao_automatica")).toDouble(), 900070);
    w->btnInicio->click();

    // Another day chosen: the turn of the day leaves it.
    w->edtData->setDate(QDate(2030, 1, 10));
    {
        std::lock_guard g(trava);
        agora = QDateTime(QDate(2030, 1, 12), QTime(0, 0, 10));
    }
    w->btnatualizar->click();
    EXPECT_EQ(w->edtData->date(), QDate(2030, 1, 10));
    EXPECT_EQ(w->DS_MainTable->TotalLinhas(), antes);
    w->close();
    delete w;
    w = nullptr;
    erp::test::Admin(QStringLiteral("delete from varda_pcp.producao_automatica where id_producao_automatica = 900070"));
}

}  // namespace

namespace {

// A label job's message waits for the operator's OK: meanwhile the station window stays
// usable and F10 pressed in the message itself stops the cycle.
TEST_F(JanelaEstacao, PararEF10FuncionamComAMensagemDaEtiquetaAberta) {
    erp::ui::InstalaDialogosOperador();
    erp::ui::TF_MensagemPadrao::setTocador([](const QString&) {});
    ASSERT_TRUE(IniciaNaLinha(1));
    ASSERT_TRUE(w->EmExecucao());
    auto mensagem = [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<erp::ui::TF_MensagemPadrao*>(t); d && d->isVisible()) return d;
        return static_cast<erp::ui::TF_MensagemPadrao*>(nullptr);
    };
    // What the operator does while the message waits (run from the message's own wait).
    bool visto = false, modalAberto = true, parouPelaF10 = false, reiniciou = false, parouPeloBotao = false;
    QTimer operador;
    QObject::connect(&operador, &QTimer::timeout, [&] {
        erp::ui::TF_MensagemPadrao* d = mensagem();
        if (!d || visto) return;
        visto = true;
        modalAberto = QApplication::activeModalWidget() != nullptr;
        TeclaF10(d->btnOk);
        parouPelaF10 = !w->EmExecucao() && w->btnInicio->text() == QStringLiteral("Iniciar");
        w->btnInicio->click();
        reiniciou = w->EmExecucao();
        w->btnInicio->click();
        parouPeloBotao = !w->EmExecucao();
        d->btnOk->click();
    });
    operador.start(20);
    // As a label job tells the operator, from its own thread.
    std::atomic<bool> fim{false};
    std::thread job([&] {
        erp::modulo::MostraMensagemPadrao(QStringLiteral("Problemas ao enviar dados para a impressora !"), 20, true,
                                          false);
        fim = true;
    });
    const bool terminou = Espera([&] { return fim.load(); });
    if (!terminou) {
        // Let the job go whatever happened.
        if (erp::ui::TF_MensagemPadrao* d = mensagem()) d->btnOk->click();
        Espera([&] { return fim.load(); });
    }
    job.join();
    operador.stop();
    EXPECT_TRUE(terminou);
    EXPECT_TRUE(visto);
    EXPECT_FALSE(modalAberto);
    EXPECT_TRUE(parouPelaF10);
    EXPECT_TRUE(reiniciou);
    EXPECT_TRUE(parouPeloBotao);
    erp::ui::TF_MensagemPadrao::setTocador(nullptr);
    erp::modulo::dialogs::setHandler([](const erp::modulo::dialogs::Request& r) {
        g_erros << r.text;
        return int(erp::modulo::dialogs::Ok);
    });
}

}  // namespace

namespace {

// A reading thread whose statement waits on a lock held elsewhere (another station, a
// report holding the table): "Parar" and closing the window cancel that statement, so the
// thread ends at once.
class TThreadInstrucaoPresa : public TThreadTeste {
public:
    using TThreadTeste::TThreadTeste;
    std::atomic<bool> executando{false};
    QString falha;

protected:
    void Execute() override {
        try {
            erp::db::Query q(erp::db::aliasPadrao());
            q.setSql(QStringLiteral("select count(*) from varda_pcp.parametro_balanca"));
            executando = true;
            q.open();
        } catch (const std::exception& e) {
            falha = erp::TextoExcecao(e);
        }
    }
};

TEST_F(JanelaEstacao, PararEFecharCancelamAInstrucaoDaThread) {
    for (const bool fechar : {false, true}) {
        SCOPED_TRACE(fechar ? "fechar" : "parar");
        QPointer<TThreadInstrucaoPresa> presa;
        RegistraFabricaThreadLeitura([&](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
            auto* t = new TThreadInstrucaoPresa(j, edit);
            presa = t;
            g_threads << t;
            return t;
        });
        Abre();
        ASSERT_TRUE(w->SelecionaLinha(1));
        PGconn* admin = erp::test::TestDb::instance().connectAdmin();
        erp::test::execOrThrow(
            admin, QStringLiteral("begin; lock table varda_pcp.parametro_balanca in access exclusive mode"));
        w->btnInicio->click();
        ASSERT_TRUE(presa);
        // The statement has reached the server and waits for the lock.
        EXPECT_TRUE(Espera([&] {
            return presa->executando.load() &&
                   erp::test::Valor(QStringLiteral("select count(*) from pg_stat_activity where wait_event_type = "
                                                   "'Lock' and query like '%parametro_balanca%' and pid <> %1")
                                        .arg(PQbackendPID(admin))) == QLatin1String("1");
        }));
        QPointer<TThreadInstrucaoPresa> t = presa;
        if (fechar)
            w->close();
        else
            w->btnInicio->click();
        const bool terminou = erp::test::esperar([&] { return t.isNull() || t->isFinished(); }, 3000);
        erp::test::execOrThrow(admin, QStringLiteral("rollback"));
        PQfinish(admin);
        EXPECT_TRUE(terminou);
        w->close();
        delete w;
        w = nullptr;
        EXPECT_TRUE(Espera([&] { return t.isNull(); }));
    }
    RegistraFabricaThreadLeitura(CriaThreadTeste);
}

}  // namespace

namespace {

// A reading thread busy with an ordinary statement of its box (half a second: a slow
// server) when "Parar" is pressed: the statement runs to its end, the box is not cut half-way.
class TThreadInstrucaoCurta : public TThreadTeste {
public:
    using TThreadTeste::TThreadTeste;
    std::atomic<bool> executando{false};
    // Outlive the thread object (deleted once it has ended).
    static inline std::atomic<bool> terminou{false};
    static inline QString falha;

protected:
    void Execute() override {
        try {
            erp::db::Query q(erp::db::aliasPadrao());
            q.setSql(QStringLiteral("select pg_sleep(0.5), 'caixa_em_curso' as marca"));
            executando = true;
            q.open();
        } catch (const std::exception& e) {
            falha = erp::TextoExcecao(e);
        }
        terminou = true;
    }
};

TEST_F(JanelaEstacao, PararNaoCortaAInstrucaoEmCursoDaCaixa) {
    QPointer<TThreadInstrucaoCurta> curta;
    RegistraFabricaThreadLeitura([&](TJanelaEstacao& j, QObject* edit) -> TThreadLeituraBase* {
        auto* t = new TThreadInstrucaoCurta(j, edit);
        curta = t;
        g_threads << t;
        return t;
    });
    ASSERT_TRUE(IniciaNaLinha(1));
    ASSERT_TRUE(curta);
    QPointer<TThreadInstrucaoCurta> t = curta;
    EXPECT_TRUE(Espera([&] {
        return t->executando.load() &&
               erp::test::Valor(QStringLiteral("select count(*) from pg_stat_activity where state = 'active' and "
                                               "query like '%caixa_em_curso%' and pid <> pg_backend_pid()")) ==
                   QLatin1String("1");
    }));
    w->btnInicio->click();
    EXPECT_TRUE(erp::test::esperar([&] { return TThreadInstrucaoCurta::terminou.load(); }, 5000));
    EXPECT_TRUE(TThreadInstrucaoCurta::falha.isEmpty()) << TThreadInstrucaoCurta::falha.toStdString();
    w->close();
    delete w;
    w = nullptr;
    EXPECT_TRUE(Espera([&] { return t.isNull(); }));
    RegistraFabricaThreadLeitura(CriaThreadTeste);
}

}  // namespace
