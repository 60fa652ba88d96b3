#include "platform/opc/cliente.h"

#include "platform/opc/log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace erp::opc {

namespace {

// Marks the error as a lost link: trocar tests that mark to decide whether to close the socket and
// start the back-off.
ErroOpc erroLigacao(uint32_t s, const std::string& t) {
    return ErroOpc(s, t).comLigacaoPerdida();
}

int64_t agoraFileTime() {
    using namespace std::chrono;
    // OPC UA times count 100 ns ticks from 1601, so each microsecond is ten ticks and the constant
    // moves the origin from 1970. The Unix epoch itself gives 116444736000000000.
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return us * 10 + 116444736000000000LL;
}

// Time left for poll in whole milliseconds: 0.9 ms left gives 0. A deadline already past must give
// 0 too, because poll takes a negative time-out as waiting without end.
int restanteMs(std::chrono::steady_clock::time_point prazo) {
    auto r = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now()).count();
    return r < 0 ? 0 : static_cast<int>(r);
}

// A status that means the session or the channel behind it is gone: the connection has
// to be set up again.
bool sessaoPerdida(uint32_t s) {
    return s == status::BadSessionIdInvalid || s == status::BadSessionClosed || s == status::BadSessionNotActivated ||
           s == status::BadSecureChannelIdInvalid || s == status::BadSecureChannelClosed ||
           s == 0x80870000 /* token unknown */;
}

}  // namespace

Endpoint parseEndpoint(const std::string& url) {
    auto invalido = [&] { return ErroOpc(0x80830000, "invalid endpoint url: \"" + url + "\""); };
    const std::string prefixo = "opc.tcp://";
    if (url.size() <= prefixo.size() || url.compare(0, prefixo.size(), prefixo) != 0) throw invalido();
    std::string resto = url.substr(prefixo.size());
    std::string autoridade = resto.substr(0, resto.find('/'));
    Endpoint e;
    e.url = url;
    if (!autoridade.empty() && autoridade[0] == '[') {
        auto f = autoridade.find(']');
        if (f == std::string::npos) throw invalido();
        e.host = autoridade.substr(1, f - 1);
        std::string depois = autoridade.substr(f + 1);
        if (depois.empty())
            e.porta = "4840";
        else if (depois[0] == ':')
            e.porta = depois.substr(1);
        else
            throw invalido();
    } else {
        auto dp = autoridade.rfind(':');
        e.host = autoridade.substr(0, dp);
        e.porta = dp == std::string::npos ? "4840" : autoridade.substr(dp + 1);
    }
    // The tests run left to right: at most five characters and digits only must hold before stoi
    // runs, so it can neither fail nor overflow. "65536" passes those two and is stopped by the
    // last test.
    if (e.host.empty() || e.porta.empty() || e.porta.size() > 5 ||
        e.porta.find_first_not_of("0123456789") != std::string::npos || std::stoi(e.porta) == 0 ||
        std::stoi(e.porta) > 65535)
        throw invalido();
    return e;
}

Cliente::Cliente(std::string endpointUrl, OpcoesCliente opcoes)
    : url_(std::move(endpointUrl)), op_(opcoes), recuoMs_(opcoes.recuoInicialMs) {}

Cliente::~Cliente() {
    desconectar();
}

// Tells the state left by the last call: a server that closes an idle connection is noticed by the
// next request, not here. Waits while another thread's request is running.
bool Cliente::ligado() const {
    std::lock_guard g(m_);
    return ligado_;
}
uint32_t Cliente::tokenCanal() const {
    std::lock_guard g(m_);
    return token_;
}
int Cliente::reconexoes() const {
    std::lock_guard g(m_);
    return reconexoes_;
}

void Cliente::fecharSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ligado_ = false;
}

// A failed attempt must double recuoMs_ before calling this, as the next attempt time is fixed
// here.
void Cliente::perderLigacao() {
    fecharSocket();
    proximaTentativa_ = Relogio::now() + std::chrono::milliseconds(recuoMs_);
}

// Sends the whole buffer or throws. When the socket buffer is full, send reports EAGAIN and the
// loop waits for room until the deadline. MSG_NOSIGNAL turns a closed peer into an error return
// instead of a SIGPIPE that would end the process. An error part way leaves an incomplete message
// on the stream, so the link counts as lost.
void Cliente::enviar(const Bytes& b, Relogio::time_point prazo) {
    size_t feito = 0;
    while (feito < b.size()) {
        ssize_t n = ::send(fd_, b.data() + feito, b.size() - feito, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            feito += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int r = ::poll(&p, 1, restanteMs(prazo));
            if (r == 0) throw erroLigacao(status::BadTimeout, "time-out sending to " + url_);
            if (r < 0 && errno != EINTR) throw erroLigacao(status::BadCommunicationError, std::strerror(errno));
            continue;
        }
        throw erroLigacao(status::BadConnectionClosed, "connection to " + url_ + " lost: " + std::strerror(errno));
    }
}

// Returns exactly one message, header included. It asks for the header first, then raises the
// total to the size stated there, so no byte of a following message is taken. The deadline covers
// the whole message.
Bytes Cliente::receberMensagem(Relogio::time_point prazo) {
    Bytes b(TamanhoCabecalho);
    size_t feito = 0;
    size_t total = TamanhoCabecalho;
    while (feito < total) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, restanteMs(prazo));
        if (r == 0) throw erroLigacao(status::BadTimeout, "time-out waiting for " + url_);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw erroLigacao(status::BadCommunicationError, std::strerror(errno));
        }
        ssize_t n = ::recv(fd_, b.data() + feito, total - feito, MSG_DONTWAIT);
        if (n == 0) throw erroLigacao(status::BadConnectionClosed, "the server closed the connection " + url_);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw erroLigacao(status::BadConnectionClosed, "connection to " + url_ + " lost: " + std::strerror(errno));
        }
        feito += static_cast<size_t>(n);
        if (feito == TamanhoCabecalho && total == TamanhoCabecalho) {
            Cabecalho c = decodificarCabecalho(b.data());
            uint32_t limite = op_.tamanhoBuffer;
            // Tested before the buffer grows, so a wrong length cannot make it larger than
            // tamanhoBuffer. The rest of that message stays unread on the stream, which is why the
            // link is given up.
            if (c.tamanho > limite)
                throw erroLigacao(status::BadTcpMessageTooLarge, "chunk of " + std::to_string(c.tamanho) + " bytes");
            total = c.tamanho;
            b.resize(total);
        }
    }
    return b;
}

void Cliente::abrir() {
    fecharSocket();
    ep_ = parseEndpoint(url_);
    auto prazo = Relogio::now() + std::chrono::milliseconds(op_.tempoConexaoMs);

    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    int g = ::getaddrinfo(ep_.host.c_str(), ep_.porta.c_str(), &dica, &lista);
    if (g != 0) throw erroLigacao(status::BadCommunicationError, "cannot resolve " + ep_.host + ": " + gai_strerror(g));
    std::string ultimo = "no address";
    for (addrinfo* a = lista; a && fd_ < 0; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int w;
            do w = ::poll(&p, 1, restanteMs(prazo));
            while (w < 0 && errno == EINTR);
            int erro = 0;
            socklen_t len = sizeof erro;
            if (w == 0) {
                erro = ETIMEDOUT;
            } else {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &len);
            }
            r = erro ? -1 : 0;
            errno = erro;
        }
        if (r < 0) {
            ultimo = std::strerror(errno);
            ::close(fd);
            continue;
        }
        int um = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        fd_ = fd;
    }
    ::freeaddrinfo(lista);
    if (fd_ < 0) throw erroLigacao(status::BadNotConnected, "cannot connect to " + url_ + ": " + ultimo);

    try {
        Hello h;
        h.endpointUrl = url_;
        h.receiveBufferSize = h.sendBufferSize = op_.tamanhoBuffer;
        h.maxMessageSize = op_.tamanhoMensagem;
        enviar(codificarHello(h), prazo);
        ack_ = decodificarAck(receberMensagem(prazo));
        sequencia_ = 1;
        canal_ = 0;
        abrirCanal(false, prazo);
        ligado_ = true;  // the channel is up; the session follows on it
        if (!reativarSessao(prazo)) criarSessao(prazo);
    } catch (...) {
        fecharSocket();
        throw;
    }
}

// The kept session activated on the new channel: false when there is none, or when the
// server says it is gone (expired, closed, the server restarted). A session the server
// refuses to carry over for another reason is closed and left.
bool Cliente::reativarSessao(Relogio::time_point prazo) {
    if (autenticacao_.nulo()) return false;
    try {
        decodificarActivateSession(
            trocarSemTravar(corpoActivateSession(cabecalho(restanteMs(prazo)), politicaAnonima_), prazo));
        return true;
    } catch (ErroOpc& e) {
        if (e.ligacaoPerdida()) throw;
        const NodeId velha = autenticacao_;
        autenticacao_ = NodeId{};
        if (e.statusCode() == status::BadSessionIdInvalid || e.statusCode() == status::BadSessionClosed) {
            qCDebug(lcOpc, "session on %s is gone (%s), creating a new one", url_.c_str(),
                    nomeStatus(e.statusCode()).c_str());
            return false;
        }
        qCWarning(lcOpc, "session on %s not carried over (%s), closing it and creating a new one", url_.c_str(),
                  nomeStatus(e.statusCode()).c_str());
        fecharSessao(velha, prazo);
        return false;
    }
}

void Cliente::criarSessao(Relogio::time_point prazo) {
    Bytes nonce(32);
    std::random_device rd;
    for (auto& c : nonce) c = static_cast<uint8_t>(rd());
    autenticacao_ = NodeId{};
    auto sessao = decodificarCreateSession(trocarSemTravar(
        corpoCreateSession(cabecalho(restanteMs(prazo)), url_, "ProducaoAutomatizada", nonce, op_.vidaSessaoMs),
        prazo));
    autenticacao_ = sessao.authenticationToken;
    try {
        if (sessao.politicaAnonima.empty())
            throw ErroOpc(0x80200000 /* identity token invalid */,
                          "the server offers no anonymous user on an endpoint without security");
        decodificarActivateSession(
            trocarSemTravar(corpoActivateSession(cabecalho(restanteMs(prazo)), sessao.politicaAnonima), prazo));
        politicaAnonima_ = sessao.politicaAnonima;
    } catch (ErroOpc&) {
        // A session that is not used is not left behind on the server, also when the
        // deadline ran out under its activation (the socket is still open: the close goes on
        // the channel that created the session, its answer awaited only briefly).
        const NodeId sessaoCriada = autenticacao_;
        autenticacao_ = NodeId{};
        if (fd_ >= 0) fecharSessao(sessaoCriada, std::max(prazo, Relogio::now() + std::chrono::milliseconds(250)));
        throw;
    }
}

// Closes a session on the current channel, best effort.
void Cliente::fecharSessao(const NodeId& token, Relogio::time_point prazo) {
    const NodeId atual = autenticacao_;
    autenticacao_ = token;
    try {
        trocarSemTravar(corpoCloseSession(cabecalho(restanteMs(prazo))), prazo);
    } catch (const std::exception& e) {
        qCWarning(lcOpc, "closing a session on %s: %s", url_.c_str(), e.what());
    }
    autenticacao_ = atual;
}

void Cliente::abrirCanal(bool renovar, Relogio::time_point prazo) {
    PedidoAbrirCanal p;
    p.canal = canal_;
    p.sequencia = sequencia_++;
    p.requestId = requestId_++;
    p.cabecalho = cabecalho(restanteMs(prazo));
    p.cabecalho.authenticationToken = NodeId{};
    p.renovar = renovar;
    p.lifetimeMs = op_.vidaCanalMs;
    enviar(codificarAbrirCanal(p), prazo);
    for (;;) {
        Bytes m = receberMensagem(prazo);
        Cabecalho c = decodificarCabecalho(m.data());
        if (c.tipo == "MSG") continue;  // a late response to an abandoned request
        RespostaAbrirCanal r = decodificarAbrirCanal(m);
        if (r.requestId != p.requestId) continue;
        canal_ = r.canal;
        token_ = r.tokenId;
        // Renew at three quarters of the lifetime, as the protocol advises.
        auto vida = std::chrono::milliseconds(r.lifetimeMs ? r.lifetimeMs : op_.vidaCanalMs);
        renovarEm_ = Relogio::now() + vida * 3 / 4;
        expiraEm_ = Relogio::now() + vida;
        return;
    }
}

// Each call uses up a request handle and copies the current session token, so a header has to be
// made after the link is ensured, not kept from before.
CabecalhoPedido Cliente::cabecalho(int tempoMs) {
    CabecalhoPedido c;
    c.authenticationToken = autenticacao_;
    c.timestamp = agoraFileTime();
    c.requestHandle = handle_++;
    c.timeoutHint = static_cast<uint32_t>(tempoMs);
    return c;
}

Bytes Cliente::trocarSemTravar(const Bytes& corpo, int tempoMs) {
    return trocarSemTravar(corpo, Relogio::now() + std::chrono::milliseconds(tempoMs));
}

Bytes Cliente::trocarSemTravar(const Bytes& corpo, Relogio::time_point prazo) {
    uint32_t id = requestId_++;
    uint32_t tamanhoChunk = std::min(ack_.receiveBufferSize, op_.tamanhoBuffer);
    if (ack_.maxMessageSize && corpo.size() > ack_.maxMessageSize)
        throw ErroOpc(status::BadTcpMessageTooLarge,
                      "request larger than the server takes (" + std::to_string(ack_.maxMessageSize) + " bytes)");
    for (const Bytes& chunk :
         codificarChunks("MSG", canal_, token_, sequencia_, id, corpo, tamanhoChunk, ack_.maxChunkCount))
        enviar(chunk, prazo);
    Montador montador(op_.tamanhoMensagem);
    for (;;) {
        Bytes m = receberMensagem(prazo);
        try {
            if (!montador.juntar(m)) continue;
        } catch (ErroOpc& e) {
            // An ERR message ends the connection; an abort chunk only its request.
            if (montador.requestId() == id && decodificarCabecalho(m.data()).tipo == "MSG") throw;
            if (decodificarCabecalho(m.data()).tipo == "MSG") continue;
            throw e.comLigacaoPerdida();
        }
        if (montador.requestId() != id) continue;  // a late response to an abandoned request
        return montador.tomarCorpo();
    }
}

void Cliente::garantirLigacao() {
    if (!aberto_) throw ErroOpc(status::BadNotConnected, "not connected to " + url_);
    if (!ligado_) {
        auto agora = Relogio::now();
        if (agora < proximaTentativa_)
            throw erroLigacao(status::BadNotConnected, "link to " + url_ + " is down, next attempt in " +
                                                           std::to_string(restanteMs(proximaTentativa_)) + " ms");
        try {
            abrir();
        } catch (ErroOpc& e) {
            recuoMs_ = std::min(recuoMs_ * 2, op_.recuoMaximoMs);
            perderLigacao();
            throw e.comLigacaoPerdida();
        } catch (const std::exception& e) {
            recuoMs_ = std::min(recuoMs_ * 2, op_.recuoMaximoMs);
            perderLigacao();
            throw erroLigacao(status::BadCommunicationError, e.what());
        }
        recuoMs_ = op_.recuoInicialMs;
        ++reconexoes_;
        return;
    }
    if (Relogio::now() >= expiraEm_) {
        // Idle past the channel's lifetime: the server has let it go. Not a drop; set the
        // connection up again now.
        fecharSocket();
        try {
            abrir();
        } catch (ErroOpc& e) {
            perderLigacao();
            throw e.comLigacaoPerdida();
        }
        ++reconexoes_;
        return;
    }
    if (Relogio::now() >= renovarEm_) {
        try {
            abrirCanal(true, Relogio::now() + std::chrono::milliseconds(op_.tempoPedidoMs));
        } catch (ErroOpc& e) {
            perderLigacao();
            throw e.comLigacaoPerdida();
        }
    }
}

template <class F>
Bytes Cliente::trocar(uint32_t tipoResposta, F corpo) {
    for (int tentativa = 0;; ++tentativa) {
        garantirLigacao();
        Bytes resposta;
        try {
            resposta = trocarSemTravar(corpo(cabecalho(op_.tempoPedidoMs)), op_.tempoPedidoMs);
        } catch (ErroOpc& e) {
            if (e.ligacaoPerdida()) perderLigacao();
            throw;
        }
        try {
            Leitor l(resposta);
            abrirResposta(l, tipoResposta);
        } catch (ErroOpc& e) {
            if (!sessaoPerdida(e.statusCode())) throw;
            // The server dropped the session (expired, or the server restarted) or the
            // channel: set them up again at once, once; a session the server says is gone
            // is replaced by a new one.
            qCWarning(lcOpc, "session on %s lost (%s), setting it up again", url_.c_str(),
                      nomeStatus(e.statusCode()).c_str());
            if (e.statusCode() == status::BadSessionIdInvalid || e.statusCode() == status::BadSessionClosed)
                autenticacao_ = NodeId{};
            fecharSocket();
            proximaTentativa_ = Relogio::now();
            if (tentativa > 0) throw e.comLigacaoPerdida();
            continue;
        }
        return resposta;
    }
}

void Cliente::conectar() {
    std::lock_guard g(m_);
    aberto_ = false;
    autenticacao_ = NodeId{};
    abrir();
    aberto_ = true;
    recuoMs_ = op_.recuoInicialMs;
}

void Cliente::desconectar() {
    std::lock_guard g(m_);
    if (ligado_) {
        try {
            trocarSemTravar(corpoCloseSession(cabecalho(1000)), 1000);
        } catch (const std::exception& e) {
            qCWarning(lcOpc, "closing the session on %s: %s", url_.c_str(), e.what());
        }
        try {
            auto prazo = Relogio::now() + std::chrono::milliseconds(1000);
            for (const Bytes& chunk :
                 codificarChunks("CLO", canal_, token_, sequencia_, requestId_++, corpoCloseChannel(cabecalho(1000)),
                                 std::min(ack_.receiveBufferSize, op_.tamanhoBuffer)))
                enviar(chunk, prazo);
        } catch (const std::exception& e) {
            qCWarning(lcOpc, "closing the channel on %s: %s", url_.c_str(), e.what());
        }
    }
    fecharSocket();
    autenticacao_ = NodeId{};
    aberto_ = false;
}

std::vector<DataValue> Cliente::ler(const std::vector<ItemLeitura>& itens) {
    std::lock_guard g(m_);
    auto r =
        decodificarRead(trocar(tipos::ReadResponse, [&](const CabecalhoPedido& c) { return corpoRead(c, itens); }));
    // The values carry no node id and match the items by position, so with a different count none
    // of them could be assigned.
    if (r.size() != itens.size()) throw ErroOpc(status::BadDecodingError, "read answered a different number of values");
    return r;
}

std::vector<uint32_t> Cliente::escrever(const std::vector<ItemEscrita>& itens) {
    std::lock_guard g(m_);
    auto r =
        decodificarWrite(trocar(tipos::WriteResponse, [&](const CabecalhoPedido& c) { return corpoWrite(c, itens); }));
    if (r.size() != itens.size())
        throw ErroOpc(status::BadDecodingError, "write answered a different number of results");
    return r;
}

std::vector<ResultadoBrowse> Cliente::navegar(const std::vector<NodeId>& nos) {
    std::lock_guard g(m_);
    auto r =
        decodificarBrowse(trocar(tipos::BrowseResponse, [&](const CabecalhoPedido& c) { return corpoBrowse(c, nos); }));
    if (r.size() != nos.size())
        throw ErroOpc(status::BadDecodingError, "browse answered a different number of results");
    return r;
}

}  // namespace erp::opc
