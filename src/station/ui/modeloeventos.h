#pragma once

#include "station/interface/eventos.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <functional>

namespace erp::db {
class Query;
}

class QTimer;

namespace erp::station {

// Row colours of the event classes, shared by the grid and its legend.
inline const QColor kCorErroGeral{255, 117, 117};
inline const QColor kCorCaixaJaUtilizada{255, 255, 128};
// The box number of a row whose label is owed.
inline const QColor kCorEtiquetaPendente{255, 165, 0};

// The background of a row of class `classe`; an invalid colour keeps the default.
QColor CorClasse(TClasseEvento classe);

// One column of the production event grid.
struct TColunaEvento {
    QString titulo;
    QString campo;
    int largura;
    enum Formato { Texto, DataHora, Peso, Numero } formato;
};

// The grid's columns, in display order.
const QVector<TColunaEvento>& ColunasEventos();

// The rows of MainTable, handed to the view in pages of 28. A refresh keeps the rows that
// did not change, so that only new and changed rows are redrawn.
class TModeloEventos : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPagina = 28;
    // The row's message, for the row colours.
    static constexpr int MensagemRole = Qt::UserRole + 1;
    static constexpr int ClasseRole = Qt::UserRole + 2;
    // Whether the row's box owes its label (true or false).
    static constexpr int PendenteRole = Qt::UserRole + 3;

    explicit TModeloEventos(QObject* parent = nullptr);

    // Replaces the rows by those of the open statement.
    void Carrega(erp::db::Query& q);
    void Limpa();
    // The box numbers whose labels are owed: their rows are marked.
    void DefinePendentes(const QSet<QString>& numerosCaixa);

    // Where a refresh of the recent rows starts: rows whose id is at least `id` or created
    // at or after `criacao`. `criacao` is the creation time of the newest row less
    // `sobreposicao`, which covers rows that other stations commit after rows with a
    // higher id; `id` is the lowest id of the rows held from `criacao` on. False when the
    // grid holds no rows (the refresh then reads the day).
    struct InicioRecentes {
        double id = 0;
        QDateTime criacao;
    };
    bool Recentes(qint64 sobreposicaoSegundos, InicioRecentes& inicio) const;
    // Brings the rows up to date from the open statement, which holds the rows from
    // `inicio` on in the grid's order; the older rows are kept as they are. The result is
    // what Carrega would show for the whole day.
    void AtualizaRecentes(erp::db::Query& q, const InicioRecentes& inicio);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Refreshes asked for from any thread (each box asks for one) are folded together: at
    // most one is pending, a request made while one is pending or running is served by the
    // next one, and under load they run at most once per `intervaloMs`. `naJanela` hands a
    // task to the window's thread in order with its other queued work; `atualiza` reads the
    // rows there. Set once, on the window's thread, before the first request.
    void DefineAtualizacao(std::function<void()> atualiza, std::function<void(std::function<void()>)> naJanela,
                           int intervaloMs = 1000);
    // Any thread.
    void PedeAtualizacao();

    int TotalLinhas() const { return int(FLinhas.size()); }
    // A field of a row by column name (any of MainTable's columns).
    QVariant Campo(int linha, const QString& nome) const;

private:
    // A row's values (in FCampos order) packed one after the other in one block: the grid
    // holds the day's rows, and a list of variants with a block per text took about twice
    // the memory per row.
    struct Linha {
        QByteArray dados;
        static Linha De(const QVector<QVariant>& valores);
        QVariant value(qsizetype i) const;
        bool operator==(const Linha& o) const { return dados == o.dados; }
    };
    static QVector<Linha> LeLinhas(erp::db::Query& q, const QStringList& campos);
    static double IdDe(const Linha& l) { return l.value(0).toDouble(); }
    bool Pendente(int linha) const;
    // Shows `novas` over the first `antigas` held rows: new rows on top are inserted and
    // changed visible rows redrawn when the held ones are their tail; otherwise the rows
    // are replaced (`resto`, the rows after them, kept).
    void AplicaTopo(QVector<Linha> novas, qsizetype antigas, const QStringList& campos);

    void AgendaAtualizacao();
    void RealizaAtualizacao();

    QSet<QString> FPendentes;
    QStringList FCampos;
    QVector<Linha> FLinhas;
    int FVisiveis = 0;

    std::function<void()> FAtualiza;
    std::function<void(std::function<void()>)> FNaJanela;
    int FIntervaloAtualizacao = 1000;
    std::atomic<bool> FAtualizacaoPendente{false};
    QElapsedTimer FUltimaAtualizacao;
    QTimer* FTimerAtualizacao = nullptr;
};

// Gives the pages the allocator keeps free back to the system; after a refresh, once the
// statement's result is closed.
void DevolvePaginasLivres();

// Paints every cell of a row in the colour of its message's class: general errors and
// box already used; other rows keep white with black text.
class TDelegateCorLinha : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace erp::station
