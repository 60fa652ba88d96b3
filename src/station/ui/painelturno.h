#pragma once

#include "station/operacao/estatisticas.h"

#include <QFrame>

class QAreaSeries;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableWidget;
class QValueAxis;

namespace erp::station {

// The shift's figures beside the last box: counters (boxes, net kg, refused, labels owed,
// boxes per minute over the last 10 minutes), the refused boxes by error code, the weight
// statistics of each order item and the histogram of one item's net weights with its limits.
class TPainelTurno : public QFrame {
    Q_OBJECT
public:
    explicit TPainelTurno(QWidget* parent = nullptr);

    void Mostra(const erp::station::operacao::TEstatisticasTurno& e, const erp::station::operacao::THistograma& h);
    const erp::station::operacao::TEstatisticasTurno& Estatisticas() const { return FEstatisticas; }

    QLabel* lblTurno;
    QLabel* lblCaixas;
    QLabel* lblKg;
    QLabel* lblRecusadas;
    QLabel* lblDevidas;
    QLabel* lblTaxa;
    QTableWidget* tbRecusas;  // code, boxes
    QTableWidget* tbItens;    // one row per order item
    QPushButton* btnRelatorio;
    QChartView* grafico;
    QLineSeries* serieHistograma;  // the classes' outline: (start, 0), (start, n), (end, n), (end, 0) each
    QLineSeries* serieLimiteMinimo;
    QLineSeries* serieLimiteMaximo;

    // The columns of tbItens.
    static QStringList TitulosItens();

signals:
    void RelatorioSolicitado();

private:
    // The constructor's steps: the counters and tables, the chart, their layout.
    void CriaContadores(int base, int pequena);
    void CriaGrafico(int base, int pequena);
    void Dispoe();

    erp::station::operacao::TEstatisticasTurno FEstatisticas;
    QAreaSeries* FArea;
    QValueAxis* FEixoX;
    QValueAxis* FEixoY;
};

// Figures as the operator's view writes them (the module's decimal sign).
QString TextoNumero(double v, int casas);

}  // namespace erp::station
