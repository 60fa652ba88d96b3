#include "station/devices/leituraserial.h"
#include "station/devices/log.h"

#include <QSerialPort>
#include <QTimer>

#include <poll.h>

namespace erp::station {

using erp::devices::DataPacket;

namespace {

// True when the port's other side has hung up (or the descriptor is no longer valid).
bool Desligada(QSerialPort& porta) {
    const auto fd = static_cast<int>(porta.handle());
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

QString NomeDispositivo(bool leitor, bool volta) {
    if (leitor) return volta ? QStringLiteral("Leitor reconectado") : QStringLiteral("Leitor desconectado");
    return volta ? QStringLiteral("Balança reconectada") : QStringLiteral("Balança desconectada");
}

}  // namespace

TLeituraSerial::TLeituraSerial(QObject& dono, TDestinoLeituras& destino, TOrigemLeitura origem, TLimites limites)
    : FDono(dono),
      FDestino(destino),
      FOrigem(origem),
      FLimites(limites),
      FPropria(new QSerialPort(&dono)),
      FEmUso(FPropria),
      FPacote(new DataPacket(&dono)),
      FSilencio(new QTimer(&dono)),
      FReabre(new QTimer(&dono)) {
    FSilencio->setSingleShot(true);
    FSilencio->setInterval(FLimites.silencioMs);
    QObject::connect(FSilencio, &QTimer::timeout, &FDono, [this] { EntregaAcumulado(); });
    FReabre->setInterval(FLimites.reaberturaMs);
    QObject::connect(FReabre, &QTimer::timeout, &FDono, [this] { TentaReabrir(); });
    QObject::connect(FPacote, &DataPacket::packet, &FDono,
                     [this](const QString& p) { FDestino.Recebe(FOrigem, p.trimmed()); });
}

void TLeituraSerial::UsaPorta(QSerialPort* porta) {
    FEmUso = porta ? porta : FPropria;
    FPacote->setComPort(FEmUso);
    Assume();
}

void TLeituraSerial::Assume() {
    QSerialPort* porta = FEmUso;
    // The splitter no longer reads the port by itself: the owner reads it and feeds the
    // splitter whole packets (see LerPorta).
    FPacote->setComPort(nullptr);
    if (FConexao) QObject::disconnect(FConexao);
    if (FConexaoErro) QObject::disconnect(FConexaoErro);
    FBytes.clear();
    FSilencio->stop();
    FDescartando = false;
    FAvisouLimite = false;
    // A port set up again while its device is away keeps being tried; any other ends the
    // outage of the previous one.
    if (!(FPerdida && porta == FLida && porta && !porta->isOpen())) {
        FPerdida = false;
        FReabre->stop();
    }
    FLida = porta;
    if (!porta) return;
    FConexao = QObject::connect(porta, &QIODevice::readyRead, &FDono, [this] { LerPorta(); });
    FConexaoErro = QObject::connect(porta, &QSerialPort::errorOccurred, &FDono, [this](QSerialPort::SerialPortError e) {
        // A hang-up (the device side closed, the adapter unplugged): the port delivers
        // nothing more until it is opened again. Qt reports it as a resource error only
        // when the failed read left EIO behind; a hung-up terminal reads as end of file,
        // reported as a read error (again on every pass of the event loop). A read error
        // is a lost port when the port says it was hung up; others pass.
        if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && FLida && Desligada(*FLida)))
            PortaPerdida();
    });
}

void TLeituraSerial::Fecha() {
    erp::devices::FecharDispositivo(FEmUso);
}

void TLeituraSerial::EsquecePacote() {
    FSilencio->stop();
    FBytes.clear();
    FPacote->resetBuffer();
}

void TLeituraSerial::Esquece() {
    EsquecePacote();
    FDescartando = false;
    // Closed on purpose: no device to wait for any more.
    FReabre->stop();
    FPerdida = false;
}

void TLeituraSerial::Limpa(QSerialPort::Directions direcoes) {
    if (FEmUso && FEmUso->isOpen()) FEmUso->clear(direcoes);
}

void TLeituraSerial::PortaPerdida() {
    if (!FLida || FPerdida) return;
    FPerdida = true;
    qCWarning(lcDispositivos).noquote() << NomeOrigem(FOrigem) << "perdeu a porta" << FLida->portName() << ":"
                                        << FLida->errorString();
    FLida->close();
    FSilencio->stop();
    FBytes.clear();
    FDescartando = false;
    FPacote->resetBuffer();
    FDestino.DispositivoPerdido(FOrigem);
    FDestino.Avisa(NomeDispositivo(Leitor(), false) +
                   QStringLiteral(" (porta %1); a estação tenta abrir a porta de novo").arg(FLida->portName()));
    FReabre->start();
}

void TLeituraSerial::TentaReabrir() {
    if (!FLida || !FPerdida) {
        FReabre->stop();
        return;
    }
    if (FLida->isOpen()) FLida->close();
    if (!FLida->open(QIODevice::ReadWrite)) return;  // still away; tried again later
    FLida->clear(QSerialPort::AllDirections);
    FPerdida = false;
    FReabre->stop();
    FDestino.Avisa(NomeDispositivo(Leitor(), true) + QStringLiteral(" (porta %1)").arg(FLida->portName()));
}

void TLeituraSerial::LerPorta() {
    if (!FLida) return;
    const QByteArray chegou = FLida->readAll();
    if (chegou.isEmpty()) return;
    if (!FPacote->stopString().isEmpty()) {
        // The stop text ends every packet: the splitter keeps an unfinished one (up to its
        // limit).
        const quint64 antes = FPacote->abandonados();
        FPacote->feed(QString::fromLatin1(chegou));
        if (FPacote->abandonados() != antes) AvisaLimite();
        return;
    }
    FBytes += chegou;
    CortaNoInicio();
    if (FBytes.size() > FLimites.acumuladoMaximo) {
        AvisaLimite();
        if (FPacote->startString().isEmpty()) {
            // Nothing marks where a packet begins: whatever is kept of this text would begin
            // in the middle of the stream. It is given up up to the line's next quiet.
            FBytes.clear();
            FDescartando = true;
        } else {
            // Without a start text of its own it is dropped at the next start text.
            FBytes.remove(0, FBytes.size() - FLimites.acumuladoMaximo / 2);
        }
    }
    // The last packet (or one with no start text) is complete once the line is quiet.
    FSilencio->start();
}

void TLeituraSerial::CortaNoInicio() {
    const QByteArray inicio = FPacote->startString().toLatin1();
    if (inicio.isEmpty()) return;
    for (;;) {
        const qsizetype i = FBytes.indexOf(inicio);
        if (i < 0) return;
        const qsizetype proximo = FBytes.indexOf(inicio, i + inicio.size());
        if (proximo < 0) {
            // What comes before a start text belongs to no packet.
            FBytes.remove(0, i);
            return;
        }
        const QByteArray pacote = FBytes.mid(i, proximo - i);
        FBytes.remove(0, proximo);
        Entrega(pacote);
    }
}

void TLeituraSerial::AvisaLimite() {
    if (FAvisouLimite || !FLida) return;
    FAvisouLimite = true;
    const QString quem = Leitor() ? QStringLiteral("Leitor") : QStringLiteral("Balança");
    qCWarning(lcDispositivos).noquote() << quem << "na porta" << FLida->portName()
                                        << ": texto sem fim de pacote acima do limite; o excesso é descartado";
    FDestino.Avisa(QStringLiteral("%1 (porta %2): texto sem fim de pacote acima do limite; o excesso é descartado "
                                  "(verifique os caracteres de início e de fim)")
                       .arg(quem, FLida->portName()));
}

void TLeituraSerial::EntregaAcumulado() {
    if (FDescartando) {
        // The end of a text given up at the limit.
        FDescartando = false;
        FBytes.clear();
        return;
    }
    if (FBytes.isEmpty()) return;
    const QByteArray texto = FBytes;
    FBytes.clear();
    Entrega(texto);
}

void TLeituraSerial::Entrega(const QByteArray& pacote) {
    // A whole packet, on its own: a start text with nothing after it (a header that
    // repeats the start character) is no packet, and is not left in the splitter to begin
    // the next one.
    FPacote->resetBuffer();
    FPacote->feed(QString::fromLatin1(pacote));
    FPacote->resetBuffer();
}

}  // namespace erp::station
