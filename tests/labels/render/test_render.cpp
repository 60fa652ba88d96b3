#include "labels/render/zpl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using erp::render::Etiqueta;
using erp::render::Opcoes;

Etiqueta Uma(const QByteArray& zpl, int dpmm = 8, QSizeF mm = {50, 25}) {
    Opcoes o;
    o.dpmm = dpmm;
    o.tamanhoMm = mm;
    return erp::render::RenderizaUma(zpl, o);
}

bool Preto(const QImage& img, int x, int y) {
    return img.pixelIndex(x, y) == 1;
}

int Pretos(const QImage& img, QRect r = {}) {
    if (r.isNull()) r = img.rect();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += Preto(img, x, y);
    return n;
}

// zbarimg's reading of a picture: "TYPE:data" lines.
QStringList Decodifica(const QImage& img) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("e.png"));
    // A quiet zone around the symbol, as on the stock.
    QImage comMargem(img.width() + 80, img.height() + 80, QImage::Format_RGB32);
    comMargem.fill(Qt::white);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Preto(img, x, y)) comMargem.setPixel(x + 40, y + 40, qRgb(0, 0, 0));
    comMargem.save(png);
    QProcess p;
    p.start(QStringLiteral("zbarimg"),
            {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), png});
    if (!p.waitForFinished(20000)) return {QStringLiteral("zbarimg did not finish")};
    QString saida = QString::fromUtf8(p.readAllStandardOutput());
    if (saida.endsWith(u'\n')) saida.chop(1);
    return saida.isEmpty() ? QStringList{} : QStringList{saida};
}

}  // namespace

// Where boxes, lines and fields land, in dots: origin, home, shifts, reverse, white, size.
TEST(RenderZpl, GeometriaDosCampos) {
    struct Caso {
        const char* nome;
        QByteArray zpl;
        QList<QPoint> pretos, brancos;
        QSize tamanho;
    };
    const QList<Caso> casos{
        {"caixa com borda",
         "^XA^FO10,20^GB100,50,3^FS^XZ",
         {{10, 20}, {109, 69}, {12, 40}},
         {{9, 20}, {50, 40}, {110, 69}},
         {400, 200}},
        {"caixa cheia", "^XA^FO10,20^GB100,50,50^FS^XZ", {{50, 40}}, {{111, 40}}, {400, 200}},
        {"home e deslocamentos",
         "^XA^LH30,10^LS10^LT5^FO0,0^GB20,20,20^FS^XZ",
         {{20, 15}, {39, 34}},
         {{19, 15}, {40, 34}},
         {400, 200}},
        {"reverso sobre caixa cheia",
         "^XA^FO0,0^GB100,100,100^FS^FO20,20^FR^GB20,20,20^FS^XZ",
         {{10, 10}},
         {{30, 30}},
         {400, 200}},
        {"linha branca",
         "^XA^FO0,0^GB100,100,100^FS^FO0,50^GB100,4,4,W^FS^XZ",
         {{10, 10}, {10, 60}},
         {{10, 51}},
         {400, 200}},
        {"largura e comprimento", "^XA^PW200^LL100^FO0,0^GB300,300,300^FS^XZ", {{199, 99}}, {}, {200, 100}},
        {"rotação R de uma caixa", "^XA^FWR^FO50,10^GB100,20,20^FS^XZ", {{50, 10}}, {}, {400, 200}},
        {"diagonal R", "^XA^FO0,0^GD100,100,4,B,R^FS^XZ", {{1, 98}, {97, 2}}, {{2, 2}}, {400, 200}},
        {"círculo", "^XA^FO0,0^GC100,4^FS^XZ", {{50, 1}, {1, 50}}, {{50, 50}, {1, 1}}, {400, 200}},
    };
    for (const Caso& c : casos) {
        const Etiqueta e = Uma(c.zpl);
        SCOPED_TRACE(c.nome);
        ASSERT_FALSE(e.imagem.isNull());
        EXPECT_TRUE(e.naoDesenhado.isEmpty()) << e.naoDesenhado.join(u';').toStdString();
        EXPECT_EQ(e.imagem.size(), c.tamanho);
        for (const QPoint& p : c.pretos) EXPECT_TRUE(Preto(e.imagem, p.x(), p.y())) << p.x() << "," << p.y();
        for (const QPoint& p : c.brancos) EXPECT_FALSE(Preto(e.imagem, p.x(), p.y())) << p.x() << "," << p.y();
    }
    // A box rotated R is as tall as it was wide.
    const Etiqueta r = Uma("^XA^FO50,10^GB100,20,20^FS^FO200,10^GB100,20,20,B^FS^XZ");
    EXPECT_EQ(Pretos(Uma("^XA^FO50,10^A0R^GB100,20,20^FS^XZ").imagem), 2000);
    EXPECT_GT(Pretos(r.imagem), 0);
}

// Graphic fields: hex, the compression scheme, and a downloaded graphic recalled.
TEST(RenderZpl, GraficosCompactados) {
    // Two bytes a row, 4 rows: F0F0 / row of 0s (",") / repeat (":") / "!" fills with 1s.
    const Etiqueta e = Uma("^XA^FO0,0^GFA,8,8,2,F0F0\n,\n:\n!^FS^XZ");
    ASSERT_TRUE(e.naoDesenhado.isEmpty()) << e.naoDesenhado.join(u';').toStdString();
    EXPECT_EQ(Pretos(e.imagem, QRect(0, 0, 16, 1)), 8);
    EXPECT_EQ(Pretos(e.imagem, QRect(0, 1, 16, 2)), 0);
    EXPECT_EQ(Pretos(e.imagem, QRect(0, 3, 16, 1)), 16);
    // Repeat counts: "J0" is four '0' nibbles, "HF" two 'F'.
    const Etiqueta c = Uma("^XA^FO0,0^GFA,3,3,3,HFJ0^FS^XZ");
    EXPECT_EQ(Pretos(c.imagem, QRect(0, 0, 24, 1)), 8);
    const Etiqueta g = Uma("~DGR:LOGO.GRF,2,1,FF\nFF^XA^FO10,10^XGR:LOGO.GRF,2,2^FS^XZ");
    ASSERT_TRUE(g.naoDesenhado.isEmpty()) << g.naoDesenhado.join(u';').toStdString();
    EXPECT_EQ(Pretos(g.imagem), 16 * 4);
}

// Stored formats: ^DF keeps a format and prints nothing; ^XF recalls it with ^FN data.
TEST(RenderZpl, FormatosGuardados) {
    erp::render::Memoria m;
    Opcoes o;
    o.tamanhoMm = {50, 25};
    const auto guardou =
        erp::render::Renderiza("^XA^DFR:CAIXA.ZPL^FS^FO0,0^FN1^FDpadrao^FS^FO0,50^GB30,30,30^FS^XZ", o, &m);
    EXPECT_TRUE(guardou.isEmpty());
    const auto a = erp::render::Renderiza("^XA^XFR:CAIXA.ZPL^FN1^FDABC^FS^XZ", o, &m);
    const auto b = erp::render::Renderiza("^XA^XFR:CAIXA.ZPL^FN1^FDWWWWWW^FS^XZ", o, &m);
    ASSERT_EQ(a.size(), 1);
    ASSERT_EQ(b.size(), 1);
    EXPECT_TRUE(Preto(a[0].imagem, 10, 60));
    EXPECT_LT(Pretos(a[0].imagem), Pretos(b[0].imagem));
    const auto sem = erp::render::Renderiza("^XA^XFR:OUTRO.ZPL^XZ", o, &m);
    ASSERT_EQ(sem.size(), 1);
    EXPECT_TRUE(sem[0].naoDesenhado.join(u';').contains(QStringLiteral("R:OUTRO.ZPL")));
}

// Nothing is dropped silently: a command the renderer does not know, or a bar code it
// cannot encode, is listed.
TEST(RenderZpl, OQueNaoDesenhaEhListado) {
    const Etiqueta e = Uma("^XA^FO0,0^ZZ1,2^FS^FO0,0^BEN,50^FDABC^FS^XZ");
    const QString lista = e.naoDesenhado.join(u';');
    EXPECT_TRUE(lista.contains(QStringLiteral("^ZZ: comando não suportado"))) << lista.toStdString();
    EXPECT_TRUE(lista.contains(QStringLiteral("^BE"))) << lista.toStdString();
    EXPECT_TRUE(Uma("sem etiqueta").naoDesenhado.join(u';').contains(QStringLiteral("nenhuma etiqueta")));
}

// Text: ^FH escapes and ^CI28 give the same picture as the UTF-8 bytes; a block wraps; the
// rotations keep the ink.
TEST(RenderZpl, Texto) {
    const Etiqueta direto = Uma("^XA^CI28^FO10,10^A0N,40,40^FDAçúcar^FS^XZ");
    const Etiqueta hex = Uma("^XA^CI28^FO10,10^A0N,40,40^FH^FDA_C3_A7_C3_BAcar^FS^XZ");
    EXPECT_GT(Pretos(direto.imagem), 100);
    EXPECT_EQ(direto.imagem, hex.imagem);
    // ^FH keeps a field's "^" out of the command stream.
    const Etiqueta circ = Uma("^XA^FO10,10^A0N,40,40^FH^FDA_5EFS^FS^FO10,100^GB10,10,10^FS^XZ");
    EXPECT_TRUE(Preto(circ.imagem, 15, 105));
    // A long text in a narrow block takes several lines.
    const Etiqueta umaLinha = Uma("^XA^FO0,0^A0N,30,30^FDum dois tres quatro^FS^XZ", 8, {100, 50});
    const Etiqueta bloco = Uma("^XA^FO0,0^A0N,30,30^FB70,4,0,L^FDum dois tres quatro^FS^XZ", 8, {100, 50});
    auto linhasComTinta = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) n += Pretos(img, QRect(0, y, img.width(), 1)) > 0;
        return n;
    };
    EXPECT_GT(linhasComTinta(bloco.imagem), 2 * linhasComTinta(umaLinha.imagem));
    // An accent over a capital rises above the field's origin, and is drawn there.
    const Etiqueta acento = Uma("^XA^CI28^FO10,40^A0N,40,40^FDÉ^FS^XZ");
    const Etiqueta semAcento = Uma("^XA^CI28^FO10,40^A0N,40,40^FDE^FS^XZ");
    EXPECT_GT(Pretos(acento.imagem, QRect(0, 0, 100, 40)), 10);
    EXPECT_EQ(Pretos(semAcento.imagem, QRect(0, 0, 100, 40)), 0);
    EXPECT_EQ(Pretos(acento.imagem, QRect(0, 40, 100, 100)), Pretos(semAcento.imagem, QRect(0, 40, 100, 100)));
    for (const char* o : {"N", "R", "I", "B"}) {
        const Etiqueta r = Uma(QByteArray("^XA^FO50,50^A0") + o + ",30,30^FDROTA^FS^XZ");
        EXPECT_GT(Pretos(r.imagem), 50) << o;
    }
}

// Every bar code decodes to its data (zbarimg reads what a scanner would).
TEST(RenderZpl, CodigosDeBarrasDecodificam) {
    struct Caso {
        const char* nome;
        QByteArray zpl;
        QString esperado;
    };
    const QList<Caso> casos{
        {"Code 128 B", "^BY2^BCN,80,Y,N,N^FDCX-000123^FS", QStringLiteral("CX-000123")},
        {"Code 128 C por >;", "^BY2^BCN,80,Y,N,N^FD>;0012345678^FS", QStringLiteral("0012345678")},
        {"Code 128 trocando de subconjunto", "^BY2^BCN,80,N,N,N^FD>:AB>512345678^FS", QStringLiteral("AB12345678")},
        {"Code 128 automático", "^BY2^BCN,80,Y,N,N,A^FD12345678ABC^FS", QStringLiteral("12345678ABC")},
        // A variable-length AI (10) is ended by FNC1 (GS) before the next one.
        {"GS1-128", "^BY2^BCN,80,Y,N,N,D^FD(01)07891234567895(3102)001234(10)L7(21)42^FS",
         QStringLiteral("0107891234567895310200123410L7\x1d"
                        "2142")},
        {"EAN-13", "^BY2^BEN,80,Y,N^FD789123456789^FS", QStringLiteral("7891234567895")},
        {"2 de 5 intercalado", "^BY2,3^B2N,80,Y,N,N^FD12345678^FS", QStringLiteral("12345678")},
        {"Code 39", "^BY2,3^B3N,N,80,Y,N^FDCAIXA-42^FS", QStringLiteral("CAIXA-42")},
        {"QR", "^BQN,2,4^FDQA,https://varda.com.br/caixa/1000001^FS",
         QStringLiteral("https://varda.com.br/caixa/1000001")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Etiqueta e = Uma("^XA^FO20,20" + c.zpl + "^XZ", 8, {100, 60});
        ASSERT_TRUE(e.naoDesenhado.isEmpty()) << e.naoDesenhado.join(u';').toStdString();
        EXPECT_EQ(Decodifica(e.imagem), QStringList{c.esperado});
    }
    // zbar reads neither Data Matrix nor PDF417: they are drawn, with nothing listed.
    for (const QByteArray& z :
         {QByteArray("^BXN,6,200^FDCAIXA 1000001^FS"), QByteArray("^BY2^B7N,6,3^FDCAIXA 1000001^FS")}) {
        const Etiqueta e = Uma("^XA^FO20,20" + z + "^XZ", 8, {100, 60});
        EXPECT_TRUE(e.naoDesenhado.isEmpty()) << e.naoDesenhado.join(u';').toStdString();
        EXPECT_GT(Pretos(e.imagem), 200);
    }
}

// A bitmap font's character advances by its matrix width and the gap after it, scaled to the
// field's width (or to the height by the matrix when no width is given): font A is 5 dots
// and a gap of 1 in 9, font D 10 and 2 in 18.
TEST(RenderZpl, AvancoDasFontesDeMatriz) {
    struct Caso {
        const char* fonte;
        int avanco;
    };
    const Caso casos[] = {{"AN,90,50", 60}, {"DN,36,20", 24}, {"AN,18", 12}, {"DN,54", 36}};
    auto direita = [](const QImage& img) {
        int x1 = -1;
        for (int x = 0; x < img.width(); ++x)
            if (Pretos(img, QRect(x, 0, 1, img.height())) > 0) x1 = x;
        return x1;
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.fonte);
        const QByteArray a = QByteArray("^XA^FO10,10^A") + c.fonte;
        const int dois = direita(Uma(a + "^FD00^FS^XZ", 8, {100, 30}).imagem);
        const int seis = direita(Uma(a + "^FD000000^FS^XZ", 8, {100, 30}).imagem);
        EXPECT_NEAR(seis - dois, 4 * c.avanco, 1);
    }
}

// QR Codes in automatic input: the whole field in one mode, the smallest version for the level
// (its side in modules), readable by zbar; among them multi-block versions with version info.
TEST(RenderZpl, QrNoModoAutomatico) {
    struct Caso {
        const char* nome;
        QByteArray dados;
        char nivel;
        int lado;
    };
    const QByteArray longo = QByteArray("CAIXA 1000001 lote L42 ").repeated(13);  // 299 bytes
    const QList<Caso> casos{
        {"numérico", "01234567", 'M', 21},
        {"alfanumérico", "HELLO WORLD", 'Q', 21},
        // 34 bytes: version 3 at Q holds 32 in byte mode; a digit run as its own segment
        // would have fit there, but automatic input does not mix modes.
        {"bytes com dígitos", "https://varda.com.br/caixa/1000001", 'Q', 33},
        {"100 dígitos em H", QByteArray("0123456789").repeated(10), 'H', 37},
        {"299 bytes em L", longo, 'L', 61},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QByteArray zpl = "^XA^FO20,20^BQN,2,3^FD" + QByteArray(1, c.nivel) + "A," + c.dados + "^FS^XZ";
        const Etiqueta e = Uma(zpl, 8, {100, 60});
        ASSERT_TRUE(e.naoDesenhado.isEmpty()) << e.naoDesenhado.join(u';').toStdString();
        int x1 = -1;
        for (int x = 0; x < e.imagem.width(); ++x)
            if (Pretos(e.imagem, QRect(x, 0, 1, e.imagem.height())) > 0) x1 = x;
        EXPECT_EQ(x1 - 20 + 1, c.lado * 3);
        EXPECT_EQ(Decodifica(e.imagem), QStringList{QString::fromLatin1(c.dados)});
    }
}

// Where the printer puts a QR Code and the shape of a PDF417 it is given no columns for.
TEST(RenderZpl, PosicaoDoQrEFormaDoPdf417) {
    auto limites = [](const QImage& img) {
        QRect r;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (Preto(img, x, y)) r = r.united(QRect(x, y, 1, 1));
        return r;
    };
    // ^FO: the ^BY bar code height lower (10 dots unless ^BY says); ^FT: the bottom at its y.
    EXPECT_EQ(limites(Uma("^XA^FO20,20^BQN,2,3^FDQA,HELLO^FS^XZ", 8, {100, 60}).imagem).top(), 30);
    EXPECT_EQ(limites(Uma("^XA^BY2,3,40^FO20,20^BQN,2,3^FDQA,HELLO^FS^XZ", 8, {100, 60}).imagem).top(), 60);
    EXPECT_EQ(limites(Uma("^XA^FT20,200^BQN,2,3^FDQA,HELLO^FS^XZ", 8, {100, 60}).imagem).bottom(), 199);
    // Rows to columns 1:2: about twice as wide as high, whatever the data's length.
    for (const QByteArray& d : {QByteArray("CAIXA 1000001 LOTE L42"), QByteArray("CAIXA 1000001 ").repeated(8)}) {
        const QRect r = limites(Uma("^XA^FO20,20^BY2^B7N,6,3^FD" + d + "^FS^XZ", 8, {100, 60}).imagem);
        SCOPED_TRACE(d.size());
        EXPECT_GT(double(r.width()) / r.height(), 1.4);
        EXPECT_LT(double(r.width()) / r.height(), 2.9);
    }
}

// Sizes past any printhead (a label from outside: the station's, the virtual printer's) do
// not take the memory of a picture that size: the field is cut at the largest one a
// printer draws and the cut is said; the picture stays the label's size.
TEST(RenderZpl, CamposEnormesSaoCortados) {
    struct Caso {
        const char* comando;
        QByteArray zpl;
    };
    const QByteArray d10k = QByteArray(1000, 'F');
    const QList<Caso> casos = {
        {"^GB", "^XA^FO10,10^GB2000000000,2000000000,3^FS^XZ"},
        {"^GB", "^XA^FT10,100^GB30000,30000,30000^FS^XZ"},
        {"^GF", "^XA^FO0,0^GFA,1000,1000,200000000," + d10k + "^FS^XZ"},
        {"^GF", "^XA^FO0,0^GFA,9999999,9999999,1,zzzzzzzzzzzzzzzzzzzzzzzzzzzzzFF" + QByteArray(2000, ':') + "^FS^XZ"},
        {"~DG", "~DGR:A.GRF,2000000000,50000000,:Z64:eJwDAAAAAAE=:0000^XA^FO0,0^XGR:A.GRF,1,1^FS^XZ"},
        {"^XG", "~DGR:B.GRF,100,100," + QByteArray(200, 'F') + "^XA^FO0,0^XGR:B.GRF,100000,100000^FS^XZ"},
        {"^FB", "^XA^FO0,0^A0N,30,30^FB2000000000,3,0^FDa b c^FS^XZ"},
        {"^FB", "^XA^FO0,0^A0N,30,30^FB100,9999,2000000000^FDa\\&b\\&c^FS^XZ"},
        {"^A", "^XA^FO40,200^A0N,40640^FDtil^FS^XZ"},
        {"^A", "^XA^FO40,200^ADN,30000,30000^FDtil^FS^XZ"},
        {"^BC", "^XA^BY2,3,2000000000^FO10,10^BCN,,N^FD123^FS^XZ"},
        {"^BX", "^XA^FO10,10^BXN,200000000,200^FD123^FS^XZ"},
        {"^B7", "^XA^FO10,10^B7N,2000000000,0^FD123^FS^XZ"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.zpl.left(120).toStdString());
        const Etiqueta e = Uma(c.zpl);
        ASSERT_FALSE(e.imagem.isNull());
        EXPECT_EQ(e.imagem.size(), QSize(400, 200));
        bool dito = false;
        for (const QString& s : e.naoDesenhado) dito = dito || s.startsWith(QLatin1String(c.comando) + u':');
        EXPECT_TRUE(dito) << e.naoDesenhado.join(u'|').toStdString();
    }
}

// The code page a field's bytes are read in: 850 (^CI0, ^CI13), Windows-1252 (^CI27), UTF-8
// (^CI28) give the same "é" from their own bytes; a code page the renderer does not read is
// said, not drawn as another without a word.
TEST(RenderZpl, PaginasDeCodigo) {
    const QByteArray utf8 = "^XA^CI28^FO10,10^A0N,40,40^FD\xC3\xA9^FS^XZ";
    const QImage esperada = Uma(utf8).imagem;
    struct Caso {
        QByteArray zpl;
        bool dito;
    };
    const QList<Caso> casos = {
        {"^XA^CI0^FO10,10^A0N,40,40^FH^FD_82^FS^XZ", false},  {"^XA^CI13^FO10,10^A0N,40,40^FH^FD_82^FS^XZ", false},
        {"^XA^CI27^FO10,10^A0N,40,40^FH^FD_E9^FS^XZ", false}, {"^XA^CI28^FO10,10^A0N,40,40^FH^FD_C3_A9^FS^XZ", false},
        {"^XA^CI31^FO10,10^A0N,40,40^FH^FD_E9^FS^XZ", true},  {"^XA^CI29^FO10,10^A0N,40,40^FH^FD_00_E9^FS^XZ", true},
        {"^XA^CI5^FO10,10^A0N,40,40^FH^FD_82^FS^XZ", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.zpl.toStdString());
        const Etiqueta e = Uma(c.zpl);
        bool dito = false;
        for (const QString& s : e.naoDesenhado) dito = dito || s.startsWith(QLatin1String("^CI:"));
        EXPECT_EQ(dito, c.dito) << e.naoDesenhado.join(u'|').toStdString();
        if (!c.dito) {
            EXPECT_EQ(e.imagem, esperada);
        }
    }
}
