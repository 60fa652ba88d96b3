#include "zebrasim.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

ZebraSim::ZebraSim(const QString& pasta, QObject* parent)
    : QObject(parent), pasta_(pasta), servidor_(new QTcpServer(this)) {
    connect(servidor_, &QTcpServer::newConnection, this, &ZebraSim::novaConexao);
    if (!pasta_.isEmpty()) QDir().mkpath(pasta_);
}

ZebraSim::~ZebraSim() = default;

bool ZebraSim::listen(quint16 porta) {
    return servidor_->listen(QHostAddress::LocalHost, porta);
}

quint16 ZebraSim::porta() const {
    return servidor_->serverPort();
}

QString ZebraSim::uri() const {
    return QStringLiteral("socket://127.0.0.1:%1").arg(porta());
}

QByteArray ZebraSim::todoRecebido() const {
    QByteArray out;
    for (int i = 1; i < proximaConexao_; ++i) out += brutos_.value(i);
    return out;
}

void ZebraSim::recebeOQueJaChegou() {
    // Connections already made and what they sent, their end included, count as received
    // before now (this event loop may not have served them yet).
    while (servidor_->isListening() && servidor_->waitForNewConnection(0)) {
    }
    for (QTcpSocket* s : ids_.keys())
        while (s->state() == QAbstractSocket::ConnectedState && s->waitForReadyRead(0)) {
        }
}

void ZebraSim::limpa() {
    recebeOQueJaChegou();
    etiquetas_.clear();
    brutos_.clear();
    maximoSimultaneas_ = abertas_;
    statusRespondidos_ = 0;
    conexoesDesdeLimpa_ = 0;
}

QByteArray ZebraSim::respostaStatus(int formatosNoBuffer) {
    // Communication settings, paper out, pause, label length, formats in the buffer...;
    // function settings...; password and static RAM.
    const QByteArray linha1 =
        "030,0,0,1245," + QByteArray::number(formatosNoBuffer).rightJustified(3, '0') + ",0,0,0,000,0,0,0";
    return "\x02" + linha1 + "\x03\r\n" +
           "\x02"
           "001,0,0,0,1,2,6,0,00000000,1,000"
           "\x03\r\n" +
           "\x02"
           "1234,0"
           "\x03\r\n";
}

QList<QByteArray> ZebraSim::separaEtiquetas(QByteArray& buffer, int* pedidosStatus) {
    QList<QByteArray> out;
    int status = 0;
    for (;;) {
        const qsizetype inicio = buffer.toUpper().indexOf("^XA");
        // Host commands between labels.
        const QByteArray antes = inicio < 0 ? buffer : buffer.left(inicio);
        status += int(antes.toUpper().count("~HS"));
        if (inicio < 0) {
            // Keep a possible partial "^X" or "~H" at the end.
            const qsizetype guarda = buffer.endsWith('^') || buffer.endsWith('~')                           ? 1
                                     : (buffer.toUpper().endsWith("^X") || buffer.toUpper().endsWith("~H")) ? 2
                                                                                                            : 0;
            buffer = buffer.right(guarda);
            break;
        }
        const qsizetype fim = buffer.toUpper().indexOf("^XZ", inicio + 3);
        if (fim < 0) {
            buffer = buffer.mid(inicio);
            break;
        }
        out << buffer.mid(inicio, fim + 3 - inicio);
        buffer = buffer.mid(fim + 3);
    }
    if (pedidosStatus) *pedidosStatus = status;
    return out;
}

void ZebraSim::novaConexao() {
    while (QTcpSocket* s = servidor_->nextPendingConnection()) {
        // A printer takes its connections in the order they arrive: what an earlier
        // connection sent before this one came, its end included, is taken first (this
        // event loop may otherwise serve the newcomer before it has read the other's end).
        for (QTcpSocket* antes : ids_.keys())
            while (antes->state() == QAbstractSocket::ConnectedState && antes->waitForReadyRead(0)) {
            }
        const int id = proximaConexao_++;
        ++conexoesDesdeLimpa_;
        ids_.insert(s, id);
        ++abertas_;
        maximoSimultaneas_ = std::max(maximoSimultaneas_, abertas_);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { dados(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s, id] {
            dados(s);
            --abertas_;
            ids_.remove(s);
            buffers_.remove(id);
            s->deleteLater();
            emit conexaoEncerrada(id);
        });
    }
}

void ZebraSim::dados(QTcpSocket* s) {
    const int id = ids_.value(s);
    const QByteArray chegou = s->readAll();
    if (chegou.isEmpty()) return;
    if (!relogio_.isValid()) relogio_.start();
    brutos_[id] += chegou;
    QByteArray& buf = buffers_[id];
    buf += chegou;
    int pedidos = 0;
    const QList<QByteArray> prontas = separaEtiquetas(buf, &pedidos);
    for (int i = 0; i < pedidos; ++i) {
        s->write(respostaStatus(int(etiquetas_.size())));
        ++statusRespondidos_;
    }
    for (const QByteArray& zpl : prontas) {
        Etiqueta e;
        e.sequencia = int(etiquetas_.size()) + 1;
        e.conexao = id;
        e.zpl = zpl;
        e.recebidaNs = relogio_.nsecsElapsed();
        etiquetas_ << e;
        if (!pasta_.isEmpty()) {
            QFile f(QDir(pasta_).filePath(QStringLiteral("%1.zpl").arg(e.sequencia, 6, 10, QLatin1Char('0'))));
            if (f.open(QIODevice::WriteOnly)) f.write(zpl);
        }
        emit etiquetaRecebida(e.sequencia);
    }
}
