#include "ui/inconsistencia.h"
#include "platform/base/formatos.h"

#include "platform/base/erro.h"

#include "module/helpers.h"
#include "platform/db/query.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPagedPaintDevice>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace erp::modulo;

namespace erp::ui {

namespace {

// Pairs a heading, stored as UTF-8, with the query field that fills the column.
struct Coluna {
    const char* titulo;
    const char* campo;
};
// The order here fixes the model's column numbers and must match the edges in xs of
// DesenhaRelatorio. The description has to stay last: the report draws columns 0 to 4 on one line
// and wraps the sixth.
const Coluna kColunas[] = {
    {"Empresa", "CODIGO_EMPRESA"}, {"Data", "DATA"},           {"Chave", "CHAVE"},
    {"Espécie", "ESPECIE"},        {"Documento", "DOCUMENTO"}, {"Descrição", "DESCRICAO"},
};

// A null field gives an empty cell. Date-times are cut to the date format shared with the report
// header; other types use the field's own text.
QString TextoCampo(const erp::db::Field& f) {
    if (f.isNull()) return {};
    if (f.value().typeId() == QMetaType::QDateTime) return f.asDateTime().toString(erp::kFormatoData);
    return f.asString();
}

}  // namespace

TF_ProcessarContabilizacaoInconsistencia::TF_ProcessarContabilizacaoInconsistencia(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Inconsistências Contábeis"));
    setLocale(erp::modulo::LocaleModulo());
    resize(900, 480);
    setSizeGripEnabled(true);

    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* barra = new QToolBar(this);
    btnSair = new QToolButton(barra);
    btnSair->setText(QStringLiteral("&Sair"));
    btnSair->setToolTip(QStringLiteral("Fechar a tela"));
    btnImprime = new QToolButton(barra);
    btnImprime->setText(QStringLiteral("&Imprime"));
    btnImprime->setToolTip(QStringLiteral("Imprimir o relatório"));
    barra->addWidget(btnSair);
    barra->addWidget(btnImprime);
    l->addWidget(barra);

    DS_Inconsistencia = new QStandardItemModel(0, int(std::size(kColunas)), this);
    for (int i = 0; i < int(std::size(kColunas)); ++i) {
        auto* h = new QStandardItem(QString::fromUtf8(kColunas[i].titulo));
        h->setTextAlignment(Qt::AlignCenter);
        DS_Inconsistencia->setHorizontalHeaderItem(i, h);
    }
    grdInconsistencia = new QTableView(this);
    grdInconsistencia->setModel(DS_Inconsistencia);
    grdInconsistencia->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdInconsistencia->horizontalHeader()->setStretchLastSection(true);
    grdInconsistencia->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    l->addWidget(grdInconsistencia, 1);
    lblTotal = new QLabel(this);
    lblTotal->setContentsMargins(6, 2, 6, 2);
    l->addWidget(lblTotal);

    // Context menu item "&Sair" with Esc.
    auto* sair = new QAction(QStringLiteral("&Sair"), this);
    sair->setShortcut(Qt::Key_Escape);
    addAction(sair);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(sair, &QAction::triggered, this, &QDialog::reject);
    connect(btnSair, &QToolButton::clicked, this, &QDialog::reject);
    connect(btnImprime, &QToolButton::clicked, this, [this] {
        try {
            Imprime();
        } catch (const std::exception& e) {
            QMessageBox::critical(this, windowTitle(), erp::TextoExcecao(e));
        }
    });
    installEventFilter(this);
    grdInconsistencia->installEventFilter(this);

    Q_Inconsistencia = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
    Q_Inconsistencia->setSql(
        QStringLiteral("SELECT ic.*, substr(ic.descricao_erro, 1, 250) AS descricao\n"
                       "  FROM varda_fis.inconsistencia_contabilizacao ic\n"
                       " WHERE ic.sessao = pg_backend_pid() AND ic.inicio = varda.inicio_sessao()\n"
                       " ORDER BY ic.data, ic.especie"));

    const QVariant empresa = EmpresaAtual();
    NomeEmpresaRelatorio = NomeEmpresa(empresa.isNull() ? 0 : empresa.toDouble());
    DataServidorRelatorio = DataServidor().date();
}

TF_ProcessarContabilizacaoInconsistencia::~TF_ProcessarContabilizacaoInconsistencia() = default;

// Closing before opening makes the query run again and so fetch current rows. The model is emptied
// only after open() returns, so if that raises, the grid keeps its former rows.
int TF_ProcessarContabilizacaoInconsistencia::ReabreLista() {
    Q_Inconsistencia->close();
    Q_Inconsistencia->open();
    // Setting the row count to zero drops the rows but keeps the header items, which clear() would
    // remove as well.
    DS_Inconsistencia->setRowCount(0);
    for (Q_Inconsistencia->first(); !Q_Inconsistencia->eof(); Q_Inconsistencia->next()) {
        QList<QStandardItem*> linha;
        for (const Coluna& c : kColunas) {
            auto* item = new QStandardItem(TextoCampo(Q_Inconsistencia->field(QString::fromLatin1(c.campo))));
            linha << item;
        }
        // The report prints the full description.
        linha.first()->setData(Q_Inconsistencia->field(QStringLiteral("DESCRICAO_ERRO")).asString(), Qt::UserRole);
        // The model takes ownership of the items, so nothing here deletes them.
        DS_Inconsistencia->appendRow(linha);
    }
    lblTotal->setText(QStringLiteral("Total:") + erp::modulo::LocaleModulo().toString(DS_Inconsistencia->rowCount()));
    return DS_Inconsistencia->rowCount();
}

int TF_ProcessarContabilizacaoInconsistencia::TotalLinhas() const {
    return DS_Inconsistencia->rowCount();
}

void TF_ProcessarContabilizacaoInconsistencia::Imprime() {
    const QPrinterInfo padrao = QPrinterInfo::defaultPrinter();
    if (padrao.isNull())
        throw erp::Erro(
            QStringLiteral("Não há impressora padrão instalada. Instale ou defina uma impressora padrão para "
                           "imprimir o relatório \"Relação Inconsistências Contabilização\"."));
    // High resolution changes the dots per inch, which is why DesenhaRelatorio derives its
    // distances from the device and not from fixed pixels.
    QPrinter impressora(padrao, QPrinter::HighResolution);
    impressora.setDocName(QStringLiteral("Relação Inconsistências Contabilização"));
    DesenhaRelatorio(impressora);
}

// Changes the page setup of the device it is given, then draws from the model alone. The layout is
// set before the painter begins so that the first page already has it.
void TF_ProcessarContabilizacaoInconsistencia::DesenhaRelatorio(QPagedPaintDevice& dispositivo) const {
    dispositivo.setPageSize(QPageSize(QPageSize::A4));
    dispositivo.setPageOrientation(QPageLayout::Portrait);
    dispositivo.setPageMargins(QMarginsF(6.35, 6.35, 6.35, 19.05), QPageLayout::Millimeter);

    QPainter p;
    if (!p.begin(&dispositivo)) throw erp::Erro(QStringLiteral("Não foi possível iniciar a impressão do relatório."));

    const QRect area = dispositivo.pageLayout().paintRectPixels(dispositivo.logicalDpiX());
    const int largura = area.width();
    // Pixels per millimetre: at 1200 dpi this is about 47.2, so the 8 mm kept for the footer take
    // 377 pixels.
    const double mm = dispositivo.logicalDpiX() / 25.4;
    // The last lines of the page hold the footer.
    const int alturaUtil = area.height() - int(8 * mm);
    // Left edge of each column as a share of the width; a column ends where the next begins. For a
    // width of 1000 the edges are 0, 80, 200, 380, 470 and 600, leaving 400 for the description.
    const int xs[] = {
        0, int(largura * 0.08), int(largura * 0.20), int(largura * 0.38), int(largura * 0.47), int(largura * 0.60)};
    // Read once, so that all pages carry the same time of issue.
    const QString emissao = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));

    QFont titulo(QStringLiteral("Arial"), 14, QFont::Bold);
    QFont normal(QStringLiteral("Arial"), 8);
    QFont negrito(QStringLiteral("Arial"), 8, QFont::Bold);

    int pagina = 0;
    int y = 0;
    // Draws below alturaUtil: the rule 1 mm down and the text from 2 to 8 mm, which uses up the
    // reserved strip. It prints the current value of pagina, so the counter must be raised first.
    auto rodape = [&] {
        p.setFont(normal);
        const int yr = alturaUtil + int(2 * mm);
        p.drawLine(0, yr - int(1 * mm), largura, yr - int(1 * mm));
        p.drawText(QRect(0, yr, largura / 3, int(6 * mm)), Qt::AlignLeft, QStringLiteral("Emissão: ") + emissao);
        p.drawText(QRect(largura / 3, yr, largura / 3, int(6 * mm)), Qt::AlignCenter,
                   QStringLiteral("Produção Automatizada"));
        p.drawText(QRect(2 * largura / 3, yr, largura / 3, int(6 * mm)), Qt::AlignRight,
                   QStringLiteral("Pag.: ") + QString::number(pagina));
    };
    // Starts a page: raises the page number, draws the headings and leaves y at the first free
    // line for rows. The footer is drawn here too, so no step is needed when a page ends.
    auto cabecalho = [&] {
        ++pagina;
        y = 0;
        p.setFont(titulo);
        // Metrics are taken for the output device; screen metrics would give line heights in the
        // wrong pixels.
        const QFontMetrics ft(titulo, &dispositivo);
        p.drawText(QRect(0, y, largura, ft.height()), Qt::AlignHCenter,
                   QStringLiteral("Relação Inconsistências Contabilização"));
        y += ft.height() + int(2 * mm);
        p.setFont(normal);
        const QFontMetrics fn(normal, &dispositivo);
        p.drawText(QRect(0, y, largura, fn.height()), Qt::AlignLeft,
                   QStringLiteral("Empresa: ") + NomeEmpresaRelatorio);
        y += fn.height();
        const QString data = DataServidorRelatorio.toString(erp::kFormatoData);
        p.drawText(QRect(0, y, largura, fn.height()), Qt::AlignLeft,
                   QStringLiteral("Período: ") + data + QStringLiteral(" a ") + data);
        y += fn.height() + int(2 * mm);
        p.setFont(negrito);
        for (int i = 0; i < int(std::size(kColunas)); ++i)
            p.drawText(QRect(xs[i], y, (i + 1 < int(std::size(xs)) ? xs[i + 1] : largura) - xs[i], fn.height()),
                       Qt::AlignLeft, QString::fromUtf8(kColunas[i].titulo));
        y += fn.height();
        p.drawLine(0, y, largura, y);
        y += int(1 * mm);
        rodape();
    };

    // Called before the loop, so an empty list still yields one page with header and footer.
    cabecalho();
    const QFontMetrics fn(normal, &dispositivo);
    p.setFont(normal);
    for (int r = 0; r < DS_Inconsistencia->rowCount(); ++r) {
        const QString descricao = DS_Inconsistencia->item(r, 0)->data(Qt::UserRole).toString();
        // The very tall box leaves the height unbounded, so the result is what the full
        // description needs when wrapped to its column.
        const QRect caixaDescricao =
            fn.boundingRect(QRect(xs[5], 0, largura - xs[5], 100000), Qt::TextWordWrap | Qt::AlignLeft, descricao);
        const int altura = qMax(fn.height(), caixaDescricao.height());
        // The height is tested before anything is drawn, so a row that does not fit moves whole to
        // the next page. With alturaUtil 6000, y 5950 and a height of 80, the sum 6030 starts a
        // new page.
        if (y + altura > alturaUtil) {
            dispositivo.newPage();
            cabecalho();
            p.setFont(normal);
        }
        for (int i = 0; i < 5; ++i)
            p.drawText(QRect(xs[i], y, xs[i + 1] - xs[i], fn.height()), Qt::AlignLeft,
                       DS_Inconsistencia->item(r, i)->text());
        p.drawText(QRect(xs[5], y, largura - xs[5], altura), Qt::TextWordWrap | Qt::AlignLeft, descricao);
        y += altura;
    }
    p.end();
}

bool TF_ProcessarContabilizacaoInconsistencia::eventFilter(QObject* watched, QEvent* event) {
    // Enter moves on: to the next column in the grid (wrapping to the first), else to the
    // next control; a memo keeps its Enter.
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            if (watched == grdInconsistencia) {
                const QModelIndex atual = grdInconsistencia->currentIndex();
                if (atual.isValid()) {
                    // The remainder wraps the last column to the first: from column 5 of 6, (5 +
                    // 1) % 6 gives 0. The row stays the same.
                    const int proxima = (atual.column() + 1) % DS_Inconsistencia->columnCount();
                    grdInconsistencia->setCurrentIndex(DS_Inconsistencia->index(atual.row(), proxima));
                }
                // Enter is consumed even when no cell is current, so it never reaches the view or
                // the dialog's default button.
                return true;
            }
            if (!qobject_cast<QPlainTextEdit*>(watched) && !qobject_cast<QTextEdit*>(watched)) {
                focusNextChild();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace erp::ui
