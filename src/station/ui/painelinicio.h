#pragma once

#include <QColor>
#include <Qt>

namespace erp::station {

struct TControlesEstacao;

inline const QColor kCorPainelParado(0, 128, 0);
inline const QColor kCorPainelExecucao(204, 0, 0);
inline const QColor kCorPainelDesabilitado(160, 160, 164);

// The start/stop state as the window shows it: the start panel's caption, colour and
// enabling, the progress text's colour, the selectors that may change only while
// stopped, and the title bar (no close button while running).
class TPainelInicio {
public:
    explicit TPainelInicio(TControlesEstacao& controles) : c(controles) {}

    // The start panel follows the station name, the line and the date: enabled (green,
    // or red while running) when all three are filled, grey and disabled otherwise.
    void HabilitaBotaoInicio();
    // Running: caption "Parar", red panel, line and date locked; stopped: caption
    // "Iniciar", green panel, line and date free.
    void MostraExecucao(bool executando);
    bool EmExecucao() const;
    QColor Cor() const { return FCor; }
    void Colore(const QColor& cor);
    // Red "Parado", black otherwise.
    void CorProgresso();

    // The window's title-bar flags: the close button only when it may close.
    static Qt::WindowFlags Bordas(bool podeFechar);

private:
    TControlesEstacao& c;
    QColor FCor;
};

}  // namespace erp::station
