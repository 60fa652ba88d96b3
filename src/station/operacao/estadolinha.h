#pragma once

#include <QString>

namespace erp::station::operacao {

// The production line's state as the window's banner shows it.
enum class TEstadoLinha { EmProducao, Parado, AguardandoCaixa, SemBancoDeDados, ImpressoraParada, Reiniciando, Falha };

// What the window knows of the line at a moment.
struct TSinaisLinha {
    bool emExecucao = false;  // the cycle runs (the start panel shows "Parar")
    QString progresso;        // the progress line's text
    // The label printer's mark: 0 ok, 1 not answering its status, 2 or more a fault or an
    // alarm; -1 never heard of.
    int nivelImpressora = -1;
    QString textoImpressora;
    // The reason of the cycle's last failure since the last start; empty when none.
    QString falha;
    // Milliseconds since the last box was decided in this run; -1 when none was.
    qint64 msDesdeUltimaCaixa = -1;
    // The window's own last reading found the database gone (the cycle, waiting for a box,
    // reads nothing and says nothing of it).
    bool semBanco = false;
};

struct TFaixaEstado {
    TEstadoLinha estado = TEstadoLinha::Parado;
    QString texto;   // the state in words ("EM PRODUÇÃO", ...)
    QString motivo;  // why, when the state has a reason (a failure, the printer's fault)
};

// A box decided within this many milliseconds keeps a running line "EM PRODUÇÃO"; later it is
// "AGUARDANDO CAIXA".
inline constexpr qint64 kMsEmProducao = 60000;

// The state from the signals, the first that holds of: restarting, database unavailable,
// stopped by a failure, stopped, printer down, producing, waiting for a box.
TFaixaEstado EstadoLinha(const TSinaisLinha& s, qint64 msEmProducao = kMsEmProducao);

// The words of a state.
QString TextoEstado(TEstadoLinha estado);

}  // namespace erp::station::operacao
