#include "station/ui/relatorioturno.h"
#include "station/ui/log.h"
#include "station/ui/painelturno.h"

#include "platform/base/erro.h"

#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

namespace erp::station {

using erp::station::operacao::TEstatisticasTurno;

namespace {

constexpr double kMargem = 10.0;         // mm
constexpr double kAlturaLinha = 5.2;     // mm
constexpr double kAlturaCabecalho = 22;  // mm: title band of every page
constexpr double kAlturaRodape = 6;      // mm
constexpr double kLarguraUtil = 277.0;   // A4 landscape less the margins, mm
constexpr double kAlturaUtil = 190.0;

// Column widths of the item table, mm (its titles are TPainelTurno::TitulosItens()).
const QList<double> kColunasItens{16, 44, 15, 22, 15, 14, 20, 18, 20, 20, 22, 20, 14, 15};

}  // namespace

TRelatorioTurno::TRelatorioTurno(TEstatisticasTurno e, QString linha, QString estacao, QDateTime emissao)
    : FEstatisticas(std::move(e)),
      FLinha(std::move(linha)),
      FEstacao(std::move(estacao)),
      FEmissao(std::move(emissao)) {
    const TEstatisticasTurno& s = FEstatisticas;
    FLinhas << Linha{Linha::Titulo, {QStringLiteral("Contadores")}};
    FLinhas << Linha{Linha::Texto,
                     {QStringLiteral("Caixas registradas: %1    Peso líquido: %2 kg    Recusadas: %3")
                          .arg(s.caixas)
                          .arg(TextoNumero(s.kg, 3))
                          .arg(s.recusadas)}};
    FLinhas << Linha{Linha::Texto,
                     {QStringLiteral("Etiquetas devidas: %1    Caixas por minuto (últimos 10 min): %2")
                          .arg(s.etiquetasDevidas)
                          .arg(TextoNumero(s.caixasPorMinuto, 1))}};
    FLinhas << Linha{Linha::Titulo, {QStringLiteral("Recusas por código de erro")}};
    if (s.recusasPorCodigo.isEmpty()) FLinhas << Linha{Linha::Texto, {QStringLiteral("Nenhuma caixa recusada.")}};
    for (const auto& r : s.recusasPorCodigo)
        FLinhas << Linha{Linha::Texto, {QStringLiteral("%1 caixa(s) – %2").arg(r.caixas).arg(r.texto)}};
    FLinhas << Linha{Linha::Titulo, {QStringLiteral("Pesos por item da ordem de produção")}};
    FLinhas << Linha{Linha::Cabecalho, TPainelTurno::TitulosItens()};
    for (const auto& it : s.itens) {
        FLinhas << Linha{
            Linha::Dados,
            {it.idItem > 0 ? QString::number(it.idItem, 'f', 0) : QStringLiteral("–"),
             (it.codigoProduto + QStringLiteral(" ") + it.descricao).trimmed(), QString::number(it.caixas),
             TextoNumero(it.kg, 3), QString::number(it.recusadas), QString::number(it.etiquetasDevidas),
             it.caixas ? TextoNumero(it.media, 3) : QString(), it.caixas ? TextoNumero(it.desvio, 3) : QString(),
             it.caixas ? TextoNumero(it.minimo, 3) : QString(), it.caixas ? TextoNumero(it.maximo, 3) : QString(),
             it.pesoPadrao ? TextoNumero(it.sobrepesoKg, 3) : QString(),
             it.pesoPadrao ? TextoNumero(it.sobrepesoPct, 2) : QString(), QString::number(it.foraLimites),
             TextoNumero(it.caixasPorMinuto, 1)}};
    }
    // Pages: the lines that fit under the title band.
    const int porPagina = int((kAlturaUtil - kAlturaCabecalho - kAlturaRodape) / kAlturaLinha);
    QList<int> pagina;
    for (int i = 0; i < FLinhas.size(); ++i) {
        if (pagina.size() == porPagina) {
            FPaginas << pagina;
            pagina.clear();
        }
        pagina << i;
    }
    FPaginas << pagina;
}

QPageLayout TRelatorioTurno::layoutPagina() const {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(kMargem, kMargem, kMargem, kMargem),
                       QPageLayout::Millimeter);
}

void TRelatorioTurno::desenhaPagina(QPainter& p, int pagina, double dpiX, double dpiY) const {
    if (pagina < 1 || pagina > FPaginas.size()) return;
    const auto mmX = [dpiX](double mm) { return mm * dpiX / 25.4; };
    const auto mmY = [dpiY](double mm) { return mm * dpiY / 25.4; };
    const auto fonte = [&p, dpiY](double pontos, bool negrito) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(std::max(1, int(pontos * dpiY / 72.0)));
        f.setBold(negrito);
        p.setFont(f);
    };
    p.setPen(Qt::black);
    const QString fmt = QStringLiteral("dd/MM/yyyy HH:mm");
    fonte(16, true);
    p.drawText(QRectF(0, 0, mmX(kLarguraUtil), mmY(9)), Qt::AlignLeft | Qt::AlignVCenter, titulo());
    fonte(9, false);
    p.drawText(QRectF(0, mmY(9), mmX(kLarguraUtil), mmY(5)), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Linha: %1    Estação: %2").arg(FLinha, FEstacao));
    p.drawText(QRectF(0, mmY(14), mmX(kLarguraUtil), mmY(5)), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Turno: %1 a %2")
                   .arg(FEstatisticas.turno.inicio.toString(fmt), FEstatisticas.turno.fim.toString(fmt)));
    p.drawLine(QPointF(0, mmY(kAlturaCabecalho - 2)), QPointF(mmX(kLarguraUtil), mmY(kAlturaCabecalho - 2)));

    double y = kAlturaCabecalho;
    for (int i : FPaginas[pagina - 1]) {
        const Linha& l = FLinhas[i];
        const QRectF faixa(0, mmY(y), mmX(kLarguraUtil), mmY(kAlturaLinha));
        if (l.tipo == Linha::Titulo) {
            fonte(11, true);
            p.drawText(faixa, Qt::AlignLeft | Qt::AlignBottom, l.celulas.value(0));
        } else if (l.tipo == Linha::Texto) {
            fonte(9, false);
            p.drawText(faixa.adjusted(mmX(2), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, l.celulas.value(0));
        } else {
            fonte(8, l.tipo == Linha::Cabecalho);
            double x = 0;
            for (int c = 0; c < l.celulas.size() && c < kColunasItens.size(); ++c) {
                const QRectF celula(mmX(x), mmY(y), mmX(kColunasItens[c]), mmY(kAlturaLinha));
                p.drawRect(celula);
                p.drawText(celula.adjusted(mmX(1), 0, -mmX(1), 0),
                           (c == 1 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, l.celulas[c]);
                x += kColunasItens[c];
            }
        }
        y += kAlturaLinha;
    }
    fonte(7, false);
    p.drawText(QRectF(0, mmY(kAlturaUtil - kAlturaRodape), mmX(kLarguraUtil), mmY(kAlturaRodape)),
               Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Emitido em %1 – página %2 de %3")
                   .arg(FEmissao.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                   .arg(pagina)
                   .arg(totalPaginas()));
}

bool TRelatorioTurno::salvaPdf(const QString& arquivo) const {
    QPdfWriter pdf(arquivo);
    pdf.setTitle(titulo());
    pdf.setCreator(QStringLiteral("Produção Automatizada"));
    pdf.setResolution(300);
    try {
        imprime(pdf);
    } catch (const std::exception& e) {
        qCWarning(lcJanela) << "shift report: PDF" << arquivo << "not written:" << erp::TextoExcecao(e);
        return false;
    }
    return true;
}

}  // namespace erp::station
