#include "platform/spooler/spooler.h"
#include "platform/spooler/log.h"
#include "platform/base/erro.h"

#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <cups/cups.h>

#include <mutex>
#include <set>
#include <vector>

#include <sys/socket.h>

namespace erp::spooler {

namespace {

constexpr int kEsperaMs = 5000;

std::mutex g_selecaoMutex;
QString g_selecionada;

QString nomeDestino(const char* nome) {
    return nome ? QString::fromUtf8(nome) : QString();
}

// A destination by name (empty: the default). Empty result when there is none.
QString destinoExistente(const QString& nome) {
    const QByteArray n = nome.toUtf8();
    cups_dest_t* d = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nome.isEmpty() ? nullptr : n.constData(), nullptr);
    if (!d) return {};
    const QString r = nomeDestino(d->name);
    cupsFreeDests(1, d);
    return r;
}

ResultadoSpool enviaRaw(const QString& destino, const QString& titulo, const QByteArray& dados) {
    const QByteArray nome = destino.toUtf8();
    const QByteArray tit = titulo.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, nome.constData(), tit.constData(), 0, nullptr);
    if (job <= 0) return {EtapaSpool::Adicionar, int(cupsLastError())};
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, nome.constData(), job, tit.constData(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        const int codigo = int(cupsLastError());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, nome.constData(), job, 0);
        return {EtapaSpool::Transferir, codigo};
    }
    if (!dados.isEmpty() &&
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, dados.constData(), size_t(dados.size())) != HTTP_STATUS_CONTINUE) {
        const int codigo = int(cupsLastError());
        cupsFinishDocument(CUPS_HTTP_DEFAULT, nome.constData());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, nome.constData(), job, 0);
        return {EtapaSpool::Transferir, codigo};
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, nome.constData()) != IPP_STATUS_OK)
        return {EtapaSpool::Escalonar, int(cupsLastError())};
    return {};
}

// Whether the CUPS scheduler takes a connection at all (network or local socket).
bool escalonadorResponde() {
    http_t* h = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    if (!h) {
        qCWarning(lcSpooler, "Escalonador de impressão %s não responde", cupsServer());
        return false;
    }
    httpClose(h);
    return true;
}

}  // namespace

// --- Porta ---------------------------------------------------------------------------

namespace {

std::mutex& travaPadroes() {
    static std::mutex m;
    return m;
}
std::function<std::pair<QString, QString>()>& padroesPortas() {
    static std::function<std::pair<QString, QString>()> f;
    return f;
}

}  // namespace

QString caminhoPortaImpressora(const QString& porta, const QString& padraoCom, const QString& padraoLpt) {
    const QString nome = porta.trimmed();
    if (nome.isEmpty()) return {};
    if (Porta::ehSocket(nome) || nome.startsWith(u'/')) return nome;
    static const QRegularExpression windows(QStringLiteral("^(COM|LPT)([0-9]+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = windows.match(nome); m.hasMatch()) {
        const bool com = m.captured(1).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0;
        QString caminho = com ? (padraoCom.isEmpty() ? QStringLiteral("/dev/ttyS{n-1}") : padraoCom)
                              : (padraoLpt.isEmpty() ? QStringLiteral("/dev/lp{n-1}") : padraoLpt);
        const int n = m.captured(2).toInt();
        caminho.replace(QLatin1String("{n-1}"), QString::number(n - 1));
        caminho.replace(QLatin1String("{n}"), QString::number(n));
        return caminho;
    }
    if (nome.contains(u'/') || nome.contains(u'\\') || nome == QLatin1String(".") || nome == QLatin1String(".."))
        return {};
    return QStringLiteral("/dev/") + nome;
}

void definePadroesPortas(std::function<std::pair<QString, QString>()> padroes) {
    std::lock_guard g(travaPadroes());
    padroesPortas() = std::move(padroes);
}

Porta::Porta() = default;
Porta::~Porta() {
    fecha();
}

bool Porta::ehSocket(const QString& porta) {
    return porta.trimmed().startsWith(QLatin1String("socket://"), Qt::CaseInsensitive);
}

bool Porta::aberta() const {
    return dispositivo_ && dispositivo_->isOpen();
}

namespace {

// The registered printer sockets, by descriptor. A descriptor is shut down only under the
// lock, and its owner leaves the registry under it before closing the socket: a descriptor
// number reused by the system meanwhile is never touched.
struct TRegistroSockets {
    std::mutex trava;
    std::set<qintptr> descritores;
    bool cortadas = false;
};
TRegistroSockets& registroSockets() {
    static TRegistroSockets r;
    return r;
}

}  // namespace

RegistroSocketImpressora::RegistroSocketImpressora(QAbstractSocket& socket) : descritor_(socket.socketDescriptor()) {
    TRegistroSockets& r = registroSockets();
    std::lock_guard g(r.trava);
    if (descritor_ < 0) return;
    r.descritores.insert(descritor_);
    if (r.cortadas) ::shutdown(int(descritor_), SHUT_RDWR);
}

RegistroSocketImpressora::~RegistroSocketImpressora() {
    if (descritor_ < 0) return;
    TRegistroSockets& r = registroSockets();
    std::lock_guard g(r.trava);
    r.descritores.erase(descritor_);
}

void CortaConexoesImpressora() {
    TRegistroSockets& r = registroSockets();
    std::lock_guard g(r.trava);
    r.cortadas = true;
    for (qintptr d : r.descritores) ::shutdown(int(d), SHUT_RDWR);
}

void LiberaConexoesImpressora() {
    TRegistroSockets& r = registroSockets();
    std::lock_guard g(r.trava);
    r.cortadas = false;
}

bool ConexoesImpressoraCortadas() {
    TRegistroSockets& r = registroSockets();
    std::lock_guard g(r.trava);
    return r.cortadas;
}

bool Porta::abre(const QString& porta) {
    fecha();
    erro_.clear();
    socket_ = ehSocket(porta);
    if (socket_) {
        const QUrl url(porta.trimmed());
        if (!url.isValid() || url.host().isEmpty() || url.port() <= 0) {
            erro_ = QStringLiteral("endereço inválido");
            return false;
        }
        if (ConexoesImpressoraCortadas()) {
            erro_ = QStringLiteral("conexões com as impressoras cortadas");
            return false;
        }
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(url.host(), quint16(url.port()));
        if (!s->waitForConnected(kEsperaMs)) {
            erro_ = s->errorString();
            return false;
        }
        // The socket has its descriptor once connected.
        registro_ = std::make_unique<RegistroSocketImpressora>(*s);
        dispositivo_ = std::move(s);
        return true;
    }
    std::pair<QString, QString> padroes;
    {
        std::lock_guard g(travaPadroes());
        if (padroesPortas()) padroes = padroesPortas()();
    }
    // Never a file in the current folder: a name without a local equivalent fails here.
    const QString caminho = caminhoPortaImpressora(porta, padroes.first, padroes.second);
    if (caminho.isEmpty()) {
        erro_ = QStringLiteral("porta sem equivalente nesta estação: %1").arg(porta);
        return false;
    }
    // A name that stands for a device ("LPT1", "prn") opens that device or fails; it never
    // creates a file in its place.
    const bool dispositivo = caminho != porta.trimmed();
    auto f = std::make_unique<QFile>(caminho);
    if (!f->open(dispositivo ? QIODevice::WriteOnly | QIODevice::ExistingOnly : QIODevice::WriteOnly)) {
        erro_ = f->errorString();
        return false;
    }
    dispositivo_ = std::move(f);
    return true;
}

bool Porta::escreve(const QByteArray& dados) {
    if (!aberta()) return false;
    qint64 feito = 0;
    while (feito < dados.size()) {
        const qint64 n = dispositivo_->write(dados.constData() + feito, dados.size() - feito);
        if (n <= 0) {
            erro_ = dispositivo_->errorString();
            return false;
        }
        feito += n;
    }
    if (socket_) {
        auto* s = static_cast<QTcpSocket*>(dispositivo_.get());
        while (s->bytesToWrite() > 0) {
            if (!s->waitForBytesWritten(kEsperaMs)) {
                erro_ = s->errorString();
                return false;
            }
        }
    } else if (!static_cast<QFile*>(dispositivo_.get())->flush()) {
        erro_ = dispositivo_->errorString();
        return false;
    }
    return true;
}

bool Porta::fecha() {
    if (!dispositivo_) return true;
    bool ok = true;
    if (socket_) {
        auto* s = static_cast<QTcpSocket*>(dispositivo_.get());
        s->disconnectFromHost();
        if (s->state() != QAbstractSocket::UnconnectedState && !s->waitForDisconnected(kEsperaMs)) {
            erro_ = s->errorString();
            ok = false;
            s->abort();
        }
    } else {
        auto* f = static_cast<QFile*>(dispositivo_.get());
        f->close();
        if (f->error() != QFileDevice::NoError) {
            erro_ = f->errorString();
            ok = false;
        }
    }
    registro_.reset();
    dispositivo_.reset();
    return ok;
}

// --- CUPS ----------------------------------------------------------------------------

QString impressoraSelecionada() {
    std::lock_guard l(g_selecaoMutex);
    return g_selecionada;
}

QString impressoraPadrao() {
    return destinoExistente(QString());
}

ResultadoSpool imprimeArquivoSpool(const QString& caminho, const QString& impressora) {
    QString nome = impressora;
    if (nome.isEmpty()) nome = impressoraSelecionada();
    const QString destino = destinoExistente(nome);
    if (destino.isEmpty()) {
        // No destination may also mean no scheduler: that is told apart, so that the
        // operator hears of a stopped print service rather than of a missing printer.
        if (!escalonadorResponde()) return {EtapaSpool::Impressora, int(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)};
        const int codigo = int(cupsLastError());
        return {EtapaSpool::Impressora, codigo ? codigo : int(IPP_STATUS_ERROR_NOT_FOUND)};
    }
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return {EtapaSpool::Transferir, int(IPP_STATUS_ERROR_DOCUMENT_ACCESS)};
    const QByteArray dados = f.readAll();
    f.close();
    return enviaRaw(destino, QStringLiteral("Spooler Document Name"), dados);
}

// --- Qt printing -----------------------------------------------------------------------

bool imprimeLinhas(const QString& texto) {
    // Qt printing needs the GUI application's font system.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QPrinter printer(QPrinter::HighResolution);
    QString nome = impressoraSelecionada();
    if (nome.isEmpty()) nome = impressoraPadrao();
    if (nome.isEmpty()) return false;
    printer.setPrinterName(nome);
    printer.setDocName(QStringLiteral("Spooler Document Name"));
    QPainter p;
    if (!p.begin(&printer)) return false;
    const QFontMetrics fm(p.font(), &printer);
    const int altura = fm.lineSpacing();
    const int limite = printer.pageLayout().paintRectPixels(printer.resolution()).height();
    int y = fm.ascent();
    QString normalizado = texto;
    normalizado.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    for (const QString& linha : normalizado.split(u'\n')) {
        if (y > limite) {
            if (!printer.newPage()) {
                p.end();
                return false;
            }
            y = fm.ascent();
        }
        p.drawText(0, y, linha);
        y += altura;
    }
    return p.end();
}

bool ImprimeSpoolRaw(const QString& fragmento, const QString& texto) {
    return ImprimeSpoolRawBytes(fragmento, texto.toUtf8());
}

bool ImprimeSpoolRawBytes(const QString& fragmento, const QByteArray& dados) {
    QString destino;
    {
        std::lock_guard l(g_selecaoMutex);
        cups_dest_t* dests = nullptr;
        const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        const QString procura = fragmento.toUpper();
        for (int i = 0; i < n; ++i) {
            const QString nome = nomeDestino(dests[i].name);
            if (nome.toUpper().contains(procura)) {
                g_selecionada = nome;
                break;
            }
        }
        cupsFreeDests(n, dests);
        destino = g_selecionada;
    }
    if (destino.isEmpty()) destino = impressoraPadrao();
    if (destino.isEmpty()) {
        qCWarning(lcSpooler, "Nenhuma impressora \"%s\" nem padrão: o serviço de impressão não responde ou não a tem",
                  qUtf8Printable(fragmento));
        return false;
    }
    const ResultadoSpool r = enviaRaw(destino, QStringLiteral("Spooler Document Name"), dados);
    if (r.etapa != EtapaSpool::Ok)
        qCWarning(lcSpooler, "Job de %s recusado pela fila (código %d)", qUtf8Printable(destino), r.codigo);
    return r.etapa == EtapaSpool::Ok;
}

namespace {

std::mutex g_travaObservador;
std::vector<std::weak_ptr<const ObservadorEnvios>> g_observadores;

// Tells the observers what became of a send, whichever way the send ends.
struct AvisoAoSair {
    const QByteArray& dados;
    const QString& porta;
    bool enviado = false;
    ~AvisoAoSair() { AvisaEnvio(dados, porta, enviado); }
};

void EnviaImpressoraSemAviso(const QString& texto, const QString& porta);

}  // namespace

std::shared_ptr<const ObservadorEnvios> ObservaEnvios(ObservadorEnvios observador) {
    auto o = std::make_shared<const ObservadorEnvios>(std::move(observador));
    std::lock_guard g(g_travaObservador);
    std::erase_if(g_observadores, [](const auto& f) { return f.expired(); });
    g_observadores.push_back(o);
    return o;
}

void AvisaEnvio(const QByteArray& dados, const QString& porta, bool enviado) {
    std::vector<std::shared_ptr<const ObservadorEnvios>> vivos;
    {
        std::lock_guard g(g_travaObservador);
        for (const auto& f : g_observadores)
            if (auto o = f.lock()) vivos.push_back(std::move(o));
    }
    for (const auto& o : vivos)
        if (*o) (*o)(dados, porta, enviado);
}

void EnviaImpressora(const QString& texto, const QString& porta, bool) {
    if (texto.trimmed().isEmpty()) return;
    // The bytes as each way sends them: raw to the queue, with a line end to a port.
    const bool semFimDeLinha =
        porta.compare(QLatin1String("GENERIC"), Qt::CaseInsensitive) == 0 || porta == QLatin1String("TSPRN");
    const QByteArray dados = semFimDeLinha ? texto.toUtf8() : texto.toUtf8() + "\r\n";
    AvisoAoSair aviso{dados, porta};
    EnviaImpressoraSemAviso(texto, porta);
    aviso.enviado = true;
}

namespace {

void EnviaImpressoraSemAviso(const QString& texto, const QString& porta) {
    const QString abrirConexao =
        QStringLiteral("Problemas ao abrir conexão com a porta ") + porta + QStringLiteral(" da impressora !");
    try {
        if (porta.compare(QLatin1String("GENERIC"), Qt::CaseInsensitive) == 0) {
            if (!ImprimeSpoolRaw(QStringLiteral("Generic"), texto)) throw ErroImpressora(abrirConexao);
            return;
        }
        if (porta == QLatin1String("TSPRN")) {
            if (!imprimeLinhas(texto + QStringLiteral("\r\n")))
                throw ErroImpressora(QStringLiteral("Problemas ao abrir a porta ") + porta +
                                     QStringLiteral(" da impressora !"));
            return;
        }
        Porta p;
        if (!p.abre(porta))
            throw ErroImpressora(QStringLiteral("Problemas ao abrir a porta ") + porta +
                                 QStringLiteral(" da impressora !"));
        if (!p.escreve(texto.toUtf8() + "\r\n")) {
            if (!p.fecha()) throw ErroImpressora(QStringLiteral("Problemas ao fechar a conexão com a impressora !"));
            throw ErroImpressora(QStringLiteral("Problemas ao enviar dados para a impressora !"));
        }
        if (!p.fecha()) throw ErroImpressora(QStringLiteral("Problemas ao fechar a conexão com a impressora !"));
    } catch (const ErroImpressora&) {
        throw;
    } catch (...) {
        qCWarning(lcSpooler, "Porta %s: %s", qUtf8Printable(porta),
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        throw ErroImpressora(abrirConexao);
    }
}

}  // namespace

}  // namespace erp::spooler
