#pragma once

#include "station/operacao/estatisticas.h"
#include "ui/relatorioerros.h"

#include <QDateTime>
#include <QStringList>

namespace erp::station {

// The shift report: the shift's counters, the refused boxes by error code and the weight
// statistics of each order item, on A4 pages (the report preview shows and prints it, or
// it goes straight to a PDF file).
class TRelatorioTurno final : public erp::ui::TRelatorio {
public:
    TRelatorioTurno(erp::station::operacao::TEstatisticasTurno estatisticas, QString linha, QString estacao,
                    QDateTime emissao = QDateTime::currentDateTime());

    QPageLayout layoutPagina() const override;
    int totalPaginas() const override { return int(FPaginas.size()); }
    void desenhaPagina(QPainter& painter, int pagina, double dpiX, double dpiY) const override;

    // The report's lines, each a list of cells (a title line has one cell).
    struct Linha {
        enum Tipo { Titulo, Cabecalho, Dados, Texto } tipo;
        QStringList celulas;
    };
    const QList<Linha>& Linhas() const { return FLinhas; }

    static QString titulo() { return QStringLiteral("Relatório do Turno"); }
    // Writes the report to a PDF file; false when the file cannot be written.
    bool salvaPdf(const QString& arquivo) const;

private:
    erp::station::operacao::TEstatisticasTurno FEstatisticas;
    QString FLinha, FEstacao;
    QDateTime FEmissao;
    QList<Linha> FLinhas;
    QList<QList<int>> FPaginas;
};

}  // namespace erp::station
