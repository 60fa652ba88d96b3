#pragma once

#include <QImage>
#include <QLabel>

namespace erp::ui {

// A picture on screen: the report preview's page and the station's label. The image is
// converted for the screen once; Natural shows it at its own size (the widget takes that
// size, for a scroll area), Caber scales it to fit the widget keeping its proportions,
// again at every resize, always from the image itself (a picture scaled down and up again
// would blur).
class TImagem : public QLabel {
    Q_OBJECT
public:
    enum class Ajuste { Natural, Caber };

    explicit TImagem(Ajuste ajuste, QWidget* parent = nullptr);

    void Mostra(const QImage& imagem);
    void Limpa();
    const QImage& imagem() const { return imagem_; }
    Ajuste ajuste() const { return ajuste_; }

protected:
    void resizeEvent(QResizeEvent* evento) override;

private:
    void Atualiza();

    Ajuste ajuste_;
    QImage imagem_;  // as given
    QImage tela_;    // in the screen's format
    QSize mostrada_;
};

}  // namespace erp::ui
