#pragma once
// An OPC UA client over opc.tcp with SecurityPolicy None and an anonymous user: one
// socket, one secure channel, one session. Every request has a bounded time-out; the
// channel is renewed before its lifetime ends; a lost connection is re-established by the
// first call after a back-off. Calls may come from any thread; they are serialised.
#include "platform/opc/codec.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace erp::opc {

struct OpcoesCliente {
    // The whole opening: TCP connect, HEL/ACK, secure channel, session and its activation.
    int tempoConexaoMs = 3000;
    int tempoPedidoMs = 5000;       // each request, until its whole response has arrived
    uint32_t vidaCanalMs = 600000;  // secure channel token lifetime asked for
    // Session time-out asked for: the session outlives the longest back-off between two
    // reconnection attempts, so that a reconnection carries it over; a station that is
    // gone frees its session within half a minute.
    double vidaSessaoMs = 30000;
    int recuoInicialMs = 500;              // wait before the first reconnection attempt
    int recuoMaximoMs = 10000;             // the wait doubles after each failed attempt up to this
    uint32_t tamanhoBuffer = 65536;        // largest chunk sent or received (8192 at least)
    uint32_t tamanhoMensagem = 16u << 20;  // largest response taken, all chunks together
};

struct Endpoint {
    std::string host;
    std::string porta;
    std::string url;
};
// "opc.tcp://host:port[/path]" (port 4840 when omitted; "[::1]" for IPv6 addresses).
// Anything else is BadTcpEndpointUrlInvalid.
Endpoint parseEndpoint(const std::string& url);

class Cliente {
public:
    explicit Cliente(std::string endpointUrl, OpcoesCliente opcoes = {});
    ~Cliente();
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    // Opens the connection, the channel and the session, all within the connection's
    // time-out; an ErroOpc when the server cannot be reached or refuses. A reconnection
    // activates the kept session on the new channel; a new session is created only when
    // the server says the kept one is gone.
    void conectar();
    // Closes the session and the channel (best effort) and the socket.
    void desconectar();

    std::vector<DataValue> ler(const std::vector<ItemLeitura>& itens);
    std::vector<uint32_t> escrever(const std::vector<ItemEscrita>& itens);
    std::vector<ResultadoBrowse> navegar(const std::vector<NodeId>& nos);

    bool ligado() const;
    uint32_t tokenCanal() const;
    int reconexoes() const;
    const std::string& endpointUrl() const { return url_; }

private:
    using Relogio = std::chrono::steady_clock;
    template <class F>
    Bytes trocar(uint32_t tipoResposta, F corpo);
    Bytes trocarSemTravar(const Bytes& corpo, int tempoMs);
    Bytes trocarSemTravar(const Bytes& corpo, std::chrono::steady_clock::time_point prazo);
    void garantirLigacao();
    void abrir();
    void abrirCanal(bool renovar, std::chrono::steady_clock::time_point prazo);
    bool reativarSessao(std::chrono::steady_clock::time_point prazo);
    void criarSessao(std::chrono::steady_clock::time_point prazo);
    void fecharSessao(const NodeId& token, std::chrono::steady_clock::time_point prazo);
    void fecharSocket();
    void perderLigacao();
    void enviar(const Bytes& b, Relogio::time_point prazo);
    Bytes receberMensagem(Relogio::time_point prazo);
    CabecalhoPedido cabecalho(int tempoMs);

    mutable std::mutex m_;
    std::string url_;
    Endpoint ep_;
    OpcoesCliente op_;
    int fd_ = -1;
    bool aberto_ = false;  // conectar() has succeeded and desconectar() not yet called
    bool ligado_ = false;  // the socket, channel and session are up
    Ack ack_;
    uint32_t canal_ = 0;
    uint32_t token_ = 0;
    uint32_t sequencia_ = 1;
    uint32_t requestId_ = 1;
    uint32_t handle_ = 1;
    NodeId autenticacao_;          // the session's token; null when there is none to keep
    std::string politicaAnonima_;  // the anonymous user token's policy the session was activated with
    Relogio::time_point renovarEm_;
    Relogio::time_point expiraEm_;
    Relogio::time_point proximaTentativa_;
    int recuoMs_;
    int reconexoes_ = 0;
};

}  // namespace erp::opc
