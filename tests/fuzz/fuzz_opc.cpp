// The OPC UA decoders: transport messages (ACK/ERR, OPN, message chunks put together by
// the Montador), service response bodies, variants and data values, node id texts and
// value texts. The first byte picks the decoder; a refused input must be an ErroOpc (a
// decoding error), never anything else.
// Checks, besides the sanitizers:
//  - round trips: a decoded scalar variant written and read again is the same value; a
//    node id text parsed, written and parsed again is the same node id; a value's text
//    read back as its type is the same value; a body cut into chunks and put together
//    again is the same body.
#include "platform/opc/codec.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace erp::opc;

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

bool mesmoValor(const Variante& a, const Variante& b) {
    if (a.tipo != b.tipo || a.matriz != b.matriz) return false;
    if ((a.tipo == Tipo::Float || a.tipo == Tipo::Double) && std::isnan(a.d) && std::isnan(b.d)) return true;
    return a == b;
}

void varianteIdaEVolta(const Variante& v) {
    if (v.matriz) return;
    Escritor e;
    try {
        e.variante(v);
    } catch (const ErroOpc&) {
        return;  // a type the client does not write
    }
    Leitor l(e.bytes());
    const Variante de = l.variante();
    if (!mesmoValor(v, de) || l.restante() != 0) falha("a variant written and read back changed");

    std::string texto;
    try {
        texto = textoDeVariante(v);
    } catch (const ErroOpc&) {
        return;  // a type the station does not show
    }
    if (v.tipo == Tipo::Nulo || v.tipo == Tipo::DateTime || v.tipo == Tipo::StatusCode) return;
    if ((v.tipo == Tipo::Float || v.tipo == Tipo::Double) && !std::isfinite(v.d)) return;
    if (!mesmoValor(varianteDeTexto(v.tipo, texto), v)) falha("a value's text read back is another value");
}

void decodifica(int qual, const Bytes& b, FuzzedDataProvider& d) {
    switch (qual) {
        case 0:
            decodificarAck(b);
            break;
        case 1:
            if (b.size() >= TamanhoCabecalho) decodificarCabecalho(b.data());
            break;
        case 2:
            decodificarAbrirCanal(b);
            break;
        case 3:
            decodificarCreateSession(b);
            break;
        case 4:
            decodificarActivateSession(b);
            break;
        case 5:
            decodificarRead(b);
            break;
        case 6:
            decodificarWrite(b);
            break;
        case 7:
            decodificarBrowse(b);
            break;
        case 8: {
            Leitor l(b);
            while (l.restante() > 0) varianteIdaEVolta(l.variante());
            break;
        }
        case 9: {
            Leitor l(b);
            while (l.restante() > 0) {
                const DataValue v = l.dataValue();
                if (v.temValor) varianteIdaEVolta(v.valor);
            }
            break;
        }
        case 10: {
            Leitor l(b);
            while (l.restante() > 0) {
                l.expandedNodeId();
                l.string();
                l.byteString();
            }
            break;
        }
        case 11: {
            const std::string texto(b.begin(), b.end());
            const NodeId n = parseNodeId(texto);
            if (!(parseNodeId(textoNodeId(n)) == n)) falha("a node id text read back is another node id");
            Escritor e;
            e.nodeId(n);
            Leitor l(e.bytes());
            if (!(l.nodeId() == n)) falha("a node id written and read back changed");
            break;
        }
        case 12: {
            if (b.empty()) break;
            const std::string texto(b.begin() + 1, b.end());
            const Variante v = varianteDeTexto(Tipo(1 + b[0] % 12), texto);
            varianteIdaEVolta(v);
            break;
        }
        default: {
            // Messages put together by the Montador: length-prefixed messages from the
            // input, then a body of the input cut into chunks and put together again.
            Montador m(d.ConsumeBool() ? 0 : d.ConsumeIntegralInRange<uint32_t>(1, 4096));
            size_t i = 0;
            while (i + 2 <= b.size()) {
                const size_t n = std::min<size_t>(b[i] | (b[i + 1] << 8), b.size() - i - 2);
                const Bytes mensagem(b.begin() + long(i) + 2, b.begin() + long(i + 2 + n));
                i += 2 + n;
                try {
                    m.juntar(mensagem);
                } catch (const ErroOpc&) {
                }
            }
            Montador novo;
            uint32_t sequencia = 1;
            const uint32_t tamanho = d.ConsumeIntegralInRange<uint32_t>(25, 600);
            const std::vector<Bytes> partes = codificarChunks("MSG", 7, 1, sequencia, 42, b, tamanho);
            for (size_t k = 0; k < partes.size(); ++k)
                if (novo.juntar(partes[k]) != (k + 1 == partes.size())) falha("a chunk ended the message too early");
            if (novo.corpo() != b || novo.requestId() != 42 || novo.canal() != 7)
                falha("a body cut into chunks and put together again changed");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzedDataProvider d(data + 1, size - 1);
    const int qual = data[0] % 14;
    const Bytes b = [&] {
        const std::string s = d.ConsumeRandomLengthString(size);
        return Bytes(s.begin(), s.end());
    }();
    try {
        decodifica(qual, b, d);
    } catch (const ErroOpc&) {
        // Refused: what a decoder must do with a malformed input.
    }
    return 0;
}
