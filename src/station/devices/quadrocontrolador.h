#pragma once

#include <QByteArray>
#include <QList>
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
//   2. Bytes without a line end are cut once the connection has been quiet for EsperaMs():
//      kSilencioMs on a connection that has not sent a line end yet, kEsperaFimLinhaMs on
//      one that has (its messages end with one, so a pause inside a message is waited out
//      a little longer). Such text may hold several messages back to back; it is cut by
//      the controller's layout (Casa):
//        - Torfresma: the reading string, digits (or blanks) at 1-19 and 23-24, then from
//          position 26 the weight's digits and its "g";
//        - Aplipack: kTamanhoAplipack characters whose product (11-16) and weight (21-25)
//          fields hold digits, "." or blanks; a "NO LEIDO" that cannot be such a message
//          ends after "NO LEIDO".
//      Text between messages that matches no layout goes out as a message of its own, up
//      to where the next one begins (the cycle refuses it).
//   3. The unfinished last piece:
//        - Torfresma: waits once more, kEsperaFimLinhaMs, for its rest (a segment the
//          network sends again), then goes out as it is (Quieto).
//        - Aplipack: the length is fixed, so a piece that can begin a message is kept until
//          the rest comes or the connection closes, however long the pause; a piece with
//          "NO LEIDO" or that cannot begin a message goes out as its own message at once.
//   4. Text without a line end that grows past kLimiteParcial is cut by rule 2 at once.
//      When nothing in it matches the layout, everything up to the next line end or quiet
//      period is dropped, and then it goes out as one refused message (its first
//      kLimiteParcial characters), answered once: a flood of text is never answered piece
//      by piece. A whole message found in what is being dropped ends the dropping there
//      (the refused message goes out first): a box glued right after the noise is read.
//   5. The connection closed: its whole messages go out; what is left (half a message) is
//      handed back apart, for the owner to record as a refused message.
// Bytes are Windows-1252 characters; control characters other than the line ends are
// dropped (a NUL could never be stored with the event).
//
// Each call may name, in `recusadas`, the indexes of the messages it answers that the
// framing itself refused (rule 4): they are refused whatever their text says.
enum class TTipoControlador { Aplipack, Torfresma };

class TQuadroControlador {
public:
    static constexpr int kSilencioMs = 100;
    static constexpr int kEsperaFimLinhaMs = 1000;
    static constexpr int kLimiteParcial = 4096;
    static constexpr int kTamanhoAplipack = 25;
    // 0-based index of the first character of a Torfresma message's weight.
    static constexpr int kInicioPesoTorfresma = 25;
    // Digits of a Torfresma weight at most (grams).
    static constexpr int kMaxDigitosPeso = 9;
    // Characters of the longest message of either layout.
    static constexpr int kMaiorMensagem = kInicioPesoTorfresma + kMaxDigitosPeso + 1;

    explicit TQuadroControlador(TTipoControlador tipo) : FTipo(tipo) {}

    // Received bytes; answers the messages they completed, in order.
    QStringList Recebe(const QByteArray& bytes, QList<qsizetype>* recusadas = nullptr);
    // The connection went quiet for good: everything kept goes out (rule 2, the rest as it is).
    QStringList Silencio(QList<qsizetype>* recusadas = nullptr);
    // The connection has been quiet for EsperaMs(): rules 2 and 3.
    QStringList Quieto(QList<qsizetype>* recusadas = nullptr);
    // The connection closed (rule 5): the half message left, if any, in `descartado`.
    QStringList Encerrada(QString* descartado = nullptr, QList<qsizetype>* recusadas = nullptr);
    // Text waiting for its end.
    bool TemParcial() const { return !FParcial.isEmpty(); }
    // Whether the owner should call Quieto after EsperaMs() of quiet: false when only an
    // Aplipack piece is kept, which nothing but its rest (or the close) completes.
    bool AguardaSilencio() const { return FDescartando || (!FParcial.isEmpty() && !FMantido); }
    // How long the connection must be quiet before Quieto.
    int EsperaMs() const { return FViuFimLinha || FAguardandoResto || FMantido ? kEsperaFimLinhaMs : kSilencioMs; }
    // Characters other than blanks dropped with refused texts (rule 4), since the start.
    qint64 Descartados() const { return FDescartados; }

private:
    // End (one past) of a whole message that begins at `i`, or -1.
    qsizetype Casa(const QString& t, qsizetype i) const;
    // Whether the text from `i` to its end can still become a whole message.
    bool PodeComecar(const QString& t, qsizetype i) const;
    // Cuts whole messages (and text between them) off the front of `t`; answers where the
    // rest begins (blanks skipped).
    qsizetype Corta(const QString& t, QStringList& mensagens) const;
    void CortaLongo(QStringList& mensagens, QList<qsizetype>* recusadas);
    // No more text comes for the partial one (quiet, close): a dropping ends, whole
    // messages go to `mensagens`; answers what is left of it (empty when nothing is).
    QString EncerraParcial(QStringList& mensagens, QList<qsizetype>* recusadas);
    // While dropping: looks for a whole message in FDescarte. Found, the refused message goes
    // out, the dropping ends and the text from that message on is FParcial again; not found,
    // only the tail a message may still begin in is kept. `fim` (no more text comes before the
    // line end, the quiet or the close): the dropping ends either way. Answers whether a
    // message was found.
    bool ProcuraNoDescarte(bool fim, QStringList& mensagens, QList<qsizetype>* recusadas);
    // A whole message could begin at `j` of the text being dropped.
    bool InicioNoDescarte(const QString& t, qsizetype j) const;

    TTipoControlador FTipo;
    QString FParcial;
    bool FViuFimLinha = false;
    bool FAguardandoResto = false;
    bool FMantido = false;      // an Aplipack piece kept by Quieto, untouched since
    bool FDescartando = false;  // dropping a refused text up to its line end or quiet period
    QString FRecusaPendente;    // that text's start, the refused message once the drop ends
    QString FDescarte;          // while dropping: the text a message may still begin in
    qsizetype FSobreposto = 0;  // FDescarte's first characters that are FRecusaPendente's last
    qint64 FDescartados = 0;
};

// Windows-1252 <-> text. A character Windows-1252 does not have goes out as "?".
QString DeWindows1252(const QByteArray& bytes);
QByteArray ParaWindows1252(const QString& texto);

}  // namespace erp::station
