#pragma once
// OPC UA binary encoding: the basic types, node ids, variants and data values, the
// transport messages (HEL, ACK, ERR, OPN, CLO, MSG) with their chunking, and the bodies of
// the services the station's client uses (CreateSession, ActivateSession, Read, Write,
// Browse, CloseSession). Plain functions over byte vectors, no I/O.
#include "platform/base/erro.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace erp::opc {

using Bytes = std::vector<uint8_t>;

// Status codes the client produces or reacts to.
namespace status {
inline constexpr uint32_t Good = 0;
inline constexpr uint32_t BadUnexpectedError = 0x80010000;
inline constexpr uint32_t BadInternalError = 0x80020000;
inline constexpr uint32_t BadCommunicationError = 0x80050000;
inline constexpr uint32_t BadEncodingError = 0x80060000;
inline constexpr uint32_t BadDecodingError = 0x80070000;
inline constexpr uint32_t BadTimeout = 0x800A0000;
inline constexpr uint32_t BadServiceUnsupported = 0x800B0000;
inline constexpr uint32_t BadSessionIdInvalid = 0x80250000;
inline constexpr uint32_t BadSessionClosed = 0x80260000;
inline constexpr uint32_t BadSessionNotActivated = 0x80270000;
inline constexpr uint32_t BadNodeIdInvalid = 0x80330000;
inline constexpr uint32_t BadNodeIdUnknown = 0x80340000;
inline constexpr uint32_t BadNotWritable = 0x803B0000;
inline constexpr uint32_t BadOutOfRange = 0x803C0000;
inline constexpr uint32_t BadTypeMismatch = 0x80740000;
inline constexpr uint32_t BadTcpMessageTooLarge = 0x80800000;
inline constexpr uint32_t BadSecureChannelIdInvalid = 0x80220000;
inline constexpr uint32_t BadSecureChannelClosed = 0x80860000;
inline constexpr uint32_t BadNotConnected = 0x808A0000;
inline constexpr uint32_t BadConnectionClosed = 0x80AE0000;
}  // namespace status

// Severity of a status code: the two top bits (00 good, 01 uncertain, 10 and 11 bad).
enum class Qualidade { Boa, Incerta, Ruim };
Qualidade qualidadeDe(uint32_t statusCode);
bool statusBom(uint32_t statusCode);
// "BadNodeIdUnknown (0x80340000)" for the codes above, the number otherwise.
std::string nomeStatus(uint32_t statusCode);

// A failure of the OPC link: the status code behind it and a text for the log.
class ErroOpc : public erp::Erro {
public:
    ErroOpc(uint32_t statusCode, const std::string& texto);
    uint32_t statusCode() const { return status_; }
    // True when the connection itself is lost or unusable (as opposed to a refused request).
    bool ligacaoPerdida() const { return ligacao_; }
    ErroOpc& comLigacaoPerdida() {
        ligacao_ = true;
        return *this;
    }

private:
    uint32_t status_;
    bool ligacao_ = false;
};

// Built-in type ids of the binary encoding.
enum class Tipo : uint8_t {
    Nulo = 0,
    Boolean = 1,
    SByte = 2,
    Byte = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    DateTime = 13,
    Guid = 14,
    ByteString = 15,
    XmlElement = 16,
    NodeId = 17,
    ExpandedNodeId = 18,
    StatusCode = 19,
    QualifiedName = 20,
    LocalizedText = 21,
    ExtensionObject = 22,
    DataValue = 23,
    Variant = 24,
    DiagnosticInfo = 25,
};
const char* nomeTipo(Tipo t);

struct NodeId {
    enum class Forma : uint8_t { Numerico, Texto, Guid, Opaco };
    uint16_t ns = 0;
    Forma forma = Forma::Numerico;
    uint32_t numero = 0;
    std::string texto;  // string form; the raw bytes for Guid (16) and Opaco
    static NodeId numerico(uint32_t id, uint16_t ns = 0) { return {ns, Forma::Numerico, id, {}}; }
    static NodeId deTexto(const std::string& s, uint16_t ns) { return {ns, Forma::Texto, 0, s}; }
    bool nulo() const { return ns == 0 && forma == Forma::Numerico && numero == 0; }
    bool operator==(const NodeId&) const = default;
};
// Parses "ns=2;s=Esteira.Leitura[0]", "ns=2;i=17", "i=85", "s=Tag" (namespace 0 when
// omitted). Anything else is BadNodeIdInvalid.
NodeId parseNodeId(const std::string& texto);
std::string textoNodeId(const NodeId& id);

// A scalar value. Arrays and the structured types are decoded (so that a message can be
// read past them) but kept only as their type.
struct Variante {
    Tipo tipo = Tipo::Nulo;
    bool matriz = false;
    bool b = false;
    int64_t i = 0;   // SByte, Int16, Int32, Int64, and DateTime (100 ns since 1601)
    uint64_t u = 0;  // Byte, UInt16, UInt32, UInt64, StatusCode; a NodeId's number (ns 0)
    double d = 0;    // Float, Double
    std::string s;   // String
    bool operator==(const Variante&) const = default;
};

struct DataValue {
    bool temValor = false;
    Variante valor;
    uint32_t status = status::Good;
    int64_t sourceTimestamp = 0;
    int64_t serverTimestamp = 0;
};

// The value as the station sees it: integers in decimal, Boolean as "1"/"0", reals in
// the shortest text that reads back to the same number with "." as decimal point,
// strings as they are, an empty value as "". Arrays and other types are BadTypeMismatch.
std::string textoDeVariante(const Variante& v);
// The text converted to the given type; a value outside the type's range is
// BadOutOfRange, text that is not a value of the type is BadTypeMismatch. Never wraps.
Variante varianteDeTexto(Tipo tipo, const std::string& texto);

class Escritor {
public:
    void u8(uint8_t v) { b_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u16(uint16_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u32(uint32_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void u64(uint64_t v);
    void f32(float v);
    void f64(double v);
    void string(const std::optional<std::string>& s);
    void byteString(const std::optional<Bytes>& s);
    void raw(const Bytes& s) { b_.insert(b_.end(), s.begin(), s.end()); }
    void raw(const char* s, size_t n) { b_.insert(b_.end(), s, s + n); }
    void nodeId(const NodeId& id);
    void extensionObjectNulo();
    void variante(const Variante& v);
    void dataValue(const DataValue& v);
    void poeU32(size_t pos, uint32_t v);
    const Bytes& bytes() const { return b_; }
    Bytes&& tomar() { return std::move(b_); }
    size_t tamanho() const { return b_.size(); }

private:
    Bytes b_;
};

class Leitor {
public:
    explicit Leitor(const Bytes& b, size_t inicio = 0) : p_(b.data()), n_(b.size()), i_(inicio) {}
    Leitor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint8_t u8();
    bool boolean() { return u8() != 0; }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint16_t u16();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint32_t u32();
    int64_t i64() { return static_cast<int64_t>(u64()); }
    uint64_t u64();
    float f32();
    double f64();
    std::optional<std::string> string();
    std::optional<Bytes> byteString();
    NodeId nodeId();
    NodeId expandedNodeId();
    void pularExtensionObject();
    void pularDiagnosticInfo();
    void pularLocalizedText();
    void pularQualifiedName();
    Variante variante();
    DataValue dataValue();
    void pular(size_t n);
    size_t posicao() const { return i_; }
    size_t restante() const { return n_ - i_; }
    // Arrays: -1 (null) counts as empty; a length beyond what is left is a decoding error.
    int32_t comprimentoMatriz(size_t minimoPorElemento = 1);

private:
    void precisa(size_t n) const;
    Variante escalar(Tipo t);
    bool numero(Tipo t, Variante& v);
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
    // Variants and data values hold variants: how deep the one being read lies.
    int aninhamento_ = 0;
};

// ---- transport -------------------------------------------------------------------------

inline constexpr size_t TamanhoCabecalho = 8;  // "MSGF" + size

struct Hello {
    uint32_t protocolVersion = 0;
    uint32_t receiveBufferSize = 65536;
    uint32_t sendBufferSize = 65536;
    uint32_t maxMessageSize = 0;  // no limit
    uint32_t maxChunkCount = 0;   // no limit
    std::string endpointUrl;
};
struct Ack {
    uint32_t protocolVersion = 0;
    uint32_t receiveBufferSize = 0;
    uint32_t sendBufferSize = 0;
    uint32_t maxMessageSize = 0;
    uint32_t maxChunkCount = 0;
};
Bytes codificarHello(const Hello& h);
// A whole "ACKF" message; an "ERRF" message becomes an ErroOpc with its code and reason.
Ack decodificarAck(const Bytes& mensagem);
// The type ("MSG", "OPN", ...), chunk flag ('F', 'C', 'A') and total size of a message
// from its first 8 bytes.
struct Cabecalho {
    std::string tipo;
    char chunk = 'F';
    uint32_t tamanho = 0;
};
Cabecalho decodificarCabecalho(const uint8_t* oito);

inline constexpr const char* PoliticaNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

// The type ids (binary encoding) of the service messages.
namespace tipos {
inline constexpr uint32_t ServiceFault = 397;
inline constexpr uint32_t AnonymousIdentityToken = 321;
inline constexpr uint32_t OpenSecureChannelRequest = 446;
inline constexpr uint32_t OpenSecureChannelResponse = 449;
inline constexpr uint32_t CloseSecureChannelRequest = 452;
inline constexpr uint32_t CreateSessionRequest = 461;
inline constexpr uint32_t CreateSessionResponse = 464;
inline constexpr uint32_t ActivateSessionRequest = 467;
inline constexpr uint32_t ActivateSessionResponse = 470;
inline constexpr uint32_t CloseSessionRequest = 473;
inline constexpr uint32_t CloseSessionResponse = 476;
inline constexpr uint32_t BrowseRequest = 527;
inline constexpr uint32_t BrowseResponse = 530;
inline constexpr uint32_t ReadRequest = 631;
inline constexpr uint32_t ReadResponse = 634;
inline constexpr uint32_t WriteRequest = 673;
inline constexpr uint32_t WriteResponse = 676;
}  // namespace tipos

struct CabecalhoPedido {
    NodeId authenticationToken;
    int64_t timestamp = 0;
    uint32_t requestHandle = 0;
    uint32_t timeoutHint = 0;
};
void codificarCabecalhoPedido(Escritor& e, const CabecalhoPedido& c);

// Open (or renew) the secure channel: the whole "OPNF" message, asymmetric header with
// SecurityPolicy None.
struct PedidoAbrirCanal {
    uint32_t canal = 0;  // 0 when issuing, the channel id when renewing
    uint32_t sequencia = 0;
    uint32_t requestId = 0;
    CabecalhoPedido cabecalho;
    bool renovar = false;
    uint32_t lifetimeMs = 600000;
};
Bytes codificarAbrirCanal(const PedidoAbrirCanal& p);
struct RespostaAbrirCanal {
    uint32_t canal = 0;
    uint32_t requestId = 0;
    uint32_t tokenId = 0;
    int64_t criadoEm = 0;
    uint32_t lifetimeMs = 0;
};
RespostaAbrirCanal decodificarAbrirCanal(const Bytes& mensagem);

// A service body cut into chunks of the given size: "MSG" or "CLO" messages with the
// symmetric header (channel, token), one sequence number each from `sequencia` on.
// A body needing more than `maxChunks` chunks (0 = no limit) is BadTcpMessageTooLarge.
std::vector<Bytes> codificarChunks(const char* tipo, uint32_t canal, uint32_t token, uint32_t& sequencia,
                                   uint32_t requestId, const Bytes& corpo, uint32_t tamanhoChunk,
                                   uint32_t maxChunks = 0);

// Puts a response together from its chunks. `juntar` takes one whole message; it returns
// true when the final chunk of a request's response has arrived (then `requestId()` and
// `corpo()` hold it). An abort chunk ('A') is an ErroOpc with the code and reason it
// carries. ERR messages are errors too.
class Montador {
public:
    explicit Montador(uint32_t maxMensagem = 0) : max_(maxMensagem) {}
    bool juntar(const Bytes& mensagem);
    uint32_t requestId() const { return requestId_; }
    uint32_t canal() const { return canal_; }
    const Bytes& corpo() const { return corpo_; }
    Bytes tomarCorpo() { return std::move(corpo_); }

private:
    uint32_t max_;
    uint32_t requestId_ = 0;
    uint32_t canal_ = 0;
    bool aberto_ = false;
    Bytes corpo_;
};

// ---- services --------------------------------------------------------------------------

// Opens a response body: its type id (a ServiceFault or an unexpected type is an
// ErroOpc), then the response header (a bad service result is an ErroOpc). The reader
// is left on the first field after the header.
void abrirResposta(Leitor& l, uint32_t tipoEsperado);

Bytes corpoCreateSession(const CabecalhoPedido& c, const std::string& endpointUrl, const std::string& nomeSessao,
                         const Bytes& nonce, double timeoutMs);
struct RespostaCreateSession {
    NodeId sessionId;
    NodeId authenticationToken;
    double timeoutMs = 0;
    // Policy id of the anonymous user token on an endpoint without security; empty when
    // the server offers none.
    std::string politicaAnonima;
};
RespostaCreateSession decodificarCreateSession(const Bytes& corpo);

Bytes corpoActivateSession(const CabecalhoPedido& c, const std::string& politicaAnonima);
void decodificarActivateSession(const Bytes& corpo);

Bytes corpoCloseSession(const CabecalhoPedido& c);
Bytes corpoCloseChannel(const CabecalhoPedido& c);

inline constexpr uint32_t AtributoDataType = 14;
inline constexpr uint32_t AtributoValue = 13;
struct ItemLeitura {
    NodeId no;
    uint32_t atributo = AtributoValue;
};
Bytes corpoRead(const CabecalhoPedido& c, const std::vector<ItemLeitura>& itens);
std::vector<DataValue> decodificarRead(const Bytes& corpo);

struct ItemEscrita {
    NodeId no;
    Variante valor;
};
Bytes corpoWrite(const CabecalhoPedido& c, const std::vector<ItemEscrita>& itens);
std::vector<uint32_t> decodificarWrite(const Bytes& corpo);

struct Referencia {
    NodeId no;
    std::string nome;     // browse name
    uint32_t classe = 0;  // node class: 1 object, 2 variable
};
struct ResultadoBrowse {
    uint32_t status = status::Good;
    bool continua = false;  // the server kept a continuation point
    std::vector<Referencia> referencias;
};
// Forward hierarchical references of each node, objects and variables only.
Bytes corpoBrowse(const CabecalhoPedido& c, const std::vector<NodeId>& nos);
std::vector<ResultadoBrowse> decodificarBrowse(const Bytes& corpo);

}  // namespace erp::opc
