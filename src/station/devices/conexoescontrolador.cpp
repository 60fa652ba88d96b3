#include "station/devices/conexoescontrolador.h"
#include "station/devices/log.h"

#include <QTimer>

#include <sys/ioctl.h>

namespace erp::station {

// One socket's framing: its framer, the id of its current connection and the timer of the
// quiet that ends an unfinished message.
class TConexoesControlador::TLeitura : public std::enable_shared_from_this<TLeitura> {
public:
    TLeitura(TConexoesControlador& conexoes, QTcpSocket* socket, TTipoControlador tipo, TOrigemLeitura origem)
        : FConexoes(conexoes),
          FSocket(socket),
          FTipo(tipo),
          FOrigem(origem),
          FCliente(origem == TOrigemLeitura::ClienteAutomatizacao),
          FQuadro(tipo),
          FSilencio(new QTimer(socket)) {
        FSilencio->setSingleShot(true);
    }

    void Liga();
    // Reads while the queue has room; a full queue leaves the bytes where they are until
    // the reading thread takes a message (RetomaLeitura).
    void Le();

private:
    void NovaConexao();
    void Entrega(const QStringList& mensagens, const QList<qsizetype>& recusadas);
    void AguardaSilencio();
    void Silencio();
    void Encerrada();
    void EncerradaCliente();

    TConexoesControlador& FConexoes;
    QPointer<QTcpSocket> FSocket;
    const TTipoControlador FTipo;
    const TOrigemLeitura FOrigem;
    const bool FCliente;
    TQuadroControlador FQuadro;
    quint64 FConexao = 0;
    QTimer* FSilencio;
};

void TConexoesControlador::TLeitura::Liga() {
    QTcpSocket* socket = FSocket.data();
    QObject& dono = FConexoes.FDono;
    const std::shared_ptr<TLeitura> eu = shared_from_this();
    if (socket->state() == QAbstractSocket::ConnectedState) NovaConexao();
    QObject::connect(socket, &QAbstractSocket::connected, &dono, [eu] { eu->NovaConexao(); });
    QObject::connect(FSilencio, &QTimer::timeout, &dono, [eu] { eu->Silencio(); });
    QObject::connect(socket, &QTcpSocket::readyRead, &dono, [eu] { eu->Le(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &dono, [eu] { eu->Encerrada(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &dono,
                     [socket, origem = FOrigem](QAbstractSocket::SocketError) {
                         qCWarning(lcDispositivos) << NomeOrigem(origem) << ":" << socket->errorString();
                     });
}

void TConexoesControlador::TLeitura::NovaConexao() {
    FQuadro = TQuadroControlador(FTipo);
    FConexao = ++FConexoes.FUltimaConexao;
    FConexoes.FConexoes.insert(FConexao, FSocket);
    FConexoes.FLeituras.insert(FConexao, shared_from_this());
}

void TConexoesControlador::TLeitura::Entrega(const QStringList& mensagens, const QList<qsizetype>& recusadas) {
    for (qsizetype i = 0; i < mensagens.size(); ++i)
        FConexoes.FDestino.Enfileira(FOrigem, FCliente ? mensagens[i].trimmed() : mensagens[i], FConexao,
                                     recusadas.contains(i));
}

void TConexoesControlador::TLeitura::AguardaSilencio() {
    if (FQuadro.AguardaSilencio())
        FSilencio->start(FQuadro.EsperaMs());
    else
        FSilencio->stop();
}

void TConexoesControlador::TLeitura::Le() {
    QTcpSocket* s = FSocket.data();
    if (!s) return;
    constexpr qint64 kBloco = qint64(16) * 1024;
    bool leu = false;
    while (s->bytesAvailable() > 0) {
        if (FConexoes.FDestino.FilaCheia(FOrigem)) break;
        const QByteArray chegou = s->read(kBloco);
        if (chegou.isEmpty()) break;
        leu = true;
        if (FConexao == 0) {
            // Bytes before the connected signal was seen (accepted sockets arrive connected).
            FConexao = ++FConexoes.FUltimaConexao;
            FConexoes.FConexoes.insert(FConexao, QPointer<QTcpSocket>(s));
        }
        const QString texto = DeWindows1252(chegou);
        FConexoes.FDestino.GuardaUltimo(FOrigem, FCliente ? texto.trimmed() : texto);
        QList<qsizetype> recusadas;
        const QStringList mensagens = FQuadro.Recebe(chegou, &recusadas);
        Entrega(mensagens, recusadas);
    }
    if (leu) AguardaSilencio();
}

void TConexoesControlador::TLeitura::Silencio() {
    // The line is quiet only when nothing waits to be read: bytes the station has not
    // taken yet (its queue full, or this thread busy while they came) are no pause of
    // the controller's.
    if (FSocket) {
        Le();
        int pendentesSistema = 0;
        const qintptr fd = FSocket->socketDescriptor();
        if (fd >= 0 && ::ioctl(int(fd), FIONREAD, &pendentesSistema) != 0) pendentesSistema = 0;
        if (FSocket->bytesAvailable() > 0 || pendentesSistema > 0) {
            FSilencio->start(FQuadro.EsperaMs());
            return;
        }
    }
    QList<qsizetype> recusadas;
    const QStringList mensagens = FQuadro.Quieto(&recusadas);
    Entrega(mensagens, recusadas);
    // An unfinished message waits once more for its rest.
    AguardaSilencio();
}

void TConexoesControlador::TLeitura::Encerrada() {
    FSilencio->stop();
    FConexoes.FLeituras.remove(FConexao);
    if (FCliente) {
        EncerradaCliente();
    } else {
        // A controller that sent a box on this connection waits for its reply there: a
        // box queued behind the one being answered, or left unfinished, is not taken
        // once the connection has gone (it would be registered with nobody told).
        FConexoes.FDestino.ConexaoEncerrada(FOrigem, FConexao);
    }
    FConexoes.FConexoes.remove(FConexao);
}

void TConexoesControlador::TLeitura::EncerradaCliente() {
    // What the controller sent before it left is still its boxes.
    if (FSocket && FSocket->bytesAvailable() > 0) {
        const QByteArray resto = FSocket->readAll();
        QList<qsizetype> recusadas;
        const QStringList mensagens = FQuadro.Recebe(resto, &recusadas);
        Entrega(mensagens, recusadas);
    }
    QString metade;
    QList<qsizetype> recusadas;
    const QStringList mensagens = FQuadro.Encerrada(&metade, &recusadas);
    Entrega(mensagens, recusadas);
    if (!metade.trimmed().isEmpty()) {
        // The controller gets no reply: the refused message's event is the only trace of
        // that box.
        qCWarning(lcDispositivos).noquote()
            << NomeOrigem(FOrigem) << ": mensagem incompleta na queda da conexão:" << metade;
        FConexoes.FDestino.Enfileira(FOrigem, metade.trimmed(), FConexao, true);
    }
}

TConexoesControlador::TConexoesControlador(QObject& dono, TDestinoLeituras& destino, int bufferSocket,
                                           int prazoRespostaMs)
    : FDono(dono), FDestino(destino), FBufferSocket(bufferSocket), FPrazoRespostaMs(prazoRespostaMs) {}

void TConexoesControlador::Liga(QTcpSocket* socket, TTipoControlador tipo, TOrigemLeitura origem) {
    // Bytes the station has not taken stay with the system, and the controller waits.
    socket->setReadBufferSize(FBufferSocket);
    std::make_shared<TLeitura>(*this, socket, tipo, origem)->Liga();
}

bool TConexoesControlador::Responde(quint64 conexao, const QByteArray& bytes, QString* motivo) {
    FDestino.DeixaDeAguardar(conexao);
    const bool fechar = FFecharAposResposta.remove(conexao);
    QTcpSocket* s = FConexoes.value(conexao).data();
    if (!s || s->state() != QAbstractSocket::ConnectedState || FDestino.Abandonada(conexao)) {
        *motivo = QStringLiteral("conexão do controlador encerrada");
        return false;
    }
    if (s->write(bytes) != bytes.size()) {
        // A reply that cannot be written: the connection goes, so that the controller
        // never takes the next box's reply for this one.
        *motivo = s->errorString();
        s->abort();
        return false;
    }
    // Handed to the system now: a close that follows (the thread ending after a failure)
    // must not discard it.
    s->flush();
    // Its close was asked for while the reply was pending: it goes once the reply is out
    // (the time limit below still holds).
    if (fechar) s->disconnectFromHost();
    // A peer that does not take its reply must not hold the connection for ever.
    QPointer<QTcpSocket> p(s);
    QTimer::singleShot(FPrazoRespostaMs, &FDono, [p] {
        if (p && p->bytesToWrite() > 0) {
            qCWarning(lcDispositivos) << "controlador não recebeu a resposta a tempo; conexão encerrada";
            p->abort();
        }
    });
    return true;
}

void TConexoesControlador::Abandona(quint64 conexao) {
    FFecharAposResposta.remove(conexao);
    if (QTcpSocket* s = FConexoes.value(conexao).data()) s->abort();
}

QSet<QTcpSocket*> TConexoesControlador::FechaAposResposta(const QSet<quint64>& aguardando) {
    QSet<QTcpSocket*> sockets;
    for (const quint64 id : aguardando) {
        QTcpSocket* s = FConexoes.value(id).data();
        if (!s || s->state() != QAbstractSocket::ConnectedState) continue;
        sockets.insert(s);
        FFecharAposResposta.insert(id);
    }
    return sockets;
}

void TConexoesControlador::RetomaLeitura() {
    // A copy: a read may end in a close that changes the table.
    const QList<std::shared_ptr<TLeitura>> leituras = FLeituras.values();
    for (const auto& le : leituras) le->Le();
}

}  // namespace erp::station
