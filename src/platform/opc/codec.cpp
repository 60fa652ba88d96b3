#include "platform/opc/codec.h"

#include <QString>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace erp::opc {

namespace {

ErroOpc erroDecodificacao(const std::string& o) {
    return ErroOpc(status::BadDecodingError, "malformed message: " + o);
}

// 16777216 elements; comprimentoMatriz applies it on top of its test against the bytes left.
constexpr uint32_t LimiteMatriz = 1u << 24;

}  // namespace

// ---- status ----------------------------------------------------------------------------

Qualidade qualidadeDe(uint32_t s) {
    // The top two bits of a status are its severity: 0x40000000 gives 1, uncertain, and 0x80000000
    // gives 2, bad. The value 3 has no meaning of its own and counts as bad.
    switch (s >> 30) {
        case 0:
            return Qualidade::Boa;
        case 1:
            return Qualidade::Incerta;
        default:
            return Qualidade::Ruim;
    }
}

// An uncertain status is not good: 0x40000000 gives false, so abrirResposta treats it as a
// refusal.
bool statusBom(uint32_t s) {
    return (s >> 30) == 0;
}

std::string nomeStatus(uint32_t s) {
    static const struct {
        uint32_t c;
        const char* n;
    } nomes[] = {
        {status::Good, "Good"},
        {status::BadUnexpectedError, "BadUnexpectedError"},
        {status::BadInternalError, "BadInternalError"},
        {status::BadCommunicationError, "BadCommunicationError"},
        {status::BadEncodingError, "BadEncodingError"},
        {status::BadDecodingError, "BadDecodingError"},
        {status::BadTimeout, "BadTimeout"},
        {status::BadServiceUnsupported, "BadServiceUnsupported"},
        {status::BadSessionIdInvalid, "BadSessionIdInvalid"},
        {status::BadSessionClosed, "BadSessionClosed"},
        {status::BadSessionNotActivated, "BadSessionNotActivated"},
        {status::BadNodeIdInvalid, "BadNodeIdInvalid"},
        {status::BadNodeIdUnknown, "BadNodeIdUnknown"},
        {status::BadNotWritable, "BadNotWritable"},
        {status::BadOutOfRange, "BadOutOfRange"},
        {status::BadTypeMismatch, "BadTypeMismatch"},
        {status::BadTcpMessageTooLarge, "BadTcpMessageTooLarge"},
        {status::BadSecureChannelIdInvalid, "BadSecureChannelIdInvalid"},
        {status::BadSecureChannelClosed, "BadSecureChannelClosed"},
        {status::BadNotConnected, "BadNotConnected"},
        {status::BadConnectionClosed, "BadConnectionClosed"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", s);
    // A code missing from the table still yields readable text, its hexadecimal form alone:
    // 0x80200000 gives "0x80200000".
    for (const auto& n : nomes)
        if (n.c == s) return std::string(n.n) + " (" + hex + ")";
    return hex;
}

ErroOpc::ErroOpc(uint32_t statusCode, const std::string& texto)
    : erp::Erro(QString::fromStdString(texto), QString::fromStdString(nomeStatus(statusCode))), status_(statusCode) {}

// Indexed by the enum's number, which is also the type number on the wire, so the names must stay
// in that order. A number past the end gives "?" instead of reading outside the table.
const char* nomeTipo(Tipo t) {
    static const char* nomes[] = {
        "Null",          "Boolean",         "SByte",      "Byte",    "Int16",          "UInt16",     "Int32",
        "UInt32",        "Int64",           "UInt64",     "Float",   "Double",         "String",     "DateTime",
        "Guid",          "ByteString",      "XmlElement", "NodeId",  "ExpandedNodeId", "StatusCode", "QualifiedName",
        "LocalizedText", "ExtensionObject", "DataValue",  "Variant", "DiagnosticInfo"};
    auto i = static_cast<size_t>(t);
    return i < std::size(nomes) ? nomes[i] : "?";
}

// ---- node ids --------------------------------------------------------------------------

NodeId parseNodeId(const std::string& texto) {
    auto invalido = [&] { return ErroOpc(status::BadNodeIdInvalid, "invalid node id: \"" + texto + "\""); };
    std::string_view r(texto);
    uint16_t ns = 0;
    // The namespace part is optional and 0 when left out. For "ns=2;s=Tag.A" the semicolon is at
    // 4, the number is "2" and "s=Tag.A" remains for the tests below.
    if (r.starts_with("ns=")) {
        auto fim = r.find(';');
        if (fim == std::string_view::npos) throw invalido();
        auto num = r.substr(3, fim - 3);
        unsigned v = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
        // from_chars stops at the first character it cannot use, so the end has to be compared as
        // well: "2x" would otherwise pass as 2.
        if (ec != std::errc() || p != num.data() + num.size() || num.empty() || v > 65535) throw invalido();
        ns = static_cast<uint16_t>(v);
        r.remove_prefix(fim + 1);
    }
    if (r.starts_with("i=")) {
        auto num = r.substr(2);
        uint32_t v = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
        if (ec != std::errc() || p != num.data() + num.size() || num.empty()) throw invalido();
        return NodeId::numerico(v, ns);
    }
    // Everything after "s=" belongs to the identifier, further semicolons and equals signs
    // included. An empty identifier falls through to the error, as do the "g=" and "b=" forms.
    if (r.starts_with("s=") && r.size() > 2) return NodeId::deTexto(std::string(r.substr(2)), ns);
    throw invalido();
}

std::string textoNodeId(const NodeId& id) {
    // Namespace 0 is left out: number 85 there gives "i=85", while number 5 in namespace 2 gives
    // "ns=2;i=5".
    std::string s = id.ns ? "ns=" + std::to_string(id.ns) + ";" : "";
    switch (id.forma) {
        case NodeId::Forma::Numerico:
            return s + "i=" + std::to_string(id.numero);
        case NodeId::Forma::Texto:
            return s + "s=" + id.texto;
        case NodeId::Forma::Guid:
            s += "g=";
            break;
        case NodeId::Forma::Opaco:
            s += "b=";
            break;
    }
    // Guid and opaque identifiers are shown as the hexadecimal digits of their raw bytes, in
    // stored order. parseNodeId does not take these two forms back.
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : id.texto) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// ---- value text ------------------------------------------------------------------------

std::string textoDeVariante(const Variante& v) {
    // Leitor::variante keeps no elements of an array, so there is nothing to turn into text.
    if (v.matriz) throw ErroOpc(status::BadTypeMismatch, "the value is an array");
    switch (v.tipo) {
        case Tipo::Nulo:
            return {};
        case Tipo::Boolean:
            return v.b ? "1" : "0";
        case Tipo::SByte:
        case Tipo::Int16:
        case Tipo::Int32:
        case Tipo::Int64:
            return std::to_string(v.i);
        case Tipo::Byte:
        case Tipo::UInt16:
        case Tipo::UInt32:
        case Tipo::UInt64:
            return std::to_string(v.u);
        case Tipo::Float:
        case Tipo::Double: {
            char buf[64];
            // to_chars gives the shortest text that reads back as the same number, with a decimal
            // point whatever the locale. The cast to float matters: 0.1 held as a float prints as
            // "0.1", but as a double it would print as 0.10000000149011612.
            auto r = v.tipo == Tipo::Float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.d))
                                           : std::to_chars(buf, buf + sizeof buf, v.d);
            return std::string(buf, r.ptr);
        }
        case Tipo::String:
            return v.s;
        default:
            throw ErroOpc(status::BadTypeMismatch,
                          std::string("values of type ") + nomeTipo(v.tipo) + " are not supported");
    }
}

namespace {

// A value text read as a value of one type: what is not a value of the type is
// BadTypeMismatch, a number outside its range BadOutOfRange.
class LeituraDeTexto {
public:
    LeituraDeTexto(Tipo tipo, const std::string& texto)
        : tipo_(tipo), texto_(texto), a_(texto.data()), f_(texto.data() + texto.size()) {
        if (a_ != f_ && *a_ == '+') ++a_;
    }

    ErroOpc naoE() const {
        return ErroOpc(status::BadTypeMismatch, "\"" + texto_ + "\" is not a value of type " + nomeTipo(tipo_));
    }
    ErroOpc foraFaixa() const {
        return ErroOpc(status::BadOutOfRange, "\"" + texto_ + "\" is outside the range of type " + nomeTipo(tipo_));
    }

    bool booleano() const {
        const std::string& t = texto_;
        if (t == "1" || t == "true" || t == "True" || t == "TRUE") return true;
        if (t == "0" || t == "false" || t == "False" || t == "FALSE") return false;
        throw naoE();
    }

    int64_t inteiro(int64_t lo, int64_t hi) const {
        int64_t x = 0;
        auto [p, ec] = std::from_chars(a_, f_, x);
        if (a_ == f_ || p != f_) {
            if (ec == std::errc::result_out_of_range) throw foraFaixa();
            throw naoE();
        }
        if (ec == std::errc::result_out_of_range) throw foraFaixa();
        if (ec != std::errc()) throw naoE();
        if (x < lo || x > hi) throw foraFaixa();
        return x;
    }

    uint64_t natural(uint64_t hi) const {
        if (a_ != f_ && *a_ == '-') {
            // "-0" is zero; any other negative number is out of range.
            int64_t x = 0;
            auto [p, ec] = std::from_chars(a_, f_, x);
            if (p != f_ || (ec != std::errc() && ec != std::errc::result_out_of_range)) throw naoE();
            if (ec == std::errc::result_out_of_range || x != 0) throw foraFaixa();
            return 0;
        }
        uint64_t x = 0;
        auto [p, ec] = std::from_chars(a_, f_, x);
        if (a_ == f_ || p != f_) throw naoE();
        if (ec == std::errc::result_out_of_range) throw foraFaixa();
        if (ec != std::errc()) throw naoE();
        if (x > hi) throw foraFaixa();
        return x;
    }

    // Float and Double: a finite number; a Float is rounded to single precision.
    double real() const {
        double x = 0;
        auto [p, ec] = std::from_chars(a_, f_, x);
        if (a_ == f_ || p != f_) throw naoE();
        if (ec == std::errc::result_out_of_range) throw foraFaixa();
        if (ec != std::errc() || !std::isfinite(x)) throw naoE();
        if (tipo_ == Tipo::Float && std::fabs(x) > std::numeric_limits<float>::max()) throw foraFaixa();
        return tipo_ == Tipo::Float ? static_cast<double>(static_cast<float>(x)) : x;
    }

private:
    Tipo tipo_;
    const std::string& texto_;
    const char* a_;  // the number's first character, past a '+'
    const char* f_;
};

}  // namespace

Variante varianteDeTexto(Tipo tipo, const std::string& texto) {
    Variante v;
    v.tipo = tipo;
    const LeituraDeTexto l(tipo, texto);
    switch (tipo) {
        case Tipo::Boolean:
            v.b = l.booleano();
            break;
        case Tipo::SByte:
            v.i = l.inteiro(-128, 127);
            break;
        case Tipo::Int16:
            v.i = l.inteiro(-32768, 32767);
            break;
        case Tipo::Int32:
            v.i = l.inteiro(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            break;
        case Tipo::Int64:
            v.i = l.inteiro(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
            break;
        case Tipo::Byte:
            v.u = l.natural(255);
            break;
        case Tipo::UInt16:
            v.u = l.natural(65535);
            break;
        case Tipo::UInt32:
            v.u = l.natural(std::numeric_limits<uint32_t>::max());
            break;
        case Tipo::UInt64:
            v.u = l.natural(std::numeric_limits<uint64_t>::max());
            break;
        case Tipo::Float:
        case Tipo::Double:
            v.d = l.real();
            break;
        case Tipo::String:
            v.s = texto;
            break;
        default:
            throw ErroOpc(status::BadTypeMismatch,
                          std::string("writing values of type ") + nomeTipo(tipo) + " is not supported");
    }
    return v;
}

// ---- writer ----------------------------------------------------------------------------

void Escritor::u16(uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
}
void Escritor::u32(uint32_t v) {
    // 0x12345678 becomes the bytes 78 56 34 12.
    for (int k = 0; k < 4; ++k) u8((v >> (8 * k)) & 0xFF);
}
void Escritor::u64(uint64_t v) {
    for (int k = 0; k < 8; ++k) u8((v >> (8 * k)) & 0xFF);
}
void Escritor::f32(float v) {
    // The bits of the float go out unchanged through the integer writer, which settles their byte
    // order.
    u32(std::bit_cast<uint32_t>(v));
}
void Escritor::f64(double v) {
    u64(std::bit_cast<uint64_t>(v));
}
void Escritor::string(const std::optional<std::string>& s) {
    // A null string is the length -1 with no bytes after it, while an empty one has length 0; the
    // two differ on the wire, and Leitor::string keeps them apart as well.
    if (!s) return i32(-1);
    if (s->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw ErroOpc(status::BadEncodingError, "string too long");
    i32(static_cast<int32_t>(s->size()));
    raw(s->data(), s->size());
}
void Escritor::byteString(const std::optional<Bytes>& s) {
    if (!s) return i32(-1);
    i32(static_cast<int32_t>(s->size()));
    raw(*s);
}
// Numeric ids take the shortest of three forms that holds them: number 33 in namespace 0 becomes
// 00 21, and number 461 becomes 01 00 CD 01. The other kinds have one form each.
void Escritor::nodeId(const NodeId& id) {
    switch (id.forma) {
        case NodeId::Forma::Numerico:
            if (id.ns == 0 && id.numero <= 0xFF) {
                u8(0x00);
                u8(static_cast<uint8_t>(id.numero));
            } else if (id.ns <= 0xFF && id.numero <= 0xFFFF) {
                u8(0x01);
                u8(static_cast<uint8_t>(id.ns));
                u16(static_cast<uint16_t>(id.numero));
            } else {
                u8(0x02);
                u16(id.ns);
                u32(id.numero);
            }
            break;
        case NodeId::Forma::Texto:
            u8(0x03);
            u16(id.ns);
            string(id.texto);
            break;
        case NodeId::Forma::Guid:
            // A guid carries no length on the wire, so any other size would shift all the fields
            // after it.
            if (id.texto.size() != 16) throw ErroOpc(status::BadEncodingError, "a guid has 16 bytes");
            u8(0x04);
            u16(id.ns);
            raw(id.texto.data(), 16);
            break;
        case NodeId::Forma::Opaco:
            u8(0x05);
            u16(id.ns);
            // An opaque id is a byte string, whose layout of length and bytes is the same as that
            // of a string.
            string(id.texto);
            break;
    }
}
// A null type id followed by a byte saying that there is no body; the closest thing to an absent
// extension object, as the field itself cannot be left out.
void Escritor::extensionObjectNulo() {
    nodeId(NodeId{});
    u8(0);
}
void Escritor::variante(const Variante& v) {
    if (v.matriz) throw ErroOpc(status::BadEncodingError, "arrays are not written");
    // The type number is the whole encoding byte of a scalar; the array and dimension bits stay
    // clear.
    u8(static_cast<uint8_t>(v.tipo));
    switch (v.tipo) {
        case Tipo::Nulo:
            break;
        case Tipo::Boolean:
            boolean(v.b);
            break;
        case Tipo::SByte:
            // Narrowed to the signed byte first, then sent as its bits: -1 becomes FF.
            // Leitor::escalar undoes this.
            u8(static_cast<uint8_t>(static_cast<int8_t>(v.i)));
            break;
        case Tipo::Byte:
            u8(static_cast<uint8_t>(v.u));
            break;
        case Tipo::Int16:
            i16(static_cast<int16_t>(v.i));
            break;
        case Tipo::UInt16:
            u16(static_cast<uint16_t>(v.u));
            break;
        case Tipo::Int32:
            i32(static_cast<int32_t>(v.i));
            break;
        case Tipo::UInt32:
            u32(static_cast<uint32_t>(v.u));
            break;
        case Tipo::Int64:
        // DateTime shares the signed member with Int64, in 100 ns ticks.
        case Tipo::DateTime:
            i64(v.i);
            break;
        case Tipo::UInt64:
            u64(v.u);
            break;
        case Tipo::Float:
            f32(static_cast<float>(v.d));
            break;
        case Tipo::Double:
            f64(v.d);
            break;
        case Tipo::String:
            string(v.s);
            break;
        case Tipo::StatusCode:
            u32(static_cast<uint32_t>(v.u));
            break;
        default:
            // The type byte is already in the buffer at this point, so an Escritor that threw must
            // not be used further.
            throw ErroOpc(status::BadEncodingError, std::string("cannot write a ") + nomeTipo(v.tipo));
    }
}
// The mask tells the reader which fields follow. A good status and zero timestamps are left out,
// so a plain value costs one byte more than its variant.
void Escritor::dataValue(const DataValue& v) {
    uint8_t mask = 0;
    if (v.temValor) mask |= 0x01;
    if (v.status != status::Good) mask |= 0x02;
    if (v.sourceTimestamp) mask |= 0x04;
    if (v.serverTimestamp) mask |= 0x08;
    u8(mask);
    if (mask & 0x01) variante(v.valor);
    if (mask & 0x02) u32(v.status);
    if (mask & 0x04) i64(v.sourceTimestamp);
    if (mask & 0x08) i64(v.serverTimestamp);
}
// Overwrites four bytes already written, for a size known after the rest. at() throws when the
// position is outside the buffer instead of writing past it.
void Escritor::poeU32(size_t pos, uint32_t v) {
    for (int k = 0; k < 4; ++k) b_.at(pos + k) = (v >> (8 * k)) & 0xFF;
}

// ---- reader ----------------------------------------------------------------------------

void Leitor::precisa(size_t n) const {
    if (n > n_ - i_) throw erroDecodificacao("ends too early");
}
void Leitor::pular(size_t n) {
    precisa(n);
    i_ += n;
}
uint8_t Leitor::u8() {
    precisa(1);
    return p_[i_++];
}
uint16_t Leitor::u16() {
    precisa(2);
    uint16_t v = static_cast<uint16_t>(p_[i_] | (p_[i_ + 1] << 8));
    i_ += 2;
    return v;
}
uint32_t Leitor::u32() {
    precisa(4);
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | p_[i_ + k];
    i_ += 4;
    return v;
}
uint64_t Leitor::u64() {
    precisa(8);
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p_[i_ + k];
    i_ += 8;
    return v;
}
float Leitor::f32() {
    return std::bit_cast<float>(u32());
}
double Leitor::f64() {
    return std::bit_cast<double>(u64());
}
std::optional<std::string> Leitor::string() {
    int32_t n = i32();
    if (n == -1) return std::nullopt;
    if (n < 0) throw erroDecodificacao("string length " + std::to_string(n));
    precisa(static_cast<size_t>(n));
    std::string s(reinterpret_cast<const char*>(p_ + i_), static_cast<size_t>(n));
    i_ += static_cast<size_t>(n);
    return s;
}
std::optional<Bytes> Leitor::byteString() {
    int32_t n = i32();
    if (n == -1) return std::nullopt;
    if (n < 0) throw erroDecodificacao("byte string length " + std::to_string(n));
    precisa(static_cast<size_t>(n));
    Bytes b(p_ + i_, p_ + i_ + n);
    i_ += static_cast<size_t>(n);
    return b;
}
int32_t Leitor::comprimentoMatriz(size_t minimo) {
    int32_t n = i32();
    if (n < 0) return 0;
    if (static_cast<uint32_t>(n) > LimiteMatriz || static_cast<size_t>(n) * minimo > restante())
        throw erroDecodificacao("array length " + std::to_string(n));
    return n;
}
NodeId Leitor::nodeId() {
    uint8_t enc = u8();
    NodeId id;
    switch (enc & 0x3F) {
        case 0x00:
            id.numero = u8();
            break;
        case 0x01:
            id.ns = u8();
            id.numero = u16();
            break;
        case 0x02:
            id.ns = u16();
            id.numero = u32();
            break;
        case 0x03:
            id.ns = u16();
            id.forma = NodeId::Forma::Texto;
            id.texto = string().value_or("");
            break;
        case 0x04:
            id.ns = u16();
            id.forma = NodeId::Forma::Guid;
            precisa(16);
            id.texto.assign(reinterpret_cast<const char*>(p_ + i_), 16);
            i_ += 16;
            break;
        case 0x05: {
            id.ns = u16();
            id.forma = NodeId::Forma::Opaco;
            auto b = byteString();
            if (b) id.texto.assign(b->begin(), b->end());
            break;
        }
        default:
            throw erroDecodificacao("node id encoding " + std::to_string(enc));
    }
    return id;
}
NodeId Leitor::expandedNodeId() {
    precisa(1);
    uint8_t enc = p_[i_];
    NodeId id = nodeId();
    if (enc & 0x80) string();  // namespace uri
    if (enc & 0x40) u32();     // server index
    return id;
}
void Leitor::pularExtensionObject() {
    nodeId();
    uint8_t enc = u8();
    if (enc == 1 || enc == 2)
        byteString();
    else if (enc != 0)
        throw erroDecodificacao("extension object encoding");
}
void Leitor::pularDiagnosticInfo() {
    for (int profundidade = 0; profundidade < 100; ++profundidade) {
        uint8_t m = u8();
        if (m & 0x01) i32();
        if (m & 0x02) i32();
        if (m & 0x04) i32();
        if (m & 0x08) i32();
        if (m & 0x10) string();
        if (m & 0x20) u32();
        if (!(m & 0x40)) return;
    }
    throw erroDecodificacao("diagnostic info nested too deeply");
}
void Leitor::pularLocalizedText() {
    uint8_t m = u8();
    if (m & 0x01) string();
    if (m & 0x02) string();
}
void Leitor::pularQualifiedName() {
    u16();
    string();
}
// The numeric and Boolean scalars; false for the other types.
bool Leitor::numero(Tipo t, Variante& v) {
    switch (t) {
        case Tipo::Boolean:
            v.b = boolean();
            break;
        case Tipo::SByte: {
            // Two's complement byte: values from 128 up are the negatives.
            const int64_t b = u8();
            v.i = b >= 128 ? b - 256 : b;
        } break;
        case Tipo::Byte:
            v.u = u8();
            break;
        case Tipo::Int16:
            v.i = i16();
            break;
        case Tipo::UInt16:
            v.u = u16();
            break;
        case Tipo::Int32:
            v.i = i32();
            break;
        case Tipo::UInt32:
            v.u = u32();
            break;
        case Tipo::Int64:
        case Tipo::DateTime:
            v.i = i64();
            break;
        case Tipo::UInt64:
            v.u = u64();
            break;
        case Tipo::Float:
            v.d = f32();
            break;
        case Tipo::Double:
            v.d = f64();
            break;
        default:
            return false;
    }
    return true;
}
Variante Leitor::escalar(Tipo t) {
    Variante v;
    v.tipo = t;
    if (numero(t, v)) return v;
    switch (t) {
        case Tipo::Nulo:
            break;
        case Tipo::String:
            v.s = string().value_or("");
            break;
        case Tipo::Guid:
            pular(16);
            break;
        case Tipo::ByteString:
        case Tipo::XmlElement:
            byteString();
            break;
        case Tipo::NodeId: {
            // Kept as its number when it is a namespace 0 numeric id (a DataType attribute).
            NodeId n = nodeId();
            v.u = n.ns == 0 && n.forma == NodeId::Forma::Numerico ? n.numero : 0;
            break;
        }
        case Tipo::ExpandedNodeId:
            expandedNodeId();
            break;
        case Tipo::StatusCode:
            v.u = u32();
            break;
        case Tipo::QualifiedName:
            pularQualifiedName();
            break;
        case Tipo::LocalizedText:
            pularLocalizedText();
            break;
        case Tipo::ExtensionObject:
            pularExtensionObject();
            break;
        case Tipo::DataValue:
            dataValue();
            break;
        case Tipo::Variant:
            variante();
            break;
        case Tipo::DiagnosticInfo:
            pularDiagnosticInfo();
            break;
        default:  // the numbers, read above
            break;
    }
    return v;
}
namespace {

// A peer's variant inside a variant (or data value) inside another, without end, would
// run the reader off its stack: past this depth the message is refused.
constexpr int kAninhamentoMaximo = 100;

struct Aninha {
    explicit Aninha(int& n) : n_(n) {
        if (++n_ > kAninhamentoMaximo) {
            --n_;
            throw erroDecodificacao("variants nested deeper than " + std::to_string(kAninhamentoMaximo));
        }
    }
    ~Aninha() { --n_; }
    Aninha(const Aninha&) = delete;
    Aninha& operator=(const Aninha&) = delete;
    int& n_;
};

}  // namespace

Variante Leitor::variante() {
    const Aninha nivel(aninhamento_);
    uint8_t m = u8();
    uint8_t t = m & 0x3F;
    if (t > static_cast<uint8_t>(Tipo::DiagnosticInfo)) throw erroDecodificacao("variant type " + std::to_string(t));
    Tipo tipo = static_cast<Tipo>(t);
    if (!(m & 0x80)) {
        if (m & 0x40) throw erroDecodificacao("dimensions on a scalar");
        return escalar(tipo);
    }
    int32_t n = comprimentoMatriz();
    for (int32_t k = 0; k < n; ++k) escalar(tipo);
    if (m & 0x40) {
        int32_t d = comprimentoMatriz(4);
        for (int32_t k = 0; k < d; ++k) i32();
    }
    Variante v;
    v.tipo = tipo;
    v.matriz = true;
    return v;
}
DataValue Leitor::dataValue() {
    const Aninha nivel(aninhamento_);
    DataValue v;
    uint8_t m = u8();
    if (m & 0x01) {
        v.temValor = true;
        v.valor = variante();
    }
    if (m & 0x02) v.status = u32();
    if (m & 0x04) v.sourceTimestamp = i64();
    if (m & 0x10) u16();
    if (m & 0x08) v.serverTimestamp = i64();
    if (m & 0x20) u16();
    return v;
}

// ---- transport -------------------------------------------------------------------------

namespace {

// Starts a message; fecharTamanho must be called once all fields are in, as the size is zero until
// then.
void cabecalhoMensagem(Escritor& e, const char* tipo, char chunk) {
    e.raw(tipo, 3);
    e.u8(static_cast<uint8_t>(chunk));
    e.u32(0);  // size, set at the end
}
// The size counts the header too and sits at offset 4, after the three letters and the chunk byte.
// This holds when the message starts at the beginning of the buffer.
void fecharTamanho(Escritor& e) {
    e.poeU32(4, static_cast<uint32_t>(e.tamanho()));
}

}  // namespace

Bytes codificarHello(const Hello& h) {
    Escritor e;
    cabecalhoMensagem(e, "HEL", 'F');
    e.u32(h.protocolVersion);
    e.u32(h.receiveBufferSize);
    e.u32(h.sendBufferSize);
    e.u32(h.maxMessageSize);
    e.u32(h.maxChunkCount);
    e.string(h.endpointUrl);
    fecharTamanho(e);
    return e.tomar();
}

// Reads eight bytes without being told how many there are, so the caller must have them. A size
// smaller than the header is refused, because receivers cut or grow their buffer to it.
Cabecalho decodificarCabecalho(const uint8_t* oito) {
    Cabecalho c;
    c.tipo.assign(reinterpret_cast<const char*>(oito), 3);
    c.chunk = static_cast<char>(oito[3]);
    Leitor l(oito + 4, 4);
    c.tamanho = l.u32();
    if (c.tamanho < TamanhoCabecalho) throw erroDecodificacao("message size " + std::to_string(c.tamanho));
    return c;
}

namespace {

// The body of an ERR message and of an abort chunk is the same, a status and a reason, so both end
// here. The error keeps the server's own status code.
[[noreturn]] void lancarErr(Leitor& l) {
    uint32_t codigo = l.u32();
    std::string razao = l.string().value_or("");
    throw ErroOpc(codigo,
                  "the server refused the connection: " + nomeStatus(codigo) + (razao.empty() ? "" : " " + razao));
}

}  // namespace

Ack decodificarAck(const Bytes& m) {
    if (m.size() < TamanhoCabecalho) throw erroDecodificacao("short message");
    Cabecalho c = decodificarCabecalho(m.data());
    Leitor l(m, TamanhoCabecalho);
    // A server that dislikes the Hello answers with ERR instead of ACK; its reason is passed on
    // rather than a complaint about the type.
    if (c.tipo == "ERR") lancarErr(l);
    if (c.tipo != "ACK") throw erroDecodificacao("expected ACK, got " + c.tipo);
    Ack a;
    a.protocolVersion = l.u32();
    a.receiveBufferSize = l.u32();
    a.sendBufferSize = l.u32();
    a.maxMessageSize = l.u32();
    a.maxChunkCount = l.u32();
    // The protocol sets 8192 bytes as the smallest buffer. A smaller one would also leave
    // codificarChunks little or no room for the body.
    if (a.receiveBufferSize < 8192 || a.sendBufferSize < 8192)
        throw erroDecodificacao("buffer sizes below 8192 in ACK");
    return a;
}

// Must follow the type id in each request body. The last field is the additional header, which is
// not used but has to be present.
void codificarCabecalhoPedido(Escritor& e, const CabecalhoPedido& c) {
    e.nodeId(c.authenticationToken);
    e.i64(c.timestamp);
    e.u32(c.requestHandle);
    e.u32(0);                // return diagnostics
    e.string(std::nullopt);  // audit entry id
    e.u32(c.timeoutHint);
    e.extensionObjectNulo();
}

// Written as one final chunk and not through codificarChunks, since OPN messages carry the policy
// and certificate fields where the others carry the token id.
Bytes codificarAbrirCanal(const PedidoAbrirCanal& p) {
    Escritor e;
    cabecalhoMensagem(e, "OPN", 'F');
    e.u32(p.canal);
    e.string(std::string(PoliticaNone));
    e.byteString(std::nullopt);  // sender certificate
    e.byteString(std::nullopt);  // receiver certificate thumbprint
    e.u32(p.sequencia);
    e.u32(p.requestId);
    e.nodeId(NodeId::numerico(tipos::OpenSecureChannelRequest));
    codificarCabecalhoPedido(e, p.cabecalho);
    e.u32(0);                  // client protocol version
    e.u32(p.renovar ? 1 : 0);  // issue / renew
    e.u32(1);                  // security mode None
    e.byteString(Bytes{});     // client nonce
    e.u32(p.lifetimeMs);
    fecharTamanho(e);
    return e.tomar();
}

// Leaves the reader on the first field of the service's own part, or throws. The caller must pass
// a reader placed at the start of the body.
void abrirResposta(Leitor& l, uint32_t tipoEsperado) {
    NodeId tipo = l.nodeId();
    // A server may answer any request with a ServiceFault, which has just this header; that is why
    // it is not an unexpected type.
    bool falha = tipo == NodeId::numerico(tipos::ServiceFault);
    if (!falha && tipo != NodeId::numerico(tipoEsperado))
        throw erroDecodificacao("unexpected response type " + textoNodeId(tipo));
    l.i64();  // timestamp
    l.u32();  // request handle
    uint32_t resultado = l.u32();
    l.pularDiagnosticInfo();
    int32_t n = l.comprimentoMatriz(4);
    for (int32_t k = 0; k < n; ++k) l.string();
    l.pularExtensionObject();
    // A fault counts as a refusal even if its status says good; it is then reported as
    // BadUnexpectedError, so that no error carries a good code. In all other refusals the server's
    // status is kept.
    if (falha || !statusBom(resultado))
        throw ErroOpc(falha && statusBom(resultado) ? status::BadUnexpectedError : resultado,
                      "the server refused the request: " + nomeStatus(resultado));
}

RespostaAbrirCanal decodificarAbrirCanal(const Bytes& m) {
    if (m.size() < TamanhoCabecalho) throw erroDecodificacao("short message");
    Cabecalho c = decodificarCabecalho(m.data());
    Leitor l(m, TamanhoCabecalho);
    if (c.tipo == "ERR") lancarErr(l);
    if (c.tipo != "OPN" || c.chunk != 'F') throw erroDecodificacao("expected OPN, got " + c.tipo);
    RespostaAbrirCanal r;
    r.canal = l.u32();
    auto politica = l.string();
    if (politica.value_or("") != PoliticaNone) throw erroDecodificacao("security policy " + politica.value_or(""));
    l.byteString();
    l.byteString();
    l.u32();  // sequence number
    // abrirCanal compares this with the id it sent and drops the answer if they differ.
    r.requestId = l.u32();
    abrirResposta(l, tipos::OpenSecureChannelResponse);
    l.u32();  // server protocol version
    // The channel id appears in the message header and again in the token; the value from the
    // token is the one kept.
    r.canal = l.u32();
    r.tokenId = l.u32();
    r.criadoEm = l.i64();
    r.lifetimeMs = l.u32();
    l.byteString();  // server nonce
    return r;
}

std::vector<Bytes> codificarChunks(const char* tipo, uint32_t canal, uint32_t token, uint32_t& sequencia,
                                   uint32_t requestId, const Bytes& corpo, uint32_t tamanhoChunk, uint32_t maxChunks) {
    // 8 bytes of message header and 16 of these fields make 24 bytes in each chunk that are not
    // body.
    constexpr size_t cabecalho = TamanhoCabecalho + 16;  // channel, token, sequence, request
    if (tamanhoChunk <= cabecalho) throw ErroOpc(status::BadEncodingError, "chunk size too small");
    size_t util = tamanhoChunk - cabecalho;
    // Rounds up. With chunks of 65536 bytes there is room for 65512 each, so a body of 100000
    // needs 2 and the second holds 34488. An empty body still needs one chunk.
    size_t n = corpo.empty() ? 1 : (corpo.size() + util - 1) / util;
    // Zero means the server sets no limit. The refusal comes before `sequencia` is touched, so the
    // numbering on the channel has no gap.
    if (maxChunks && n > maxChunks)
        throw ErroOpc(status::BadTcpMessageTooLarge, "the request needs " + std::to_string(n) +
                                                         " chunks, the server takes " + std::to_string(maxChunks));
    std::vector<Bytes> r;
    r.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        Escritor e;
        cabecalhoMensagem(e, tipo, k + 1 == n ? 'F' : 'C');
        e.u32(canal);
        e.u32(token);
        // The caller's counter moves on with each chunk, as numbering runs across requests; the
        // request id stays the same for all chunks of one body.
        e.u32(sequencia++);
        e.u32(requestId);
        size_t de = k * util;
        size_t ate = std::min(corpo.size(), de + util);
        e.raw(reinterpret_cast<const char*>(corpo.data()) + de, ate - de);
        fecharTamanho(e);
        r.push_back(e.tomar());
    }
    return r;
}

// Takes one whole message and returns true when it completes a response, whose body can then be
// taken. After false the caller passes the next message. Errors are thrown with requestId_ already
// set when they concern one request, which lets trocarSemTravar tell its own from another's.
bool Montador::juntar(const Bytes& m) {
    if (m.size() < TamanhoCabecalho) throw erroDecodificacao("short message");
    Cabecalho c = decodificarCabecalho(m.data());
    if (c.tamanho != m.size()) throw erroDecodificacao("message size does not match");
    Leitor l(m, TamanhoCabecalho);
    if (c.tipo == "ERR") lancarErr(l);
    if (c.tipo != "MSG") throw erroDecodificacao("expected MSG, got " + c.tipo);
    uint32_t canal = l.u32();
    l.u32();  // token id
    l.u32();  // sequence number
    uint32_t requestId = l.u32();
    if (aberto_ && requestId != requestId_) {
        // A new response starts while another is incomplete: the old one is lost.
        corpo_.clear();
        aberto_ = false;
    }
    // The server gives up a response part way. What was collected is dropped, and the id is stored
    // before throwing because the caller asks for it.
    if (c.chunk == 'A') {
        corpo_.clear();
        aberto_ = false;
        requestId_ = requestId;
        lancarErr(l);
    }
    if (c.chunk != 'C' && c.chunk != 'F') throw erroDecodificacao("chunk type");
    // The body of a finished response stays until the next one starts, so it is cleared at the
    // first chunk.
    if (!aberto_) {
        corpo_.clear();
        aberto_ = true;
    }
    requestId_ = requestId;
    canal_ = canal;
    // The reader now stands behind the header and the four numbers, at byte 24; the rest of the
    // message is body.
    corpo_.insert(corpo_.end(), m.begin() + static_cast<long>(l.posicao()), m.end());
    // The limit is for all chunks together, each of which may be well within the buffer size. Zero
    // switches it off.
    if (max_ && corpo_.size() > max_) {
        corpo_.clear();
        aberto_ = false;
        throw ErroOpc(status::BadTcpMessageTooLarge, "response larger than " + std::to_string(max_));
    }
    if (c.chunk == 'F') {
        aberto_ = false;
        return true;
    }
    return false;
}

// ---- services --------------------------------------------------------------------------

Bytes corpoCreateSession(const CabecalhoPedido& c, const std::string& endpointUrl, const std::string& nomeSessao,
                         const Bytes& nonce, double timeoutMs) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::CreateSessionRequest));
    codificarCabecalhoPedido(e, c);
    // Client description (ApplicationDescription).
    e.string(std::string("urn:producaoautomatizada:estacao"));
    e.string(std::string("urn:producaoautomatizada"));
    e.u8(0x02);  // localized text: text only
    e.string(std::string("Produção Automatizada"));
    e.u32(1);  // client application
    e.string(std::nullopt);
    e.string(std::nullopt);
    e.i32(-1);               // discovery urls
    e.string(std::nullopt);  // server uri
    e.string(endpointUrl);
    e.string(nomeSessao);
    e.byteString(nonce);
    e.byteString(std::nullopt);  // client certificate
    e.f64(timeoutMs);
    e.u32(0);  // max response message size: no limit
    return e.tomar();
}

// Besides the session's token this looks for the policy id that the activation must quote for an
// anonymous user. If no endpoint fits, politicaAnonima stays empty and abrir gives up.
RespostaCreateSession decodificarCreateSession(const Bytes& corpo) {
    Leitor l(corpo);
    abrirResposta(l, tipos::CreateSessionResponse);
    RespostaCreateSession r;
    r.sessionId = l.nodeId();
    r.authenticationToken = l.nodeId();
    r.timeoutMs = l.f64();
    l.byteString();  // server nonce
    l.byteString();  // server certificate
    int32_t n = l.comprimentoMatriz();
    // Each endpoint has to be read field by field to its end, also when it does not fit, because
    // nothing in it tells its total length.
    for (int32_t k = 0; k < n; ++k) {
        l.string();  // endpoint url
        l.string();  // application uri
        l.string();  // product uri
        l.pularLocalizedText();
        l.u32();     // application type
        l.string();  // gateway server uri
        l.string();  // discovery profile uri
        int32_t d = l.comprimentoMatriz(4);
        for (int32_t j = 0; j < d; ++j) l.string();
        l.byteString();           // server certificate
        uint32_t modo = l.u32();  // security mode
        auto politica = l.string();
        int32_t t = l.comprimentoMatriz();
        for (int32_t j = 0; j < t; ++j) {
            auto id = l.string();
            uint32_t tipoToken = l.u32();
            l.string();
            l.string();
            auto politicaToken = l.string();
            // The endpoint itself must work without security: mode 1 is None, and the policy must
            // agree.
            bool semSeguranca = modo == 1 && politica.value_or("") == PoliticaNone;
            // A token without a policy of its own takes that of the endpoint, so null or empty is
            // as good as None here.
            bool tokenSemSeguranca = !politicaToken || politicaToken->empty() || *politicaToken == PoliticaNone;
            // Token type 0 is the anonymous user. The first fitting id is kept and later ones do
            // not replace it.
            if (tipoToken == 0 && semSeguranca && tokenSemSeguranca && r.politicaAnonima.empty())
                r.politicaAnonima = id.value_or("");
        }
        l.string();  // transport profile
        l.u8();      // security level
    }
    // Software certificates, signature and the size limit are not used.
    return r;
}

Bytes corpoActivateSession(const CabecalhoPedido& c, const std::string& politicaAnonima) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::ActivateSessionRequest));
    codificarCabecalhoPedido(e, c);
    e.string(std::nullopt);      // client signature: algorithm
    e.byteString(std::nullopt);  // and signature
    e.i32(-1);                   // software certificates
    e.i32(-1);                   // locale ids
    // Anonymous user identity token, as an extension object in its binary encoding.
    e.nodeId(NodeId::numerico(tipos::AnonymousIdentityToken));
    e.u8(0x01);
    // Encoded apart because its length stands before it: for the policy id "anon" the token is 4
    // bytes of length and 4 of text, so a length of 8 goes first.
    Escritor token;
    token.string(politicaAnonima);
    e.byteString(token.bytes());
    e.string(std::nullopt);  // user token signature: algorithm
    e.byteString(std::nullopt);
    return e.tomar();
}

void decodificarActivateSession(const Bytes& corpo) {
    Leitor l(corpo);
    abrirResposta(l, tipos::ActivateSessionResponse);
    l.byteString();  // server nonce
    int32_t n = l.comprimentoMatriz(4);
    std::vector<uint32_t> resultados;
    for (int32_t k = 0; k < n; ++k) resultados.push_back(l.u32());
    // The results are for the software certificates, of which none are sent, so the list is
    // normally empty; the refusal of the activation itself has been thrown by abrirResposta.
    for (uint32_t r : resultados)
        if (!statusBom(r)) throw ErroOpc(r, "the session was not activated: " + nomeStatus(r));
}

Bytes corpoCloseSession(const CabecalhoPedido& c) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::CloseSessionRequest));
    codificarCabecalhoPedido(e, c);
    e.boolean(true);  // delete subscriptions
    return e.tomar();
}

// Sent by desconectar in a CLO message, for which no answer is decoded.
Bytes corpoCloseChannel(const CabecalhoPedido& c) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::CloseSecureChannelRequest));
    codificarCabecalhoPedido(e, c);
    return e.tomar();
}

Bytes corpoRead(const CabecalhoPedido& c, const std::vector<ItemLeitura>& itens) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::ReadRequest));
    codificarCabecalhoPedido(e, c);
    e.f64(0);  // max age: a fresh value
    e.u32(2);  // timestamps: both
    e.i32(static_cast<int32_t>(itens.size()));
    // The server answers in this order. A null index range asks for the whole value, and an empty
    // encoding name, namespace 0 and a null string, for the default one.
    for (const auto& i : itens) {
        e.nodeId(i.no);
        e.u32(i.atributo);
        e.string(std::nullopt);  // index range
        e.u16(0);                // data encoding
        e.string(std::nullopt);
    }
    return e.tomar();
}

std::vector<DataValue> decodificarRead(const Bytes& corpo) {
    Leitor l(corpo);
    abrirResposta(l, tipos::ReadResponse);
    int32_t n = l.comprimentoMatriz();
    std::vector<DataValue> r;
    r.reserve(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) r.push_back(l.dataValue());
    // The response ends with its diagnostic infos: a value that ran into them is refused.
    const int32_t diagnosticos = l.comprimentoMatriz(1);
    for (int32_t k = 0; k < diagnosticos; ++k) l.pularDiagnosticInfo();
    return r;
}

Bytes corpoWrite(const CabecalhoPedido& c, const std::vector<ItemEscrita>& itens) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::WriteRequest));
    codificarCabecalhoPedido(e, c);
    e.i32(static_cast<int32_t>(itens.size()));
    for (const auto& i : itens) {
        e.nodeId(i.no);
        e.u32(AtributoValue);
        e.string(std::nullopt);
        // Just the value is set, so the mask becomes 01 and neither a status nor a timestamp goes
        // to the server.
        DataValue v;
        v.temValor = true;
        v.valor = i.valor;
        e.dataValue(v);
    }
    return e.tomar();
}

// Returns one status per item, in the order written, without throwing for bad ones: one refused
// item says nothing about the others.
std::vector<uint32_t> decodificarWrite(const Bytes& corpo) {
    Leitor l(corpo);
    abrirResposta(l, tipos::WriteResponse);
    int32_t n = l.comprimentoMatriz(4);
    std::vector<uint32_t> r;
    for (int32_t k = 0; k < n; ++k) r.push_back(l.u32());
    return r;
}

Bytes corpoBrowse(const CabecalhoPedido& c, const std::vector<NodeId>& nos) {
    Escritor e;
    e.nodeId(NodeId::numerico(tipos::BrowseRequest));
    codificarCabecalhoPedido(e, c);
    // A null view id with a zero time and version stands for no view at all.
    e.nodeId(NodeId{});  // view: the whole address space
    e.i64(0);
    e.u32(0);
    e.u32(0);  // references per node: no limit
    e.i32(static_cast<int32_t>(nos.size()));
    for (const auto& n : nos) {
        e.nodeId(n);
        e.u32(0);                        // forward
        e.nodeId(NodeId::numerico(33));  // hierarchical references
        e.boolean(true);                 // and their subtypes
        // The mask adds the bit for objects, 1, and for variables, 2, to 3; nodes of other
        // classes, such as methods, are not returned.
        e.u32(1 | 2);                    // objects and variables
        e.u32(0x3F);                     // every field of the reference
    }
    return e.tomar();
}

std::vector<ResultadoBrowse> decodificarBrowse(const Bytes& corpo) {
    Leitor l(corpo);
    abrirResposta(l, tipos::BrowseResponse);
    int32_t n = l.comprimentoMatriz();
    std::vector<ResultadoBrowse> r;
    for (int32_t k = 0; k < n; ++k) {
        ResultadoBrowse b;
        b.status = l.u32();
        auto cp = l.byteString();
        // A continuation point means the server held back references, although the request set no
        // limit. An empty one means the same as none.
        b.continua = cp && !cp->empty();
        int32_t m = l.comprimentoMatriz();
        for (int32_t j = 0; j < m; ++j) {
            Referencia ref;
            l.nodeId();   // reference type
            l.boolean();  // forward
            ref.no = l.expandedNodeId();
            // The namespace index of the browse name is dropped; the name alone is kept.
            l.u16();
            ref.nome = l.string().value_or("");
            l.pularLocalizedText();
            ref.classe = l.u32();
            l.expandedNodeId();  // type definition
            b.referencias.push_back(std::move(ref));
        }
        r.push_back(std::move(b));
    }
    return r;
}

}  // namespace erp::opc
