#include "station/ui/controleciclo.h"

#include "module/helpers.h"
#include "module/settings.h"
#include "platform/base/erro.h"
#include "station/devices/dispositivosestacao.h"
#include "station/ui/log.h"
#include "station/ui/operadorestacao.h"
#include "station/ui/painelinicio.h"
#include "station/ui/reinicioautomatico.h"
#include "station/ui/telaestacao.h"
#include "ui/erro.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace erp::station {

namespace {

// Marks a thread replacement for as long as it lasts.
struct TContinuacao {
    explicit TContinuacao(bool& f) : flag(f) { flag = true; }
    ~TContinuacao() { flag = false; }
    TContinuacao(const TContinuacao&) = delete;
    TContinuacao& operator=(const TContinuacao&) = delete;
    bool& flag;
};

}  // namespace

TControleCiclo::TControleCiclo(TJanela janela) : J(janela), tmReiniciaThread(new QTimer(this)) {
    tmReiniciaThread->setInterval(FIntervaloReinicio);
    connect(tmReiniciaThread, &QTimer::timeout, this, &TControleCiclo::tmReiniciaThreadTimer);
    FReinicio = new TReinicioAutomatico(
        this, {[this](const QString& t) { J.controles->edtprogresso->setText(t); },
               [this](const QString& t) { J.estacao->Monitoragem(t); }, [this] { TentaReinicio(); }});
}

void TControleCiclo::IniciaOuPara() {
    if (FCriandoThread) {
        // F10 from a dialog of the thread's maker: the button still reads "Iniciar", and a
        // start now would make a second thread beside the one being made.
        qCInfo(lcJanela) << "start/stop ignored: a reading thread is being made";
        return;
    }
    if (J.controles->btnInicio->text() != kIniciar) {
        Para();
    } else {
        CriaThreadEInicia();
    }
}

void TControleCiclo::Para() {
    vReiniciaThread = false;
    ControlaProcesso(0);
}

void TControleCiclo::CriaThreadEInicia() {
    const bool aninhada = FCriandoThread;
    const TContinuacao criando(FCriandoThread);
    // A close asked for meanwhile is done once the start is over.
    const auto fechaDepois = qScopeGuard([this, aninhada] {
        if (aninhada || !FFecharDepoisDeCriar) return;
        FFecharDepoisDeCriar = false;
        QWidget* janela = J.janela;
        QTimer::singleShot(0, janela, [janela] { janela->close(); });
    });
    if (!FContinuacao) {
        // An operator start: what was read before the last stop is no box of this run (its
        // weight is long gone from the scale).
        for (const QString& leitura : J.dispositivos->DescartaPendentes())
            qCWarning(lcJanela) << "leitura anterior ao início descartada:" << leitura;
    }
    if (const TFabricaThreadLeitura fabrica = FabricaThreadLeitura()) {
        TThreadLeituraBase* t = fabrica(*J.estacao, J.controles->edtprogresso);
        if (!t) {
            // The maker aborted after telling the operator why (no scale configured):
            // the window stays stopped and nothing runs.
            J.controles->edtprogresso->setText(kParado);
            return;
        }
        connect(t, &TThreadLeituraBase::Terminou, this, &TControleCiclo::ExecutarDepoisThread, Qt::QueuedConnection);
        FThreadAtual = t;
    }
    ControlaProcesso(1);
}

void TControleCiclo::ControlaProcesso(int AIniciar) {
    const bool iniciar = AIniciar == 1;
    // Only the title bar changes: re-creating the window would hide it for a moment, and a
    // modal caller takes a hidden window for a closed one.
    const Qt::WindowFlags bordas = TPainelInicio::Bordas(!iniciar);
    J.janela->overrideWindowFlags(bordas);
    if (QWindow* janela = J.janela->windowHandle()) janela->setFlags(bordas);

    if (iniciar) {
        vErroThread = false;
        vReiniciaThread = J.controles->cbReiniciaThread->isChecked();
        J.controles->edtprogresso->setText(QStringLiteral("Aguardando a pesagem..."));
        J.painel->MostraExecucao(true);
        J.operador->CicloIniciado(FContinuacao);
        tmReiniciaThread->start(FIntervaloReinicio);
        FExecucaoThread.start();
        if (TThreadLeituraBase* t = FThreadAtual.data()) {
            try {
                t->ZeraVariaveisThread();
                const QVariant rendimento = erp::modulo::BuscaConfig(QStringLiteral("utiliza_rendimento"));
                t->utiliza_rendimento = rendimento.isNull() ? QVariant(0) : rendimento;
                t->idioma = 0;
                if (!t->Iniciado()) t->Inicia();
            } catch (...) {
                // A thread that could not be started is no current thread: it is let go (one
                // never started is deleted), so that a restart makes a new one. The operator's
                // start leaves the window stopped; a restart's caller decides what follows.
                FThreadAtual = nullptr;
                TThreadsEstacao::Solta(t, false);
                if (!FContinuacao) ControlaProcesso(0);
                throw;
            }
        }
    } else {
        J.controles->edtprogresso->setText(kParado);
        J.painel->MostraExecucao(false);
        tmReiniciaThread->stop();
        FReinicio->Cancela();
        J.dispositivos->AbortaControlador();
        FThreads.EncerraAnteriores(false);
        if (TThreadLeituraBase* t = FThreadAtual.data()) {
            if (t->vEsteira == QStringLiteral("Asuan")) t->EscreveTagEscrita(QStringLiteral("0"));
            TThreadsEstacao::Para(t);
        }
        J.operador->AtualizaEstado();
    }
}

void TControleCiclo::Prepara() {
    tmReiniciaThread->stop();
    tmReiniciaThread->setInterval(FIntervaloReinicio);
}

void TControleCiclo::DefineIntervaloReinicio(int ms) {
    FIntervaloReinicio = ms;
    tmReiniciaThread->setInterval(ms);
}

void TControleCiclo::tmReiniciaThreadTimer() {
    const TContinuacao continuacao(FContinuacao);
    try {
        // Between boxes: the running thread finishes its box and hands its devices, as they
        // are, to the thread that goes on. A thread that cannot is stopped and a new one
        // started.
        TThreadLeituraBase* atual = FThreadAtual.data();
        if (atual && J.painel->EmExecucao()) {
            if (TThreadLeituraBase* nova = atual->Substituta(*J.estacao, J.controles->edtprogresso)) {
                connect(nova, &TThreadLeituraBase::Terminou, this, &TControleCiclo::ExecutarDepoisThread,
                        Qt::QueuedConnection);
                FThreads.Substituida(atual);
                FThreadAtual = nova;
                ControlaProcesso(1);
                return;
            }
        }
        IniciaOuPara();
        IniciaOuPara();
    } catch (...) {
        TrataExcecao(std::current_exception());
    }
}

void TControleCiclo::ExecutarDepoisThread(TThreadLeituraBase* thread) {
    // A thread the restart timer has already replaced only ends: the window belongs to its
    // successor, which must not be stopped or doubled by the old one's end.
    const bool atual = FThreadAtual.isNull() || FThreadAtual.data() == thread;
    if (!atual) return;
    try {
        J.controles->edtprogresso->setText(kParado);
        FThreadAtual = nullptr;
        if (vErroThread) J.operador->CicloFalhou(QString());
        if (vErroThread && vReiniciaThread) {
            // A failure: a new thread after a pause; the line stays started, and the
            // operator's stop ends the wait.
            tmReiniciaThread->stop();
            FReinicio->Agenda(FExecucaoThread.isValid() ? FExecucaoThread.elapsed() : 0);
            return;
        }
        if (vErroThread) ControlaProcesso(0);
        if (vReiniciaThread) {
            J.controles->btnInicio->setText(kIniciar);
            const TContinuacao continuacao(FContinuacao);
            CriaThreadEInicia();
        }
    } catch (...) {
        TrataExcecao(std::current_exception());
    }
}

void TControleCiclo::TentaReinicio() {
    if (!vReiniciaThread || !J.painel->EmExecucao() || FThreadAtual) return;
    J.estacao->Monitoragem(QStringLiteral("Reinício automático: iniciando novo processo"));
    J.controles->btnInicio->setText(kIniciar);
    try {
        const TContinuacao continuacao(FContinuacao);
        CriaThreadEInicia();
    } catch (...) {
        const QString falha = erp::TextoExcecao(std::current_exception());
        qCWarning(lcJanela) << "automatic restart failed:" << falha;
        J.estacao->Monitoragem(QStringLiteral("Reinício automático falhou: ") + falha);
    }
    if (FThreadAtual && J.painel->EmExecucao()) return;
    // Not started (the devices could not be set up): the line stays started for the next
    // attempt, and for the operator's stop.
    J.painel->MostraExecucao(true);
    vReiniciaThread = true;
    FReinicio->Agenda(0);
}

void TControleCiclo::IniciaAutomaticamente() {
    if (!erp::modulo::setting(QStringLiteral("estacao/inicio_automatico"), false).toBool()) return;
    if (J.controles->pnInicio->isEnabled() && J.controles->btnInicio->text() == kIniciar) IniciaOuPara();
}

bool TControleCiclo::Fecha() {
    if (FCriandoThread) {
        FFecharDepoisDeCriar = true;
        return false;
    }
    SoltaThreads(true);
    tmReiniciaThread->stop();
    FReinicio->Cancela();
    return true;
}

void TControleCiclo::SoltaThreads(bool fechando) {
    FThreads.EncerraAnteriores(true);
    if (TThreadLeituraBase* t = FThreadAtual.data()) {
        FThreadAtual = nullptr;
        TThreadsEstacao::Solta(t, fechando);
    }
}

void TControleCiclo::TrataExcecao(const std::exception_ptr& e) {
    erp::ui::ReportaExcecaoNaoTratada(J.janela, erp::TextoExcecao(e));
}

}  // namespace erp::station
