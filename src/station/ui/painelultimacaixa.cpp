#include "station/ui/painelultimacaixa.h"
#include "station/ui/fontesoperador.h"
#include "station/ui/modeloeventos.h"

#include "station/interface/eventos.h"

#include "module/helpers.h"

#include <QGridLayout>
#include <QLabel>

namespace erp::station {

using erp::station::operacao::TUltimaCaixa;

namespace {

QLabel* Rotulo(QWidget* pai, const char* nome, int pontos, bool negrito) {
    auto* l = new QLabel(pai);
    l->setObjectName(QString::fromLatin1(nome));
    l->setFont(FonteOperador(pontos, negrito));
    l->setTextFormat(Qt::PlainText);
    return l;
}

QString Numero(double v) {
    return QString::number(v, 'f', 0);
}

}  // namespace

QString TextoPeso(double kg) {
    return FormataPeso(kg, erp::modulo::LocaleModulo()) + QStringLiteral(" kg");
}

TPainelUltimaCaixa::TPainelUltimaCaixa(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pnUltimaCaixa"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        p.setColor(QPalette::WindowText, Qt::black);
        setPalette(p);
    }
    const int base = TamanhoFontePainel();
    lblProduto = Rotulo(this, "lblProduto", base * 3 / 2, true);
    lblProduto->setWordWrap(true);
    lblPeso = Rotulo(this, "lblPeso", base * 4, true);
    lblCaixa = Rotulo(this, "lblCaixa", base, false);
    lblPecas = Rotulo(this, "lblPecas", base, false);
    lblItem = Rotulo(this, "lblItem", base, false);
    lblResultado = Rotulo(this, "lblResultado", base * 5 / 2, true);
    lblResultado->setAlignment(Qt::AlignCenter);
    lblResultado->setAutoFillBackground(true);
    lblResultado->setMinimumWidth(base * 12);
    lblErro = Rotulo(this, "lblErro", base, true);
    lblErro->setWordWrap(true);

    auto* g = new QGridLayout(this);
    g->setContentsMargins(10, 4, 10, 4);
    g->setHorizontalSpacing(18);
    g->setVerticalSpacing(2);
    g->addWidget(lblProduto, 0, 0, 1, 3);
    g->addWidget(lblPeso, 1, 0, 1, 3);
    g->addWidget(lblResultado, 2, 0, 1, 3);
    g->addWidget(lblCaixa, 3, 0);
    g->addWidget(lblPecas, 3, 1);
    g->addWidget(lblItem, 3, 2);
    g->addWidget(lblErro, 4, 0, 1, 3);
    g->setColumnStretch(0, 2);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);
    g->setRowStretch(5, 1);
    Limpa();
}

void TPainelUltimaCaixa::Limpa() {
    FCaixa = {};
    lblProduto->setText(QStringLiteral("Última caixa: nenhuma"));
    lblPeso->setText(QStringLiteral("– kg"));
    lblCaixa->setText(QStringLiteral("Caixa –"));
    lblPecas->setText(QStringLiteral("Peças –"));
    lblItem->setText(QStringLiteral("O.P. –"));
    lblResultado->setText(QString());
    lblResultado->setStyleSheet(QString());
    lblErro->clear();
}

void TPainelUltimaCaixa::Mostra(const TUltimaCaixa& c) {
    FCaixa = c;
    const QString produto = c.codigoProduto.isEmpty() ? QStringLiteral("Produto não identificado")
                                                      : c.codigoProduto + QStringLiteral(" – ") + c.descricao;
    lblProduto->setText(produto);
    lblPeso->setText(c.temPeso ? TextoPeso(c.pesoLiquido) : QStringLiteral("– kg"));
    lblCaixa->setText(QStringLiteral("Caixa ") + (c.numeroCaixa.isEmpty() ? QStringLiteral("–") : c.numeroCaixa));
    lblPecas->setText(QStringLiteral("Peças ") + (c.temPecas ? Numero(c.pecas) : QStringLiteral("–")));
    QString item = QStringLiteral("O.P. ") + (c.idTabela > 0 ? Numero(c.idTabela) : QStringLiteral("–"));
    if (c.idItem > 0) item += QStringLiteral(" · item ") + Numero(c.idItem);
    lblItem->setText(item);
    if (c.registrada) {
        lblResultado->setText(QStringLiteral("OK"));
        lblResultado->setStyleSheet(QStringLiteral("QLabel { background: #1e8c32; color: white; }"));
        lblErro->clear();
    } else {
        lblResultado->setText(QStringLiteral("RECUSADA"));
        lblResultado->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: black; }").arg(kCorErroGeral.name()));
        lblErro->setText(c.mensagem);
    }
}

}  // namespace erp::station
