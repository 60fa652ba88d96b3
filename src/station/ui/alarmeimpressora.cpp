#include "station/ui/alarmeimpressora.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace erp::station {

namespace {
const char* const kEstiloAtivo = "QFrame#pnAlarmeImpressora { background: #c81e1e; } QLabel { color: white; }";
const char* const kEstiloReconhecido =
    "QFrame#pnAlarmeImpressora { background: #f3d2d2; border: 2px solid #c81e1e; } QLabel { color: #701010; }";
const char* const kEstiloPendentes =
    "QFrame#pnAlarmeImpressora { background: #fff0c8; border: 1px solid #c88c00; } QLabel { color: #503800; }";
}  // namespace

TAlarmeImpressora::TAlarmeImpressora(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pnAlarmeImpressora"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(6, 4, 6, 4);
    auto* textos = new QVBoxLayout();
    lblTexto = new QLabel(this);
    lblTexto->setObjectName(QStringLiteral("lblAlarmeImpressora"));
    QFont f = lblTexto->font();
    f.setPointSize(13);
    f.setBold(true);
    lblTexto->setFont(f);
    lblTexto->setWordWrap(true);
    lblContador = new QLabel(this);
    lblContador->setObjectName(QStringLiteral("lblAlarmeContador"));
    textos->addWidget(lblTexto);
    textos->addWidget(lblContador);
    l->addLayout(textos, 3);
    lstPendentes = new QListWidget(this);
    lstPendentes->setObjectName(QStringLiteral("lstEtiquetasPendentes"));
    lstPendentes->setMaximumHeight(70);
    lstPendentes->setFocusPolicy(Qt::NoFocus);
    l->addWidget(lstPendentes, 2);
    auto* botoes = new QVBoxLayout();
    btnReconhecer = new QPushButton(QStringLiteral("Reconhecer"), this);
    btnReconhecer->setObjectName(QStringLiteral("btnReconhecerAlarme"));
    btnImprimirPendentes = new QPushButton(QStringLiteral("Imprimir pendentes"), this);
    btnImprimirPendentes->setObjectName(QStringLiteral("btnImprimirPendentes"));
    // The buttons never take the keyboard: F10 and the window's keys stay the window's.
    btnReconhecer->setFocusPolicy(Qt::NoFocus);
    btnImprimirPendentes->setFocusPolicy(Qt::NoFocus);
    botoes->addWidget(btnReconhecer);
    botoes->addWidget(btnImprimirPendentes);
    l->addLayout(botoes);
    connect(btnReconhecer, &QPushButton::clicked, this, &TAlarmeImpressora::Reconhece);
    connect(btnImprimirPendentes, &QPushButton::clicked, this, &TAlarmeImpressora::imprimirPendentes);
    Atualiza();
}

void TAlarmeImpressora::Falha(const QString& porta, const QString& numeroCaixa, const QString& motivo) {
    Q_UNUSED(porta);
    if (!FAtivo) {
        FAtivo = true;
        FReconhecido = false;
        FFalhasSeguintes = 0;
    } else {
        ++FFalhasSeguintes;
    }
    FMotivo = motivo.trimmed();
    if (!numeroCaixa.isEmpty() && !FNumeros.contains(numeroCaixa)) FNumeros << numeroCaixa;
    Atualiza();
    emit alarmeMudou(true, Texto());
}

void TAlarmeImpressora::DefinePendentes(const std::vector<erp::labels::EtiquetaPendente>& pendentes) {
    lstPendentes->clear();
    FNumeros.clear();
    FDuvidosas = 0;
    for (const erp::labels::EtiquetaPendente& p : pendentes) {
        FNumeros << p.numeroCaixa;
        QString item = QStringLiteral("Caixa ") + p.numeroCaixa;
        if (p.situacao == u'D') {
            ++FDuvidosas;
            item += QStringLiteral(" (verificar: ") + p.motivo.section(u'\r', 0, 0).left(80) + u')';
        } else if (p.situacao == u'E') {
            item += QStringLiteral(" (imprimindo)");
        }
        lstPendentes->addItem(item);
    }
    if (FAtivo && FNumeros.isEmpty() && FNivel == 0) {
        Encerra();
        return;
    }
    Atualiza();
    if (FAtivo) emit alarmeMudou(true, Texto());
}

void TAlarmeImpressora::EstadoImpressora(int nivel) {
    FNivel = nivel;
    if (FAtivo && nivel == 0 && FNumeros.isEmpty()) Encerra();
}

void TAlarmeImpressora::Reconhece() {
    if (!FAtivo || FReconhecido) return;
    FReconhecido = true;
    Atualiza();
    emit alarmeMudou(true, Texto());
}

void TAlarmeImpressora::Encerra() {
    FAtivo = false;
    FReconhecido = false;
    FFalhasSeguintes = 0;
    FMotivo.clear();
    Atualiza();
    emit alarmeMudou(false, QString());
}

QString TAlarmeImpressora::Texto() const {
    if (!FAtivo) return {};
    return QStringLiteral("Impressora parada: ") + FMotivo.section(u'\r', 0, 0);
}

void TAlarmeImpressora::Atualiza() {
    const bool pendentes = !FNumeros.isEmpty();
    setVisible(FAtivo || pendentes);
    btnReconhecer->setEnabled(FAtivo && !FReconhecido);
    btnImprimirPendentes->setEnabled(pendentes);
    lstPendentes->setVisible(pendentes);
    if (FAtivo) {
        lblTexto->setText(Texto());
        setStyleSheet(QLatin1String(FReconhecido ? kEstiloReconhecido : kEstiloAtivo));
    } else {
        lblTexto->setText(QStringLiteral("Etiquetas pendentes de impressão"));
        setStyleSheet(QLatin1String(kEstiloPendentes));
    }
    QStringList linhas;
    if (FAtivo && FFalhasSeguintes > 0)
        linhas << QStringLiteral("Mais %1 etiqueta(s) não impressa(s) desde o alarme").arg(FFalhasSeguintes);
    if (pendentes) linhas << QStringLiteral("Etiquetas pendentes: %1").arg(FNumeros.size());
    if (FDuvidosas > 0) linhas << QStringLiteral("%1 a verificar antes de imprimir").arg(FDuvidosas);
    lblContador->setText(linhas.join(QStringLiteral(" – ")));
}

}  // namespace erp::station
