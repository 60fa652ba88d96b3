#pragma once

#include "platform/db/database.h"
#include "station/operacao/turno.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace erp::db {
class Query;
}

namespace erp::station::operacao {

// Refused boxes of one error code.
struct TRecusasCodigo {
    QString codigo;  // "ERROR_0008"
    QString texto;   // the catalogue's message, or the first event's when the code is not in it
    int caixas = 0;
};

// One order item's boxes of the shift.
struct TItemTurno {
    double idItem = 0;  // id_item_tabela_pcp (0: boxes without an item)
    double idTabela = 0;
    QString codigoProduto;
    QString descricao;
    int caixas = 0;              // boxes registered
    double kg = 0;               // their registered net weight
    int recusadas = 0;           // refused boxes of the item
    int etiquetasDevidas = 0;    // registered boxes whose label did not print
    double caixasPorMinuto = 0;  // over the last 10 minutes
    // The measured net weight of the registered boxes (a standard-weight box's real weight).
    double media = 0, desvio = 0, minimo = 0, maximo = 0;
    // Limits of the item: its weight limits, or the standard weight's tolerance band; 0 when not set.
    double limiteMinimo = 0, limiteMaximo = 0;
    bool pesoPadrao = false;  // a product sold at a standard weight
    double pesoPadraoKg = 0;
    double sobrepesoKg = 0;   // measured net over the standard weight, summed
    double sobrepesoPct = 0;  // ... in % of the standard weight registered
    // Boxes outside the limits: registered ones measured outside them, and the boxes refused
    // for their weight (ERROR_0008, ERROR_0009, ERROR_0015).
    int foraLimites = 0;
};

// The shift's counters and statistics of a line (0: every line).
struct TEstatisticasTurno {
    TTurno turno;
    double linha = 0;
    int caixas = 0;
    double kg = 0;
    int recusadas = 0;
    QList<TRecusasCodigo> recusasPorCodigo;  // most boxes first
    int etiquetasDevidas = 0;
    double caixasPorMinuto = 0;
    QList<TItemTurno> itens;  // most boxes first
    const TItemTurno* Item(double idItem) const;
};

// Counts of the measured net weights of one item's registered boxes of the shift, in
// `contagens.size()` classes of `largura` kg from `inicio`.
struct THistograma {
    double idItem = 0;
    double inicio = 0;
    double largura = 0;
    QList<int> contagens;
    double limiteMinimo = 0, limiteMaximo = 0;
};

// The box shown as the last one: an event row with its box, pre-label and product.
struct TUltimaCaixa {
    double idEvento = 0;
    QString mensagem;  // "Gerado Lote Entrada" or the error message
    bool registrada = false;
    QDateTime momento;
    QString numeroCaixa;
    QString codigoProduto;
    QString descricao;
    double pesoLiquido = 0;  // registered net weight, or the pre-label's for a refused box
    bool temPeso = false;
    double pecas = 0;
    bool temPecas = false;
    double idTabela = 0;  // production order
    double idItem = 0;
};

// Reads the statistics with statements of its own on the database alias given, on the
// thread that creates it. The boxes of a shift older than a settling margin (10 minutes,
// on 10-minute steps) are read once and kept as sums and weight counts per gram; each
// reading then reads only the boxes after them, so that a refresh late in a day of
// 50,000 boxes reads a few hundred. A box deleted after it has settled (a label job
// cancels its box within seconds) stays counted until the shift or line changes.
class TLeitorEstatisticas {
public:
    explicit TLeitorEstatisticas(const QString& alias = erp::db::aliasPadrao());
    ~TLeitorEstatisticas();
    TLeitorEstatisticas(const TLeitorEstatisticas&) = delete;
    TLeitorEstatisticas& operator=(const TLeitorEstatisticas&) = delete;

    // The shift's figures for `linha` (0: every line); `agora` ends the 10-minute window of
    // the rates. Raises erp::db::DbError when the database does not answer.
    TEstatisticasTurno Le(double linha, const TTurno& turno, const QDateTime& agora);
    // The histogram of `item`'s weights of the last reading (Le), over its weights and its
    // limits, in `classes` classes of whole grams.
    THistograma Histograma(const TItemTurno& item, int classes = 20) const;
    // The event row `idEvento`; an event without a box or pre-label leaves those fields empty.
    TUltimaCaixa UltimaCaixa(double idEvento);
    // Forgets the settled boxes: the next reading reads the whole shift.
    void Esquece();

    // Boxes of one order item in a span of the shift.
    struct TParcial {
        double idTabela = 0;
        int caixas = 0, pesadas = 0, recentes = 0;  // pesadas: boxes with a net weight
        double kg = 0, somaMedido = 0, somaQuadrados = 0, sobrepeso = 0, kgPadrao = 0;
        QMap<qint64, int> gramas;  // measured net weight in grams -> boxes
        void Soma(const TParcial& o);
    };

private:
    void LeFaixa(double linha, const QDateTime& de, const QDateTime& ate, const QDateTime& agora,
                 QHash<double, TParcial>& destino);
    // The steps of Le: the shift's boxes per item (the settled ones kept, the rest read),
    // the items with their weight figures, the refusals, the items' products and limits,
    // the labels owed.
    QHash<double, TParcial> LeCaixas(double linha, const TTurno& turno, const QDateTime& agora);
    static void MontaItens(const QHash<double, TParcial>& total, TEstatisticasTurno& e, QStringList& ids);
    void LeRecusas(double linha, const TTurno& turno, TEstatisticasTurno& e, QStringList& ids);
    void LeDetalhes(const QStringList& ids, const QHash<double, TParcial>& total, TEstatisticasTurno& e);
    void LeDevidas(double linha, const TTurno& turno, TEstatisticasTurno& e);

    std::unique_ptr<erp::db::Query> FCaixas, FDetalhes, FDevidas, FRecusas, FUltima;
    bool FDevidasDefinida = false;  // FDevidas asks first whether the owed labels' table exists
    double FLinha = -1;
    TTurno FTurno;
    QDateTime FAssentadasAte;                // boxes before this are in FAssentadas
    QHash<double, TParcial> FAssentadas;     // per item
    QHash<double, TParcial> FUltimaLeitura;  // per item, the last reading's whole shift
};

}  // namespace erp::station::operacao
