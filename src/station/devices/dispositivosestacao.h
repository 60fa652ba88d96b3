#pragma once

#include "devices/portaserial.h"
#include "station/devices/quadrocontrolador.h"
#include "station/interface/interfacejanela.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace erp::station {

using erp::devices::ClienteTcp;
using erp::devices::DataPacket;

// The sources a station receives texts from.
enum class TOrigemLeitura : int {
    Leitor,                 // pre-label reader (serial packets, trimmed)
    Balanca,                // serial scale (packets, trimmed)
    BalancaRede,            // network scale (chunks as received)
    ClienteAutomatizacao,   // controller the station connects to (Aplipack), trimmed
    ServidorAutomatizacao,  // controller connected to the station (Torfresma), as received
};
inline constexpr int kQuantidadeOrigens = 5;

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

// The station's device components and what they deliver. One object, created by the
// window on its own thread; the window and the reading thread share it.
//
// Every port and socket lives on the owner's thread and is opened, written, cleared and
// closed there: another thread asks through NoDono (or the wrappers built on it), which
// waits for the result with a time-out.
//
// What arrives is queued per source in arrival order: a reading is never replaced by the
// next one, and a packet that arrives while the previous box is being processed is the
// next box. The last-received texts (CamposRecebidos) are kept as well, for display and
// diagnosis only.
//
// A reader or scale port whose splitter has no stop text has no way to tell where a
// packet ends: its bytes are gathered until the line stays quiet for kSilencioPacoteMs
// and only then cut into packets, so a packet split over two reads is never taken as two.
//
// Lifetime: made by Cria(), the owner is shared by the window and the reading threads that
// use it, so a thread still ending after its window has gone finds its devices there; the
// last holder lets it go on its own thread (deleteLater).
class TDispositivosEstacao : public QObject, public std::enable_shared_from_this<TDispositivosEstacao> {
    Q_OBJECT
public:
    explicit TDispositivosEstacao(QObject* parent = nullptr);
    ~TDispositivosEstacao() override;

    static std::shared_ptr<TDispositivosEstacao> Cria();

    static constexpr int kSilencioPacoteMs = 60;
    // Bytes of a port without a stop text gathered at most; past it the packet begun is
    // given up (a device that never stops sending cannot grow the buffer without end, and
    // a piece of its text is no packet). With a start
    // text such a port's packet also ends where the next start text begins, so a scale
    // that streams frames without an end character delivers every frame.
    static constexpr qsizetype kLimiteAcumuladoPorta = 4096;
    // Per source. A reader's or scale's oldest text goes first when it is full; a
    // controller's socket is not read while its queue is full (the controller waits: TCP).
    static constexpr int kLimiteFila = 4096;
    // A controller socket's own buffer: past it the system holds the bytes.
    static constexpr int kBufferControlador = 64 * 1024;
    static constexpr int kEsperaPadraoMs = 5000;  // blocking calls onto the owner's thread

    // ---- Components (owned; the owner's thread only) ----
    QSerialPort* ComPortLeitor;
    DataPacket* DataPacketLeitor;
    // The scale port in use: its own component, or one of FListaDeBalanca (LigaPortaBalanca).
    QSerialPort* ComPortBalanca;
    DataPacket* DataPacketBalanca;
    ClienteTcp* ssClientBalanca;
    // The conveyor controller sockets, plain components for the controller links.
    ClienteTcp* ssClientAutomatizacao;
    QTcpServer* ssServerAutomatizacao;

    // One component per distinct scale port of the station (QSerialPort or ClienteTcp),
    // in the order of the scale list. Replaced as a whole by NovaListaBalanca.
    const QList<QObject*>& ListaDeBalanca() const { return FListaDeBalanca; }
    // Closes and frees the previous list and starts an empty one.
    void NovaListaBalanca();
    QSerialPort* AdicionaBalancaSerial();
    ClienteTcp* AdicionaBalancaRede();

    // Makes `porta` the scale port: its packets feed DataPacketBalanca from now on.
    void LigaPortaBalanca(QSerialPort* porta);
    // After a routine of src/devices has set a splitter up (start, stop, port), the owner
    // takes over the reading of that port (owner's thread).
    void AssumeLeituraLeitor();
    void AssumeLeituraBalanca();

    // Sockets whose read and error events go to the owner's sinks (a socket error is
    // swallowed; whoever waits for an answer decides what its absence means). A
    // controller's bytes are cut into messages (TQuadroControlador), each queued with the
    // connection it came from; the last-received text keeps what arrived as it came
    // (trimmed for the client).
    void LigaSocketBalanca(QTcpSocket* socket);
    void LigaSocketAutomatizacao(QTcpSocket* socket);
    void LigaServidorAutomatizacao(QTcpServer* servidor);

    // How long a controller reply may take to leave before its connection is dropped.
    static constexpr int kPrazoRespostaMs = 3000;
    // Writes `bytes` on the controller connection `conexao` (any thread, bounded). False
    // with the reason in `erro` when the connection is gone or the write failed. A reply
    // the peer does not take within kPrazoRespostaMs drops the connection. The connection
    // no longer waits for a reply afterwards, sent or not.
    bool RespondeConexao(quint64 conexao, const QByteArray& bytes, QString* erro = nullptr,
                         int msLimite = kEsperaPadraoMs);
    // Closes the controller connection `conexao` without a reply (any thread, without
    // waiting): its messages not taken yet are dropped, nothing more it sends is queued, and
    // the socket is closed on the owner's thread as soon as it runs. For a box whose reply
    // could not be handed over in time, or whose state is unknown: the controller reads no
    // reply at all rather than the next box's, and sends the box again.
    void AbandonaConexao(quint64 conexao);
    // The controller server accepts connections only from these addresses (besides this
    // machine's loopback, 127.0.0.1 and ::1), one at a time; others are closed at once with
    // a notice (owner's thread). Each entry is an address and its prefix length.
    void PermiteControladores(const QList<QPair<QHostAddress, int>>& redes);
    // Drops every connection the controller server accepted (owner's thread). A connection
    // whose message was taken and not answered yet (Proximo with `aguardaResposta`) is
    // closed right after its reply instead: a stop or a restart while a box is processed
    // must not leave the controller without the answer to that box.
    void FechaConexoesServidor();
    // Connections of the controller server that are open (owner's thread).
    int ConexoesServidorAbertas() const;

    // A Torfresma controller connecting to the station or leaving it gives one notice.
    // A reader or scale port whose device went away (cable pulled, adapter gone: the port
    // reports a hang-up) is closed and opened again every kReaberturaMs, with the same
    // name and settings, until the device is back. Each outage gives one notice when the
    // port is lost and one when it is open again (TomaAvisos).
    static constexpr int kReaberturaMs = 500;
    static constexpr int kLimiteAvisos = 100;
    // Notices for the operator since the last call, oldest first (any thread).
    QStringList TomaAvisos();

    // ---- Received texts (any thread) ----
    // Queues a text of `origem` and keeps it as the last-received text.
    void Recebe(TOrigemLeitura origem, const QString& texto);
    // The oldest queued text of `origem`, waiting up to `msEspera` for one. Answers
    // nothing at once when `parar` says so (before taking anything). With
    // `aguardaResposta`, the text's connection waits for a reply (RespondeConexao) from the
    // moment it is taken.
    std::optional<TTextoRecebido> Proximo(TOrigemLeitura origem, int msEspera, const std::function<bool()>& parar = {},
                                          bool aguardaResposta = false);
    // Drops the queued texts of `origem` (those received before `anteriorA` only, when
    // given); answers how many were dropped.
    qsizetype Descarta(TOrigemLeitura origem, std::optional<qint64> anteriorA = std::nullopt);
    qsizetype Pendentes(TOrigemLeitura origem) const;
    // Empties every queue; answers the pre-labels that were waiting (an operator start
    // does not take readings left from before the last stop for new boxes).
    QStringList DescartaPendentes();
    TCamposRecebidos& CamposRecebidos() { return FCamposRecebidos; }

    // ---- Blocking calls onto the owner's thread ----
    // Runs `f` on the owner's thread and waits for it at most `msLimite` (at once when
    // called there). False when it did not start in time: it is then dropped and never
    // runs. An exception of `f` reaches the caller. `f` must not hold references to
    // the caller's locals beyond its return (it is copied).
    bool NoDono(std::function<void()> f, int msLimite = kEsperaPadraoMs);

    // A set-up of the devices hands out a new generation; closing by an older generation
    // (a reading thread that was replaced) leaves the successor's ports alone.
    int NovaGeracao();
    int Geracao() const;
    // Closes the reader, the scale port and every scale of the list, the network scale
    // and both controller sockets (FecharDispositivo), and forgets partial packets.
    // With a generation: only when it is still the current one. False on time-out.
    bool FechaTodos(std::optional<int> geracao = std::nullopt, int msLimite = kEsperaPadraoMs);
    // Clears the output of the reader port and both buffers of the scale port when they
    // are open, with the scale's packet begun. The reader's input is kept: it may already
    // hold the next box. Asks for it (PedeLimpezaBuffers) and waits for it
    // (AguardaLimpezaBuffers).
    bool LimpaBuffers(int msLimite = kEsperaPadraoMs);
    // The same clearing without waiting for it (any thread): it runs on the owner's
    // thread behind what is queued there already (at once on that thread), and not at all
    // when the devices were set up again meanwhile (a generation other than `geracao`).
    void PedeLimpezaBuffers(std::optional<int> geracao = std::nullopt);
    // Waits up to `msLimite` until every clearing asked for so far has run (or was
    // skipped); false when the time ran out or `parar` said so first, and then those not
    // begun yet are given up (they never run).
    bool AguardaLimpezaBuffers(int msLimite = kEsperaPadraoMs, const std::function<bool()>& parar = {});

signals:
    // A text of that source was queued (emitted on the thread that queued it).
    void Recebido(erp::station::TOrigemLeitura origem);

private:
    struct TAcumulador {
        QByteArray bytes;
        QTimer* silencio = nullptr;
        DataPacket* pacote = nullptr;
        QPointer<QSerialPort> porta;
        QMetaObject::Connection conexao;
        QMetaObject::Connection conexaoErro;
        QTimer* reabre = nullptr;  // while the device is away
        bool perdida = false;
        bool leitor = false;
        bool avisouLimite = false;  // one notice per set-up of the port
        bool descartando = false;   // a text past the limit, given up until the line is quiet
    };
    void PortaPerdida(TAcumulador& a);
    void TentaReabrir(TAcumulador& a);
    void Avisa(const QString& texto);
    void LerPorta(TAcumulador& a);
    void Assume(TAcumulador& a, QSerialPort* porta);
    void EntregaAcumulado(TAcumulador& a);
    void Entrega(TAcumulador& a, const QByteArray& pacote);
    void CortaNoInicio(TAcumulador& a);
    void AvisaLimite(TAcumulador& a);
    void FechaTodosAqui();
    void LimpaBuffersAqui();
    void Enfileira(TOrigemLeitura origem, const QString& texto, quint64 conexao, bool recusada = false);
    // The controller sockets read again after their queue was full (owner's thread).
    void RetomaLeitura();
    void PedeRetomada();
    // Whether the controller server takes a new connection from `endereco` (owner's
    // thread); the reason for the operator when it does not. A connection the peer has
    // already closed or reset is closed first and does not count.
    bool AceitaControlador(const QHostAddress& endereco, QString* motivo);
    // Drops the messages of a controller connection that closed before they were taken:
    // their replies could no longer reach the controller, which sends unanswered boxes again.
    void DescartaDaConexao(TOrigemLeitura origem, quint64 conexao);
    // Frames a controller connection's bytes into queued messages of `origem`.
    void LigaControlador(QTcpSocket* socket, TTipoControlador tipo, TOrigemLeitura origem);

    mutable QMutex FTrava;
    QWaitCondition FChegou;
    std::array<std::deque<TTextoRecebido>, kQuantidadeOrigens> FFilas;
    std::array<bool, kQuantidadeOrigens> FAvisoCheia{};
    TCamposRecebidos FCamposRecebidos;
    QStringList FAvisos;               // under FTrava
    quint64 FLimpezasPedidas = 0;      // under FTrava
    quint64 FLimpezasFeitas = 0;       // under FTrava
    quint64 FLimpezasAbandonadas = 0;  // under FTrava: asked up to this one and given up
    bool FLimpezaEmCurso = false;      // under FTrava
    QWaitCondition FLimpou;

    TAcumulador FAcumLeitor;
    TAcumulador FAcumBalanca;
    QList<QObject*> FListaDeBalanca;
    QSerialPort* FComPortBalancaProprio;
    std::atomic<int> FGeracao{0};
    quint64 FUltimaConexao = 0;                      // owner's thread
    QHash<quint64, QPointer<QTcpSocket>> FConexoes;  // controller connections by id
    QSet<quint64> FAguardandoResposta;               // under FTrava
    QSet<quint64> FFecharAposResposta;               // owner's thread
    QList<QPointer<QTcpSocket>> FConexoesServidor;
    QSet<quint64> FAbandonadas;                       // under FTrava
    QHash<quint64, std::function<void()>> FLeituras;  // controller sockets' reads (owner's thread)
    QList<QPair<QHostAddress, int>> FPermitidos;      // owner's thread
    QHash<QString, qint64> FUltimaRecusa;             // notices of refused connections
};

}  // namespace erp::station
