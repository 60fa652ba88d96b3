#include "station/ui/painelturno.h"
#include "station/ui/fontesoperador.h"
#include "station/ui/painelultimacaixa.h"

#include "module/helpers.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace erp::station {

using erp::station::operacao::TEstatisticasTurno;
using erp::station::operacao::THistograma;
using erp::station::operacao::TItemTurno;

QString TextoNumero(double v, int casas) {
    return erp::modulo::LocaleModulo().toString(v, 'f', casas);
}

namespace {

QLabel* Contador(QWidget* pai, const char* nome, int pontos) {
    auto* l = new QLabel(pai);
    l->setObjectName(QString::fromLatin1(nome));
    l->setFont(FonteOperador(pontos, true));
    l->setTextFormat(Qt::PlainText);
    return l;
}

QTableWidget* Tabela(QWidget* pai, const char* nome, const QStringList& titulos, int pontos) {
    auto* t = new QTableWidget(0, int(titulos.size()), pai);
    t->setObjectName(QString::fromLatin1(nome));
    t->setHorizontalHeaderLabels(titulos);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setFont(FonteOperador(pontos));
    t->horizontalHeader()->setFont(FonteOperador(pontos, true));
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->setDefaultSectionSize(pontos * 2);
    return t;
}

void Celula(QTableWidget* t, int linha, int coluna, const QString& texto, bool numero = true) {
    auto* c = new QTableWidgetItem(texto);
    c->setTextAlignment((numero ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    t->setItem(linha, coluna, c);
}

}  // namespace

QStringList TPainelTurno::TitulosItens() {
    return {QStringLiteral("Item"),  QStringLiteral("Produto"),    QStringLiteral("Caixas"),
            QStringLiteral("kg"),    QStringLiteral("Recus."),     QStringLiteral("Etiq."),
            QStringLiteral("Média"), QStringLiteral("Desvio"),     QStringLiteral("Mín."),
            QStringLiteral("Máx."),  QStringLiteral("Sobrep. kg"), QStringLiteral("Sobrep. %"),
            QStringLiteral("Fora"),  QStringLiteral("Cx/min")};
}

TPainelTurno::TPainelTurno(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pnTurno"));
    setFrameShape(QFrame::StyledPanel);
    const int base = TamanhoFontePainel();
    const int pequena = std::max(8, base * 2 / 3);
    CriaContadores(base, pequena);
    CriaGrafico(base, pequena);
    Dispoe();
    Mostra({}, {});
}

void TPainelTurno::CriaContadores(int base, int pequena) {
    lblTurno = Contador(this, "lblTurno", pequena);
    lblCaixas = Contador(this, "lblCaixas", base);
    lblKg = Contador(this, "lblKg", base);
    lblRecusadas = Contador(this, "lblRecusadas", base);
    lblDevidas = Contador(this, "lblDevidas", pequena);
    lblTaxa = Contador(this, "lblTaxa", pequena);
    tbRecusas = Tabela(this, "tbRecusas", {QStringLiteral("Recusa"), QStringLiteral("Caixas")}, pequena);
    tbItens = Tabela(this, "tbItens", TitulosItens(), std::max(8, pequena - 1));
    btnRelatorio = new QPushButton(QStringLiteral("Relatório do turno"), this);
    btnRelatorio->setObjectName(QStringLiteral("btnRelatorioTurno"));
    btnRelatorio->setFont(FonteOperador(pequena));
    connect(btnRelatorio, &QPushButton::clicked, this, &TPainelTurno::RelatorioSolicitado);
}

void TPainelTurno::CriaGrafico(int base, int pequena) {
    serieHistograma = new QLineSeries(this);
    serieHistograma->setName(QStringLiteral("Peso líquido"));
    FArea = new QAreaSeries(serieHistograma);
    FArea->setName(QStringLiteral("Caixas"));
    FArea->setColor(QColor(60, 110, 180));
    FArea->setBorderColor(QColor(30, 60, 120));
    serieLimiteMinimo = new QLineSeries(this);
    serieLimiteMinimo->setName(QStringLiteral("Limite mínimo"));
    serieLimiteMaximo = new QLineSeries(this);
    serieLimiteMaximo->setName(QStringLiteral("Limite máximo"));
    for (QLineSeries* s : {serieLimiteMinimo, serieLimiteMaximo}) {
        QPen p(QColor(200, 0, 0));
        p.setWidth(3);
        p.setStyle(Qt::DashLine);
        s->setPen(p);
    }
    auto* chart = new QChart();
    chart->addSeries(FArea);
    chart->addSeries(serieLimiteMinimo);
    chart->addSeries(serieLimiteMaximo);
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setTitleFont(FonteOperador(pequena, true));
    FEixoX = new QValueAxis(chart);
    FEixoY = new QValueAxis(chart);
    FEixoX->setLabelFormat(QStringLiteral("%.2f"));
    FEixoY->setLabelFormat(QStringLiteral("%d"));
    FEixoX->setLabelsFont(FonteOperador(std::max(8, pequena - 2)));
    FEixoY->setLabelsFont(FonteOperador(std::max(8, pequena - 2)));
    chart->addAxis(FEixoX, Qt::AlignBottom);
    chart->addAxis(FEixoY, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(FEixoX);
        s->attachAxis(FEixoY);
    }
    grafico = new QChartView(chart, this);
    grafico->setObjectName(QStringLiteral("grfPesos"));
    grafico->setRenderHint(QPainter::Antialiasing);
    grafico->setMinimumWidth(base * 22);
}

void TPainelTurno::Dispoe() {
    auto* g = new QGridLayout();
    g->setHorizontalSpacing(14);
    g->setVerticalSpacing(0);
    g->addWidget(lblTurno, 0, 0, 1, 2);
    g->addWidget(lblCaixas, 1, 0);
    g->addWidget(lblKg, 1, 1);
    g->addWidget(lblRecusadas, 2, 0);
    g->addWidget(lblTaxa, 2, 1);
    g->addWidget(lblDevidas, 3, 0);
    g->addWidget(btnRelatorio, 3, 1, Qt::AlignRight);

    auto* esquerda = new QVBoxLayout();
    esquerda->setSpacing(2);
    esquerda->addLayout(g);
    auto* tabelas = new QHBoxLayout();
    tabelas->addWidget(tbRecusas, 1);
    esquerda->addLayout(tabelas, 1);

    auto* topo = new QHBoxLayout();
    topo->setContentsMargins(0, 0, 0, 0);
    topo->addLayout(esquerda, 1);
    topo->addWidget(grafico, 1);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(6, 2, 6, 2);
    raiz->setSpacing(2);
    raiz->addLayout(topo, 3);
    raiz->addWidget(tbItens, 2);
}

void TPainelTurno::Mostra(const TEstatisticasTurno& e, const THistograma& h) {
    FEstatisticas = e;
    const QString fmt = QStringLiteral("dd/MM HH:mm");
    lblTurno->setText(e.turno.inicio.isValid()
                          ? QStringLiteral("Turno %1 – %2").arg(e.turno.inicio.toString(fmt), e.turno.fim.toString(fmt))
                          : QStringLiteral("Turno"));
    lblCaixas->setText(QStringLiteral("Caixas: %1").arg(e.caixas));
    lblKg->setText(TextoPeso(e.kg));
    lblRecusadas->setText(QStringLiteral("Recusadas: %1").arg(e.recusadas));
    lblDevidas->setText(QStringLiteral("Etiquetas devidas: %1").arg(e.etiquetasDevidas));
    lblTaxa->setText(QStringLiteral("Caixas/min (10 min): %1").arg(TextoNumero(e.caixasPorMinuto, 1)));

    tbRecusas->setRowCount(int(e.recusasPorCodigo.size()));
    for (int i = 0; i < e.recusasPorCodigo.size(); ++i) {
        const auto& r = e.recusasPorCodigo[i];
        Celula(tbRecusas, i, 0, r.codigo, false);
        tbRecusas->item(i, 0)->setToolTip(r.texto);
        Celula(tbRecusas, i, 1, QString::number(r.caixas));
    }

    tbItens->setRowCount(int(e.itens.size()));
    for (int i = 0; i < e.itens.size(); ++i) {
        const TItemTurno& it = e.itens[i];
        const QStringList celulas{
            it.idItem > 0 ? QString::number(it.idItem, 'f', 0) : QStringLiteral("–"),
            it.codigoProduto,
            QString::number(it.caixas),
            TextoNumero(it.kg, 3),
            QString::number(it.recusadas),
            QString::number(it.etiquetasDevidas),
            it.caixas > 0 ? TextoNumero(it.media, 3) : QString(),
            it.caixas > 0 ? TextoNumero(it.desvio, 3) : QString(),
            it.caixas > 0 ? TextoNumero(it.minimo, 3) : QString(),
            it.caixas > 0 ? TextoNumero(it.maximo, 3) : QString(),
            it.pesoPadrao ? TextoNumero(it.sobrepesoKg, 3) : QString(),
            it.pesoPadrao ? TextoNumero(it.sobrepesoPct, 2) : QString(),
            QString::number(it.foraLimites),
            TextoNumero(it.caixasPorMinuto, 1),
        };
        for (int c = 0; c < celulas.size(); ++c) Celula(tbItens, i, c, celulas[c], c != 1);
        tbItens->item(i, 1)->setToolTip(it.descricao);
    }

    // The histogram's outline, and the limits as upright lines over it.
    QList<QPointF> pontos;
    int maior = 0;
    for (int c = 0; c < h.contagens.size(); ++c) {
        const double x0 = h.inicio + c * h.largura, x1 = x0 + h.largura;
        pontos << QPointF(x0, 0) << QPointF(x0, h.contagens[c]) << QPointF(x1, h.contagens[c]) << QPointF(x1, 0);
        maior = std::max(maior, h.contagens[c]);
    }
    serieHistograma->replace(pontos);
    const double topo = std::max(1, maior) * 1.1;
    serieLimiteMinimo->clear();
    serieLimiteMaximo->clear();
    if (h.limiteMinimo > 0) serieLimiteMinimo->append({QPointF(h.limiteMinimo, 0), QPointF(h.limiteMinimo, topo)});
    if (h.limiteMaximo > 0) serieLimiteMaximo->append({QPointF(h.limiteMaximo, 0), QPointF(h.limiteMaximo, topo)});
    const TItemTurno* item = e.Item(h.idItem);
    grafico->chart()->setTitle(item && !h.contagens.isEmpty()
                                   ? QStringLiteral("Peso líquido – item %1 %2")
                                         .arg(QString::number(item->idItem, 'f', 0), item->codigoProduto)
                                   : QStringLiteral("Peso líquido"));
    if (!h.contagens.isEmpty()) {
        double de = h.inicio, ate = h.inicio + h.largura * h.contagens.size();
        if (h.limiteMinimo > 0) de = std::min(de, h.limiteMinimo);
        if (h.limiteMaximo > 0) ate = std::max(ate, h.limiteMaximo);
        const double folga = (ate - de) * 0.05;
        FEixoX->setRange(de - folga, ate + folga);
    } else {
        FEixoX->setRange(0, 1);
    }
    FEixoY->setRange(0, topo);
    FEixoY->applyNiceNumbers();
}

}  // namespace erp::station
