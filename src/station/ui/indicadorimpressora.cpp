#include "station/ui/indicadorimpressora.h"

#include "labels/estadoimpressora.h"

#include <algorithm>

namespace erp::station {

TIndicadorImpressora::TIndicadorImpressora(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lblImpressora"));
    setAlignment(Qt::AlignCenter);
    setMargin(4);
    QFont f = font();
    f.setPointSize(11);
    f.setBold(true);
    setFont(f);
    setText(QStringLiteral("Impressora: aguardando etiqueta"));
    setStyleSheet(QStringLiteral("QLabel { color: #505050; }"));
    // Changes reported by label jobs arrive here queued, on the window's thread.
    connect(erp::labels::AvisoEstadoImpressora::instancia(), &erp::labels::AvisoEstadoImpressora::estadoMudou, this,
            &TIndicadorImpressora::Mostra, Qt::QueuedConnection);
}

void TIndicadorImpressora::Mostra(const QString& porta, const QString& texto, int nivel) {
    FNivel = nivel;
    setText(texto);
    setToolTip(porta);
    static const char* const cores[] = {
        "QLabel { background: #1e8c32; color: white; border-radius: 3px; }",
        "QLabel { background: #9a9a9a; color: white; border-radius: 3px; }",
        "QLabel { background: #c81e1e; color: white; border-radius: 3px; }",
    };
    setStyleSheet(QLatin1String(cores[std::clamp(nivel, 0, 2)]));
    if (FMonitor) FMonitor(QStringLiteral("Impressora %1: %2").arg(porta, texto));
}

}  // namespace erp::station
