#pragma once

#include <QByteArray>
#include <QFrame>
#include <QImage>

#include <memory>

class QLabel;

namespace erp::ui {
class TImagem;
}

namespace erp::station {

// The last label sent to the printer, as a picture (the offline ZPL renderer), beside the
// event grid; a label that did not print is framed in the error colour. A click opens it full
// size with its ZPL. Labels come from the label jobs' sends (any thread); they are drawn on a
// pool thread, never on the reading thread's path: only the newest waiting one, and at most
// four a second (labels sent faster are passed over for the newest).
class TPainelEtiqueta : public QFrame {
    Q_OBJECT
public:
    explicit TPainelEtiqueta(QWidget* parent = nullptr);
    ~TPainelEtiqueta() override;

    // Shows only the labels sent to this port (the station's printer); empty: every port's.
    void DefinePorta(const QString& porta);
    // A label to show (the window's thread).
    void Mostra(const QByteArray& zpl, bool impressa);
    const QImage& Imagem() const { return imagem_; }
    const QByteArray& Zpl() const { return zpl_; }
    bool Impressa() const { return impressa_; }
    // Dots per millimetre the labels are drawn at (setting devices/etiqueta_dpmm, 8 by default).
    static int Dpmm();

signals:
    void etiquetaDesenhada();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Desenhada(const QByteArray& zpl, bool impressa, const QImage& imagem, const QStringList& naoDesenhado);
    void Atualiza();

    struct Fila;
    std::shared_ptr<Fila> fila_;
    std::shared_ptr<const void> observacao_;
    erp::ui::TImagem* figura_ = nullptr;
    QLabel* legenda_ = nullptr;
    QImage imagem_;
    QByteArray zpl_;
    bool impressa_ = true;
};

}  // namespace erp::station
