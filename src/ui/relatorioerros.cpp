#include "ui/relatorioerros.h"
#include "ui/log.h"

#include "module/helpers.h"
#include "platform/base/erro.h"
#include "ui/erro.h"
#include "ui/preview.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>

#include <memory>

namespace erp::ui {

namespace {

// The row examples: C a product code digit, S a pre-label serial digit, T the
// temperature code, P a piece digit; "%" separates the label from the weight in grams.
const QString kLeitura0001 = QStringLiteral("CB1_Balanza = 0000000000000000000000 Peso = 12345g");
const QString kLeitura0002 = QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g");
const QString kLeitura = QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g");
const QString kEtiqueta = QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%12345g");

// Fonts of the report: Arial, or its metric twin where Arial is not installed, so that
// texts measured in millimetres keep their size.
QFont arial(double pontos, bool negrito = false) {
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

constexpr double kDpiReferencia = 1200.0;
constexpr double kRecuo = 1.0;  // mm between a cell's border and its text

// Height in millimetres of `texto` wrapped in `largura` millimetres.
double alturaTexto(const QFont& fonte, const QString& texto, double largura) {
    static QImage referencia = [] {
        QImage img(1, 1, QImage::Format_RGB32);
        const int dpm = qRound(kDpiReferencia / 0.0254);
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
        return img;
    }();
    const QFontMetricsF fm(fonte, &referencia);
    const double px = kDpiReferencia / 25.4;
    const QRectF r =
        fm.boundingRect(QRectF(0, 0, largura * px, 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, texto);
    return r.height() / px;
}

}  // namespace

const QList<LinhaListaErro>& Q_ListError() {
    static const QList<LinhaListaErro> lista = {
        {QStringLiteral("ERROR_0001"), QStringLiteral("Não leitura de pré-etiqueta na balança"), kLeitura0001,
         QStringLiteral("0000000000000000000000%12345g")},
        {QStringLiteral("ERROR_0002"), QStringLiteral("Não leitura de peso na balança"), kLeitura0002,
         QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%00000g")},
        {QStringLiteral("ERROR_0003"), QStringLiteral("Peso fora do range ou diferente com o primário"), kLeitura,
         kEtiqueta},
        {QStringLiteral("ERROR_0004"), QStringLiteral("Código não gerado no encaixotamento (Caixa não existe)"),
         kLeitura, kEtiqueta},
        {QStringLiteral("ERROR_0005"), QStringLiteral("Código com etiqueta de caixa gerada (Caixa já utilizada)"),
         kLeitura, kEtiqueta},
        {QStringLiteral("ERROR_0006"), QStringLiteral("Código sem ordem de produção"), kLeitura,
         QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP")},
        {QStringLiteral("ERROR_0007"), QStringLiteral("Peso médio não coincide com pesagem"), kLeitura, kEtiqueta},
        {QStringLiteral("ERROR_0008"), QStringLiteral("Peso abaixo do permitido"), kLeitura, kEtiqueta},
        {QStringLiteral("ERROR_0009"), QStringLiteral("Peso acima do permitido"), kLeitura, kEtiqueta},
        {QStringLiteral("ERROR_0010"), QStringLiteral("ERROR_0010: Não leitura de quantidade de peças"), kLeitura,
         QStringLiteral("CCCCCCCCCSSSSSSSSSST00%12345g")},
        {QStringLiteral("ERROR_0011"), QStringLiteral("Quantidade de peças abaixo do permitido"), {}, {}},
        {QStringLiteral("ERROR_0012"), QStringLiteral("Quantidade de peças acima do permitido"), {}, {}},
        {QStringLiteral("ERROR_0013"), QStringLiteral("Quantidade de OP acima do permitido"), {}, {}},
        {QStringLiteral("ERROR_0014"),
         QStringLiteral("Linha de produção não está ativa ou não pertence a linha automática"),
         {},
         {}},
        {QStringLiteral("ERROR_0015"),
         QStringLiteral("Utilização de peso padrão fora do limite mínimo e máximo permitidos"),
         {},
         {}},
        {QStringLiteral("ERROR_0016"), QStringLiteral("Item já concluído!"), {}, {}},
        {QStringLiteral("ERROR_0017"),
         QStringLiteral("Quantidade de peça informada ultrapassou a quantidade restante possível em relação a matéria "
                        "prima que entrou na produção!"),
         {},
         {}},
        {QStringLiteral("ERROR_0018"), QStringLiteral("Coleta de amostra não realizada!"), {}, {}},
        {QStringLiteral("ERROR_0019"),
         QStringLiteral("Layout de etiqueta com diferença no tamanho de caracteres permitidos."),
         {},
         {}},
        {QStringLiteral("ERROR_0020"), QStringLiteral("Caixa selecionada para Coleta de Amostra."), {}, {}},
        {QStringLiteral("ERROR_0021"),
         QStringLiteral("O.P já atingiu a quantidade de peso programada para este produto."),
         {},
         {}},
        {QStringLiteral("ERROR_0022"), QStringLiteral("Falta pesar o restante da O.P"), {}, {}},
        {QStringLiteral("ERROR_9992"), QStringLiteral("Erro na impressão da etiqueta testeira"), {}, {}},
        {QStringLiteral("ERROR_9993"),
         QStringLiteral("Erro ao montar estrutura de leitura: Quantidade de tag's divergente"),
         {},
         {}},
        {QStringLiteral("ERROR_9994"), QStringLiteral("Erro ao buscar nomes da tag's na tabela de parâmetros"), {}, {}},
        {QStringLiteral("ERROR_9995"),
         QStringLiteral("Tag referente ao servidor divergente ou não parametrizada"),
         {},
         {}},
        {QStringLiteral("ERROR_9996"),
         QStringLiteral("Tag referente ao identificador de leitura divergente ou não parametrizada"),
         {},
         {}},
        {QStringLiteral("ERROR_9997"),
         QStringLiteral("Tag referente aos dados da balança divergente ou não parametrizada"),
         {},
         {}},
        {QStringLiteral("ERROR_9998"),
         QStringLiteral("Tag referente a confirmação de leitura divergente ou não parametrizada"),
         {},
         {}},
        {QStringLiteral("ERROR_9999"), QStringLiteral("Erro geral"), {}, {}},
    };
    return lista;
}

void TRelatorio::imprime(QPagedPaintDevice& dispositivo, int de, int ate) const {
    de = qBound(1, de, qMax(1, totalPaginas()));
    ate = ate <= 0 ? totalPaginas() : qMin(ate, totalPaginas());
    dispositivo.setPageLayout(layoutPagina());
    QPainter p;
    if (!p.begin(&dispositivo))
        throw erp::Erro(QStringLiteral("Não foi possível abrir a impressora ou o arquivo para imprimir o relatório."));
    for (int pagina = de; pagina <= ate; ++pagina) {
        if (pagina > de) dispositivo.newPage();
        p.save();
        desenhaPagina(p, pagina, dispositivo.logicalDpiX(), dispositivo.logicalDpiY());
        p.restore();
    }
    p.end();
}

QImage TRelatorio::imagemPagina(int pagina, double dpi) const {
    const QPageLayout layout = layoutPagina();
    const QSizeF tamanho = layout.fullRect(QPageLayout::Millimeter).size();
    const QMarginsF margens = layout.margins(QPageLayout::Millimeter);
    const double px = dpi / 25.4;
    QImage img(qMax(1, qRound(tamanho.width() * px)), qMax(1, qRound(tamanho.height() * px)), QImage::Format_RGB32);
    const int dpm = qRound(dpi / 0.0254);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(margens.left() * px, margens.top() * px);
    desenhaPagina(p, pagina, img.logicalDpiX(), img.logicalDpiY());
    return img;
}

TRelatorioListaErros::TRelatorioListaErros(QImage logotipo, QDateTime impressao, QList<LinhaListaErro> linhas)
    : logotipo_(std::move(logotipo)), impressao_(std::move(impressao)), linhas_(std::move(linhas)) {
    calculaPaginas();
}

QPageLayout TRelatorioListaErros::layoutPagina() const {
    return QPageLayout(QPageSize(QSizeF(kLarguraPapel, kAlturaPapel), QPageSize::Millimeter, QStringLiteral("Letter"),
                                 QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(kMargem, kMargem, kMargem, kMargem), QPageLayout::Millimeter);
}

void TRelatorioListaErros::calculaPaginas() {
    alturas_.clear();
    paginas_.clear();
    for (const LinhaListaErro& l : linhas_) {
        // A row is as tall as its tallest cell needs, never less than the band.
        const double codigo = alturaTexto(arial(10), l.CODIGO, kLarguraCodigo - 2 * kRecuo);
        const double descricao = alturaTexto(arial(9), l.DESCRICAO, kLarguraDescricao - 2 * kRecuo);
        const double exemplo = alturaTexto(arial(7), l.LABEL1, kLarguraExemplo - 2 * kRecuo) +
                               alturaTexto(arial(7, true), l.LABEL2, kLarguraExemplo - 2 * kRecuo);
        alturas_ << qMax(kAlturaDetalhe, qMax(codigo, qMax(descricao, exemplo)) + 2 * kRecuo);
    }
    const double util = kAlturaPapel - 2 * kMargem - kAlturaCabecalho - kAlturaRodape;
    QList<int> atual;
    double usado = 0;
    for (int i = 0; i < linhas_.size(); ++i) {
        if (!atual.isEmpty() && usado + alturas_[i] > util + 1e-9) {
            paginas_ << atual;
            atual.clear();
            usado = 0;
        }
        atual << i;
        usado += alturas_[i];
    }
    if (!atual.isEmpty() || paginas_.isEmpty()) paginas_ << atual;
}

void TRelatorioListaErros::desenhaPagina(QPainter& p, int pagina, double dpiX, double dpiY) const {
    if (pagina < 1 || pagina > totalPaginas()) return;
    const double sx = dpiX / 25.4, sy = dpiY / 25.4;
    auto ret = [&](double x, double y, double w, double h) { return QRectF(x * sx, y * sy, w * sx, h * sy); };
    const double largura = kLarguraPapel - 2 * kMargem;
    const double altura = kAlturaPapel - 2 * kMargem;

    QPen linha(Qt::black);
    linha.setWidthF(0.5 / 72.0 * dpiX);  // half a point
    p.setPen(linha);
    p.setBrush(Qt::NoBrush);

    // Header band.
    if (!logotipo_.isNull()) p.drawImage(ret(0, 0, 47.9, 16.1), logotipo_);
    p.setFont(arial(18, true));
    p.drawText(ret(100.5, 0, largura - 100.5, 16.1), Qt::AlignRight | Qt::AlignVCenter, titulo());
    p.drawLine(QPointF(0, 18.2 * sy), QPointF(largura * sx, 18.2 * sy));
    p.setFont(arial(8, true));
    p.drawText(ret(2.4, 18.2, 28, 5.3), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Código DataMatrix"));
    p.drawText(ret(31.7, 18.2, 80, 5.3), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Descrição do Erro"));
    p.drawLine(QPointF(0, 23.5 * sy), QPointF(largura * sx, 23.5 * sy));

    // Detail band: one bordered row of three cells per code.
    double y = kAlturaCabecalho;
    for (int i : paginas_[pagina - 1]) {
        const LinhaListaErro& l = linhas_[i];
        const double h = alturas_[i];
        const double x1 = kLarguraCodigo, x2 = x1 + kLarguraDescricao;
        p.drawRect(ret(0, y, kLarguraCodigo, h));
        p.drawRect(ret(x1, y, kLarguraDescricao, h));
        p.drawRect(ret(x2, y, kLarguraExemplo, h));
        p.setFont(arial(10));
        p.drawText(ret(kRecuo, y, kLarguraCodigo - 2 * kRecuo, h), Qt::AlignCenter | Qt::TextWordWrap, l.CODIGO);
        p.setFont(arial(9));
        p.drawText(ret(x1 + kRecuo, y, kLarguraDescricao - 2 * kRecuo, h),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, l.DESCRICAO);
        p.setFont(arial(7));
        p.drawText(ret(x2 + kRecuo, y, kLarguraExemplo - 2 * kRecuo, h / 2),
                   Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, l.LABEL1);
        p.setFont(arial(7, true));
        p.drawText(ret(x2 + kRecuo, y + h / 2, kLarguraExemplo - 2 * kRecuo, h / 2),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, l.LABEL2);
        y += h;
    }

    // Footer band.
    const double yRodape = altura - kAlturaRodape;
    p.setFont(arial(8));
    p.drawText(ret(0, yRodape, 50, kAlturaRodape), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Página %1 de %2").arg(pagina).arg(totalPaginas()));
    p.drawText(ret(50, yRodape, 50, kAlturaRodape), Qt::AlignLeft | Qt::AlignVCenter,
               impressao_.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    p.drawText(ret(100, yRodape, largura - 100, kAlturaRodape), Qt::AlignRight | Qt::AlignVCenter, legendaRodape());
}

bool TRelatorioListaErros::salvaPdf(const QString& arquivo) const {
    QPdfWriter pdf(arquivo);
    pdf.setTitle(titulo());
    pdf.setCreator(QStringLiteral("Produção Automatizada"));
    pdf.setResolution(600);
    try {
        imprime(pdf);
    } catch (const std::exception& e) {
        qCWarning(lcUi) << "error table report: PDF" << arquivo << "not written:" << erp::TextoExcecao(e);
        return false;
    }
    return true;
}

void MostraTabelaErros(QWidget* dono) {
    try {
        // The logo is read once per window; without one the report prints without it.
        QImage logo;
        const QVariant guardado = dono ? dono->property("erp_logotipo_relatorio") : QVariant();
        if (guardado.isValid()) {
            logo = guardado.value<QImage>();
        } else {
            logo = erp::modulo::LogotipoEmpresa();
            if (dono) dono->setProperty("erp_logotipo_relatorio", logo);
        }
        const TRelatorioListaErros relatorio(logo);
        const std::unique_ptr<TF_Preview> F_Preview(new TF_Preview(dono));
        F_Preview->Execute(relatorio);
    } catch (...) {
        ReportaExcecaoNaoTratada(dono, erp::TextoExcecao(std::current_exception()));
    }
}

}  // namespace erp::ui
