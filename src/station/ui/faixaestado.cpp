#include "station/ui/faixaestado.h"
#include "station/ui/fontesoperador.h"

namespace erp::station {

using erp::station::operacao::TEstadoLinha;
using erp::station::operacao::TFaixaEstado;

TFaixaEstadoLinha::TFaixaEstadoLinha(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lblEstadoLinha"));
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setFont(FonteOperador(TamanhoFontePainel() * 2, true));
    setMargin(2);
    setAutoFillBackground(true);
    Mostra({TEstadoLinha::Parado, erp::station::operacao::TextoEstado(TEstadoLinha::Parado), {}});
}

QColor TFaixaEstadoLinha::Cor(TEstadoLinha estado) {
    switch (estado) {
        case TEstadoLinha::EmProducao:
            return {30, 140, 50};
        case TEstadoLinha::AguardandoCaixa:
            return {230, 170, 0};
        case TEstadoLinha::Reiniciando:
            return {230, 110, 0};
        case TEstadoLinha::Parado:
            return {204, 0, 0};
        case TEstadoLinha::SemBancoDeDados:
        case TEstadoLinha::ImpressoraParada:
        case TEstadoLinha::Falha:
            return {150, 0, 0};
    }
    return Qt::gray;
}

void TFaixaEstadoLinha::Mostra(const TFaixaEstado& faixa) {
    if (FMostrada && faixa.estado == FFaixa.estado && faixa.texto == FFaixa.texto && faixa.motivo == FFaixa.motivo)
        return;
    FMostrada = true;
    FFaixa = faixa;
    setText(faixa.motivo.isEmpty() ? faixa.texto : faixa.texto + QStringLiteral(" – ") + faixa.motivo);
    setToolTip(faixa.motivo);
    const QColor fundo = Cor(faixa.estado);
    const QColor letra = faixa.estado == TEstadoLinha::AguardandoCaixa ? QColor(Qt::black) : QColor(Qt::white);
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }").arg(fundo.name(), letra.name()));
}

}  // namespace erp::station
