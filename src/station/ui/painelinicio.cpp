#include "station/ui/painelinicio.h"

#include "station/interface/textosprogresso.h"
#include "station/ui/telaestacao.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

namespace erp::station {

void TPainelInicio::Colore(const QColor& cor) {
    FCor = cor;
    QPalette p = c.pnInicio->palette();
    p.setColor(QPalette::Window, cor);
    p.setColor(QPalette::Button, cor);
    c.pnInicio->setPalette(p);
}

void TPainelInicio::CorProgresso() {
    QPalette p = c.edtprogresso->palette();
    // Stopped and without the database in red, restarting in orange.
    const QString texto = c.edtprogresso->text();
    QColor cor = Qt::black;
    if (texto == kParado || texto == TextoSemBanco())
        cor = Qt::red;
    else if (EhTextoReiniciando(texto))
        cor = QColor(200, 100, 0);
    p.setColor(QPalette::Text, cor);
    c.edtprogresso->setPalette(p);
}

void TPainelInicio::HabilitaBotaoInicio() {
    if (!c.edtEstacao->text().isEmpty() && !c.cbLinha->currentText().isEmpty() && !c.edtData->text().isEmpty()) {
        if (c.btnInicio->text() == kParar) {
            c.btnInicio->setText(kParar);
            Colore(kCorPainelExecucao);
        } else {
            Colore(kCorPainelParado);
            c.pnInicio->setEnabled(true);
        }
    } else {
        Colore(kCorPainelDesabilitado);
        c.pnInicio->setEnabled(false);
    }
}

void TPainelInicio::MostraExecucao(bool executando) {
    c.btnInicio->setText(executando ? kParar : kIniciar);
    Colore(executando ? kCorPainelExecucao : kCorPainelParado);
    c.cbLinha->setEnabled(!executando);
    c.edtData->setEnabled(!executando);
}

bool TPainelInicio::EmExecucao() const {
    return c.btnInicio->text() == kParar;
}

Qt::WindowFlags TPainelInicio::Bordas(bool podeFechar) {
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint;
    if (podeFechar) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return f;
}

}  // namespace erp::station
