#include "devices/portaserial.h"
#include "devices/log.h"
#include "platform/base/erro.h"

#include "module/dialogs.h"
#include "platform/db/query.h"
#include "module/settings.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalBlocker>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace erp::modulo;

namespace erp::devices {

const char* const kMensagemDispositivoDesconhecido =
    "Dispositivo desconhecido.\rEntre em contato com o suporte técnico!";
const char* const kMensagemBalancaNaoLocalizada =
    "Atenção! Balança não localizada! Verifique se a Balança está ligada e conectada na Estação de Trabalho!!";

namespace {

constexpr int kEsperaConexaoMs = 600;
const QString kArquivoPorta = QStringLiteral("PORT.INI");

void avisar(const QString& texto) {
    erp::modulo::dialogs::Request r;
    r.kind = erp::modulo::dialogs::Kind::Aviso;
    r.text = texto;
    r.caption = QStringLiteral(".:: Advertência ::.");
    erp::modulo::dialogs::show(r);
}

// Runs the events of this thread until the client is connected, fails, or `ms` passed.
// Answers the error text when the attempt failed.
QString esperarConexao(QTcpSocket* s, int ms) {
    // An empty answer means connected or time up, so a caller that needs to know which must ask
    // the socket afterwards, as SocketConectado does.
    if (s->state() == QAbstractSocket::ConnectedState) return {};
    QString erro;
    QEventLoop laco;
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, &laco, &QEventLoop::quit);
    auto c1 = QObject::connect(s, &QAbstractSocket::connected, &laco, &QEventLoop::quit);
    // The handler writes to locals of this function by reference, so it must not outlive the call;
    // both connections are cut before returning.
    auto c2 = QObject::connect(s, &QAbstractSocket::errorOccurred, &laco, [&](QAbstractSocket::SocketError) {
        erro = s->errorString();
        laco.quit();
    });
    // With no attempt under way neither signal would come and the loop would just use up the whole
    // wait, so the socket's last error is taken at once.
    if (s->state() != QAbstractSocket::UnconnectedState) {
        limite.start(ms);
        // Other events of this thread are handled here too, so its slots can run before this
        // function returns.
        laco.exec();
    } else {
        erro = s->errorString();
    }
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return erro;
}

// These words go into PORT.INI and must stay equal to the keys of the table in
// CarregarConfiguracaoIni, which ignores a word it does not know. The same holds for textoFluxo.
QString textoParidade(QSerialPort::Parity p) {
    switch (p) {
        case QSerialPort::EvenParity:
            return QStringLiteral("Even");
        case QSerialPort::OddParity:
            return QStringLiteral("Odd");
        case QSerialPort::MarkParity:
            return QStringLiteral("Mark");
        case QSerialPort::SpaceParity:
            return QStringLiteral("Space");
        default:
            return QStringLiteral("None");
    }
}

QString textoFluxo(QSerialPort::FlowControl f) {
    switch (f) {
        case QSerialPort::HardwareControl:
            return QStringLiteral("Hardware");
        case QSerialPort::SoftwareControl:
            return QStringLiteral("Software");
        default:
            return QStringLiteral("None");
    }
}

QString textoParada(QSerialPort::StopBits b) {
    switch (b) {
        case QSerialPort::OneAndHalfStop:
            return QStringLiteral("1.5");
        case QSerialPort::TwoStop:
            return QStringLiteral("2");
        default:
            return QStringLiteral("1");
    }
}

}  // namespace

// Turns a configured name into a device path. With the default pattern "COM3" gives "/dev/ttyS2",
// since COM numbers start at 1 and ttyS numbers at 0; "ttyUSB0" gives "/dev/ttyUSB0". A name
// starting with "/" comes back unchanged, so passing a finished path through again does no harm. A
// blank name gives an empty path, which callers treat as no port.
QString CaminhoPortaSerial(const QString& nomePorta) {
    const QString nome = nomePorta.trimmed();
    if (nome.isEmpty()) return {};
    if (nome.startsWith(u'/')) return nome;
    static const QRegularExpression com(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(nome);
    if (m.hasMatch()) {
        const QString padrao =
            erp::modulo::setting(QStringLiteral("devices/com_pattern"), QStringLiteral("/dev/ttyS{n-1}")).toString();
        const int n = m.captured(1).toInt();
        QString caminho = padrao;
        caminho.replace(QLatin1String("{n-1}"), QString::number(n - 1));
        caminho.replace(QLatin1String("{n}"), QString::number(n));
        return caminho;
    }
    return QStringLiteral("/dev/") + nome;
}

// ---- DataPacket ----

void DataPacket::setComPort(QSerialPort* port) {
    // The old connection goes first, or data of the previous port would still trigger readings.
    // Clearing the buffer keeps half a packet of that port from being joined to the new one's
    // data. A null port leaves the splitter detached.
    if (conexao_) disconnect(conexao_);
    port_ = port;
    buffer_.clear();
    if (port) conexao_ = connect(port, &QIODevice::readyRead, this, &DataPacket::lerPorta);
}

void DataPacket::lerPorta() {
    // Latin-1 maps each byte to exactly one character, so control bytes survive and can be matched
    // by the start and stop texts.
    if (port_) feed(QString::fromLatin1(port_->readAll()));
}

void DataPacket::feed(const QString& texto) {
    buffer_ += texto;
    for (;;) {
        qsizetype inicio = 0;
        if (!start_.isEmpty()) {
            const qsizetype i = buffer_.indexOf(start_);
            if (i < 0) {
                // Keeps what could be the beginning of a start text cut in two.
                buffer_ = buffer_.right(start_.size() - 1);
                return;
            }
            buffer_.remove(0, i);
            inicio = start_.size();
        }
        if (stop_.isEmpty()) {
            if (buffer_.size() <= inicio) return;
            const QString p = buffer_.mid(inicio);
            buffer_.clear();
            emit packet(p);
            return;
        }
        const qsizetype fim = buffer_.indexOf(stop_, inicio);
        // A start text before the stop text: the packet begun was cut off (the device sent
        // a new one before finishing it). Its piece is no packet: half a barcode is no
        // reading and half a scale frame no weight.
        qsizetype novo = start_.isEmpty() ? -1 : buffer_.indexOf(start_, inicio);
        if (novo >= 0 && fim < 0) {
            // Unless that start text lies in what may be the stop text's beginning, the
            // rest of which has not arrived yet (a stop text that begins like the start
            // text): that is not known to be a new packet until the rest comes.
            for (qsizetype q = qMax(inicio, buffer_.size() - stop_.size() + 1); q <= novo; ++q)
                if (stop_.startsWith(QStringView(buffer_).mid(q))) {
                    novo = -1;
                    break;
                }
        }
        if (novo >= 0 && (fim < 0 || novo < fim)) {
            qCWarning(lcDevices, "Pacote interrompido por um novo início descartado (%lld caracteres)",
                      static_cast<long long>(novo - inicio));
            buffer_.remove(0, novo);
            continue;
        }
        if (fim < 0) {
            // Past the limit the packet begun is given up; its last characters stay, since
            // they may begin the next start or stop text.
            if (buffer_.size() > kLimitePacote) {
                buffer_ = buffer_.right(qMax(start_.size(), stop_.size()) - 1);
                ++abandonados_;
            }
            return;
        }
        const QString p = buffer_.mid(inicio, fim - inicio);
        buffer_.remove(0, fim + stop_.size());
        emit packet(p);
    }
}

// ---- value tables ----

std::optional<qint32> TaxaBalanca(int v) {
    // A rate outside the table gives no value, and aplicar then leaves the port's current rate
    // alone.
    static const int tabela[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int t : tabela)
        if (t == v) return v;
    return std::nullopt;
}

std::optional<qint32> TaxaLeitor(int v) {
    // Shorter than the scale's table: 115200, for example, is accepted for a scale but gives no
    // value here.
    static const int tabela[] = {2400, 4800, 9600, 14400, 19200, 38400};
    for (int t : tabela)
        if (t == v) return v;
    return std::nullopt;
}

// No value for anything but 5 to 8. A missing DataBits entry in PORT.INI reads as 0 and so leaves
// the port's setting unchanged.
std::optional<QSerialPort::DataBits> BitsDeDados(int v) {
    switch (v) {
        case 5:
            return QSerialPort::Data5;
        case 6:
            return QSerialPort::Data6;
        case 7:
            return QSerialPort::Data7;
        case 8:
            return QSerialPort::Data8;
        default:
            return std::nullopt;
    }
}

// Whatever is neither 1 nor 1.5 becomes two stop bits, including 0, the default in the parameter
// record. Both numbers are exact in binary, so comparing with == is reliable.
QSerialPort::StopBits BitsDeParada(double v) {
    if (v == 1) return QSerialPort::OneStop;
    if (v == 1.5) return QSerialPort::OneAndHalfStop;
    return QSerialPort::TwoStop;
}

QSerialPort::Parity ParidadePorta(TParidadePeriferico p) {
    switch (p) {
        case ppNenhum:
            return QSerialPort::NoParity;
        case ppPar:
            return QSerialPort::EvenParity;
        case ppImpar:
            return QSerialPort::OddParity;
        case ppMarca:
            return QSerialPort::MarkParity;
        case ppEspaco:
            return QSerialPort::SpaceParity;
    }
    // Reached just when the value lies outside the enumeration, for instance after a cast from a
    // number.
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl ControleFluxoPorta(TControleFluxo c) {
    switch (c) {
        case cfNenhum:
            return QSerialPort::NoFlowControl;
        case cfHardware:
            return QSerialPort::HardwareControl;
        case cfSoftware:
            return QSerialPort::SoftwareControl;
    }
    return QSerialPort::NoFlowControl;
}

namespace {

// Fills in the settings while the port is closed; they take effect when it is opened. An unknown
// rate or number of data bits is skipped and keeps its previous value, whereas the name, stop
// bits, parity and flow control are set every time.
void aplicar(QSerialPort& porta, const QString& nome, std::optional<qint32> taxa, int bitsDados, double bitsParada,
             TParidadePeriferico paridade, TControleFluxo fluxo) {
    porta.setPortName(CaminhoPortaSerial(nome));
    if (taxa) porta.setBaudRate(*taxa);
    if (const auto d = BitsDeDados(bitsDados)) porta.setDataBits(*d);
    porta.setStopBits(BitsDeParada(bitsParada));
    porta.setParity(ParidadePorta(paridade));
    porta.setFlowControl(ControleFluxoPorta(fluxo));
}

// Clearing works on an open port alone, hence the order. It discards bytes that arrived earlier,
// so the first reading is not mixed with old data.
bool abrirLimpa(QSerialPort& porta) {
    if (!porta.open(QIODevice::ReadWrite)) return false;
    porta.clear(QSerialPort::AllDirections);
    return true;
}

}  // namespace

// ---- PORT.INI ----

bool SalvarConfiguracaoIni(const QSerialPort& porta, const QString& arquivo) {
    QSettings ini(arquivo, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("ComPort"));
    ini.setValue(QStringLiteral("Port"), porta.portName());
    ini.setValue(QStringLiteral("BaudRate"), porta.baudRate());
    ini.setValue(QStringLiteral("StopBits"), textoParada(porta.stopBits()));
    ini.setValue(QStringLiteral("DataBits"), int(porta.dataBits()));
    ini.setValue(QStringLiteral("Parity"), textoParidade(porta.parity()));
    ini.setValue(QStringLiteral("FlowControl"), textoFluxo(porta.flowControl()));
    ini.endGroup();
    // The write must be forced before status() can tell whether it succeeded.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// Each entry is applied by itself: a missing or unusable one leaves that setting of the port as it
// was, and a missing file changes nothing.
void CarregarConfiguracaoIni(QSerialPort& porta, const QString& arquivo) {
    if (!QFileInfo(arquivo).isFile()) return;
    QSettings ini(arquivo, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("ComPort"));
    const QString nome = ini.value(QStringLiteral("Port")).toString().trimmed();
    if (!nome.isEmpty()) porta.setPortName(CaminhoPortaSerial(nome));
    bool ok = false;
    const int taxa = ini.value(QStringLiteral("BaudRate")).toInt(&ok);
    if (ok && taxa > 0) porta.setBaudRate(taxa);
    if (const auto d = BitsDeDados(ini.value(QStringLiteral("DataBits")).toInt())) porta.setDataBits(*d);
    const QString parada = ini.value(QStringLiteral("StopBits")).toString();
    // The check for an empty text matters, as a missing entry would otherwise read as 0 and select
    // two stop bits.
    if (!parada.isEmpty()) porta.setStopBits(BitsDeParada(parada.toDouble()));
    static const QHash<QString, QSerialPort::Parity> paridades = {{QStringLiteral("None"), QSerialPort::NoParity},
                                                                  {QStringLiteral("Even"), QSerialPort::EvenParity},
                                                                  {QStringLiteral("Odd"), QSerialPort::OddParity},
                                                                  {QStringLiteral("Mark"), QSerialPort::MarkParity},
                                                                  {QStringLiteral("Space"), QSerialPort::SpaceParity}};
    const QString paridade = ini.value(QStringLiteral("Parity")).toString();
    if (paridades.contains(paridade)) porta.setParity(paridades.value(paridade));
    static const QHash<QString, QSerialPort::FlowControl> fluxos = {
        {QStringLiteral("None"), QSerialPort::NoFlowControl},
        {QStringLiteral("Hardware"), QSerialPort::HardwareControl},
        {QStringLiteral("Software"), QSerialPort::SoftwareControl}};
    const QString fluxo = ini.value(QStringLiteral("FlowControl")).toString();
    if (fluxos.contains(fluxo)) porta.setFlowControl(fluxos.value(fluxo));
}

// Saving settings is secondary to closing the port, so an exception is logged and goes no further.
// Objects other than serial ports are ignored, and a blank folder means the temporary one.
void GravarConfiguracaoPorta(QObject* porta, const QString& pasta, const QString& arquivo) {
    try {
        const QString p = pasta.trimmed().isEmpty() ? PastaTemporaria() : pasta;
        if (auto* serial = qobject_cast<QSerialPort*>(porta)) SalvarConfiguracaoIni(*serial, p + arquivo);
    } catch (...) {
        qCWarning(lcDevices, "Configuração da porta não gravada: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
}

// ---- routines ----

QString MensagemPortaIndisponivel(const QString& nomePorta) {
    return QStringLiteral("Porta de Comunicação parametrizada \"%1\" não existe ou está indisponível.").arg(nomePorta);
}

// Opens the device briefly through a port object of its own. QSerialPort opens with exclusive
// access, so the caller must have closed its own port on the same device first, or the test fails.
bool PortaSerialDisponivel(const QString& nomePorta) {
    const QString caminho = CaminhoPortaSerial(nomePorta);
    if (caminho.isEmpty() || !QFileInfo::exists(caminho)) return false;
    QSerialPort teste;
    teste.setPortName(caminho);
    if (!teste.open(QIODevice::ReadWrite)) return false;
    teste.close();
    return true;
}

// Accepts a serial port, a socket or a TCP server and ignores other objects, null included. An
// open serial port has its settings saved to PORT.INI first, which is where the configuring
// routines look when the record holds no parameters.
void FecharDispositivo(QObject* dispositivo) {
    if (auto* serial = qobject_cast<QSerialPort*>(dispositivo)) {
        if (!serial->isOpen()) return;
        GravarConfiguracaoPorta(serial, QString(), kArquivoPorta);
        // Must come before close(), since buffers can be cleared on an open port only.
        serial->clear(QSerialPort::AllDirections);
        serial->close();
        return;
    }
    try {
        if (auto* socket = qobject_cast<QAbstractSocket*>(dispositivo)) {
            if (socket->state() != QAbstractSocket::UnconnectedState) {
                socket->abort();
                socket->close();
            }
        } else if (auto* servidor = qobject_cast<QTcpServer*>(dispositivo)) {
            if (servidor->isListening()) servidor->close();
        }
    } catch (...) {
        qCWarning(lcDevices, "Dispositivo não fechado: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
}

namespace {

// PORT.INI of the module's temporary folder; a folder that cannot be had is no PORT.INI.
void CarregarPortIniTemporario(QSerialPort& porta) {
    try {
        CarregarConfiguracaoIni(porta, PastaTemporaria() + kArquivoPorta);
    } catch (...) {
        qCWarning(lcDevices, "PORT.INI não lido: %s", qUtf8Printable(erp::TextoExcecao(std::current_exception())));
    }
}

}  // namespace

bool ConfigurarPortaBalanca(QObject* dispositivo, TParametrizacaoPeriferico p) {
    FecharDispositivo(dispositivo);

    if (auto* porta = qobject_cast<QSerialPort*>(dispositivo)) {
        try {
            if (p.Parametrizado)
                aplicar(*porta, p.PortaComunicacao, TaxaBalanca(p.BitsSegundos), p.BitsDados, p.BitsParada, p.Paridade,
                        p.ControleFluxo);
            else
                CarregarPortIniTemporario(*porta);
            if (p.PortaComunicacao.isEmpty()) return false;
            if (!PortaSerialDisponivel(p.PortaComunicacao)) {
                avisar(MensagemPortaIndisponivel(p.PortaComunicacao));
                return false;
            }
            return abrirLimpa(*porta);
        } catch (...) {
            qCWarning(lcDevices, "Porta da balança %s: %s", qUtf8Printable(p.PortaComunicacao),
                      qUtf8Printable(erp::TextoExcecao(std::current_exception())));
            return false;
        }
    }

    if (auto* cliente = qobject_cast<ClienteTcp*>(dispositivo)) {
        cliente->abort();
        cliente->close();
        QThread::msleep(250);
        cliente->setHost(p.balancaIP);
        cliente->setPort(p.balancaIpPorta);
        cliente->start();
        const QString erro = esperarConexao(cliente, kEsperaConexaoMs);
        if (!erro.isEmpty())
            avisar(QStringLiteral("Não foi possível abrir a porta de comunicação \"%1:%2\r%3")
                       .arg(cliente->host())
                       .arg(cliente->port())
                       .arg(erro));
        return false;
    }

    avisar(QString::fromUtf8(kMensagemDispositivoDesconhecido));
    return false;
}

bool ConfigurarPortaLeitor(QObject* dispositivo, DataPacket* pacote, TParametrizacaoPeriferico p) {
    FecharDispositivo(dispositivo);

    auto* porta = qobject_cast<QSerialPort*>(dispositivo);
    if (!porta) {
        avisar(QString::fromUtf8(kMensagemDispositivoDesconhecido));
        return false;
    }
    if (!p.Parametrizado) {
        CarregarPortIniTemporario(*porta);
        p.PortaComunicacaoLeitor = porta->portName();
    }
    if (!PortaSerialDisponivel(p.PortaComunicacaoLeitor)) {
        avisar(MensagemPortaIndisponivel(p.PortaComunicacaoLeitor));
        return false;
    }
    try {
        if (p.Parametrizado)
            aplicar(*porta, p.PortaComunicacaoLeitor, TaxaLeitor(p.BitsSegundosLeitor), p.BitsDadosLeitor,
                    p.BitsParadaLeitor, p.ParidadeLeitor, p.ControleFluxoLeitor);
        if (pacote) {
            pacote->setComPort(porta);
            pacote->setStartString(p.StringInicioLeitor);
            pacote->setStopString(p.StringFimLeitor);
        }
        return abrirLimpa(*porta);
    } catch (...) {
        qCWarning(lcDevices, "Porta do leitor %s: %s", qUtf8Printable(p.PortaComunicacaoLeitor),
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        return false;
    }
}

// Gives a pending connection up to 600 ms to finish, then lets isActive() decide; the error text
// of the wait is not used. Events of this thread run meanwhile.
bool SocketConectado(ClienteTcp* cliente) {
    if (!cliente) return false;
    esperarConexao(cliente, kEsperaConexaoMs);
    if (cliente->isActive()) return true;
    avisar(MensagemPortaIndisponivel(QStringLiteral("%1:%2").arg(cliente->host()).arg(cliente->port())));
    return false;
}

// Answers what the device sends by itself, as nothing is written to it. An empty answer covers a
// blank name, a port that does not open and a silent device alike. Only the name changes, so rate,
// parity and the rest must be set beforehand. After a successful open the port stays open, even
// when nothing was read.
QString TestarPortaSerial(QSerialPort* porta, const QString& nomePorta) {
    porta->close();
    const QString caminho = CaminhoPortaSerial(nomePorta);
    if (caminho.isEmpty()) return {};
    porta->setPortName(caminho);
    if (!porta->open(QIODevice::ReadWrite)) return {};
    // The probe reads the port itself; a packet splitter attached to it must not take the data.
    const QSignalBlocker semEventos(porta);
    QByteArray lido;
    // At most 31 waits of 4 ms, about 124 ms for a silent port, which keeps a search over 20 or
    // more names short.
    for (int i = 0; i < 31 && lido.isEmpty(); ++i) {
        if (porta->bytesAvailable() == 0) porta->waitForReadyRead(4);
        lido = porta->read(1024);
    }
    return QString::fromLatin1(lido);
}

QStringList PortasSeriaisCandidatas() {
    QStringList nomes;
    QSet<QString> jaProvadas;  // devices the COMn names already reach
    for (int n = 1; n <= 20; ++n) {
        nomes << QStringLiteral("COM%1").arg(n);
        // With the default pattern COM1 to COM20 stand for /dev/ttyS0 to /dev/ttyS19, so those
        // paths are left out below and are not probed twice.
        jaProvadas.insert(CaminhoPortaSerial(nomes.last()));
    }
    const QString pasta = setting(QStringLiteral("devices/pasta_dispositivos"), QStringLiteral("/dev")).toString();
    // The families of a Linux station: USB adapters and modems before built-in ports, each
    // in its number order.
    for (const char* familia : {"ttyUSB", "ttyACM", "ttyS"}) {
        const QString prefixo = QLatin1String(familia);
        QList<QPair<int, QString>> achadas;
        const QDir dir(pasta);
        // Device nodes are listed only with QDir::System.
        for (const QString& nome : dir.entryList({prefixo + u'*'}, QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const int n = nome.mid(prefixo.size()).toInt(&ok);
            // Names whose remainder is not a number are skipped: "ttySAC0" matches "ttyS*" but
            // leaves "AC0".
            if (ok) achadas.append({n, dir.filePath(nome)});
        }
        // Sorts by number, so ttyUSB2 comes before ttyUSB10, which order by name would reverse.
        std::sort(achadas.begin(), achadas.end());
        for (const auto& a : achadas)
            if (!jaProvadas.contains(a.second)) nomes << a.second;
    }
    return nomes;
}

// Tries the port's current name first; if it answers, nothing is searched or stored. Otherwise the
// first candidate that sends any data is taken, without checking that it is a scale, and the port
// stays open on it. The record is a copy, so the caller's PortaComunicacao keeps the old name.
void DetectarPortaSerialBalanca(TParametrizacaoPeriferico p, QSerialPort* porta) {
    if (p.detectar_porta_serial != 1) return;
    QString lido = TestarPortaSerial(porta, porta->portName());
    QString encontrada;
    if (lido.isEmpty()) {
        for (const QString& nome : PortasSeriaisCandidatas()) {
            lido = TestarPortaSerial(porta, nome);
            if (!lido.isEmpty()) {
                encontrada = nome;
                break;
            }
        }
        if (lido.isEmpty()) avisar(QString::fromUtf8(kMensagemBalancaNaoLocalizada));
    }
    // Writes only a name that differs from the configured one.
    if (!encontrada.isEmpty() && encontrada != p.PortaComunicacao) GravarPortaSerialBalanca(p, encontrada);
}

void GravarPortaSerialBalanca(TParametrizacaoPeriferico p, const QString& nomePorta) {
    if (nomePorta.trimmed().isEmpty()) return;
    erp::db::Query q;  // the module's database
    q.setSql(
        QStringLiteral("select pkg_parametro_balanca_item.setar_porta_serial_balanca("
                       ":p_id_parametro_balanca_item, :p_porta)"));
    q.bindFloat(QStringLiteral("p_id_parametro_balanca_item"), p.id_parametro_balanca_item.toDouble());
    q.bindText(QStringLiteral("p_porta"), nomePorta);
    q.execSql();
}

}  // namespace erp::devices
