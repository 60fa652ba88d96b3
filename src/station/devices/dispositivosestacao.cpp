#include "station/devices/dispositivosestacao.h"
#include "station/devices/balancarede.h"
#include "station/devices/conexoescontrolador.h"
#include "station/devices/controladorcliente.h"
#include "station/devices/controladorservidor.h"
#include "station/devices/leituraserial.h"
#include "station/devices/log.h"

#include "platform/base/chamada.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>

namespace erp::station {

using erp::devices::FecharDispositivo;

QString NomeOrigem(TOrigemLeitura origem) {
    switch (origem) {
        case TOrigemLeitura::Leitor:
            return QStringLiteral("leitor");
        case TOrigemLeitura::Balanca:
            return QStringLiteral("balança serial");
        case TOrigemLeitura::BalancaRede:
            return QStringLiteral("balança de rede");
        case TOrigemLeitura::ClienteAutomatizacao:
            return QStringLiteral("controlador (cliente)");
        case TOrigemLeitura::ServidorAutomatizacao:
            return QStringLiteral("controlador (servidor)");
    }
    return {};
}

namespace {

int Indice(TOrigemLeitura origem) {
    return int(origem);
}

TCamposRecebidos::Campo CampoDaOrigem(TOrigemLeitura origem) {
    switch (origem) {
        case TOrigemLeitura::Leitor:
            return &TUltimosRecebidos::vRetornoComPortLeitor;
        case TOrigemLeitura::Balanca:
            return &TUltimosRecebidos::vRetornoComPortBalanca;
        case TOrigemLeitura::BalancaRede:
            return &TUltimosRecebidos::vRetornossClientBalanca;
        case TOrigemLeitura::ClienteAutomatizacao:
            return &TUltimosRecebidos::vRetornossClientAutomatizacao;
        case TOrigemLeitura::ServidorAutomatizacao:
            return &TUltimosRecebidos::vRetornossServerAutomatizacao;
    }
    return &TUltimosRecebidos::vRetornoComPortLeitor;
}

}  // namespace

qint64 MomentoMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TDispositivosEstacao::TDispositivosEstacao(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DispositivosEstacao"));
    // What the components receive comes to the owner's queues.
    TDestinoLeituras& destino = *this;
    const TLeituraSerial::TLimites limites{kSilencioPacoteMs, kReaberturaMs, kLimiteAcumuladoPorta};
    FLeitor = std::make_unique<TLeituraSerial>(*this, destino, TOrigemLeitura::Leitor, limites);
    FBalanca = std::make_unique<TLeituraSerial>(*this, destino, TOrigemLeitura::Balanca, limites);
    FBalancaRede = std::make_unique<TBalancaRede>(*this, destino);
    FConexoes = std::make_unique<TConexoesControlador>(*this, destino, kBufferControlador, kPrazoRespostaMs);
    FControladorCliente = std::make_unique<TControladorCliente>(*this, *FConexoes);
    FControladorServidor = std::make_unique<TControladorServidor>(*this, destino, *FConexoes);
}

std::shared_ptr<TDispositivosEstacao> TDispositivosEstacao::Cria() {
    return std::shared_ptr<TDispositivosEstacao>(new TDispositivosEstacao(),
                                                 [](TDispositivosEstacao* d) { d->deleteLater(); });
}

TDispositivosEstacao::~TDispositivosEstacao() {
    // Wakes whoever still waits for a text; they find nothing and look at their end
    // request.
    QMutexLocker trava(&FTrava);
    FChegou.wakeAll();
}

// ---- The devices ----------------------------------------------------------------------------

TLeituraSerial* TDispositivosEstacao::Serial(TOrigemLeitura origem) const {
    if (origem == TOrigemLeitura::Leitor) return FLeitor.get();
    if (origem == TOrigemLeitura::Balanca) return FBalanca.get();
    return nullptr;
}

QAbstractSocket* TDispositivosEstacao::Socket(TOrigemLeitura origem) const {
    if (origem == TOrigemLeitura::BalancaRede) return FBalancaRede->Cliente();
    if (origem == TOrigemLeitura::ClienteAutomatizacao) return FControladorCliente->Cliente();
    return nullptr;
}

bool TDispositivosEstacao::ConfiguraLeitor(const erp::devices::TParametrizacaoPeriferico& parametros) {
    const bool aberta = erp::devices::ConfigurarPortaLeitor(FLeitor->Porta(), FLeitor->Pacote(), parametros);
    FLeitor->Assume();
    return aberta;
}

bool TDispositivosEstacao::ConfiguraBalancaSerial(int indice, const erp::devices::TParametrizacaoPeriferico& p,
                                                  const QVariant& item) {
    auto* porta = qobject_cast<QSerialPort*>(FListaDeBalanca.value(indice));
    if (!porta) return false;
    FecharDispositivo(FBalancaRede->Cliente());
    FBalanca->UsaPorta(porta);
    FBalanca->Pacote()->setStartString(p.CaracterInicio == 0 ? QString() : QString(QChar(p.CaracterInicio)));
    FBalanca->Pacote()->setStopString(p.CaracterFim == 0 ? QString() : QString(QChar(p.CaracterFim)));
    if (porta->isOpen()) porta->close();
    erp::devices::ConfigurarPortaBalanca(porta, p);
    erp::devices::TParametrizacaoPeriferico comItem = p;
    comItem.id_parametro_balanca_item = item;
    erp::devices::DetectarPortaSerialBalanca(comItem, porta);
    FBalanca->Assume();
    return true;
}

bool TDispositivosEstacao::ConfiguraBalancaRede(const erp::devices::TParametrizacaoPeriferico& parametros) {
    erp::devices::ClienteTcp* cliente = FBalancaRede->Cliente();
    if (cliente->isActive()) return true;
    FBalanca->Fecha();
    erp::devices::ConfigurarPortaBalanca(cliente, parametros);
    return erp::devices::SocketConectado(cliente);
}

bool TDispositivosEstacao::AbrePorta(TOrigemLeitura origem, const QString& nome, const QString& inicio,
                                     const QString& fim) {
    TLeituraSerial* serial = Serial(origem);
    if (!serial) return false;
    QSerialPort* porta = serial->Porta();
    porta->setPortName(nome);
    if (!porta->open(QIODevice::ReadWrite)) return false;
    serial->Pacote()->setStartString(inicio);
    serial->Pacote()->setStopString(fim);
    serial->Assume();
    return true;
}

bool TDispositivosEstacao::Aberto(TOrigemLeitura origem) const {
    if (const TLeituraSerial* serial = Serial(origem)) return serial->Porta() && serial->Porta()->isOpen();
    if (const QAbstractSocket* s = Socket(origem)) return s->state() == QAbstractSocket::ConnectedState;
    return FControladorServidor->Servidor()->isListening();
}

qint64 TDispositivosEstacao::BytesPorLer(TOrigemLeitura origem) const {
    if (const TLeituraSerial* serial = Serial(origem)) return serial->Porta() ? serial->Porta()->bytesAvailable() : 0;
    if (const QAbstractSocket* s = Socket(origem)) return s->bytesAvailable();
    return 0;
}

void TDispositivosEstacao::Fecha(TOrigemLeitura origem) {
    if (TLeituraSerial* serial = Serial(origem))
        serial->Fecha();
    else if (QAbstractSocket* s = Socket(origem))
        FecharDispositivo(s);
    else
        FecharDispositivo(FControladorServidor->Servidor());
}

// ---- Scale list ---------------------------------------------------------------------------

void TDispositivosEstacao::NovaListaBalanca() {
    for (QObject* d : std::as_const(FListaDeBalanca)) {
        if (d == FBalanca->Porta()) FBalanca->UsaPorta(nullptr);
        FecharDispositivo(d);
        d->deleteLater();
    }
    FListaDeBalanca.clear();
}

void TDispositivosEstacao::AdicionaBalancaSerial() {
    FListaDeBalanca << new QSerialPort(this);
}

void TDispositivosEstacao::AdicionaBalancaRede() {
    auto* c = new erp::devices::ClienteTcp(this);
    FBalancaRede->Liga(c);
    FListaDeBalanca << c;
}

int TDispositivosEstacao::QuantidadeBalancas() const {
    return int(FListaDeBalanca.size());
}

std::optional<TDispositivosEstacao::TComunicacaoBalanca> TDispositivosEstacao::ComunicacaoBalanca(int indice) const {
    QObject* d = FListaDeBalanca.value(indice);
    if (qobject_cast<QSerialPort*>(d)) return TComunicacaoBalanca::Serial;
    if (qobject_cast<QAbstractSocket*>(d)) return TComunicacaoBalanca::Rede;
    return std::nullopt;
}

bool TDispositivosEstacao::BalancaAberta(int indice) const {
    QObject* d = FListaDeBalanca.value(indice);
    if (auto* porta = qobject_cast<QSerialPort*>(d)) return porta->isOpen();
    if (auto* s = qobject_cast<QAbstractSocket*>(d)) return s->state() == QAbstractSocket::ConnectedState;
    return false;
}

int TDispositivosEstacao::BalancaEmUso() const {
    return int(FListaDeBalanca.indexOf(FBalanca->Porta()));
}

// ---- Controllers -----------------------------------------------------------------------------

void TDispositivosEstacao::ConectaControlador(const QString& host, quint16 porta) {
    FControladorCliente->Conecta(host, porta);
}

bool TDispositivosEstacao::AguardaControladorConectado() {
    return erp::devices::SocketConectado(FControladorCliente->Cliente());
}

QAbstractSocket::SocketState TDispositivosEstacao::EstadoControlador() const {
    return FControladorCliente->Cliente()->state();
}

void TDispositivosEstacao::ReconectaControlador() {
    FControladorCliente->Reconecta();
}

void TDispositivosEstacao::AbortaControlador() {
    FControladorCliente->Aborta();
}

bool TDispositivosEstacao::EscutaControladores(const QHostAddress& ip, quint16 porta, QString* erro) {
    return FControladorServidor->Escuta(ip, porta, erro);
}

quint16 TDispositivosEstacao::PortaControladores() const {
    return FControladorServidor->Servidor()->serverPort();
}

void TDispositivosEstacao::LigaServidorAutomatizacao(QTcpServer* servidor) {
    FControladorServidor->Liga(servidor);
}

void TDispositivosEstacao::PermiteControladores(const QList<QPair<QHostAddress, int>>& redes) {
    FControladorServidor->Permite(redes);
}

void TDispositivosEstacao::PedeRetomada() {
    QMetaObject::invokeMethod(
        this, [this] { FConexoes->RetomaLeitura(); }, Qt::QueuedConnection);
}

void TDispositivosEstacao::AbandonaConexao(quint64 conexao) {
    if (conexao == 0) return;
    {
        QMutexLocker trava(&FTrava);
        FAguardandoResposta.remove(conexao);
        FAbandonadas.insert(conexao);
        for (auto& fila : FFilas)
            fila.erase(std::remove_if(fila.begin(), fila.end(),
                                      [conexao](const TTextoRecebido& t) { return t.conexao == conexao; }),
                       fila.end());
    }
    qCWarning(lcDispositivos) << "controller connection" << conexao << "closed without a reply";
    QMetaObject::invokeMethod(
        this, [this, conexao] { FConexoes->Abandona(conexao); }, Qt::QueuedConnection);
    PedeRetomada();
}

bool TDispositivosEstacao::RespondeConexao(quint64 conexao, const QByteArray& bytes, QString* erro, int msLimite) {
    QString motivo;
    bool enviada = false;
    const bool feita = NoDono([&] { enviada = FConexoes->Responde(conexao, bytes, &motivo); }, msLimite);
    if (!feita) {
        motivo = QStringLiteral("os dispositivos não responderam a tempo; conexão encerrada sem resposta");
        // Left open, the connection would carry the next box's reply as this one's.
        AbandonaConexao(conexao);
    }
    if (erro) *erro = motivo;
    return feita && enviada;
}

void TDispositivosEstacao::FechaConexoesServidor() {
    QSet<quint64> aguardando;
    {
        QMutexLocker trava(&FTrava);
        aguardando = FAguardandoResposta;
    }
    FControladorServidor->FechaConexoes(FConexoes->FechaAposResposta(aguardando));
}

int TDispositivosEstacao::ConexoesServidorAbertas() const {
    return FControladorServidor->Abertas();
}

// ---- Queues ----------------------------------------------------------------------------------

void TDispositivosEstacao::Recebe(TOrigemLeitura origem, const QString& texto) {
    GuardaUltimo(origem, texto);
    Enfileira(origem, texto, 0, false);
}

void TDispositivosEstacao::GuardaUltimo(TOrigemLeitura origem, const QString& texto) {
    FCamposRecebidos.Gravar(CampoDaOrigem(origem), texto);
}

void TDispositivosEstacao::Avisa(const QString& texto) {
    QMutexLocker trava(&FTrava);
    FAvisos << texto;
    // Nobody reading them (no thread running): the oldest go first.
    while (FAvisos.size() > kLimiteAvisos) FAvisos.removeFirst();
    FChegou.wakeAll();
}

QStringList TDispositivosEstacao::TomaAvisos() {
    QMutexLocker trava(&FTrava);
    QStringList l;
    l.swap(FAvisos);
    return l;
}

void TDispositivosEstacao::Enfileira(TOrigemLeitura origem, const QString& texto, quint64 conexao, bool recusada) {
    const bool controlador =
        origem == TOrigemLeitura::ClienteAutomatizacao || origem == TOrigemLeitura::ServidorAutomatizacao;
    {
        QMutexLocker trava(&FTrava);
        // A connection closed without its reply: nothing it still sends is a box.
        if (conexao != 0 && FAbandonadas.contains(conexao)) return;
        auto& fila = FFilas[size_t(Indice(origem))];
        fila.push_back({texto, MomentoMs(), conexao, recusada});
        if (controlador) {
            // Never dropped: the socket is not read while the queue is full.
        } else if (fila.size() > size_t(kLimiteFila)) {
            fila.pop_front();
            if (!FAvisoCheia[size_t(Indice(origem))])
                qCWarning(lcDispositivos)
                    << "fila cheia:" << NomeOrigem(origem) << "- os textos mais antigos são descartados";
            FAvisoCheia[size_t(Indice(origem))] = true;
        } else if (fila.size() < size_t(kLimiteFila) / 2) {
            FAvisoCheia[size_t(Indice(origem))] = false;
        }
        FChegou.wakeAll();
    }
}

std::optional<TTextoRecebido> TDispositivosEstacao::Proximo(TOrigemLeitura origem, int msEspera,
                                                            const std::function<bool()>& parar, bool aguardaResposta) {
    // Waits in short slices so that an end request is seen even when nobody wakes us.
    constexpr int kFatiaMs = 20;
    QDeadlineTimer limite(qMax(0, msEspera));
    QMutexLocker trava(&FTrava);
    auto& fila = FFilas[size_t(Indice(origem))];
    for (;;) {
        if (parar && parar()) return std::nullopt;
        if (!fila.empty()) {
            TTextoRecebido t = std::move(fila.front());
            fila.pop_front();
            if (fila.size() + 1 == size_t(kLimiteFila)) {
                // Room again: the controller's socket is read again.
                FAvisoCheia[size_t(Indice(origem))] = false;
                PedeRetomada();
            }
            if (aguardaResposta && t.conexao != 0 && !t.texto.trimmed().isEmpty())
                FAguardandoResposta.insert(t.conexao);
            return t;
        }
        if (limite.hasExpired()) return std::nullopt;
        FChegou.wait(&FTrava, QDeadlineTimer(qMin<qint64>(kFatiaMs, limite.remainingTime())));
    }
}

void TDispositivosEstacao::ConexaoEncerrada(TOrigemLeitura origem, quint64 conexao) {
    if (conexao == 0) return;
    qsizetype n = 0;
    {
        QMutexLocker trava(&FTrava);
        auto& fila = FFilas[size_t(Indice(origem))];
        const auto fim = std::remove_if(fila.begin(), fila.end(),
                                        [conexao](const TTextoRecebido& t) { return t.conexao == conexao; });
        n = std::distance(fim, fila.end());
        fila.erase(fim, fila.end());
    }
    if (n > 0) PedeRetomada();
    if (n > 0)
        qCWarning(lcDispositivos) << NomeOrigem(origem) << ": conexão encerrada com" << n
                                  << "mensagem(ns) ainda não processada(s); descartada(s) sem resposta";
    QMutexLocker trava(&FTrava);
    FAbandonadas.remove(conexao);
}

bool TDispositivosEstacao::FilaCheia(TOrigemLeitura origem) {
    if (Pendentes(origem) < kLimiteFila) return false;
    QMutexLocker trava(&FTrava);
    if (!FAvisoCheia[size_t(Indice(origem))])
        qCWarning(lcDispositivos) << "fila cheia:" << NomeOrigem(origem)
                                  << "- o controlador espera até a estação tomar as mensagens";
    FAvisoCheia[size_t(Indice(origem))] = true;
    return true;
}

void TDispositivosEstacao::DeixaDeAguardar(quint64 conexao) {
    QMutexLocker trava(&FTrava);
    FAguardandoResposta.remove(conexao);
}

bool TDispositivosEstacao::Abandonada(quint64 conexao) {
    QMutexLocker trava(&FTrava);
    return FAbandonadas.contains(conexao);
}

qsizetype TDispositivosEstacao::Descarta(TOrigemLeitura origem, std::optional<qint64> anteriorA) {
    QMutexLocker trava(&FTrava);
    auto& fila = FFilas[size_t(Indice(origem))];
    qsizetype n = 0;
    while (!fila.empty() && (!anteriorA || fila.front().recebidoMs < *anteriorA)) {
        fila.pop_front();
        ++n;
    }
    if (n > 0) PedeRetomada();
    return n;
}

void TDispositivosEstacao::DispositivoPerdido(TOrigemLeitura origem) {
    // A scale's frames still queued were sent by a device that is gone: they weigh no box
    // read after it went (a box refused for its missing weight is sound, a weight from
    // before it is not). The reader's pre-labels were read whole and stay.
    if (origem != TOrigemLeitura::Balanca) return;
    if (const qsizetype n = Descarta(origem); n > 0)
        qCWarning(lcDispositivos) << "scale port lost:" << n << "queued frames dropped";
}

QStringList TDispositivosEstacao::DescartaPendentes() {
    QMutexLocker trava(&FTrava);
    QStringList leituras;
    for (const TTextoRecebido& t : FFilas[size_t(Indice(TOrigemLeitura::Leitor))]) leituras << t.texto;
    for (auto& fila : FFilas) fila.clear();
    PedeRetomada();
    return leituras;
}

qsizetype TDispositivosEstacao::Pendentes(TOrigemLeitura origem) const {
    QMutexLocker trava(&FTrava);
    return qsizetype(FFilas[size_t(Indice(origem))].size());
}

// ---- Blocking calls --------------------------------------------------------------------------

bool TDispositivosEstacao::NoDono(std::function<void()> f, int msLimite) {
    if (erp::ChamaEEspera(this, std::move(f), msLimite)) return true;
    qCWarning(lcDispositivos) << "chamada aos dispositivos sem resposta em" << msLimite << "ms";
    return false;
}

int TDispositivosEstacao::NovaGeracao() {
    return ++FGeracao;
}

int TDispositivosEstacao::Geracao() const {
    return FGeracao;
}

void TDispositivosEstacao::FechaTodosAqui() {
    FLeitor->Fecha();
    FBalanca->Fecha();
    for (QObject* d : std::as_const(FListaDeBalanca))
        if (d != FBalanca->Porta()) FecharDispositivo(d);
    FecharDispositivo(FBalancaRede->Cliente());
    FecharDispositivo(FControladorCliente->Cliente());
    FecharDispositivo(FControladorServidor->Servidor());
    FechaConexoesServidor();
    FLeitor->Esquece();
    FBalanca->Esquece();
}

bool TDispositivosEstacao::FechaTodos(std::optional<int> geracao, int msLimite) {
    return NoDono(
        [this, geracao] {
            if (geracao && *geracao != FGeracao) return;
            FechaTodosAqui();
        },
        msLimite);
}

void TDispositivosEstacao::LimpaBuffersAqui() {
    FLeitor->Limpa(QSerialPort::Output);
    FBalanca->Limpa(QSerialPort::AllDirections);
    // The scale's frame begun goes with its cleared bytes: its rest would be glued to
    // whatever the scale sends next.
    FBalanca->EsquecePacote();
}

bool TDispositivosEstacao::LimpaBuffers(int msLimite) {
    PedeLimpezaBuffers();
    return AguardaLimpezaBuffers(msLimite);
}

void TDispositivosEstacao::PedeLimpezaBuffers(std::optional<int> geracao) {
    quint64 pedido = 0;
    {
        QMutexLocker trava(&FTrava);
        pedido = ++FLimpezasPedidas;
    }
    auto limpa = [this, geracao, pedido] {
        {
            // Given up by a wait that ran out: it runs no more (it would clear what the scale
            // sent for the box being weighed by now).
            QMutexLocker trava(&FTrava);
            if (pedido <= FLimpezasAbandonadas) return;
            FLimpezaEmCurso = true;
        }
        const auto feita = qScopeGuard([this, pedido] {
            QMutexLocker trava(&FTrava);
            FLimpezaEmCurso = false;
            FLimpezasFeitas = qMax(FLimpezasFeitas, pedido);
            FLimpou.wakeAll();
        });
        if (!geracao || *geracao == FGeracao) LimpaBuffersAqui();
    };
    if (QThread::currentThread() == thread())
        limpa();
    else
        QMetaObject::invokeMethod(this, std::move(limpa), Qt::QueuedConnection);
}

bool TDispositivosEstacao::AguardaLimpezaBuffers(int msLimite, const std::function<bool()>& parar) {
    QDeadlineTimer limite(qMax(0, msLimite));
    QMutexLocker trava(&FTrava);
    const quint64 pedidas = FLimpezasPedidas;
    while (FLimpezasFeitas < pedidas) {
        // A clearing under way is waited for (it is short); those not begun are given up.
        if (((parar && parar()) || limite.hasExpired()) && !FLimpezaEmCurso) {
            FLimpezasAbandonadas = qMax(FLimpezasAbandonadas, pedidas);
            FLimpezasFeitas = qMax(FLimpezasFeitas, pedidas);
            return false;
        }
        FLimpou.wait(&FTrava, QDeadlineTimer(std::clamp<qint64>(limite.remainingTime(), 1, 20)));
    }
    return true;
}

}  // namespace erp::station
