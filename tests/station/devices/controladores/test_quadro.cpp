// Cutting a controller's byte stream into messages, the code page of its texts and the
// reading of an Aplipack message.
#include "station/devices/quadrocontrolador.h"
#include "localesessao.h"
#include "station/engine/fonteaplipack.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

using namespace erp::station;

namespace {

const QByteArray kLeitura1 =
    "0000001000001000001RN0100"
    "12345g";
const QByteArray kLeitura2 =
    "0000001000001000002RN0120"
    "9870g";
const QByteArray kAplipack1 = "01A000011;000100010;7.250";
const QByteArray kAplipack2 = "01A000012;000100012;12.50";

struct Caso {
    const char* nome;
    TTipoControlador tipo;
    QList<QByteArray> pedacos;       // each one read
    QStringList depoisDeCadaPedaco;  // messages out after all pieces were read
    QStringList noSilencio;          // then, once the line went quiet
};

TEST(QuadroControlador, CortaOFluxoEmMensagens) {
    const QString l1 = QString::fromLatin1(kLeitura1), l2 = QString::fromLatin1(kLeitura2);
    const QString a1 = QString::fromLatin1(kAplipack1), a2 = QString::fromLatin1(kAplipack2);
    const QList<Caso> casos = {
        {"two messages in one read",
         TTipoControlador::Torfresma,
         {kLeitura1 + "\r\n" + kLeitura2 + "\r\n"},
         {l1, l2},
         {}},
        {"one message in three pieces",
         TTipoControlador::Torfresma,
         {kLeitura1.left(7), kLeitura1.mid(7, 15), kLeitura1.mid(22) + "\r\n"},
         {l1},
         {}},
        {"LF only, CR only, blank lines",
         TTipoControlador::Torfresma,
         {"\r\n\r\n" + kLeitura1 + "\n", kLeitura2 + "\r", "\n  \n"},
         {l1, l2},
         {}},
        {"blanks kept for the reader to trim",
         TTipoControlador::Torfresma,
         {"  " + kLeitura1 + "  \r\n"},
         {"  " + l1 + "  "},
         {}},
        {"control characters dropped",
         TTipoControlador::Torfresma,
         {QByteArray("\x02", 1) + kLeitura1.left(5) + QByteArray("\0", 1) + kLeitura1.mid(5) + "\x03\r\n"},
         {l1},
         {}},
        {"no line end: quiet, then cut after each weight",
         TTipoControlador::Torfresma,
         {kLeitura1 + " " + kLeitura2.left(10), kLeitura2.mid(10) + "  "},
         {},
         {l1, l2}},
        {"no line end: garbage goes out whole", TTipoControlador::Torfresma, {"lixo###"}, {}, {"lixo###"}},
        {"a piece after the line end waits",
         TTipoControlador::Torfresma,
         {kLeitura1 + "\r\n" + kLeitura2.left(4)},
         {l1},
         {l2.left(4)}},
        {"Aplipack without line end: 25 characters each",
         TTipoControlador::Aplipack,
         {kAplipack1 + kAplipack2},
         {},
         {a1, a2}},
        {"Aplipack with line ends, longer than 25",
         TTipoControlador::Aplipack,
         {kAplipack1 + "XYZ\r\n" + kAplipack2.left(3), kAplipack2.mid(3) + "\r\n"},
         {a1 + "XYZ", a2},
         {}},
    };
    for (const Caso& c : casos) {
        TQuadroControlador q(c.tipo);
        QStringList saida;
        for (const QByteArray& p : c.pedacos) saida << q.Recebe(p);
        EXPECT_EQ(saida, c.depoisDeCadaPedaco) << c.nome;
        EXPECT_EQ(q.Silencio(), c.noSilencio) << c.nome;
        EXPECT_FALSE(q.TemParcial()) << c.nome;
    }
}

// A connection that closes: the whole messages it left go out, the half one does not.
TEST(QuadroControlador, ConexaoEncerradaDescartaAMensagemPelaMetade) {
    TQuadroControlador q(TTipoControlador::Aplipack);
    EXPECT_TRUE(q.Recebe(kAplipack1 + kAplipack2.left(12)).isEmpty());
    QString metade;
    EXPECT_EQ(q.Encerrada(&metade), QStringList{QString::fromLatin1(kAplipack1)});
    EXPECT_EQ(metade, QString::fromLatin1(kAplipack2.left(12)));
    EXPECT_FALSE(q.TemParcial());
}

TEST(QuadroControlador, TextoSemFimQueCresceDemaisECortadoJa) {
    TQuadroControlador q(TTipoControlador::Torfresma);
    QByteArray muitas;
    while (muitas.size() <= TQuadroControlador::kLimiteParcial) muitas += kLeitura1;
    muitas += kLeitura2.left(10);
    const QStringList saida = q.Recebe(muitas);
    ASSERT_FALSE(saida.isEmpty());
    for (const QString& m : saida) EXPECT_EQ(m, QString::fromLatin1(kLeitura1));
    // The unfinished last reading waits for the rest.
    EXPECT_TRUE(q.Recebe(kLeitura2.mid(10)).isEmpty());
    EXPECT_EQ(q.Silencio(), QStringList{QString::fromLatin1(kLeitura2)});

    // Nothing to cut by: never kept for ever, out as one refused message once the line is
    // quiet (the controller's answer then follows the whole text).
    TQuadroControlador lixo(TTipoControlador::Torfresma);
    EXPECT_TRUE(lixo.Recebe(QByteArray(TQuadroControlador::kLimiteParcial + 1, 'x')).isEmpty());
    EXPECT_FALSE(lixo.TemParcial());
    EXPECT_TRUE(lixo.AguardaSilencio());
    QList<qsizetype> recusada;
    EXPECT_EQ(lixo.Quieto(&recusada).size(), 1);
    EXPECT_EQ(recusada, QList<qsizetype>{0});
}

// A piece held back by the network (a resent segment) on a connection without line ends:
// the first quiet sends the whole messages only, the unfinished one waits once more and is
// joined with its rest; what never completes goes out at the second quiet.
TEST(QuadroControlador, PedacoAtrasadoEsperaORestoUmaVez) {
    const QString l1 = QString::fromLatin1(kLeitura1), l2 = QString::fromLatin1(kLeitura2);
    const QString a1 = QString::fromLatin1(kAplipack1);
    struct Atraso {
        TTipoControlador tipo;
        QByteArray antes, resto;
        QStringList noPrimeiroSilencio, depoisDoResto;
    };
    const QList<Atraso> casos = {
        {TTipoControlador::Torfresma, kLeitura2 + kLeitura1.left(20), kLeitura1.mid(20), {l2}, {l1}},
        {TTipoControlador::Torfresma, kLeitura1.left(27), kLeitura1.mid(27), {}, {l1}},
        {TTipoControlador::Aplipack, kAplipack1.left(10), kAplipack1.mid(10), {}, {a1}},
    };
    for (const Atraso& c : casos) {
        TQuadroControlador q(c.tipo);
        EXPECT_TRUE(q.Recebe(c.antes).isEmpty());
        EXPECT_EQ(q.Quieto(), c.noPrimeiroSilencio);
        EXPECT_TRUE(q.TemParcial());
        EXPECT_EQ(q.EsperaMs(), TQuadroControlador::kEsperaFimLinhaMs);
        EXPECT_TRUE(q.Recebe(c.resto).isEmpty());
        EXPECT_EQ(q.Quieto(), c.depoisDoResto);
        EXPECT_FALSE(q.TemParcial());
    }
    TQuadroControlador lixo(TTipoControlador::Torfresma);
    lixo.Recebe("lixo###");
    EXPECT_TRUE(lixo.Quieto().isEmpty());
    EXPECT_EQ(lixo.Quieto(), QStringList{QStringLiteral("lixo###")});
    EXPECT_FALSE(lixo.TemParcial());
    EXPECT_EQ(lixo.EsperaMs(), TQuadroControlador::kSilencioMs);
}

// A flood of text without line ends that no layout matches: one refused message, once,
// and the rest up to the next line end (or quiet period) dropped; what follows is read
// again as usual.
TEST(QuadroControlador, TextoLongoSemLayoutEUmaMensagemRecusada) {
    QByteArray ruido;
    quint32 x = 12345;
    while (ruido.size() < qsizetype(10) * 1024 * 1024) {
        x = x * 1103515245U + 12345U;
        ruido += "abcdefgXYZ0123456789 .;g#"[(x >> 16) % 25];
    }
    for (const char* fim : {"\r\n", ""}) {
        SCOPED_TRACE(*fim ? "line end" : "quiet period");
        TQuadroControlador q(TTipoControlador::Torfresma);
        QStringList saida;
        QList<qsizetype> recusadas;
        for (qsizetype i = 0; i < ruido.size(); i += 65536) {
            QList<qsizetype> r;
            const QStringList m = q.Recebe(ruido.mid(i, 65536), &r);
            for (qsizetype k : r) recusadas << saida.size() + k;
            saida << m;
        }
        // The refused message goes out when its drop ends: at the line end or the quiet.
        QList<qsizetype> r;
        QStringList m;
        if (*fim) {
            m = q.Recebe(fim, &r);
        } else {
            EXPECT_TRUE(q.AguardaSilencio());
            m = q.Quieto(&r);
        }
        for (qsizetype k : r) recusadas << saida.size() + k;
        saida << m;
        ASSERT_EQ(saida.size(), 1);
        EXPECT_EQ(recusadas, QList<qsizetype>{0});
        EXPECT_EQ(saida[0], QString::fromLatin1(ruido.left(TQuadroControlador::kLimiteParcial)));
        EXPECT_GT(q.Descartados(), 0);
        // The next box is a message again.
        EXPECT_EQ(q.Recebe(kLeitura1 + "\r\n"), QStringList{QString::fromLatin1(kLeitura1)});
    }
}

// A flood of noise with a box glued right after it (no line end or pause between them): the
// noise is one refused message and the box is still read, whatever ends it (its line end, a
// quiet period, the next box, the connection's close), also when it straddles the limit.
TEST(QuadroControlador, CaixaColadaDepoisDoRuidoNaoSeDescarta) {
    struct Colada {
        const char* nome;
        TTipoControlador tipo;
        QByteArray caixa;
    };
    const Colada casos[] = {{"Torfresma", TTipoControlador::Torfresma, kLeitura1},
                            {"Aplipack", TTipoControlador::Aplipack, kAplipack1}};
    for (const Colada& c : casos) {
        for (const qsizetype ruido : {qsizetype(5000), qsizetype(TQuadroControlador::kLimiteParcial - 10)}) {
            for (const char* fim : {"\r\n", "quieto", "encerrada"}) {
                SCOPED_TRACE(std::string(c.nome) + " noise " + std::to_string(ruido) + " then " + fim);
                TQuadroControlador q(c.tipo);
                QList<qsizetype> recusadas;
                // The refusal comes once the noise is let go: the first call answers nothing.
                QStringList saida = q.Recebe(QByteArray(ruido, '#') + c.caixa, &recusadas);
                if (QByteArray(fim) == "quieto")
                    saida << q.Quieto(&recusadas);
                else if (QByteArray(fim) == "encerrada")
                    saida << q.Encerrada(nullptr, &recusadas);
                else
                    saida << q.Recebe(fim, &recusadas);
                ASSERT_EQ(saida.size(), 2) << saida.join(u'|').right(200).toStdString();
                EXPECT_EQ(recusadas, QList<qsizetype>{0});
                EXPECT_TRUE(saida[0].startsWith(u'#'));
                EXPECT_EQ(saida[1], QString::fromLatin1(c.caixa));
            }
        }
        // The box after the noise, then the next one at once.
        TQuadroControlador q(c.tipo);
        QStringList saida = q.Recebe(QByteArray(5000, '#') + c.caixa + c.caixa);
        saida << q.Quieto();
        ASSERT_EQ(saida.size(), 3);
        EXPECT_EQ(saida[1], QString::fromLatin1(c.caixa));
        EXPECT_EQ(saida[2], QString::fromLatin1(c.caixa));
    }
}

// Cutting text without line ends by the layout, and what is left at a quiet period.
TEST(QuadroControlador, SemFimDeLinhaOQueSobraNoSilencio) {
    const QString l1 = QString::fromLatin1(kLeitura1), l2 = QString::fromLatin1(kLeitura2);
    const QString a1 = QString::fromLatin1(kAplipack1), a2 = QString::fromLatin1(kAplipack2);
    struct Sobra {
        const char* nome;
        TTipoControlador tipo;
        QByteArray recebido;
        QStringList noSilencio;  // Quieto
        bool guarda;             // something is kept after it
    };
    const QList<Sobra> casos = {
        {"short NO LEIDO alone goes out at once", TTipoControlador::Aplipack, "NO LEIDO", {"NO LEIDO"}, false},
        {"short NO LEIDO glued to the next box",
         TTipoControlador::Aplipack,
         "NO LEIDO" + kAplipack1,
         {"NO LEIDO", a1},
         false},
        {"box, short NO LEIDO, box",
         TTipoControlador::Aplipack,
         kAplipack1 + "NO LEIDO" + kAplipack2,
         {a1, "NO LEIDO", a2},
         false},
        {"the 25-character NO LEIDO is one message",
         TTipoControlador::Aplipack,
         "01NO LEIDO000000000;0.000" + kAplipack1,
         {"01NO LEIDO000000000;0.000", a1},
         false},
        {"a piece that can begin a message is kept",
         TTipoControlador::Aplipack,
         kAplipack1 + kAplipack2.left(12),
         {a1},
         true},
        {"a piece that cannot begin one goes out",
         TTipoControlador::Aplipack,
         kAplipack1 + "01A000012;xx",
         {a1, "01A000012;xx"},
         false},
        {"Torfresma: garbage between boxes is a message of its own",
         TTipoControlador::Torfresma,
         "lixo###" + kLeitura1 + kLeitura2,
         {"lixo###", l1, l2},
         false},
        {"Torfresma: a g in the noise is no weight",
         TTipoControlador::Torfresma,
         "abcdefghijklmnopqrstuvwxyz 123g abc" + kLeitura1,
         {"abcdefghijklmnopqrstuvwxyz 123g abc", l1},
         false},
    };
    for (const Sobra& c : casos) {
        TQuadroControlador q(c.tipo);
        EXPECT_TRUE(q.Recebe(c.recebido).isEmpty()) << c.nome;
        EXPECT_EQ(q.Quieto(), c.noSilencio) << c.nome;
        EXPECT_EQ(q.TemParcial(), c.guarda) << c.nome;
    }
}

// An Aplipack message split by a long pause: the piece is kept through every quiet period
// (the owner is not even asked again) and joined with its rest; at a drop it is handed back.
TEST(QuadroControlador, AplipackPartidoPorPausaLongaEsperaOResto) {
    const QString a1 = QString::fromLatin1(kAplipack1);
    TQuadroControlador q(TTipoControlador::Aplipack);
    EXPECT_TRUE(q.Recebe(kAplipack1.left(10)).isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(q.Quieto().isEmpty());
        EXPECT_TRUE(q.TemParcial());
        EXPECT_FALSE(q.AguardaSilencio());
    }
    EXPECT_TRUE(q.Recebe(kAplipack1.mid(10)).isEmpty());
    EXPECT_TRUE(q.AguardaSilencio());
    EXPECT_EQ(q.Quieto(), QStringList{a1});
    EXPECT_FALSE(q.TemParcial());

    EXPECT_TRUE(q.Recebe(kAplipack2.left(14)).isEmpty());
    EXPECT_TRUE(q.Quieto().isEmpty());
    QString metade;
    EXPECT_TRUE(q.Encerrada(&metade).isEmpty());
    EXPECT_EQ(metade, QString::fromLatin1(kAplipack2.left(14)));
}

TEST(QuadroControlador, EsperaMaisNumaConexaoComFimDeLinha) {
    TQuadroControlador q(TTipoControlador::Torfresma);
    EXPECT_EQ(q.EsperaMs(), TQuadroControlador::kSilencioMs);
    q.Recebe(kLeitura1 + "\r\n");
    EXPECT_GT(q.EsperaMs(), TQuadroControlador::kSilencioMs);
}

TEST(QuadroControlador, Windows1252) {
    EXPECT_EQ(ParaWindows1252(QStringLiteral("200: Transação OK")), QByteArray("200: Transa\xE7\xE3o OK"));
    EXPECT_EQ(ParaWindows1252(QStringLiteral("€ – “x” Ω")), QByteArray("\x80 \x96 \x93x\x94 ?"));
    EXPECT_EQ(DeWindows1252(QByteArray("\x80\x96\xE7\x81")), QStringLiteral("€–ç?"));
}

TEST(MensagemAplipack, CortaALeitura) {
    for (const char* locale : erp::test::kLocalesDeNumeros) {
        SCOPED_TRACE(locale);
        const erp::test::LocaleDaSessao sessao(locale);
        // Pre-label 0001234, product 123 in six digits, marks 004, 1.250 kg.
        const TMensagemAplipack m = LeMensagemAplipack(QStringLiteral("010001234;000123004;1.250"));
        EXPECT_FALSE(m.naoLido);
        EXPECT_EQ(m.id, QStringLiteral("0001234"));
        EXPECT_EQ(LeituraAplipack(m, QStringLiteral("1000011")), QStringLiteral("0000001230001000011R1004%1250g"));

        struct Peso {
            const char* campo;
            const char* gramas;
        };
        for (const Peso& p :
             {Peso{"1.250", "1250"}, Peso{"12.50", "12500"}, Peso{"7.005", "7005"}, Peso{"00020", "20000"},
              Peso{"1,250", ""}, Peso{"", ""}, Peso{"1.2.3", ""}, Peso{"-1.00", ""}, Peso{"abcde", ""}}) {
            const QString msg = QStringLiteral("01A000011;000100010;") + QString::fromLatin1(p.campo);
            EXPECT_EQ(LeMensagemAplipack(msg).gramas, QString::fromLatin1(p.gramas)) << p.campo;
        }
        EXPECT_TRUE(LeMensagemAplipack(QStringLiteral("01NO LEIDO000000000;0.000")).naoLido);
        EXPECT_TRUE(IdAplipackAusente(QString()));
        EXPECT_TRUE(IdAplipackAusente(QStringLiteral("0000000")));
        EXPECT_FALSE(IdAplipackAusente(QStringLiteral("A000011")));
    }
}

}  // namespace
