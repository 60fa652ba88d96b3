#include "espera.h"
#include "platform/spooler/spooler.h"
#include "station/ui/paineletiqueta.h"
#include "zebrasim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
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
