#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QString>

class QPainter;
class QPagedPaintDevice;
class QWidget;

namespace erp::ui {

// One row of the error list: the code, its description and, for the reading errors, two
// lines showing what the reading looked like.
struct LinhaListaErro {
    QString CODIGO;
    QString DESCRICAO;
    QString LABEL1;
    QString LABEL2;
};

// The fixed list of production error codes the report prints (its own wording, which in
// places differs from the messages of the event log).
const QList<LinhaListaErro>& Q_ListError();

// A paged report: laid out once, drawn page by page on any paint device (the preview's
// page images, a printer, a PDF file).
class TRelatorio {
public:
    virtual ~TRelatorio() = default;
    virtual QPageLayout layoutPagina() const = 0;
    virtual int totalPaginas() const = 0;
    // Draws page `pagina` (1-based) with the origin at the top-left corner of the printable
    // area (inside the margins) of a device of the given resolution.
    virtual void desenhaPagina(QPainter& painter, int pagina, double dpiX, double dpiY) const = 0;

    // Prints pages `de` to `ate` (0: the last) on `dispositivo` (printer or PDF writer);
    // raises erp::Erro when the device cannot be opened.
    void imprime(QPagedPaintDevice& dispositivo, int de = 1, int ate = 0) const;
    // The page as an image at `dpi`, white, margins included.
    QImage imagemPagina(int pagina, double dpi) const;
};

// The report "Tabela de Erros do PLC / ERP": Letter paper, 6.35 mm margins; a header band
// with the company logo, the title and the column headings; one bordered row per error
// code (a row grows when its description needs more lines); a footer with the page
// number, the print date and time and a caption.
class TRelatorioListaErros final : public TRelatorio {
public:
    // Sizes in millimetres.
    static constexpr double kLarguraPapel = 215.9, kAlturaPapel = 279.4, kMargem = 6.35;
    static constexpr double kAlturaCabecalho = 25.4, kAlturaDetalhe = 10.8, kAlturaRodape = 4.8;
    static constexpr double kLarguraCodigo = 25.8, kLarguraDescricao = 83.8, kLarguraExemplo = 87.9;

    // `logotipo` may be null: the report prints without it.
    explicit TRelatorioListaErros(QImage logotipo = {}, QDateTime impressao = QDateTime::currentDateTime(),
                                  QList<LinhaListaErro> linhas = Q_ListError());

    QPageLayout layoutPagina() const override;
    int totalPaginas() const override { return int(paginas_.size()); }
    void desenhaPagina(QPainter& painter, int pagina, double dpiX, double dpiY) const override;

    // Row indices of each page, and the height of each row in millimetres.
    const QList<QList<int>>& paginas() const { return paginas_; }
    double alturaLinha(int linha) const { return alturas_.value(linha); }
    const QList<LinhaListaErro>& linhas() const { return linhas_; }
    const QImage& logotipo() const { return logotipo_; }

    static QString titulo() { return QStringLiteral("Tabela de Erros do PLC / ERP"); }
    static QString legendaRodape() { return QStringLiteral("Produção Automatizada - códigos de erro do PLC e do ERP"); }

    // Writes the report to a PDF file; false when the file cannot be written.
    bool salvaPdf(const QString& arquivo) const;

private:
    void calculaPaginas();

    QImage logotipo_;
    QDateTime impressao_;
    QList<LinhaListaErro> linhas_;
    QList<double> alturas_;
    QList<QList<int>> paginas_;
};

// The station window's error table button: the report with the current company's logo,
// shown in the preview window owned by `dono`, which is freed when it closes, also when
// showing fails. Failures reach the error window.
void MostraTabelaErros(QWidget* dono);

}  // namespace erp::ui
