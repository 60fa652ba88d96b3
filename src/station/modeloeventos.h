#pragma once

#include "station/core/eventos.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QVector>

namespace erp::db {
class Query;
}

namespace erp::station {

// Row colours of the event classes, shared by the grid and its legend.
inline const QColor kCorErroGeral{255, 117, 117};
inline const QColor kCorCaixaJaUtilizada{255, 255, 128};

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

    explicit TModeloEventos(QObject* parent = nullptr);

    // Replaces the rows by those of the open statement.
    void Carrega(erp::db::Query& q);
    void Limpa();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int TotalLinhas() const { return int(FLinhas.size()); }
    // A field of a row by column name (any of MainTable's columns).
    QVariant Campo(int linha, const QString& nome) const;

private:
    struct Linha {
        QVector<QVariant> valores;  // in FCampos order
        bool operator==(const Linha& o) const { return valores == o.valores; }
    };
    QStringList FCampos;
    QVector<Linha> FLinhas;
    int FVisiveis = 0;
};

// Paints every cell of a row in the colour of its message's class: general errors and
// box already used; other rows keep white with black text.
class TDelegateCorLinha : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace erp::station
