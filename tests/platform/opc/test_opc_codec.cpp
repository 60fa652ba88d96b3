// The OPC UA binary encoding against byte vectors.
#include "platform/opc/codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

using namespace erp::opc;

namespace {

// "01 0A ff" -> bytes; spaces ignored; 'text' in quotes becomes its bytes.
Bytes hex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i < s.size();) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        if (s[i] == '\'') {
            size_t f = s.find('\'', i + 1);
            b.insert(b.end(), s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(f));
            i = f + 1;
            continue;
        }
        b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// A whole transport message: type and chunk flag, size, then the body.
Bytes mensagem(const char* tipo4, const Bytes& corpo) {
    Bytes m(tipo4, tipo4 + 4);
    uint32_t n = static_cast<uint32_t>(corpo.size() + 8);
    for (int k = 0; k < 4; ++k) m.push_back((n >> (8 * k)) & 0xFF);
    m.insert(m.end(), corpo.begin(), corpo.end());
    return m;
}

const std::string CabecalhoRespostaBom =
    "0000000000000000 07000000 00000000 00 FFFFFFFF 000000";  // time, handle, Good, no diag, no strings, no header

template <class F>
uint32_t statusDaFalha(F f) {
    try {
        f();
    } catch (const ErroOpc& e) {
        return e.statusCode();
    }
    return status::Good;
}

TEST(OpcCodec, VariantsOfEveryBasicType) {
    auto var = [](Tipo t, auto set) {
        Variante v;
        v.tipo = t;
        set(v);
        return v;
    };
    struct Caso {
        Variante v;
        std::string bytes;
        std::string texto;
    } casos[] = {
        {var(Tipo::Nulo, [](Variante&) {}), "00", ""},
        {var(Tipo::Boolean, [](Variante& v) { v.b = true; }), "01 01", "1"},
        {var(Tipo::SByte, [](Variante& v) { v.i = -1; }), "02 FF", "-1"},
        {var(Tipo::Byte, [](Variante& v) { v.u = 200; }), "03 C8", "200"},
        {var(Tipo::Int16, [](Variante& v) { v.i = -2; }), "04 FEFF", "-2"},
        {var(Tipo::UInt16, [](Variante& v) { v.u = 0x1234; }), "05 3412", "4660"},
        {var(Tipo::Int32, [](Variante& v) { v.i = 65; }), "06 41000000", "65"},
        {var(Tipo::UInt32, [](Variante& v) { v.u = 0xDEADBEEF; }), "07 EFBEADDE", "3735928559"},
        {var(Tipo::Int64, [](Variante& v) { v.i = -1; }), "08 FFFFFFFFFFFFFFFF", "-1"},
        {var(Tipo::UInt64, [](Variante& v) { v.u = 0x0102030405060708; }), "09 0807060504030201", "72623859790382856"},
        {var(Tipo::Float, [](Variante& v) { v.d = 1.5; }), "0A 0000C03F", "1.5"},
        {var(Tipo::Double, [](Variante& v) { v.d = 1.0; }), "0B 000000000000F03F", "1"},
        {var(Tipo::String, [](Variante& v) { v.s = "AB"; }), "0C 02000000 'AB'", "AB"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(nomeTipo(c.v.tipo));
        Escritor e;
        e.variante(c.v);
        EXPECT_EQ(e.bytes(), hex(c.bytes));
        Bytes b = hex(c.bytes);
        Leitor l(b);
        EXPECT_EQ(l.variante(), c.v);
        EXPECT_EQ(l.restante(), 0u);
        EXPECT_EQ(textoDeVariante(c.v), c.texto);
    }
}

TEST(OpcCodec, ArraysAndStructuredValuesAreReadPastButNotTurnedIntoText) {
    // Int16 array of two, then a LocalizedText scalar, then a trailing byte.
    Bytes b = hex("84 02000000 0100 0200  15 03 02000000 'pt' 01000000 'x'  AA");
    Leitor l(b);
    Variante a = l.variante();
    EXPECT_TRUE(a.matriz);
    EXPECT_EQ(statusDaFalha([&] { textoDeVariante(a); }), status::BadTypeMismatch);
    Variante t = l.variante();
    EXPECT_EQ(t.tipo, Tipo::LocalizedText);
    EXPECT_EQ(statusDaFalha([&] { textoDeVariante(t); }), status::BadTypeMismatch);
    EXPECT_EQ(l.u8(), 0xAA);
}

TEST(OpcCodec, VariantsNestedWithoutEndAreRefusedNotFollowedOffTheStack) {
    // A variant holding a variant (type 24) holding ..., around a Byte 7.
    const auto aninhada = [](int niveis) {
        Bytes b(size_t(niveis), uint8_t{24});
        b.push_back(3);
        b.push_back(7);
        return b;
    };
    const Bytes funda = aninhada(99);
    Leitor l(funda);
    EXPECT_NO_THROW(l.variante());
    EXPECT_EQ(l.restante(), 0u);
    for (int niveis : {100, 100000}) {
        const Bytes b = aninhada(niveis);
        EXPECT_EQ(statusDaFalha([&] { Leitor(b).variante(); }), status::BadDecodingError) << niveis;
    }
    // A data value's variant counts as one more level.
    Bytes d{0x01};
    const Bytes resto = aninhada(100);
    d.insert(d.end(), resto.begin(), resto.end());
    EXPECT_EQ(statusDaFalha([&] { Leitor(d).dataValue(); }), status::BadDecodingError);
}

// A String or ByteString is null at length -1 only; a length that runs past the message or
// any other negative length is a decoding error, never a value cut to what is left.
TEST(OpcCodec, StringLengthsPastTheEndOrNegativeAreDecodingErrors) {
    const struct {
        const char* caso;
        std::string bytes;
        bool valido;
    } casos[] = {
        {"string", "0C 02000000 'AB'", true},
        {"empty string", "0C 00000000", true},
        {"null string", "0C FFFFFFFF", true},
        {"null byte string", "0F FFFFFFFF", true},
        {"string past the end", "0C 06000000 'AB'", false},
        {"string past the end by one", "0C 03000000 'AB'", false},
        {"string of length -2", "0C FEFFFFFF 'AB'", false},
        {"string of the lowest length", "0C 00000080 'AB'", false},
        {"byte string past the end", "0F 06000000 'AB'", false},
        {"byte string of length -2", "0F FEFFFFFF 'AB'", false},
        {"localized text past the end", "15 03 02000000 'pt' 09000000 'x'", false},
        {"localized text of length -5", "15 02 FBFFFFFF 'x'", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const Bytes b = hex(c.bytes);
        if (c.valido) {
            Leitor l(b);
            EXPECT_NO_THROW(l.variante());
            EXPECT_EQ(l.restante(), 0u);
        } else {
            EXPECT_EQ(statusDaFalha([&] { Leitor(b).variante(); }), status::BadDecodingError);
        }
        // The same value as the one result of a Read response, followed by the response's
        // (empty) diagnostic infos, whose bytes a value cut short would take as its own.
        std::string corpo = "01007A02 ";
        corpo += CabecalhoRespostaBom;
        corpo += " 01000000 01 ";
        corpo += c.bytes;
        corpo += " FFFFFFFF";
        const Bytes resposta = hex(corpo);
        if (c.valido)
            EXPECT_NO_THROW(decodificarRead(resposta));
        else
            EXPECT_EQ(statusDaFalha([&] { decodificarRead(resposta); }), status::BadDecodingError);
    }
}

// A server may fill the Read response's diagnostic infos (a string of additional info, a
// nested inner diagnostic with its status): the values before them still decode.
TEST(OpcCodec, ReadResponseWithDiagnosticInfos) {
    const struct {
        const char* caso;
        const char* diagnosticos;
        bool valido;
    } casos[] = {
        {"none", "FFFFFFFF", true},
        {"empty", "00000000", true},
        {"filled", "02000000 1F 01000000 02000000 03000000 04000000 03000000 'abc' 61 05000000 00008080 20 00000000",
         true},
        {"cut short", "02000000 10 09000000 'abc'", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const Bytes resposta =
            hex(std::string("01007A02 ") + CabecalhoRespostaBom + " 01000000 01 06 2A000000 " + c.diagnosticos);
        if (!c.valido) {
            EXPECT_EQ(statusDaFalha([&] { decodificarRead(resposta); }), status::BadDecodingError);
            continue;
        }
        const std::vector<DataValue> r = decodificarRead(resposta);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0].temValor);
    }
}

TEST(OpcCodec, NodeIdsInEachEncoding) {
    struct Caso {
        std::string texto;
        std::string bytes;
    } casos[] = {
        {"i=85", "00 55"},
        {"ns=2;i=1000", "01 02 E803"},
        {"ns=2;i=70000", "02 0200 70110100"},
        {"ns=300;i=1", "02 2C01 01000000"},
        {"ns=2;s=Esteira.Leitura[0]", "03 0200 12000000 'Esteira.Leitura[0]'"},
        {"s=Tag", "03 0000 03000000 'Tag'"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        NodeId id = parseNodeId(c.texto);
        EXPECT_EQ(textoNodeId(id), c.texto);
        Escritor e;
        e.nodeId(id);
        EXPECT_EQ(e.bytes(), hex(c.bytes));
        Bytes b = hex(c.bytes);
        Leitor l(b);
        EXPECT_EQ(l.nodeId(), id);
    }
    for (const char* ruim :
         {"", "Esteira.Identificador", "ns=;s=x", "ns=70000;s=x", "ns=2;x=1", "ns=2;i=abc", "ns=2;s=", "i=", "ns=2"}) {
        SCOPED_TRACE(ruim);
        EXPECT_EQ(statusDaFalha([&] { parseNodeId(ruim); }), status::BadNodeIdInvalid);
    }
}

TEST(OpcCodec, TextToTheTagsTypeNeverWraps) {
    struct Caso {
        Tipo tipo;
        const char* texto;
        uint32_t status;
    } casos[] = {
        {Tipo::Int16, "32767", status::Good},
        {Tipo::Int16, "-32768", status::Good},
        {Tipo::Int16, "+1", status::Good},
        {Tipo::Int16, "32768", status::BadOutOfRange},
        {Tipo::Int16, "-32769", status::BadOutOfRange},
        {Tipo::Int16, "99999999999999999999", status::BadOutOfRange},
        {Tipo::Int16, "abc", status::BadTypeMismatch},
        {Tipo::Int16, "", status::BadTypeMismatch},
        {Tipo::Int16, " 1", status::BadTypeMismatch},
        {Tipo::Int16, "1.5", status::BadTypeMismatch},
        {Tipo::Byte, "255", status::Good},
        {Tipo::Byte, "256", status::BadOutOfRange},
        {Tipo::Byte, "-1", status::BadOutOfRange},
        {Tipo::Byte, "-0", status::Good},
        {Tipo::SByte, "-129", status::BadOutOfRange},
        {Tipo::UInt16, "65536", status::BadOutOfRange},
        {Tipo::Int32, "2147483648", status::BadOutOfRange},
        {Tipo::UInt32, "4294967296", status::BadOutOfRange},
        {Tipo::Int64, "9223372036854775808", status::BadOutOfRange},
        {Tipo::UInt64, "18446744073709551615", status::Good},
        {Tipo::UInt64, "18446744073709551616", status::BadOutOfRange},
        {Tipo::UInt64, "-5", status::BadOutOfRange},
        {Tipo::Boolean, "1", status::Good},
        {Tipo::Boolean, "false", status::Good},
        {Tipo::Boolean, "2", status::BadTypeMismatch},
        {Tipo::Float, "1e39", status::BadOutOfRange},
        {Tipo::Float, "0.25", status::Good},
        {Tipo::Double, "1e400", status::BadOutOfRange},
        {Tipo::Double, "1,5", status::BadTypeMismatch},
        {Tipo::Double, "nan", status::BadTypeMismatch},
        {Tipo::String, "", status::Good},
        {Tipo::DateTime, "2026-01-01", status::BadTypeMismatch},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(nomeTipo(c.tipo)) + " " + c.texto);
        uint32_t s = statusDaFalha([&] {
            Variante v = varianteDeTexto(c.tipo, c.texto);
            EXPECT_EQ(v.tipo, c.tipo);
        });
        EXPECT_EQ(s, c.status);
    }
    EXPECT_EQ(varianteDeTexto(Tipo::Int16, "-7").i, -7);
    EXPECT_EQ(varianteDeTexto(Tipo::UInt64, "18446744073709551615").u, UINT64_MAX);
}

TEST(OpcCodec, StatusCodesGiveQuality) {
    EXPECT_EQ(qualidadeDe(0), Qualidade::Boa);
    EXPECT_EQ(qualidadeDe(0x00A50000), Qualidade::Boa);
    EXPECT_EQ(qualidadeDe(0x40900000), Qualidade::Incerta);
    EXPECT_EQ(qualidadeDe(0x808C0000), Qualidade::Ruim);
    EXPECT_EQ(qualidadeDe(0xC0000000), Qualidade::Ruim);
}

TEST(OpcCodec, HelloAckAndErr) {
    Hello h;
    h.endpointUrl = "opc.tcp://a:1";
    EXPECT_EQ(codificarHello(h), hex("'HELF' 2D000000 00000000 00000100 00000100 00000000 00000000 "
                                     "0D000000 'opc.tcp://a:1'"));
    Ack a = decodificarAck(hex("'ACKF' 1C000000 00000000 00000100 00200000 00000001 00000000"));
    EXPECT_EQ(a.receiveBufferSize, 65536u);
    EXPECT_EQ(a.sendBufferSize, 8192u);
    EXPECT_EQ(a.maxMessageSize, 16777216u);
    EXPECT_EQ(statusDaFalha([] { decodificarAck(hex("'ERRF' 16000000 0000AE80 06000000 'closed'")); }),
              status::BadConnectionClosed);
    EXPECT_EQ(statusDaFalha([] { decodificarAck(hex("'ACKF' 1C000000 00000000 00010000 00200000 00 00")); }),
              status::BadDecodingError);  // short, and a buffer below 8192
}

TEST(OpcCodec, OpenSecureChannelRequestAndResponse) {
    PedidoAbrirCanal p;
    p.sequencia = 1;
    p.requestId = 7;
    p.cabecalho.requestHandle = 3;
    p.cabecalho.timeoutHint = 5000;
    p.lifetimeMs = 600000;
    Bytes corpo =
        hex("00000000 2F000000 'http://opcfoundation.org/UA/SecurityPolicy#None' FFFFFFFF FFFFFFFF "
            "01000000 07000000 "
            "0100BE01 "                                                          // OpenSecureChannelRequest
            "0000 0000000000000000 03000000 00000000 FFFFFFFF 88130000 000000 "  // request header
            "00000000 00000000 01000000 00000000 C0270900");  // version, issue, None, nonce, lifetime
    EXPECT_EQ(codificarAbrirCanal(p), mensagem("OPNF", corpo));

    Bytes resposta =
        mensagem("OPNF", hex("05000000 2F000000 'http://opcfoundation.org/UA/SecurityPolicy#None' FFFFFFFF FFFFFFFF "
                             "01000000 07000000 0100C101 " +
                             CabecalhoRespostaBom + " 00000000 05000000 09000000 0000000000000000 30750000 FFFFFFFF"));
    RespostaAbrirCanal r = decodificarAbrirCanal(resposta);
    EXPECT_EQ(r.canal, 5u);
    EXPECT_EQ(r.tokenId, 9u);
    EXPECT_EQ(r.requestId, 7u);
    EXPECT_EQ(r.lifetimeMs, 30000u);
}

TEST(OpcCodec, RequestsAreCutIntoChunksAndResponsesPutTogether) {
    Bytes corpo(100);
    for (size_t k = 0; k < corpo.size(); ++k) corpo[k] = static_cast<uint8_t>(k);
    uint32_t seq = 10;
    auto chunks = codificarChunks("MSG", 5, 9, seq, 77, corpo, 64);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(seq, 13u);
    Bytes inicio(chunks[0].begin(), chunks[0].begin() + 24);
    EXPECT_EQ(inicio, hex("'MSGC' 40000000 05000000 09000000 0A000000 4D000000"));
    EXPECT_EQ(chunks[1][3], 'C');
    EXPECT_EQ(chunks[2][3], 'F');
    EXPECT_EQ(chunks[2].size(), 24u + 20u);

    // The same chunks, read back as a response.
    Montador m;
    EXPECT_FALSE(m.juntar(chunks[0]));
    EXPECT_FALSE(m.juntar(chunks[1]));
    EXPECT_TRUE(m.juntar(chunks[2]));
    EXPECT_EQ(m.requestId(), 77u);
    EXPECT_EQ(m.corpo(), corpo);

    uint32_t s2 = 0;
    EXPECT_EQ(statusDaFalha([&] { codificarChunks("MSG", 5, 9, s2, 1, corpo, 64, 2); }), status::BadTcpMessageTooLarge);
    EXPECT_EQ(statusDaFalha([&] { Montador(50).juntar(chunks[0]), Montador(50).juntar(chunks[0]); }), status::Good);
    Montador pequeno(50);
    pequeno.juntar(chunks[0]);
    EXPECT_EQ(statusDaFalha([&] { pequeno.juntar(chunks[1]); }), status::BadTcpMessageTooLarge);
}

TEST(OpcCodec, AnAbortChunkEndsItsRequestWithTheServersCode) {
    Montador m;
    uint32_t seq = 1;
    Bytes corpo(100, 0x11);
    auto chunks = codificarChunks("MSG", 5, 9, seq, 8, corpo, 64);
    EXPECT_FALSE(m.juntar(chunks[0]));
    Bytes aborto = mensagem("MSGA", hex("05000000 09000000 03000000 08000000 0000AE80 04000000 'fim!'"));
    EXPECT_EQ(statusDaFalha([&] { m.juntar(aborto); }), status::BadConnectionClosed);
    EXPECT_EQ(m.requestId(), 8u);
    // The next response starts afresh.
    uint32_t s = 4;
    auto outro = codificarChunks("MSG", 5, 9, s, 9, Bytes{1, 2, 3}, 64);
    EXPECT_TRUE(m.juntar(outro[0]));
    EXPECT_EQ(m.corpo(), (Bytes{1, 2, 3}));
}

TEST(OpcCodec, ReadRequestAndResponse) {
    CabecalhoPedido c;
    c.authenticationToken = NodeId::numerico(99, 1);
    c.requestHandle = 2;
    Bytes pedido = corpoRead(c, {{parseNodeId("ns=2;s=T"), AtributoValue}});
    EXPECT_EQ(pedido, hex("01007702 "  // ReadRequest (631)
                          "01016300 0000000000000000 02000000 00000000 FFFFFFFF 00000000 000000 "
                          "0000000000000000 02000000 01000000 "  // max age, both, one node
                          "03 0200 01000000 'T' 0D000000 FFFFFFFF 0000 FFFFFFFF"));

    Bytes resposta = hex("01007A02 " + CabecalhoRespostaBom +
                         " 03000000"
                         " 05 04 4100 00E0B7A3A3C1DC01"  // Int16 65 with a source time stamp
                         " 02 00003480"                  // no value, BadNodeIdUnknown
                         " 01 00"                        // an empty value
                         " FFFFFFFF");
    auto v = decodificarRead(resposta);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(textoDeVariante(v[0].valor), "65");
    EXPECT_EQ(v[0].sourceTimestamp, 0x01DCC1A3A3B7E000);
    EXPECT_FALSE(v[1].temValor);
    EXPECT_EQ(v[1].status, status::BadNodeIdUnknown);
    EXPECT_TRUE(v[2].temValor);
    EXPECT_EQ(v[2].valor.tipo, Tipo::Nulo);
}

TEST(OpcCodec, WriteRequestAndResponse) {
    CabecalhoPedido c;
    Variante v;
    v.tipo = Tipo::Int16;
    v.i = 1;
    Bytes pedido = corpoWrite(c, {{parseNodeId("ns=2;s=T"), v}});
    EXPECT_EQ(pedido, hex("0100A102 "
                          "0000 0000000000000000 00000000 00000000 FFFFFFFF 00000000 000000 "
                          "01000000 03 0200 01000000 'T' 0D000000 FFFFFFFF 01 04 0100"));
    auto r = decodificarWrite(hex("0100A402 " + CabecalhoRespostaBom + " 02000000 00000000 00007480 FFFFFFFF"));
    EXPECT_EQ(r, (std::vector<uint32_t>{status::Good, status::BadTypeMismatch}));
}

TEST(OpcCodec, BrowseResponse) {
    Bytes resposta = hex("01001202 " + CabecalhoRespostaBom +
                         " 01000000"                    // one result
                         " 00000000 FFFFFFFF 01000000"  // Good, no continuation, one reference
                         " 00 2F 01 03 0200 04000000 'Tag1' 0200 04000000 'Tag1' 02 04000000 'Tag1'"
                         " 02000000 00 3F"  // variable, type definition i=63
                         " FFFFFFFF");
    auto r = decodificarBrowse(resposta);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].referencias.size(), 1u);
    EXPECT_EQ(textoNodeId(r[0].referencias[0].no), "ns=2;s=Tag1");
    EXPECT_EQ(r[0].referencias[0].nome, "Tag1");
    EXPECT_EQ(r[0].referencias[0].classe, 2u);
}

TEST(OpcCodec, ServiceFaultsAndBadResultsBecomeErrors) {
    struct Caso {
        std::string corpo;
        uint32_t status;
    } casos[] = {
        // A ServiceFault (397) with its service result.
        {"01008D01 0000000000000000 01000000 00002580 00 FFFFFFFF 000000", status::BadSessionIdInvalid},
        // A ServiceFault claiming Good is still a failure.
        {"01008D01 " + CabecalhoRespostaBom, status::BadUnexpectedError},
        // The expected response with a bad service result and diagnostics.
        {"01007A02 0000000000000000 01000000 00003480 31 05000000 05000000 'quem?' 00000000 FFFFFFFF 000000 00000000 "
         "FFFFFFFF",
         status::BadNodeIdUnknown},
        // Another response type.
        {"01007602 " + CabecalhoRespostaBom + " 00000000 FFFFFFFF", status::BadDecodingError},
        // Cut short.
        {"01007A02 00000000", status::BadDecodingError},
        // An array length beyond the message.
        {"01007A02 " + CabecalhoRespostaBom + " FFFFFF0F", status::BadDecodingError},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo);
        EXPECT_EQ(statusDaFalha([&] { decodificarRead(hex(c.corpo)); }), c.status);
    }
}

TEST(OpcCodec, CreateSessionFindsTheAnonymousPolicyOfTheEndpointWithoutSecurity) {
    auto endpoint = [](uint32_t modo, const std::string& politica, const std::string& tokens) {
        return "0F000000 'opc.tcp://x:1/a' 00000000 FFFFFFFF 00 00000000 FFFFFFFF FFFFFFFF FFFFFFFF "
               "FFFFFFFF " +
               std::string(modo == 1 ? "01000000 " : "03000000 ") + politica + tokens + " FFFFFFFF 00";
    };
    std::string none = "2F000000 'http://opcfoundation.org/UA/SecurityPolicy#None' ";
    std::string basic = "39000000 'http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256' ";
    // A secure endpoint offering "anon-seguro", then the open one with a user name policy and
    // "anonymous".
    std::string tokensSeguros = "01000000 0B000000 'anon-seguro' 00000000 FFFFFFFF FFFFFFFF FFFFFFFF";
    std::string tokensAbertos =
        "02000000 04000000 'user' 01000000 FFFFFFFF FFFFFFFF FFFFFFFF "
        "09000000 'anonymous' 00000000 FFFFFFFF FFFFFFFF FFFFFFFF";
    Bytes corpo =
        hex("0100D001 " + CabecalhoRespostaBom +
            " 01 01 E803"                 // session id ns=1;i=1000
            " 05 0100 04000000 DEADBEEF"  // authentication token (opaque)
            " 0000000000 4CFD40"          // revised timeout 120000
            " FFFFFFFF FFFFFFFF"          // nonce, certificate
            " 02000000 " +
            endpoint(3, basic, tokensSeguros) + " " + endpoint(1, none, tokensAbertos) + " FFFFFFFF 00000000 00000000");
    auto r = decodificarCreateSession(corpo);
    EXPECT_EQ(r.politicaAnonima, "anonymous");
    EXPECT_EQ(r.authenticationToken.forma, NodeId::Forma::Opaco);
    EXPECT_EQ(r.authenticationToken.texto, std::string("\xDE\xAD\xBE\xEF"));
    EXPECT_DOUBLE_EQ(r.timeoutMs, 120000);

    Bytes ativar = corpoActivateSession(CabecalhoPedido{}, r.politicaAnonima);
    Bytes fim(ativar.end() - 38, ativar.end());
    EXPECT_EQ(fim, hex("FFFFFFFF FFFFFFFF "                           // no certificates, no locales
                       "01 00 4101 01 0D000000 09000000 'anonymous'"  // AnonymousIdentityToken (321)
                       " FFFFFFFF FFFFFFFF"));
}

}  // namespace
