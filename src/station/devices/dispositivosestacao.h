#pragma once

#include "devices/parametrizacaoperiferico.h"
#include "devices/portaserial.h"
#include "station/devices/destinoleituras.h"
#include "station/devices/origemleitura.h"
#include "station/interface/interfacejanela.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTcpSocket>
#include <QVariant>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

namespace erp::station {

class TBalancaRede;
class TConexoesControlador;
class TControladorCliente;
class TControladorServidor;
class TLeituraSerial;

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
class TDispositivosEstacao : public QObject,
                             public std::enable_shared_from_this<TDispositivosEstacao>,
                             private TDestinoLeituras {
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

    // ---- The devices (the owner's thread only; another thread asks through NoDono) ----
    // Each source has its component, private to the owner: the reader's and the serial
    // scale's ports with their splitters, the network scale's client, the controllers'
    // client and server. What they receive goes to the source's queue below.
    //
    // The reader port and its splitter set up from the record (ConfigurarPortaLeitor), read
    // by the owner from now on; true when the port was opened.
    bool ConfiguraLeitor(const erp::devices::TParametrizacaoPeriferico& parametros);
    // Makes the scale at `indice` of the scale list (a serial one) the scale port, with the
    // record's start and end characters, sets it up (ConfigurarPortaBalanca), finds the
    // port on which the scale sends when the record asks for it (DetectarPortaSerialBalanca,
    // with `item` as the scale item) and reads it. The network scale is closed first. A
    // scale that is not serial, or an index out of the list, changes nothing (false).
    bool ConfiguraBalancaSerial(int indice, const erp::devices::TParametrizacaoPeriferico& parametros,
                                const QVariant& item);
    // The network scale from the record, unless it is connected already (then true at
    // once); the serial scale port is closed first. True when it connected
    // (SocketConectado, which warns otherwise).
    bool ConfiguraBalancaRede(const erp::devices::TParametrizacaoPeriferico& parametros);
    // Opens the reader's or the serial scale's port `nome` (the port's own settings), with
    // the splitter's start and stop texts, and reads it; false when it did not open.
    bool AbrePorta(TOrigemLeitura origem, const QString& nome, const QString& inicio, const QString& fim);
    // Whether the source's device is open: its serial port open, its client connected, the
    // controller server listening.
    bool Aberto(TOrigemLeitura origem) const;
    // Bytes the source's port or client holds that the owner has not read yet.
    qint64 BytesPorLer(TOrigemLeitura origem) const;
    // Closes the source's device (FecharDispositivo): the reader port, the scale port in use,
    // the network scale, a controller's client or the server (not the connections it
    // accepted).
    void Fecha(TOrigemLeitura origem);

    // The scale list: one component per distinct scale port of the station (serial or
    // network), in the order of the station's scale list. Closes and frees the previous
    // list and starts an empty one.
    void NovaListaBalanca();
    void AdicionaBalancaSerial();
    void AdicionaBalancaRede();
    enum class TComunicacaoBalanca { Serial, Rede };
    int QuantidadeBalancas() const;
    // How the scale at `indice` of the list communicates; nothing out of the list.
    std::optional<TComunicacaoBalanca> ComunicacaoBalanca(int indice) const;
    // Whether the scale at `indice` of the list is open (connected, for a network one).
    bool BalancaAberta(int indice) const;
    // The index in the list of the scale port in use; -1 for the owner's own scale port.
    int BalancaEmUso() const;

    // The controller the station connects to (Aplipack): connects to `host`:`porta`.
    void ConectaControlador(const QString& host, quint16 porta);
    // Waits about 600 ms for it to connect; warns and answers false otherwise.
    bool AguardaControladorConectado();
    QAbstractSocket::SocketState EstadoControlador() const;
    // Tries again to connect to the last host, when there is one and no attempt is under way.
    void ReconectaControlador();
    // Drops its connection or the attempt under way.
    void AbortaControlador();
    // The server the controller connects to (Torfresma): listens on `ip`:`porta`; false
    // with the reason in `erro`.
    bool EscutaControladores(const QHostAddress& ip, quint16 porta, QString* erro = nullptr);
    // The port the server listens on (0 when it does not).
    quint16 PortaControladores() const;

    // A controller server made elsewhere whose connections' texts go to the owner's queues.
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
    void Recebe(TOrigemLeitura origem, const QString& texto) override;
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

private:
    // The sinks of the components (owner's thread).
    void Enfileira(TOrigemLeitura origem, const QString& texto, quint64 conexao, bool recusada) override;
    void GuardaUltimo(TOrigemLeitura origem, const QString& texto) override;
    void Avisa(const QString& texto) override;
    bool FilaCheia(TOrigemLeitura origem) override;
    // Drops the messages of a controller connection that closed before they were taken:
    // their replies could no longer reach the controller, which sends unanswered boxes again.
    void ConexaoEncerrada(TOrigemLeitura origem, quint64 conexao) override;
    void DeixaDeAguardar(quint64 conexao) override;
    bool Abandonada(quint64 conexao) override;
    void DispositivoPerdido(TOrigemLeitura origem) override;

    TLeituraSerial* Serial(TOrigemLeitura origem) const;
    QAbstractSocket* Socket(TOrigemLeitura origem) const;
    void FechaTodosAqui();
    void LimpaBuffersAqui();
    // The controller sockets read again after their queue was full (owner's thread).
    void PedeRetomada();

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
    QSet<quint64> FAguardandoResposta;  // under FTrava
    QSet<quint64> FAbandonadas;         // under FTrava
    std::atomic<int> FGeracao{0};

    // The components (owner's thread); their Qt objects are the owner's children.
    std::unique_ptr<TLeituraSerial> FLeitor;
    std::unique_ptr<TLeituraSerial> FBalanca;
    std::unique_ptr<TBalancaRede> FBalancaRede;
    std::unique_ptr<TConexoesControlador> FConexoes;
    std::unique_ptr<TControladorCliente> FControladorCliente;
    std::unique_ptr<TControladorServidor> FControladorServidor;
    QList<QObject*> FListaDeBalanca;  // QSerialPort or ClienteTcp
};

}  // namespace erp::station
