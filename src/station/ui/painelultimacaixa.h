#pragma once

#include "station/operacao/estatisticas.h"

#include <QFrame>

class QLabel;

namespace erp::station {

// The last box decided, large enough to read across the floor: product code and
// description, net weight in kg (largest), box number, pieces, the order item and the
// outcome, "OK" in green or "RECUSADA" in the error colour with the error's code and text.
class TPainelUltimaCaixa : public QFrame {
    Q_OBJECT
public:
    explicit TPainelUltimaCaixa(QWidget* parent = nullptr);

    void Mostra(const erp::station::operacao::TUltimaCaixa& caixa);
    void Limpa();
    const erp::station::operacao::TUltimaCaixa& Caixa() const { return FCaixa; }

    QLabel* lblProduto;
    QLabel* lblPeso;
    QLabel* lblCaixa;
    QLabel* lblPecas;
    QLabel* lblItem;
    QLabel* lblResultado;
    QLabel* lblErro;

private:
    erp::station::operacao::TUltimaCaixa FCaixa;
};

// "12,345 kg": a weight as the operator reads it (three decimals, the module's decimal sign).
QString TextoPeso(double kg);

}  // namespace erp::station
