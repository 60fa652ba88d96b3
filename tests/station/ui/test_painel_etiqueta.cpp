#include "espera.h"
#include "platform/spooler/ansi.h"
#include "platform/spooler/spooler.h"
#include "station/ui/paineletiqueta.h"
#include "zebrasim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTcpServer>

#include <thread>

using erp::station::TPainelEtiqueta;
using erp::test::esperar;

namespace {

// A label job's send: on a thread of its own, as the jobs do.
bool EnviaDeOutraThread(const QString& zpl, const QString& porta) {
    bool ok = false;
    std::thread t([&] {
        try {
            erp::spooler::EnviaImpressora(zpl, porta, true);
            ok = true;
        } catch (const erp::spooler::ErroImpressora&) {
            ok = false;
        }
    });
    // The virtual printer answers on this thread.
    esperar([&] { return false; }, 300);
    t.join();
    return ok;
}

bool Preto(const QImage& img, int x, int y) {
    return qGray(img.pixel(x, y)) < 128;
}

}  // namespace

// A label a job sends to the printer shows as its picture; one that could not be sent shows
// as not printed; a click opens it full size with its ZPL.
TEST(PainelEtiqueta, MostraAUltimaEtiquetaEnviada) {
    ZebraSim impressora;
    ASSERT_TRUE(impressora.listen());
    TPainelEtiqueta painel;
    painel.resize(300, 400);
    painel.show();
    int desenhos = 0;
    QObject::connect(&painel, &TPainelEtiqueta::etiquetaDesenhada, [&] { ++desenhos; });

    const QString caixa = QStringLiteral("^XA^FO10,10^GB200,100,100^FS^FO10,150^A0N,40,40^FDCAIXA 1^FS^XZ");
    ASSERT_TRUE(EnviaDeOutraThread(caixa, impressora.uri()));
    ASSERT_TRUE(esperar([&] { return desenhos == 1; }));
    EXPECT_TRUE(painel.Impressa());
    EXPECT_EQ(painel.Zpl(), caixa.toUtf8());
    ASSERT_FALSE(painel.Imagem().isNull());
    EXPECT_TRUE(Preto(painel.Imagem(), 100, 50));
    EXPECT_FALSE(Preto(painel.Imagem(), 300, 50));

    // A port nobody listens on: the label did not print.
    QTcpServer fechado;
    ASSERT_TRUE(fechado.listen(QHostAddress::LocalHost));
    const QString porta = QStringLiteral("socket://127.0.0.1:%1").arg(fechado.serverPort());
    fechado.close();
    const QString outra = QStringLiteral("^XA^FO10,10^GB50,50,50^FS^XZ");
    EXPECT_FALSE(EnviaDeOutraThread(outra, porta));
    ASSERT_TRUE(esperar([&] { return desenhos == 2; }));
    EXPECT_FALSE(painel.Impressa());
    EXPECT_EQ(painel.Zpl(), outra.toUtf8());

    QMouseEvent clique(QEvent::MouseButtonRelease, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&painel, &clique);
    QDialog* d = painel.window()->findChild<QDialog*>(QStringLiteral("dlgEtiqueta"));
    if (!d)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("dlgEtiqueta")) d = qobject_cast<QDialog*>(w);
    ASSERT_NE(d, nullptr);
    auto* zpl = d->findChild<QPlainTextEdit*>(QStringLiteral("mmZpl"));
    ASSERT_NE(zpl, nullptr);
    EXPECT_EQ(zpl->toPlainText(), outra);
    d->close();
}

// Many labels at once: the panel ends on the newest, drawing none on the sender's thread.
TEST(PainelEtiqueta, SoAMaisNovaDasQueEsperam) {
    TPainelEtiqueta painel;
    int desenhos = 0;
    QObject::connect(&painel, &TPainelEtiqueta::etiquetaDesenhada, [&] { ++desenhos; });
    for (int i = 0; i < 50; ++i)
        painel.Mostra(QStringLiteral("^XA^FO%1,10^GB20,20,20^FS^XZ").arg(i * 10).toUtf8(), true);
    ASSERT_TRUE(esperar([&] { return painel.Zpl().contains("^FO490,"); }));
    EXPECT_LT(desenhos, 50);
    EXPECT_TRUE(Preto(painel.Imagem(), 500, 20));
}

// Labels sent faster than the panel draws (a line in a burst): it draws at most four a second,
// each time the newest, and ends on the last one sent.
TEST(PainelEtiqueta, NoMaximoQuatroPorSegundo) {
    TPainelEtiqueta painel;
    int desenhos = 0;
    QObject::connect(&painel, &TPainelEtiqueta::etiquetaDesenhada, [&] { ++desenhos; });
    QElapsedTimer decorrido;
    decorrido.start();
    constexpr int kEtiquetas = 40;
    for (int i = 0; i < kEtiquetas; ++i) {
        painel.Mostra(QStringLiteral("^XA^FO%1,10^GB20,20,20^FS^XZ").arg(i * 10).toUtf8(), true);
        esperar([&] { return false; }, 10);
    }
    const QByteArray ultima = QStringLiteral("^XA^FO%1,10^GB20,20,20^FS^XZ").arg((kEtiquetas - 1) * 10).toUtf8();
    ASSERT_TRUE(esperar([&] { return painel.Zpl() == ultima; }));
    // One at the first label, then one per quarter second at most.
    EXPECT_LE(desenhos, 1 + int(decorrido.elapsed() / 250) + 1) << "in " << decorrido.elapsed() << " ms";
    EXPECT_TRUE(Preto(painel.Imagem(), (kEtiquetas - 1) * 10 + 10, 20));
}

// Each panel shows its station's printer's labels only, and a second panel does not take
// them from the first.
TEST(PainelEtiqueta, SoAsDaImpressoraDaEstacao) {
    ZebraSim impressoraA, impressoraB;
    ASSERT_TRUE(impressoraA.listen());
    ASSERT_TRUE(impressoraB.listen());
    TPainelEtiqueta painelA, painelB;
    painelA.DefinePorta(impressoraA.uri());
    painelB.DefinePorta(impressoraB.uri());
    int desenhosA = 0, desenhosB = 0;
    QObject::connect(&painelA, &TPainelEtiqueta::etiquetaDesenhada, [&] { ++desenhosA; });
    QObject::connect(&painelB, &TPainelEtiqueta::etiquetaDesenhada, [&] { ++desenhosB; });

    const QString paraA = QStringLiteral("^XA^FO10,10^GB50,50,50^FS^FDA^FS^XZ");
    const QString paraB = QStringLiteral("^XA^FO100,10^GB50,50,50^FS^FDB^FS^XZ");
    ASSERT_TRUE(EnviaDeOutraThread(paraA, impressoraA.uri()));
    ASSERT_TRUE(esperar([&] { return desenhosA == 1; }));
    ASSERT_TRUE(EnviaDeOutraThread(paraB, impressoraB.uri()));
    ASSERT_TRUE(esperar([&] { return desenhosB == 1; }));
    esperar([&] { return false; }, 200);
    EXPECT_EQ(desenhosA, 1);
    EXPECT_EQ(desenhosB, 1);
    EXPECT_EQ(painelA.Zpl(), paraA.toUtf8());
    EXPECT_EQ(painelB.Zpl(), paraB.toUtf8());
}

// A label file's label goes out as Windows-1252 bytes (its layout declares ^CI27): the panel
// holds those bytes, shows their text in the ZPL view, and a failed one as not printed.
TEST(PainelEtiqueta, OsBytesQueAImpressoraRecebeu) {
    TPainelEtiqueta painel;
    painel.DefinePorta(QStringLiteral("COM1"));
    int desenhos = 0;
    QObject::connect(&painel, &TPainelEtiqueta::etiquetaDesenhada, [&] { ++desenhos; });
    const QString texto = QStringLiteral("^XA^CI27^FO10,10^A0N,40,40^FDAçúcar São João^FS^XZ");
    const QByteArray bytes = erp::spooler::paraWindows1252(texto);
    ASSERT_NE(bytes, texto.toUtf8());
    erp::spooler::AvisaEnvio(bytes + "\r\n", QStringLiteral("com1"), false);
    ASSERT_TRUE(esperar([&] { return desenhos == 1; }));
    EXPECT_EQ(painel.Zpl(), bytes);
    EXPECT_FALSE(painel.Impressa());
    bool legendaDeFalha = false;
    for (const QLabel* l : painel.findChildren<QLabel*>())
        legendaDeFalha = legendaDeFalha || l->text() == QStringLiteral("Não impressa");
    EXPECT_TRUE(legendaDeFalha);

    painel.show();
    QMouseEvent clique(QEvent::MouseButtonRelease, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&painel, &clique);
    QDialog* d = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("dlgEtiqueta") && w->isVisible()) d = qobject_cast<QDialog*>(w);
    ASSERT_NE(d, nullptr);
    auto* zpl = d->findChild<QPlainTextEdit*>(QStringLiteral("mmZpl"));
    ASSERT_NE(zpl, nullptr);
    EXPECT_EQ(zpl->toPlainText(), texto);
    d->close();
}
