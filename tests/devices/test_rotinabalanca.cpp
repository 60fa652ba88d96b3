#include "devices/parametrizacaoperiferico.h"
#include "localesessao.h"
#include "devices/rotinabalanca.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace erp::devices;

namespace {

// One frame and the reader's state expected after it. A refused frame has processada false while
// peso and estavel still hold the earlier reading, so the three are checked separately.
struct Quadro {
    const char* texto;
    double peso;
    bool estavel;
    bool processada;
};

// Body "E010000": stability character at 1, weight field of 6 digits at 2, 3 decimals.
TBalanca balancaGenerica(int utilizaEstabilizacao, int verificacoes) {
    TBalanca b;
    // Positions count from 1, so in "E010000" the E is at 1 and the weight is "010000" from 2;
    // with 3 decimals that reads as 10.000.
    b.FPosicaoCaracterEstabilizacao = 1;
    b.FCaracterPesoEstavel = QStringLiteral("E");
    b.FPosicaoInicioPeso = 2;
    b.FTamanhoPeso = 6;
    b.FCasasDecimaisPeso = 3;
    b.FUtilizaEstabilizacaoBalanca = qint16(utilizaEstabilizacao);
    b.FQuantidadeVerificacoesPeso = qint16(verificacoes);
    return b;
}

// The reader is taken by reference and never reset between frames, so the order of the list is
// part of the test. EXPECT lets later frames run after a mismatch, and the index in the message
// tells repeated frames apart.
void conferir(TBalanca& b, std::initializer_list<Quadro> quadros, const char* caso) {
    int i = 0;
    for (const Quadro& q : quadros) {
        b.processarString(QString::fromLatin1(q.texto));
        EXPECT_DOUBLE_EQ(double(b.FPeso), q.peso) << caso << " frame " << i << " '" << q.texto << "'";
        EXPECT_EQ(b.FPesoEstavel, q.estavel) << caso << " frame " << i << " '" << q.texto << "'";
        EXPECT_EQ(b.FStringProcessada, q.processada) << caso << " frame " << i << " '" << q.texto << "'";
        ++i;
    }
}

class RotinaBalanca : public ::testing::Test {
protected:
    const erp::test::LocaleQtDoTeste localeC_{QLocale::c()};
};

TEST_F(RotinaBalanca, EstabilidadePorRepeticaoNaQuartaLeituraIgualEReinicio) {
    // The stability character is off, so "M" has no effect. The first reading only sets the weight
    // to compare with; three equal ones must follow, making the fourth stable. Changing to 10.5
    // starts the count again.
    TBalanca b = balancaGenerica(0, 3);
    conferir(b,
             {{"M010000\r\n", 10.0, false, true},
              {"M010000\r\n", 10.0, false, true},
              {"M010000\r\n", 10.0, false, true},
              {"M010000\r\n", 10.0, true, true},
              {"M010500", 10.5, false, true},
              {"M010500", 10.5, false, true},
              {"M010500", 10.5, false, true},
              {"M010500", 10.5, true, true}},
             "repeticao");
    EXPECT_EQ(b.QuantidadeVezesPesoVerificado, 3);
}

TEST_F(RotinaBalanca, CaracterDeEstabilidade) {
    // With the character in use, repetition is not enough: the four equal "M" frames stay unstable
    // although 3 verifications are configured.
    TBalanca b = balancaGenerica(1, 3);
    conferir(b,
             {{"E012345", 12.345, true, true},
              {"M012345", 12.345, false, true},
              {"M012345", 12.345, false, true},
              {"M012345", 12.345, false, true},
              {"M012345", 12.345, false, true},
              {"E000000", 0.0, true, true}},
             "caracter");
}

TEST_F(RotinaBalanca, NuncaEstavelSemVerificacoesSalvoProtocoloPrt1) {
    // Zero verifications turns stability by repetition off rather than making it immediate. The
    // "E" doesn't help either, since the character is not in use.
    TBalanca b = balancaGenerica(0, 0);
    conferir(b, {{"E010000", 10, false, true}, {"E010000", 10, false, true}, {"E010000", 10, false, true}}, "nunca");

    TBalanca prt1 = balancaGenerica(0, 0);
    // This flag makes even the first frame stable, and a different weight straight after it too.
    prt1.FUtilizaProtocoloPrt1 = true;
    conferir(prt1, {{"M010000", 10, true, true}, {"M020000", 20, true, true}}, "prt1");
}

TEST_F(RotinaBalanca, ComprimentoDiferenteMantemLeituraAnterior) {
    TBalanca b = balancaGenerica(1, 3);
    b.FTamanhoBuffer = 17;
    struct Caso {
        QString quadro;
        double peso;
        bool estavel;
        bool processada;
    };
    // Only exactly 17 characters pass. At 16 and 18 the weight stays 12.345 and stays stable
    // despite the "M", so only FStringProcessada shows that the frame was dropped.
    const Caso casos[] = {
        {QStringLiteral("E012345").leftJustified(17), 12.345, true, true},
        {QStringLiteral("M099999").leftJustified(16), 12.345, true, false},
        {QStringLiteral("M099999").leftJustified(18), 12.345, true, false},
        {QStringLiteral("M011000").leftJustified(17), 11.0, false, true},
    };
    for (const Caso& c : casos) {
        b.processarString(c.quadro);
        EXPECT_DOUBLE_EQ(double(b.FPeso), c.peso) << c.quadro.size();
        EXPECT_EQ(b.FPesoEstavel, c.estavel) << c.quadro.size();
        EXPECT_EQ(b.FStringProcessada, c.processada) << c.quadro.size();
    }
}

TEST_F(RotinaBalanca, SinaisELetrasSaoRecusadosMantendoLeituraAnterior) {
    // Refusal leaves the stable flag from the first frame in place, even under "M". A leading
    // space is accepted: " 01200" gives 1.200. In "E012.345" the point uses one of the 6
    // positions, so the field is "012.34" and the last digit is cut, giving 1.234.
    TBalanca b = balancaGenerica(1, 3);
    conferir(b,
             {{"E010000", 10.0, true, true},
              {"M-00120", 10.0, true, false},
              {"M01A000", 10.0, true, false},
              {"M0,1,00", 10.0, true, false},
              {"M+01200", 10.0, true, false},
              {"M", 10.0, true, false},
              {"M 01200", 1.2, false, true},
              {"E012.345", 1.234, true, true}},
             "recusa");
    // A refused frame is not a repetition of the previous weight.
    TBalanca r = balancaGenerica(0, 2);
    // Refused frames don't clear the count either: with 2 verifications, the three good readings
    // reach stability as if they had been consecutive.
    conferir(r,
             {{"E010000", 10, false, true},
              {"E0100X0", 10, false, false},
              {"E0100X0", 10, false, false},
              {"E010000", 10, false, true},
              {"E010000", 10, true, true}},
             "recusa nao conta");
}

TEST_F(RotinaBalanca, SeparadoresIgnoradosEscalaPelasCasasDecimais) {
    for (const char* locale : erp::test::kLocalesDeNumeros) {
        SCOPED_TRACE(locale);
        const erp::test::LocaleDaSessao sessao(locale);
        struct Caso {
            const char* campo;
            int casas;
            double peso;
        };
        const Caso casos[] = {
            {"012,34", 2, 12.34},  {"01.234", 3, 1.234}, {"001234", 0, 1234},
            {"012345", 1, 1234.5}, {"1.2,34", 3, 1.234},
        };
        for (const Caso& c : casos) {
            TBalanca b = balancaGenerica(1, 3);
            b.FCasasDecimaisPeso = qint16(c.casas);
            b.processarString(QStringLiteral("E") + QString::fromLatin1(c.campo));
            EXPECT_TRUE(b.FStringProcessada) << c.campo;
            EXPECT_NEAR(double(b.FPeso), c.peso, 1e-9) << c.campo;
        }
    }
}

TEST_F(RotinaBalanca, SequenciaDePesagem) {
    for (const char* locale : erp::test::kLocalesDeNumeros) {
        SCOPED_TRACE(locale);
        const erp::test::LocaleDaSessao sessao(locale);
        TBalanca b = balancaGenerica(1, 3);
        b.FFormaEnvioPeso = 1;
        b.FPosicaoInicioIndicadorPesagem = 2;
        // Stability character at 1, indicator "12 " at 2, weight field right after it.
        conferir(b,
                 {{"M12 010000", 0.0, true, true},   // new weighing: weight 0, stable
                  {"M12 010000", 10.0, true, true},  // same weighing: parsed, stable by mode
                  {"M12 010500", 10.5, true, true},
                  {"M7 020000", 0.0, true, true},  // next weighing
                  {"M7 020000", 20.0, true, true}},
                 "sequencia");
        EXPECT_EQ(b.FPosicaoInicioPeso, 4);
        EXPECT_EQ(b.FTamanhoIndicadorPesagem, 2);
        EXPECT_DOUBLE_EQ(double(b.vSeqPesagemAnterior), 7.0);
    }
}

TEST_F(RotinaBalanca, Protocolo2TriagemEConfirmacaoTresVezes) {
    for (const char* locale : erp::test::kLocalesDeNumeros) {
        SCOPED_TRACE(locale);
        const erp::test::LocaleDaSessao sessao(locale);
        TBalanca b;
        b.FProtocoloCapturaPeso = 2;
        b.FUtilizaEstabilizacaoBalanca = 1;
        conferir(b,
                 {{"[U 12.50]", 0.0, false, false},
                  {"[U 12.50]", 0.0, false, false},
                  {"[U 12.50]", 12.5, false, true},
                  // Refused frames fall back to the last confirmed weight.
                  {"[12.50][12.50]", 12.5, false, false},
                  {"[12.5.0]", 12.5, false, false},
                  {"[1U2.50]", 12.5, false, false},
                  {"[U12U.50]", 12.5, false, false},
                  {"[U 12.50]", 12.5, false, true}},
                 "protocolo 2");

        TBalanca estavel;
        estavel.FProtocoloCapturaPeso = 2;
        estavel.FUtilizaEstabilizacaoBalanca = 1;
        conferir(estavel,
                 {{"[012.50]\r\n", 0.0, true, false},
                  {"[012.50]\r\n", 0.0, true, false},
                  {"[012.50]\r\n", 12.5, true, true},
                  {"[-001.00]", 12.5, true, false}},
                 "protocolo 2 estavel");
    }
}

TEST_F(RotinaBalanca, Protocolo2RecusaVoltaAoUltimoPesoConfirmado) {
    // Two confirmed weights are needed here: with just one, a fallback value that failed to move
    // from 10 to 12 would go unnoticed.
    TBalanca b;
    b.FProtocoloCapturaPeso = 2;
    b.FUtilizaEstabilizacaoBalanca = 1;
    conferir(b,
             {{"[010.00]", 0.0, true, false},
              {"[010.00]", 0.0, true, false},
              {"[010.00]", 10.0, true, true},
              {"[012.00]", 10.0, true, false},  // a new weight, not yet confirmed
              {"[012.00]", 10.0, true, false},
              {"[012.00]", 12.0, true, true},
              {"[[012.00]", 12.0, true, false},  // refused: the last confirmed weight, not 10
              {"[013.00]", 12.0, true, false}},
             "protocolo 2 recusa");
}

TEST_F(RotinaBalanca, Protocolo2ComVirgulaDecimal) {
    const erp::test::LocaleQtDoTeste br(QLocale(QLocale::Portuguese, QLocale::Brazil));
    TBalanca b;
    b.FProtocoloCapturaPeso = 2;
    b.FUtilizaEstabilizacaoBalanca = 1;
    for (int i = 0; i < 3; ++i) b.processarString(QStringLiteral("[8.75]"));
    EXPECT_TRUE(b.FStringProcessada);
    EXPECT_DOUBLE_EQ(double(b.FPeso), 8.75);
}

TEST_F(RotinaBalanca, RemontagemDeQuadrosDaRede) {
    // FTamanhoBuffer keeps its default, and the frame comes out with 25 characters: 10 from one
    // chunk and 15 from the next, the other 5 being kept. The start character itself is not
    // returned, nor is the "xy" before it.
    TBalanca b;
    b.FCaracterInicioString = 2;
    const QString dez = QStringLiteral("0123456789");
    const QString vinte = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(b.geraStringLeitura(QStringLiteral("xy")), QString());
    EXPECT_EQ(b.geraStringLeitura(QChar(2) + dez), QString());
    EXPECT_EQ(b.geraStringLeitura(vinte), dez + vinte.left(15));
    EXPECT_EQ(b.FStringSerial, vinte.right(5));

    // A start character too close to the end waits for the rest.
    TBalanca c;
    c.FCaracterInicioString = 2;
    c.FTamanhoBuffer = 5;
    EXPECT_EQ(c.geraStringLeitura(QStringLiteral("abc") + QChar(2) + QStringLiteral("12")), QString());
    EXPECT_EQ(c.FStringSerial, QChar(2) + QStringLiteral("12"));
    // The trailing start character must survive in the buffer, or the next frame would lose its
    // beginning.
    EXPECT_EQ(c.geraStringLeitura(QStringLiteral("345") + QChar(2)), QStringLiteral("12345"));
    EXPECT_EQ(c.FStringSerial, QString(QChar(2)));
}

TEST_F(RotinaBalanca, RemontagemLimitadaA200Caracteres) {
    // The cap keeps input that never forms a frame from growing the buffer without end: 500
    // characters without a start character leave 200, and a second batch doesn't raise that.
    TBalanca b;
    b.FCaracterInicioString = 2;
    const QString lixo(500, u'x');
    EXPECT_EQ(b.geraStringLeitura(lixo), QString());
    EXPECT_EQ(b.FStringSerial.size(), 200);
    EXPECT_EQ(b.geraStringLeitura(lixo), QString());
    EXPECT_EQ(b.FStringSerial.size(), 200);

    // With no start character configured, neither character 0 nor 2 is taken as one. The 20 chunks
    // of 40 characters add up to 800, yet give no frame and stay within the cap.
    TBalanca semInicio;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(semInicio.geraStringLeitura(QChar(0) + QStringLiteral("E012345 ") + QChar(2) + QString(30, u'1')),
                  QString());
    EXPECT_LE(semInicio.FStringSerial.size(), 200);
}

// A start character code from the scale record that is no character (negative, or beyond
// what a text character holds) means no start character: nothing is cut, nothing fails.
TEST_F(RotinaBalanca, CaracterInicioForaDaFaixaNaoCortaQuadros) {
    for (const int codigo : {-1, 0x10002, 1 << 30}) {
        TBalanca b;
        b.FCaracterInicioString = codigo;
        const QString texto = QChar(2) + QStringLiteral("E012345") + QString(30, u'1');
        EXPECT_EQ(b.geraStringLeitura(texto), QString()) << codigo;
        EXPECT_EQ(b.FStringSerial, texto) << codigo;
    }
}

// The minus goes like any other non-digit, so the result can't tell a negative number from a
// positive one; a sign has to be checked on the original text.
TEST(SomenteNumeros, MantemApenasDigitos) {
    EXPECT_EQ(SomenteNumeros(QStringLiteral("a1-2.3 ,4é5")), QStringLiteral("12345"));
    EXPECT_EQ(SomenteNumeros(QString()), QString());
}

}  // namespace
