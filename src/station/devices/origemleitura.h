#pragma once

#include <QString>
#include <QtGlobal>

namespace erp::station {

// The sources a station receives texts from.
enum class TOrigemLeitura : int {
    Leitor,                 // pre-label reader (serial packets, trimmed)
    Balanca,                // serial scale (packets, trimmed)
    BalancaRede,            // network scale (chunks as received)
    ClienteAutomatizacao,   // controller the station connects to (Aplipack), trimmed
    ServidorAutomatizacao,  // controller connected to the station (Torfresma), as received
};
inline constexpr int kQuantidadeOrigens = 5;

// The source's name in warnings ("leitor", "balança serial"...).
QString NomeOrigem(TOrigemLeitura origem);

struct TTextoRecebido {
    QString texto;
    qint64 recebidoMs = 0;  // monotonic clock (MomentoMs) when it arrived
    quint64 conexao = 0;    // the controller connection that sent it (0: none)
    // The framing refused it (a controller's text too long without its layout, or half a
    // message left by a dropped connection): a refused message whatever it says.
    bool recusada = false;
};

// Milliseconds of a monotonic clock shared by the owner and its readers.
qint64 MomentoMs();

}  // namespace erp::station
