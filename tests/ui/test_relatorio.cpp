// The error table report: its list of codes, its pages, its PDF and printer output, and
// the preview window's navigation and zoom.
#include "ui/preview.h"
#include "ui/relatorioerros.h"
#include "cupsprivado.h"
#include "zebrasim.h"

#include "module/dialogs.h"
#include "platform/base/erro.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"
#include "bancosuite.h"
#include "impressaoqt.h"
#include "testdb.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using erp::ui::LinhaListaErro;
using erp::ui::Q_ListError;
using erp::ui::TF_Preview;
using erp::ui::TRelatorioListaErros;

namespace {

// Keeps the event loop running while it waits, so windows and timers can make the condition true.
// A condition that already holds returns at once; after `ms` milliseconds the result is false and
// the caller decides how to fail.
bool espera(const std::function<bool()>& condicao, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!condicao()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs a poppler tool on `arquivo` and returns its standard output.
QString poppler(const QString& ferramenta, const QStringList& argumentos) {
    QProcess p;
    p.start(ferramenta, argumentos);
    // A tool that is not installed, runs over a minute or exits with an error records a test
    // failure here. The test goes on with an empty text.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << ferramenta.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The final dash sends the text to standard output. pdftotext ends each page with a form feed,
// which callers can split on.
QString textoPdf(const QString& arquivo) {
    return poppler(QStringLiteral("pdftotext"),
                   {QStringLiteral("-enc"), QStringLiteral("UTF-8"), arquivo, QStringLiteral("-")});
}

// The description column of the table, in millimetres from the paper's left edge.
struct Faixa {
    double x, largura;
};
// The column begins where the margin and the code column end.
const Faixa descricao{TRelatorioListaErros::kMargem + TRelatorioListaErros::kLarguraCodigo,
                      TRelatorioListaErros::kLarguraDescricao};

// The text of one page inside a vertical strip of the paper, so that a description
// wrapped over several lines reads as one text.
QString textoColuna(const QString& arquivo, int pagina, Faixa faixa) {
    // pdftotext takes the crop area in pixels at 72 per inch by default, so 25.4 mm becomes 72.
    // The strip is narrowed by half a millimetre on each side to keep out the neighbouring
    // columns, and its height of 792 is the full 279.4 mm of the paper.
    const auto pt = [](double mm) { return QString::number(qRound(mm * 72 / 25.4)); };
    return poppler(QStringLiteral("pdftotext"),
                   {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"), QString::number(pagina),
                    QStringLiteral("-l"), QString::number(pagina), QStringLiteral("-x"), pt(faixa.x + 0.5),
                    QStringLiteral("-y"), QStringLiteral("0"), QStringLiteral("-W"), pt(faixa.largura - 1),
                    QStringLiteral("-H"), QStringLiteral("792"), arquivo, QStringLiteral("-")});
}

int paginasPdf(const QString& arquivo) {
    const QString info = poppler(QStringLiteral("pdfinfo"), {arquivo});
    for (const QString& l : info.split(u'\n'))
        if (l.startsWith(QLatin1String("Pages:"))) return l.mid(6).trimmed().toInt();
    // Reached when pdfinfo failed or printed no page count, so that no expected count can match.
    return -1;
}

// Words of a text, so that a description wrapped over several lines still compares.
QString palavras(const QString& texto) {
    return texto.simplified();
}

QImage logotipo() {
    QImage img(40, 14, QImage::Format_RGB32);
    img.fill(QColor(200, 30, 30));
    return img;
}

// The list's codes and descriptions are those of the event log's catalogue, in its order,
// without ERROR_0023 (an Aplipack reading, not the conveyor's); the descriptions drop the
// catalogue's code prefix except where the report keeps its own wording.
TEST(ListaErros, CodigosETextosDoCatalogo) {
    const QHash<QString, QString> redacaoPropria{
        {QStringLiteral("ERROR_0010"), QStringLiteral("ERROR_0010: Não leitura de quantidade de peças")},
        {QStringLiteral("ERROR_0020"), QStringLiteral("Caixa selecionada para Coleta de Amostra.")},
        {QStringLiteral("ERROR_0021"),
         QStringLiteral("O.P já atingiu a quantidade de peso programada para este produto.")},
    };
    const QList<LinhaListaErro>& lista = Q_ListError();
    QStringList codigos;
    for (const erp::station::TCodigoErro& c : erp::station::CatalogoErros()) {
        if (c.codigo == 23) continue;
        const QString codigo = QStringLiteral("ERROR_%1").arg(c.codigo, 4, 10, QLatin1Char('0'));
        const qsizetype i = codigos.size();
        codigos << codigo;
        SCOPED_TRACE(codigo.toStdString());
        ASSERT_LT(i, lista.size());
        EXPECT_EQ(lista[i].CODIGO, codigo);
        const QString prefixo = codigo + QStringLiteral(": ");
        ASSERT_TRUE(c.mensagem.startsWith(prefixo));
        EXPECT_EQ(lista[i].DESCRICAO, redacaoPropria.value(codigo, c.mensagem.mid(prefixo.size())));
    }
    EXPECT_EQ(lista.size(), 30);
    EXPECT_EQ(codigos.size(), lista.size());
}

// The reading examples of the reading errors (C a product code digit, S a pre-label serial
// digit, T the temperature, P a piece digit; "%" before the weight in grams); none after
// ERROR_0010.
TEST(ListaErros, ExemplosDeLeitura) {
    const QString leitura = QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g");
    const QString etiqueta = QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%12345g");
    const QList<QPair<QString, QString>> exemplos{
        {QStringLiteral("CB1_Balanza = 0000000000000000000000 Peso = 12345g"),
         QStringLiteral("0000000000000000000000%12345g")},
        {QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g"),
         QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%00000g")},
        {leitura, etiqueta},
        {leitura, etiqueta},
        {leitura, etiqueta},
        {leitura, QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP")},
        {leitura, etiqueta},
        {leitura, etiqueta},
        {leitura, etiqueta},
        {leitura, QStringLiteral("CCCCCCCCCSSSSSSSSSST00%12345g")},
    };
    const QList<LinhaListaErro>& lista = Q_ListError();
    for (int i = 0; i < lista.size(); ++i) {
        SCOPED_TRACE(lista[i].CODIGO.toStdString());
        const auto exemplo = i < exemplos.size() ? exemplos[i] : QPair<QString, QString>();
        EXPECT_EQ(lista[i].LABEL1, exemplo.first);
        EXPECT_EQ(lista[i].LABEL2, exemplo.second);
    }
}

TEST(RelatorioErros, PaginasELinhasPorPagina) {
    const TRelatorioListaErros r(logotipo());
    ASSERT_EQ(r.totalPaginas(), 2);
    // The pages hold row indexes counted from 0, not codes: 21 rows on the first and 9 on the
    // second cover 0 to 29.
    EXPECT_EQ(r.paginas()[0].size(), 21);
    EXPECT_EQ(r.paginas()[1].size(), 9);
    EXPECT_EQ(r.paginas()[0].first(), 0);
    EXPECT_EQ(r.paginas()[1].last(), 29);
    // The detail height is a minimum, which a row exceeds only when its text needs more lines; the
    // first row fits exactly.
    for (int i = 0; i < 30; ++i) EXPECT_GE(r.alturaLinha(i), TRelatorioListaErros::kAlturaDetalhe);
    EXPECT_DOUBLE_EQ(r.alturaLinha(0), TRelatorioListaErros::kAlturaDetalhe);

    const QPageLayout layout = r.layoutPagina();
    // US Letter paper, 8.5 by 11 inches, with margins of a quarter of an inch.
    EXPECT_NEAR(layout.fullRect(QPageLayout::Millimeter).width(), 215.9, 0.01);
    EXPECT_NEAR(layout.fullRect(QPageLayout::Millimeter).height(), 279.4, 0.01);
    EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).left(), 6.35, 0.01);
    EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).bottom(), 6.35, 0.01);
}

TEST(RelatorioErros, LinhaComTextoLongoCresceEmVezDeCortar) {
    QString longo;
    for (int i = 1; i <= 40; ++i) longo += QStringLiteral("palavra%1 ").arg(i);
    // A copy, so that the shared list the other tests compare against stays as it is. Index 3 is
    // ERROR_0004, which still falls on the first page.
    QList<LinhaListaErro> linhas = Q_ListError();
    linhas[3].DESCRICAO = longo.trimmed();
    const TRelatorioListaErros r({}, QDateTime::currentDateTime(), linhas);
    EXPECT_GT(r.alturaLinha(3), TRelatorioListaErros::kAlturaDetalhe + 5);
    // The taller row pushes rows to the next page; none is lost.
    EXPECT_LT(r.paginas()[0].size(), 21);
    EXPECT_EQ(r.paginas()[0].size() + r.paginas()[1].size(), 30);

    QTemporaryDir pasta;
    const QString pdf = pasta.filePath(QStringLiteral("longo.pdf"));
    ASSERT_TRUE(r.salvaPdf(pdf));
    // Only the description strip is extracted, since the text of the whole page could mix the
    // wrapped lines with the columns beside them.
    const QString texto = palavras(textoColuna(pdf, 1, descricao));
    for (int i = 1; i <= 40; ++i) EXPECT_TRUE(texto.contains(QStringLiteral("palavra%1").arg(i))) << i;
}

TEST(RelatorioErros, PdfComPaginasTextosEFonte) {
    QTemporaryDir pasta;
    const QString pdf = pasta.filePath(QStringLiteral("tabela.pdf"));
    // A fixed moment makes the date and time printed on each page predictable.
    const QDateTime quando(QDate(2026, 12, 15), QTime(10, 30, 5));
    const TRelatorioListaErros r(logotipo(), quando);
    ASSERT_TRUE(r.salvaPdf(pdf));
    EXPECT_EQ(paginasPdf(pdf), 2);

    const QStringList paginas = textoPdf(pdf).split(u'\f');
    // The form feed after the last page leaves one more, empty piece, so there may be more than
    // two.
    ASSERT_GE(paginas.size(), 2);
    for (int p = 0; p < 2; ++p) {
        const QString t = palavras(paginas[p]);
        SCOPED_TRACE(p + 1);
        EXPECT_TRUE(t.contains(QStringLiteral("Tabela de Erros do PLC / ERP")));
        EXPECT_TRUE(t.contains(QStringLiteral("Código DataMatrix")));
        EXPECT_TRUE(t.contains(QStringLiteral("Descrição do Erro")));
        EXPECT_TRUE(t.contains(QStringLiteral("Página %1 de 2").arg(p + 1)));
        EXPECT_TRUE(t.contains(QStringLiteral("15/12/2026 10:30:05")));
        const QString coluna = palavras(textoColuna(pdf, p + 1, descricao));
        // The rows come from the report's own pagination, so each one must be printed on the page
        // it was assigned to. Descriptions are looked up in their strip, because they may wrap;
        // the codes and labels are looked up in the whole page. An empty label is contained in any
        // text, so rows without labels pass.
        for (int i : r.paginas()[p]) {
            const LinhaListaErro& l = Q_ListError()[i];
            EXPECT_TRUE(t.contains(l.CODIGO)) << l.CODIGO.toStdString();
            EXPECT_TRUE(coluna.contains(palavras(l.DESCRICAO))) << l.DESCRICAO.toStdString();
            EXPECT_TRUE(t.contains(l.LABEL1)) << l.LABEL1.toStdString();
            EXPECT_TRUE(t.contains(l.LABEL2)) << l.LABEL2.toStdString();
        }
    }
    // The codes jump from ERROR_0022 to ERROR_9992, so nothing may be printed in between.
    EXPECT_FALSE(textoPdf(pdf).contains(QLatin1String("ERROR_0023")));

    // Arial, or its metric twin from the distribution; and the logo as the only picture.
    const QString fontes = poppler(QStringLiteral("pdffonts"), {pdf});
    EXPECT_TRUE(fontes.contains(QLatin1String("LiberationSans")) || fontes.contains(QLatin1String("Arial")))
        << fontes.toStdString();
    // Counts the lines of the image listing. Trimming removes the last line end, so a PDF without
    // pictures leaves just the headings and gives 0.
    const auto imagens = [](const QString& arquivo) {
        return poppler(QStringLiteral("pdfimages"), {QStringLiteral("-list"), arquivo}).trimmed().split(u'\n').size() -
               2;  // two heading lines
    };
    EXPECT_EQ(imagens(pdf), 2);  // in the header band of each page

    // Without a logo the report prints without it.
    const QString semLogo = pasta.filePath(QStringLiteral("semlogo.pdf"));
    ASSERT_TRUE(TRelatorioListaErros({}, quando).salvaPdf(semLogo));
    EXPECT_EQ(paginasPdf(semLogo), 2);
    EXPECT_EQ(imagens(semLogo), 0);
}

// Saving reports an unwritable path through its result, whereas printing to one from the preview
// throws.
TEST(RelatorioErros, PdfEmPastaInexistenteFalha) {
    const TRelatorioListaErros r;
    EXPECT_FALSE(r.salvaPdf(QStringLiteral("/nao/existe/tabela.pdf")));
}

// Each test gets a new window of a fixed size, bound to the report before it is shown, so page 1
// at page width is the common starting point. The report is declared before the window and is
// therefore destroyed after it.
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        w = std::make_unique<TF_Preview>();
        w->resize(900, 700);
        w->Vincula(relatorio);
        w->show();
        ASSERT_TRUE(espera([&] { return w->isVisible(); }));
        QApplication::processEvents();
    }
    // The key goes straight to the page box, whichever widget has the focus, and is handled before
    // the call returns. It does not pass through Qt's shortcut matching, so the box itself has to
    // act on it.
    void tecla(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent ev(QEvent::KeyPress, k, m);
        QApplication::sendEvent(w->edtPagina, &ev);
    }
    QScrollBar* vertical() { return w->Viewer->verticalScrollBar(); }

    TRelatorioListaErros relatorio{logotipo()};
    std::unique_ptr<TF_Preview> w;
};

TEST_F(Preview, TextosDicasEAtalhos) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Visualização"));
    // The four navigation actions have no text, so the tooltip is the only wording they carry. The
    // accented texts are UTF-8 literals, hence the conversion when they are compared.
    const struct {
        QAction* acao;
        const char* texto;
        const char* dica;
    } botoes[] = {
        {w->btnSair, "&Sair", "Fechar a janela"}, {w->btnImprime, "&Imprime", "Imprimir o relatório"},
        {w->btnPrimeira, "", "Primeira página"},  {w->btnAnterior, "", "Página anterior"},
        {w->btnProxima, "", "Próxima página"},    {w->btnUltima, "", "Última página"},
    };
    for (const auto& b : botoes) {
        EXPECT_EQ(b.acao->text(), QString::fromUtf8(b.texto));
        EXPECT_EQ(b.acao->toolTip(), QString::fromUtf8(b.dica));
    }
    EXPECT_EQ(w->lblPaginacao->text(), QStringLiteral("Paginação"));
    EXPECT_EQ(w->edtPagina->toolTip(), QStringLiteral("Ir para a página ..."));
    EXPECT_EQ(w->edtPagina->value(), 1);
    EXPECT_EQ(w->edtPagina->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w->lblZoom->text(), QStringLiteral("Zoom"));
    QStringList zoom;
    for (int i = 0; i < w->cbZoom->count(); ++i) zoom << w->cbZoom->itemText(i);
    // The order matters as much as the wording, because DefineZoom takes the index in this list: 0
    // is page width, 1 the whole page, 2 normal size and 3 to 8 the percentages.
    EXPECT_EQ(zoom, (QStringList{QStringLiteral("Largura da Página"), QStringLiteral("Página Inteira"),
                                 QStringLiteral("Tamanho Normal"), QStringLiteral("10%"), QStringLiteral("25%"),
                                 QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%"),
                                 QStringLiteral("150%")}));
    EXPECT_EQ(w->cbZoom->currentIndex(), 0);

    const struct {
        QAction* acao;
        const char* texto;
        QKeySequence atalho;
    } menu[] = {
        {w->mnuImprime, "Imprime", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {w->mnuIrPagina, "Ir para página ...", QKeySequence(Qt::CTRL | Qt::Key_G)},
        {w->mnuZoom, "Zoom", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {w->mnuSair, "Sair", QKeySequence(Qt::Key_Escape)},
    };
    // The count is asserted first because the loop indexes the actions, which must also be in this
    // order.
    ASSERT_EQ(w->PopupMenu->actions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w->PopupMenu->actions()[i], menu[i].acao);
        EXPECT_EQ(menu[i].acao->text(), QString::fromUtf8(menu[i].texto));
        EXPECT_EQ(menu[i].acao->shortcut(), menu[i].atalho);
    }
    EXPECT_EQ(w->StatusBar->text(), QStringLiteral("Página 1 de 2"));
}

TEST_F(Preview, NavegacaoPorBotoesCaixaETeclas) {
    EXPECT_EQ(w->totalPaginas(), 2);
    // The buttons that lead nowhere are disabled: the previous page here, the next page once the
    // last one is shown.
    EXPECT_FALSE(w->btnAnterior->isEnabled());
    w->btnProxima->trigger();
    EXPECT_EQ(w->paginaAtual(), 2);
    EXPECT_EQ(w->edtPagina->value(), 2);
    EXPECT_EQ(w->StatusBar->text(), QStringLiteral("Página 2 de 2"));
    EXPECT_FALSE(w->btnProxima->isEnabled());
    w->btnAnterior->trigger();
    EXPECT_EQ(w->paginaAtual(), 1);
    w->btnUltima->trigger();
    EXPECT_EQ(w->paginaAtual(), 2);
    w->btnPrimeira->trigger();
    EXPECT_EQ(w->paginaAtual(), 1);

    // The page typed in the box, on Enter; beyond the last page stays on the last.
    w->edtPagina->findChild<QLineEdit*>()->setText(QStringLiteral("2"));
    // Return and Enter are different key codes, the main keyboard's and the keypad's, and both
    // must accept the typed page.
    tecla(Qt::Key_Return);
    EXPECT_EQ(w->paginaAtual(), 2);
    w->edtPagina->findChild<QLineEdit*>()->setText(QStringLiteral("1"));
    tecla(Qt::Key_Enter);
    EXPECT_EQ(w->paginaAtual(), 1);

    // With Control, End and Home change the page; without it, further down, they only scroll
    // inside the current one.
    tecla(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(w->paginaAtual(), 2);
    tecla(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(w->paginaAtual(), 1);

    // Page width: the page is taller than the view, so the keys scroll within it first.
    ASSERT_GT(vertical()->maximum(), 10 * vertical()->singleStep());
    // The steps are read from the scroll bar, not fixed. An arrow moves one step and Page Up or
    // Page Down ten, and the room asserted above keeps the first Page Down from being cut short at
    // the bottom.
    const int passo = vertical()->singleStep();
    EXPECT_EQ(vertical()->value(), 0);
    tecla(Qt::Key_Down);
    EXPECT_EQ(vertical()->value(), passo);
    tecla(Qt::Key_Up);
    EXPECT_EQ(vertical()->value(), 0);
    tecla(Qt::Key_PageDown);
    EXPECT_EQ(vertical()->value(), 10 * passo);
    EXPECT_EQ(w->paginaAtual(), 1);
    tecla(Qt::Key_End);
    EXPECT_EQ(vertical()->value(), vertical()->maximum());
    EXPECT_EQ(w->paginaAtual(), 1);
    // At the bottom, Page Down shows the next page from its top.
    tecla(Qt::Key_PageDown);
    EXPECT_EQ(w->paginaAtual(), 2);
    EXPECT_EQ(vertical()->value(), 0);
    // At the top, Page Up shows the previous page from its bottom.
    tecla(Qt::Key_PageUp);
    EXPECT_EQ(w->paginaAtual(), 1);
    EXPECT_EQ(vertical()->value(), vertical()->maximum());
    tecla(Qt::Key_PageUp);
    EXPECT_EQ(vertical()->value(), vertical()->maximum() - 10 * passo);
    tecla(Qt::Key_Home);
    EXPECT_EQ(vertical()->value(), 0);
    tecla(Qt::Key_PageUp);  // first page, at the top: nothing to go to
    EXPECT_EQ(w->paginaAtual(), 1);
}

TEST_F(Preview, EscolhasDeZoom) {
    // Measured before any zoom change, because a scroll bar that appears or goes away changes the
    // viewport's size.
    const QSize vista = w->Viewer->viewport()->size();
    // Page width: the page fills the view's width.
    EXPECT_NEAR(w->imgPagina->width(), vista.width() - 20, 2);

    w->DefineZoom(1);  // whole page
    EXPECT_LE(w->imgPagina->height(), vista.height());
    EXPECT_LE(w->imgPagina->width(), vista.width());

    // The page is 8.5 inches wide, so its width in pixels follows from the screen's resolution: at
    // 96 dots per inch, 50% gives 408. The tolerance leaves room for rounding.
    const double dpi = w->screen()->logicalDotsPerInchX();
    const struct {
        int indice;
        double percentual;
    } casos[] = {{2, 100}, {3, 10}, {4, 25}, {5, 50}, {6, 75}, {7, 100}, {8, 150}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.indice);
        w->DefineZoom(c.indice);
        EXPECT_DOUBLE_EQ(w->zoomPercentual(), c.percentual);
        EXPECT_NEAR(w->imgPagina->width(), 8.5 * dpi * c.percentual / 100, 1.5);
        // Indexes 2 and 7 both mean 100%, so the box must keep the entry that was chosen and not
        // look it up by percentage.
        EXPECT_EQ(w->cbZoom->currentIndex(), c.indice);
    }
    // Choosing moves the focus to the page box.
    w->activateWindow();
    QApplication::processEvents();
    // The focus is put on the zoom box first, so that finding it on the page box afterwards proves
    // that DefineZoom moved it.
    w->cbZoom->setFocus();
    w->DefineZoom(0);
    QApplication::processEvents();
    EXPECT_TRUE(w->edtPagina->hasFocus());
    EXPECT_NEAR(w->imgPagina->width(), vista.width() - 20, 2);
}

TEST_F(Preview, ComFocoNaPaginaGeraORelatorioInteiroEAtalhosFocam) {
    w->activateWindow();
    QApplication::processEvents();
    EXPECT_TRUE(w->Viewer->hasFocus());
    // Opening the window does not generate the whole report. That has happened once the focus has
    // moved to the page box, here through the menu action.
    EXPECT_FALSE(w->relatorioGerado());
    w->mnuIrPagina->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(w->edtPagina->hasFocus());
    EXPECT_TRUE(w->relatorioGerado());
    w->mnuZoom->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(w->cbZoom->hasFocus());
    w->mnuSair->trigger();
    EXPECT_FALSE(w->isVisible());
}

// The menu's shortcuts also work from the page box, where the focus lands after a zoom
// choice: its text editing must not swallow them.
TEST_F(Preview, AtalhosDoMenuFuncionamNaCaixaDePagina) {
    w->activateWindow();
    QApplication::processEvents();
    // Any zoom choice would do; it is used to bring the focus to the page box as an operator
    // would.
    w->DefineZoom(3);
    QApplication::processEvents();
    ASSERT_TRUE(w->edtPagina->hasFocus());
    // In a text field this key normally means undo, and here it must reach the zoom action.
    tecla(Qt::Key_Z, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(w->cbZoom->hasFocus());
    // The shortcut has just moved the focus to the zoom box, so it is brought back before Escape
    // is tried from the page box.
    w->edtPagina->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(w->edtPagina->hasFocus());
    tecla(Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(Preview, ImprimeEmArquivoPdfPelaImpressora) {
    QTemporaryDir pasta;
    // With PDF output the printer writes to a file, so the printing path can be checked without
    // any print queue.
    QPrinter impressora(QPrinter::HighResolution);
    impressora.setOutputFormat(QPrinter::PdfFormat);
    impressora.setOutputFileName(pasta.filePath(QStringLiteral("impresso.pdf")));
    w->ImprimeEm(impressora);
    EXPECT_EQ(paginasPdf(impressora.outputFileName()), 2);
    EXPECT_TRUE(textoPdf(impressora.outputFileName()).contains(QStringLiteral("Página 2 de 2")));

    // A file that cannot be written is an error for the operator, not a silent nothing.
    QPrinter semPasta(QPrinter::HighResolution);
    semPasta.setOutputFormat(QPrinter::PdfFormat);
    semPasta.setOutputFileName(QStringLiteral("/nao/existe/impresso.pdf"));
    EXPECT_THROW(w->ImprimeEm(semPasta), erp::Erro);

    // Only the current page.
    w->IrParaPagina(2);
    impressora.setOutputFileName(pasta.filePath(QStringLiteral("atual.pdf")));
    // The same printer object is reused, so the new file name and range replace the earlier
    // settings.
    impressora.setPrintRange(QPrinter::CurrentPage);
    w->ImprimeEm(impressora);
    EXPECT_EQ(paginasPdf(impressora.outputFileName()), 1);
    // ERROR_9999 is the last row of the list and so stands on page 2, which shows that the current
    // page was printed and not the first.
    EXPECT_TRUE(textoPdf(impressora.outputFileName()).contains(QLatin1String("ERROR_9999")));
}

// A private CUPS scheduler with a queue "relatorios" whose device is a virtual printer. It
// starts before any test, since the printing library reads the scheduler's address once.
class AmbienteCups : public ::testing::Environment {
public:
    void SetUp() override {
        cups.inicia(QStringLiteral("relatorios"));
        // A borrowed pointer: the device belongs to `cups`, so TearDown clears it before stopping
        // the scheduler.
        dispositivo = cups.dispositivo.get();
    }
    void TearDown() override {
        dispositivo = nullptr;
        cups.para();
    }
    erp::test::CupsPrivado cups;
    ZebraSim* dispositivo = nullptr;
};
// Registered while globals are initialised, so before the tests run. GoogleTest owns the
// environment and deletes it; this pointer only gives the tests access and must not be deleted.
AmbienteCups* g_cups = static_cast<AmbienteCups*>(::testing::AddGlobalTestEnvironment(new AmbienteCups));

TEST_F(Preview, ImprimeNumaFilaCups) {
    ZebraSim& dispositivo = *g_cups->dispositivo;
    // Discards what the device received earlier, so that the end marker awaited below can only
    // come from this job.
    dispositivo.limpa();
    QPrinter impressora(QPrinter::HighResolution);
    impressora.setPrinterName(QStringLiteral("relatorios"));
    // Together these two checks make sure that the job goes to the queue and not to a PDF file.
    ASSERT_TRUE(impressora.isValid());
    ASSERT_EQ(impressora.outputFormat(), QPrinter::NativeFormat);
    w->ImprimeEm(impressora);
    // The job passes through the scheduler's own processes after ImprimeEm returns, so the test
    // waits up to two minutes for the end marker, which PDF and PostScript share.
    ASSERT_TRUE(espera([&] { return dispositivo.todoRecebido().contains("%%EOF"); }, 120000))
        << dispositivo.todoRecebido().left(200).toStdString();
    // Either format is accepted, as the scheduler's filters decide which one reaches the device.
    EXPECT_TRUE(dispositivo.todoRecebido().startsWith("%PDF") || dispositivo.todoRecebido().startsWith("%!PS"))
        << dispositivo.todoRecebido().left(200).toStdString();
}

// The station window's button: the preview opens modally, maximized, and is freed when
// it closes.
TEST(TabelaErros, AbreOPreviewModalELibera) {
    erp::test::BancoDaSuite();
    {
        erp::db::Query q;
        // Selects the company whose logo the report will load, so it has to run before the table
        // is opened.
        q.setSql(QStringLiteral("select pkg_varda.set_empresa(1)"));
        q.execSql();
    }
    QWidget dono;
    dono.show();
    QString titulo;
    int paginas = 0;
    bool maximizada = false;
    bool comLogo = false;
    QTimer fecha;
    fecha.setInterval(10);
    // MostraTabelaErros does not return until its modal window closes, so the window is examined
    // from a timer that runs inside that modal loop. Ticks before the preview becomes the active
    // modal window do nothing. The values are copied out because the window no longer exists when
    // they are checked.
    QObject::connect(&fecha, &QTimer::timeout, [&] {
        auto* p = qobject_cast<TF_Preview*>(QApplication::activeModalWidget());
        if (!p) return;
        titulo = p->windowTitle();
        paginas = p->totalPaginas();
        maximizada = p->windowState() & Qt::WindowMaximized;
        // The logo is kept as a property of the owner window, not of the preview, so it outlives
        // the preview.
        comLogo = !dono.property("erp_logotipo_relatorio").value<QImage>().isNull();
        // Closing the window is what lets the blocked call return.
        p->btnSair->trigger();
    });
    fecha.start();
    erp::ui::MostraTabelaErros(&dono);
    fecha.stop();
    EXPECT_EQ(titulo, QStringLiteral("Visualização"));
    EXPECT_EQ(paginas, 2);
    EXPECT_TRUE(maximizada);
    EXPECT_TRUE(comLogo);  // the demo company has one
    // The preview is a child of the owner while open; if closing only hid it, it would still be
    // found here.
    EXPECT_TRUE(dono.findChildren<TF_Preview*>().isEmpty());
}

}  // namespace
