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
    Pinta();
    if (FMonitor) FMonitor(QStringLiteral("Impressora %1: %2").arg(porta, texto));
    AvisaParada();
}

void TIndicadorImpressora::DefineAlarme(bool ativo, const QString& texto) {
    FAlarme = ativo;
    FTextoAlarme = ativo ? texto : QString();
    Pinta();
    AvisaParada();
}

QString TIndicadorImpressora::TextoParada() const {
    if (FAlarme && !FTextoAlarme.isEmpty()) return FTextoAlarme;
    return Parada() ? text() : QString();
}

void TIndicadorImpressora::Pinta() {
    static const char* const cores[] = {
        "QLabel { background: #1e8c32; color: white; border-radius: 3px; }",
        "QLabel { background: #9a9a9a; color: white; border-radius: 3px; }",
        "QLabel { background: #c81e1e; color: white; border-radius: 3px; }",
    };
    if (FNivel < 0 && !FAlarme) return;
    setStyleSheet(QLatin1String(cores[FAlarme ? 2 : std::clamp(FNivel, 0, 2)]));
}

void TIndicadorImpressora::AvisaParada() {
    const bool parada = Parada();
    const QString texto = TextoParada();
    if (parada == FParadaAvisada && texto == FTextoAvisado) return;
    FParadaAvisada = parada;
    FTextoAvisado = texto;
    emit paradaMudou(parada, texto);
}

}  // namespace erp::station
