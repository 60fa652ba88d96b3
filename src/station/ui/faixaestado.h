#pragma once

#include "station/operacao/estadolinha.h"

#include <QColor>
#include <QLabel>

namespace erp::station {

// The line's state in words and colour across the window.
class TFaixaEstadoLinha : public QLabel {
    Q_OBJECT
public:
    explicit TFaixaEstadoLinha(QWidget* parent = nullptr);

    void Mostra(const erp::station::operacao::TFaixaEstado& faixa);
    const erp::station::operacao::TFaixaEstado& Faixa() const { return FFaixa; }
    // The background of a state.
    static QColor Cor(erp::station::operacao::TEstadoLinha estado);

private:
    erp::station::operacao::TFaixaEstado FFaixa;
    bool FMostrada = false;
};

}  // namespace erp::station
