// The printer's host status in words: the answer's decoding, and the virtual printer's
// states as the label job's query reads them over a loopback socket.
#include "labels/estadoimpressora.h"
#include "zebrasim.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

using namespace erp::labels;

namespace {

QByteArray Resposta(const QByteArray& um, const QByteArray& dois) {
    return "\x02" + um + "\x03\r\n\x02" + dois +
           "\x03\r\n\x02"
           "1234,0\x03\r\n";
}

}  // namespace

TEST(EstadoImpressora, DecodificaAsBandeiras) {
    const struct {
        QByteArray um, dois;
        const char* texto;
        bool impede;
    } casos[] = {
        {"030,0,0,1245,000,0,0,0,000,0,0,0", "001,0,0,0,1,2,6,0,00000000,1,000", "Impressora OK", false},
        {"030,1,0,1245,000,0,0,0,000,0,0,0", "001,0,0,0,1,2,6,0,00000000,1,000", "Impressora sem papel", true},
        {"030,0,1,1245,000,0,0,0,000,0,0,0", "001,0,0,0,1,2,6,0,00000000,1,000", "Impressora pausada", true},
        {"030,0,0,1245,000,0,0,0,000,0,0,0", "001,0,1,0,1,2,6,0,00000000,1,000", "Impressora com a cabeça aberta",
         true},
        {"030,0,0,1245,000,0,0,0,000,0,0,0", "001,0,0,1,1,2,6,0,00000000,1,000", "Impressora sem fita", true},
        {"030,0,0,1245,012,1,0,0,000,0,0,0", "001,0,0,0,1,2,6,0,00000000,1,000", "Impressora com o buffer cheio",
         false},
        {"030,1,1,1245,000,0,0,0,000,0,0,0", "001,0,1,1,1,2,6,0,00000000,1,000",
         "Impressora sem papel, sem fita, com a cabeça aberta, pausada", true},
    };
    for (const auto& c : casos) {
        const auto e = DecodificaStatusHS(Resposta(c.um, c.dois));
        ASSERT_TRUE(e) << c.texto;
        EXPECT_EQ(e->texto(), QString::fromUtf8(c.texto));
        EXPECT_EQ(e->impedeImpressao(), c.impede) << c.texto;
    }
}

TEST(EstadoImpressora, RespostaIncompletaOuEstranhaNaoEhEstado) {
    const QByteArray umQuadro = QByteArray("\x02") + "030,0,0,1245,000,0,0,0,000,0,0,0" + "\x03";
    const QByteArray casos[] = {
        QByteArray(),
        umQuadro,                                                 // one frame
        Resposta("030,0,0", "001,0,0,0"),                         // too few fields
        Resposta("030,X,0,1245,000,0,0,0", "001,0,0,0,1,2,6,0"),  // not a flag
        umQuadro + "\r\n" + QByteArray("\x02") + "001,0,",        // second frame cut
    };
    for (const QByteArray& c : casos) EXPECT_FALSE(DecodificaStatusHS(c)) << c.toPercentEncoding().constData();
    EstadoImpressora nada;
    EXPECT_EQ(nada.texto(), QStringLiteral("Impressora com estado desconhecido (não responde ao status)"));
    nada.parouDeResponder = true;
    EXPECT_EQ(nada.texto(), QStringLiteral("Impressora não responde"));
    EXPECT_EQ(NivelEstado(nada), 2);
}

// The virtual printer in each state, asked from another thread as a label job asks it.
TEST(EstadoImpressora, ConsultaAImpressoraVirtualEmCadaEstado) {
    ZebraSim sim;
    ASSERT_TRUE(sim.listen());
    const struct {
        const char* palavras;
        bool respondeu;
        const char* texto;
    } casos[] = {
        {"ok", true, "Impressora OK"},
        {"sem-papel", true, "Impressora sem papel"},
        {"sem-fita", true, "Impressora sem fita"},
        {"cabeca-aberta", true, "Impressora com a cabeça aberta"},
        {"pausada", true, "Impressora pausada"},
        {"buffer-cheio", true, "Impressora com o buffer cheio"},
        {"sem-papel,pausada", true, "Impressora sem papel, pausada"},
        {"mudo", false, "Impressora com estado desconhecido (não responde ao status)"},
        {"nao-le", false, "Impressora com estado desconhecido (não responde ao status)"},
        {"reseta", false, "Impressora recusa a conexão"},
        {"desligada", false, "Impressora sem conexão"},
    };
    for (const auto& c : casos) {
        const auto estado = ZebraSim::leEstado(QString::fromUtf8(c.palavras));
        ASSERT_TRUE(estado) << c.palavras;
        sim.defineEstado(*estado);
        auto f = std::async(std::launch::async, [&] { return ConsultaStatusHS(sim.uri(), 500); });
        while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const EstadoImpressora e = f.get();
        EXPECT_EQ(e.respondeu, c.respondeu) << c.palavras;
        EXPECT_EQ(e.texto(), QString::fromUtf8(c.texto)) << c.palavras;
    }
    EXPECT_FALSE(ZebraSim::leEstado(QStringLiteral("ok, sem-tinta")));
}
