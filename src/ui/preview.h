#pragma once

#include <QDialog>
#include <QImage>
#include <QMap>

#include "ui/imagem.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QToolBar;

namespace erp::ui {

class TRelatorio;

// The report preview window: one page at a time on a grey background, page navigation,
// zoom choices and printing through the platform's print dialog (a printer queue or a
// PDF file).
class TF_Preview : public QDialog {
    Q_OBJECT
public:
    explicit TF_Preview(QWidget* parent = nullptr);
    ~TF_Preview() override;

    // Binds the viewer to `relatorio` and shows the window modally; the report must outlive
    // the call.
    int Execute(const TRelatorio& relatorio);
    // Binds the viewer without showing the window.
    void Vincula(const TRelatorio& relatorio);

    int paginaAtual() const { return FPagina; }
    int totalPaginas() const;
    // The scale the page is shown at, in percent of its real size on this screen.
    double zoomPercentual() const { return FEscala * 100.0; }
    // Whether every page has been generated (done once, when the page box first gets the focus).
    bool relatorioGerado() const { return FGerado; }

    void IrParaPagina(int pagina);
    // Chooses item `indice` of the zoom list.
    void DefineZoom(int indice);
    // Prints the whole report (or the range chosen in `impressora`) on a printer already set up.
    void ImprimeEm(QPrinter& impressora);
    // "&Imprime": the print dialog, then the report on the printer or file chosen there.
    void Imprime();

    QToolBar* ToolBar;
    QAction* btnSair;
    QAction* btnImprime;
    QAction* btnPrimeira;
    QAction* btnAnterior;
    QAction* btnProxima;
    QAction* btnUltima;
    QLabel* lblPaginacao;
    QSpinBox* edtPagina;
    QLabel* lblZoom;
    QComboBox* cbZoom;
    QScrollArea* Viewer;
    TImagem* imgPagina;
    QLabel* StatusBar;
    QMenu* PopupMenu;
    QAction* mnuImprime;
    QAction* mnuIrPagina;
    QAction* mnuZoom;
    QAction* mnuSair;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void resizeEvent(QResizeEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    enum class ModoZoom { LarguraPagina, PaginaInteira, Percentual };
    // The constructor's steps: the tool bar, the page view with the status line, the
    // context menu with its shortcuts, the actions bound.
    void CriaBarra();
    void CriaVisor();
    void CriaMenu();
    void LigaAcoes();
    void MostraPagina();
    void CalculaEscala();
    void GeraRelatorio();
    void Rola(int passosVerticais, int passosHorizontais);
    bool TeclaNaPagina(int tecla, Qt::KeyboardModifiers modificadores);
    double DpiTela() const;
    QImage ImagemPagina(int pagina);

    const TRelatorio* FRelatorio = nullptr;
    int FPagina = 1;
    ModoZoom FModo = ModoZoom::LarguraPagina;
    double FPercentual = 100;
    double FEscala = 1.0;
    bool FGerado = false;
    QMap<int, QImage> FPaginas;  // page images at the current scale
    double FEscalaPaginas = 0;
};

}  // namespace erp::ui
