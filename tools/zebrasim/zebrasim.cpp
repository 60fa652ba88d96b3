#include "zebrasim.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

ZebraSim::ZebraSim(const QString& pasta, QObject* parent)
    : QObject(parent), pasta_(pasta), servidor_(new QTcpServer(this)) {
    connect(servidor_, &QTcpServer::newConnection, this, &ZebraSim::novaConexao);
    if (!pasta_.isEmpty()) QDir().mkpath(pasta_);
}

ZebraSim::~ZebraSim() = default;

bool ZebraSim::listen(quint16 porta) {
    if (!servidor_->listen(QHostAddress::LocalHost, porta)) return false;
    portaEscuta_ = servidor_->serverPort();
    return true;
}

quint16 ZebraSim::porta() const {
    return portaEscuta_;
}

std::optional<ZebraSim::Estado> ZebraSim::leEstado(const QString& palavras, QString* erro) {
    Estado e;
    const QStringList lista =
        palavras.toLower().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString& p : lista) {
        if (p == QLatin1String("ok")) continue;
        bool* campo = p == QLatin1String("sem-papel")       ? &e.semPapel
                      : p == QLatin1String("sem-fita")      ? &e.semFita
                      : p == QLatin1String("cabeca-aberta") ? &e.cabecaAberta
                      : p == QLatin1String("pausada")       ? &e.pausada
                      : p == QLatin1String("buffer-cheio")  ? &e.bufferCheio
                      : p == QLatin1String("mudo")          ? &e.mudo
                      : p == QLatin1String("nao-le")        ? &e.naoLe
                      : p == QLatin1String("reseta")        ? &e.reseta
                      : p == QLatin1String("desligada")     ? &e.desligada
                                                            : nullptr;
        if (!campo) {
            if (erro) *erro = p;
            return std::nullopt;
        }
        *campo = true;
    }
    return e;
}

void ZebraSim::defineEstado(const Estado& e) {
    const bool estavaDesligada = estado_.desligada;
    estado_ = e;
    if (e.desligada && servidor_->isListening()) servidor_->close();
    if (!e.desligada && estavaDesligada && portaEscuta_ != 0 && !servidor_->isListening())
        servidor_->listen(QHostAddress::LocalHost, portaEscuta_);
    if (!e.naoLe) {
        // Connections held unread take their data in again.
        for (auto it = ids_.cbegin(); it != ids_.cend(); ++it) {
            it.key()->setReadBufferSize(0);
            QTimer::singleShot(0, this, [this, s = QPointer<QTcpSocket>(it.key())] {
                if (s) dados(s);
            });
        }
    }
    emit estadoDefinido(++estadosDefinidos_);
}

void ZebraSim::acompanhaArquivo(const QString& arquivo) {
    arquivoEstado_ = arquivo;
    auto le = [this] {
        QFile f(arquivoEstado_);
        if (!f.open(QIODevice::ReadOnly)) return;  // no file (yet): the state stays
        const QByteArray c = f.readAll();
        if (c == conteudoArquivo_ && lido_) return;
        lido_ = true;
        conteudoArquivo_ = c;
        QString erro;
        if (const auto e = leEstado(QString::fromUtf8(c), &erro))
            defineEstado(*e);
        else
            qWarning("zebrasim: unknown state word \"%s\" in %s", qPrintable(erro), qPrintable(arquivoEstado_));
    };
    le();
    auto* t = new QTimer(this);
    connect(t, &QTimer::timeout, this, le);
    t->start(50);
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

int ZebraSim::limpa() {
    recebeOQueJaChegou();
    const int limpas = quantidade();
    etiquetas_.clear();
    brutos_.clear();
    maximoSimultaneas_ = abertas_;
    statusRespondidos_ = 0;
    conexoesDesdeLimpa_ = 0;
    return limpas;
}

QByteArray ZebraSim::respostaStatus(int formatosNoBuffer) {
    return respostaStatus(formatosNoBuffer, Estado{});
}

QByteArray ZebraSim::respostaStatus(int formatosNoBuffer, const Estado& e) {
    // Communication settings, paper out, pause, label length, formats in the buffer, buffer
    // full...; function settings, unused, head up, ribbon out...; password and static RAM.
    auto b = [](bool v) { return QByteArray(v ? "1" : "0"); };
    const QByteArray linha1 = "030," + b(e.semPapel) + "," + b(e.pausada) + ",1245," +
                              QByteArray::number(formatosNoBuffer).rightJustified(3, '0') + "," + b(e.bufferCheio) +
                              ",0,0,000,0,0,0";
    const QByteArray linha2 = "001,0," + b(e.cabecaAberta) + "," + b(e.semFita) + ",1,2,6,0,00000000,1,000";
    return "\x02" + linha1 + "\x03\r\n" + "\x02" + linha2 + "\x03\r\n" +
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
        if (estado_.reseta) {
            // Zero linger: the close is a reset, as a printer refusing the host does.
            const int fd = int(s->socketDescriptor());
            struct linger l {
                1, 0
            };
            if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            s->abort();
            s->deleteLater();
            continue;
        }
        // Not reading: Qt takes nothing more in, so the kernel's buffers fill up.
        if (estado_.naoLe) s->setReadBufferSize(1);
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
    if (estado_.naoLe) return;
    const int id = ids_.value(s);
    const QByteArray chegou = s->readAll();
    if (chegou.isEmpty()) return;
    if (!relogio_.isValid()) relogio_.start();
    brutos_[id] += chegou;
    QByteArray& buf = buffers_[id];
    buf += chegou;
    int pedidos = 0;
    const QList<QByteArray> prontas = separaEtiquetas(buf, &pedidos);
    for (int i = 0; i < pedidos && !estado_.mudo; ++i) {
        s->write(respostaStatus(int(etiquetas_.size()), estado_));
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
            if (aoGravar_) aoGravar_(f.fileName(), zpl);
        }
        emit etiquetaRecebida(e.sequencia);
    }
}
