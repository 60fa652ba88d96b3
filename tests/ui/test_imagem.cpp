// The picture view the report preview and the station's label share.
#include "ui/imagem.h"

#include <gtest/gtest.h>

#include <QPixmap>

namespace {

// A label-like picture: monochrome, 400 x 300, black in its left half.
QImage Etiqueta() {
    QImage m(400, 300, QImage::Format_Mono);
    m.setColor(0, qRgb(255, 255, 255));
    m.setColor(1, qRgb(0, 0, 0));
    m.fill(0);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width() / 2; ++x) m.setPixel(x, y, 1);
    return m;
}

}  // namespace

TEST(Imagem, NaturalMostraNoProprioTamanho) {
    erp::ui::TImagem v(erp::ui::TImagem::Ajuste::Natural);
    v.Mostra(Etiqueta());
    EXPECT_EQ(v.size(), QSize(400, 300));
    EXPECT_EQ(v.pixmap().size(), QSize(400, 300));
    v.Limpa();
    EXPECT_TRUE(v.pixmap().isNull());
    EXPECT_TRUE(v.imagem().isNull());
}

// Fitted in the widget, proportions kept, again at each resize, from the image itself.
TEST(Imagem, CaberAjustaACadaTamanho) {
    struct Caso {
        QSize widget;
        QSize esperado;
    };
    const Caso casos[] = {
        {{204, 404}, {200, 150}},  // width bound
        {{804, 154}, {200, 150}},  // height bound
        {{404, 304}, {400, 300}},  // its own size
        {{1204, 904}, {1200, 900}}, {{104, 79}, {100, 75}},
    };
    erp::ui::TImagem v(erp::ui::TImagem::Ajuste::Caber);
    v.resize(casos[0].widget);
    v.show();  // a hidden widget gets its resize events when shown
    v.Mostra(Etiqueta());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.widget.width());
        v.resize(c.widget);
        const QImage mostrada = v.pixmap().toImage();
        ASSERT_EQ(mostrada.size(), c.esperado);
        // Scaled from the original each time: the edge between black and white stays sharp.
        EXPECT_LT(qGray(mostrada.pixel(c.esperado.width() / 2 - 2, c.esperado.height() / 2)), 40);
        EXPECT_GT(qGray(mostrada.pixel(c.esperado.width() / 2 + 2, c.esperado.height() / 2)), 215);
    }
    EXPECT_EQ(v.imagem().size(), QSize(400, 300));
}
