#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace erp::station {

// The conveyor controllers speak TCP, and a TCP stream is not a message stream: two
// messages may arrive in one read and one message in several. Each connection gets one
// TQuadroControlador that turns what it receives into whole messages.
//
// The rule:
//   1. CR, LF or CR LF end a message (blank lines are ignored); the pieces of a message
//      are joined until its line end comes.
//   2. Bytes without a line end are complete once the connection has been quiet for
//      EsperaMs(): kSilencioMs on a connection that has not sent a line end yet,
//      kEsperaFimLinhaMs on one that has (its messages end with one, so a pause inside a
//      message is waited out a little longer). Such text may hold several messages back to
//      back; it is cut by the controller's layout: a Torfresma message ends with the "g"
//      after its weight (the first "g" at position 26 or later, leading blanks skipped), an
//      Aplipack message has kTamanhoAplipack characters. An unfinished last message waits
//      once more, kEsperaFimLinhaMs, for its rest (Quieto).
//   3. Text that grows past kLimiteParcial without a line end is cut by rule 2 at once; the
//      last, unfinished piece waits. Text that rule 2 cannot cut at all goes out whole
//      (it is refused by the cycle and recorded, never kept for ever).
// Bytes are Windows-1252 characters; control characters other than the line ends are
// dropped (a NUL could never be stored with the event).
enum class TTipoControlador { Aplipack, Torfresma };

class TQuadroControlador {
public:
    static constexpr int kSilencioMs = 100;
    static constexpr int kEsperaFimLinhaMs = 1000;
    static constexpr int kLimiteParcial = 4096;
    static constexpr int kTamanhoAplipack = 25;
    // 0-based index of the first character of a Torfresma message's weight.
    static constexpr int kInicioPesoTorfresma = 25;

    explicit TQuadroControlador(TTipoControlador tipo) : FTipo(tipo) {}

    // Received bytes; answers the messages they completed, in order.
    QStringList Recebe(const QByteArray& bytes);
    // The connection went quiet: the text kept without a line end, cut by rule 2.
    QStringList Silencio();
    // The connection has been quiet for EsperaMs(): the whole messages the kept text holds
    // (rule 2). An unfinished last one (its layout not complete yet) waits once more,
    // kEsperaFimLinhaMs, for the rest: a piece the network sends again comes well within
    // that, and a box is never cut in two refusals (two answers for one box). When the
    // rest does not come, it goes out as it is (Silencio).
    QStringList Quieto();
    // The connection closed: the whole messages the kept text holds (rule 2). An unfinished
    // last one is dropped and answered in `descartado`: its rest can never come, and a box
    // cut in half is no box (the controller sends it again on its next connection).
    QStringList Encerrada(QString* descartado = nullptr);
    // Text waiting for its end.
    bool TemParcial() const { return !FParcial.isEmpty(); }
    // How long the connection must be quiet before Quieto.
    int EsperaMs() const { return FViuFimLinha || FAguardandoResto ? kEsperaFimLinhaMs : kSilencioMs; }

private:
    // Cuts `texto` by the controller's layout; with `guardaResto` the unfinished last piece
    // stays in FParcial (with `sempre`, also when no whole message came before it).
    QStringList CortaPorLayout(const QString& texto, bool guardaResto, bool sempre = false);

    TTipoControlador FTipo;
    QString FParcial;
    bool FViuFimLinha = false;
    bool FAguardandoResto = false;
};

// Windows-1252 <-> text. A character Windows-1252 does not have goes out as "?".
QString DeWindows1252(const QByteArray& bytes);
QByteArray ParaWindows1252(const QString& texto);

}  // namespace erp::station
