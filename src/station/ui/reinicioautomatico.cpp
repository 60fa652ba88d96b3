#include "station/ui/reinicioautomatico.h"

#include "station/interface/textosprogresso.h"
#include "station/ui/log.h"

#include <QLoggingCategory>

#include <QTimer>

#include <algorithm>

namespace erp::station {

TReinicioAutomatico::TReinicioAutomatico(QObject* parent, TAcoes acoes)
    : QObject(parent), FAcoes(std::move(acoes)), FRelogio(new QTimer(this)) {
    FRelogio->setInterval(1000);
    connect(FRelogio, &QTimer::timeout, this, &TReinicioAutomatico::Conta);
}

void TReinicioAutomatico::Agenda(qint64 msExecucao) {
    if (msExecucao >= kExecucaoEstavelMs) {
        FPausaMs = kPrimeiraPausaMs;
        FTentativa = 0;
    }
    FRestaS = (FPausaMs + 999) / 1000;
    ++FTentativa;
    const QString linha = QStringLiteral("Reinício automático %1: novo processo em %2 s").arg(FTentativa).arg(FRestaS);
    // The journal keeps it too: the monitor is cleared when the new thread begins.
    qCInfo(lcJanela) << linha;
    if (FAcoes.monitor) FAcoes.monitor(linha);
    if (FAcoes.progresso) FAcoes.progresso(TextoReiniciando(FRestaS));
    FPausaMs = std::min(FPausaMs * 2, kMaiorPausaMs);
    FRelogio->start();
}

void TReinicioAutomatico::Cancela() {
    FRelogio->stop();
    FPausaMs = kPrimeiraPausaMs;
    FTentativa = 0;
}

void TReinicioAutomatico::Conta() {
    if (--FRestaS > 0) {
        if (FAcoes.progresso) FAcoes.progresso(TextoReiniciando(FRestaS));
        return;
    }
    FRelogio->stop();
    if (FAcoes.tenta) FAcoes.tenta();
}

}  // namespace erp::station
