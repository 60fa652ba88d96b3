#include "ui/imagem.h"

#include <QPixmap>
#include <QResizeEvent>

namespace erp::ui {

namespace {

// The margin a fitted picture keeps inside its widget (a frame drawn around it shows).
constexpr int kMargem = 2;

}  // namespace

TImagem::TImagem(Ajuste ajuste, QWidget* parent) : QLabel(parent), ajuste_(ajuste) {
    setAlignment(ajuste == Ajuste::Caber ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    if (ajuste == Ajuste::Caber) setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void TImagem::Mostra(const QImage& imagem) {
    imagem_ = imagem;
    // A monochrome label or an indexed page smooth-scales only as 32-bit colour.
    tela_ = imagem.isNull() ? QImage() : imagem.convertToFormat(QImage::Format_RGB32);
    mostrada_ = QSize();
    Atualiza();
}

void TImagem::Limpa() {
    imagem_ = QImage();
    tela_ = QImage();
    mostrada_ = QSize();
    clear();
}

void TImagem::Atualiza() {
    if (tela_.isNull()) {
        clear();
        return;
    }
    if (ajuste_ == Ajuste::Natural) {
        setPixmap(QPixmap::fromImage(tela_));
        resize(tela_.size());
        mostrada_ = tela_.size();
        return;
    }
    const QSize cabe = tela_.size().scaled(std::max(1, width() - 2 * kMargem), std::max(1, height() - 2 * kMargem),
                                           Qt::KeepAspectRatio);
    if (cabe == mostrada_) return;
    mostrada_ = cabe;
    setPixmap(QPixmap::fromImage(tela_.scaled(cabe, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TImagem::resizeEvent(QResizeEvent* evento) {
    QLabel::resizeEvent(evento);
    if (ajuste_ == Ajuste::Caber) Atualiza();
}

}  // namespace erp::ui
