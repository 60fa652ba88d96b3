#include "station/modeloeventos.h"

#include "station/core/eventos.h"
#include "platform/db/query.h"

#include <QSet>

namespace erp::station {

QColor CorClasse(TClasseEvento classe) {
    switch (classe) {
        case TClasseEvento::ErroGeral:
            return kCorErroGeral;
        case TClasseEvento::CaixaJaUtilizada:
            return kCorCaixaJaUtilizada;
        case TClasseEvento::Normal:
            break;
    }
    return {};
}

const QVector<TColunaEvento>& ColunasEventos() {
    static const QVector<TColunaEvento> c{
        {QStringLiteral("Registro"), QStringLiteral("data_criacao"), 142, TColunaEvento::DataHora},
        {QStringLiteral("Serial"), QStringLiteral("id_pre_etiqueta"), 61, TColunaEvento::Texto},
        {QStringLiteral("Produto"), QStringLiteral("codigo_produto"), 70, TColunaEvento::Texto},
        {QStringLiteral("Descrição"), QStringLiteral("descproduto"), 203, TColunaEvento::Texto},
        {QStringLiteral("Peso Bruto"), QStringLiteral("peso"), 96, TColunaEvento::Peso},
        {QStringLiteral("Tara"), QStringLiteral("tara"), 65, TColunaEvento::Peso},
        {QStringLiteral("Peso Liquido"), QStringLiteral("peso_liquido"), 105, TColunaEvento::Peso},
        {QStringLiteral("Qtd"), QStringLiteral("qtd_pecas"), 54, TColunaEvento::Numero},
        {QStringLiteral("OP"), QStringLiteral("op"), 83, TColunaEvento::Numero},
        {QStringLiteral("Número"), QStringLiteral("numero_caixa"), 89, TColunaEvento::Texto},
        {QStringLiteral("Mensagem"), QStringLiteral("mensagem"), 117, TColunaEvento::Texto},
    };
    return c;
}

TModeloEventos::TModeloEventos(QObject* parent) : QAbstractTableModel(parent) {}

void TModeloEventos::Limpa() {
    beginResetModel();
    FLinhas.clear();
    FVisiveis = 0;
    endResetModel();
}

void TModeloEventos::Carrega(erp::db::Query& q) {
    QStringList campos;
    for (int i = 0; i < q.fieldCount(); ++i) campos << q.fieldName(i).toLower();
    QVector<Linha> novas;
    novas.reserve(q.recordCount());
    for (q.first(); !q.eof(); q.next()) {
        Linha l;
        l.valores.reserve(campos.size());
        for (int i = 0; i < campos.size(); ++i) l.valores << q.field(i).value();
        novas << l;
    }

    // Newest rows come first: when the old rows are the tail of the new ones, only the new
    // rows are inserted and the changed ones redrawn.
    const qsizetype novasNoTopo = novas.size() - FLinhas.size();
    bool mesmaCauda = campos == FCampos && novasNoTopo >= 0 && !FLinhas.isEmpty();
    for (qsizetype i = 0; mesmaCauda && i < FLinhas.size(); ++i)
        mesmaCauda = FLinhas[i].valores.value(0) == novas[i + novasNoTopo].valores.value(0);
    if (!mesmaCauda) {
        beginResetModel();
        FCampos = campos;
        FLinhas = novas;
        FVisiveis = int(qMin<qsizetype>(kPagina, FLinhas.size()));
        endResetModel();
        return;
    }
    const int antigasVisiveis = FVisiveis;
    if (novasNoTopo > 0) {
        beginInsertRows({}, 0, int(novasNoTopo) - 1);
        for (qsizetype i = 0; i < novasNoTopo; ++i) FLinhas.insert(i, novas[i]);
        FVisiveis += int(novasNoTopo);
        endInsertRows();
    }
    for (int i = 0; i < antigasVisiveis; ++i) {
        const int linha = i + int(novasNoTopo);
        if (!(FLinhas[linha] == novas[linha])) {
            FLinhas[linha] = novas[linha];
            emit dataChanged(index(linha, 0), index(linha, columnCount() - 1));
        }
    }
    for (qsizetype i = antigasVisiveis + novasNoTopo; i < novas.size(); ++i) FLinhas[i] = novas[i];
}

int TModeloEventos::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FVisiveis;
}

int TModeloEventos::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ColunasEventos().size());
}

QVariant TModeloEventos::Campo(int linha, const QString& nome) const {
    if (linha < 0 || linha >= FLinhas.size()) return {};
    const qsizetype i = FCampos.indexOf(nome.toLower());
    return i < 0 ? QVariant() : FLinhas[linha].valores.value(i);
}

QVariant TModeloEventos::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FVisiveis) return {};
    const TColunaEvento& col = ColunasEventos()[index.column()];
    switch (role) {
        case Qt::DisplayRole: {
            const QVariant v = Campo(index.row(), col.campo);
            switch (col.formato) {
                case TColunaEvento::DataHora:
                    return FormataDataHora(v);
                case TColunaEvento::Peso:
                    return FormataPeso(v);
                case TColunaEvento::Numero:
                    return FormataNumeroGrade(v);
                case TColunaEvento::Texto:
                    return v.isNull() ? QString() : v.toString();
            }
            return {};
        }
        case Qt::TextAlignmentRole:
            if (col.formato == TColunaEvento::Peso || col.formato == TColunaEvento::Numero)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case MensagemRole:
            return Campo(index.row(), QStringLiteral("mensagem"));
        case ClasseRole:
            return int(ClassificaMensagem(Campo(index.row(), QStringLiteral("mensagem"))));
        default:
            return {};
    }
}

QVariant TModeloEventos::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColunasEventos().size()) return {};
    const TColunaEvento& col = ColunasEventos()[section];
    if (role == Qt::DisplayRole) return col.titulo;
    if (role == Qt::TextAlignmentRole) {
        const bool direita = col.formato == TColunaEvento::Peso || col.formato == TColunaEvento::Numero;
        return int((direita ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags TModeloEventos::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool TModeloEventos::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && FVisiveis < FLinhas.size();
}

void TModeloEventos::fetchMore(const QModelIndex& parent) {
    if (parent.isValid()) return;
    const int mais = int(qMin<qsizetype>(kPagina, FLinhas.size() - FVisiveis));
    if (mais <= 0) return;
    beginInsertRows({}, FVisiveis, FVisiveis + mais - 1);
    FVisiveis += mais;
    endInsertRows();
}

void TDelegateCorLinha::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QColor cor = CorClasse(ClassificaMensagem(index.data(TModeloEventos::MensagemRole)));
    option->backgroundBrush = cor.isValid() ? QBrush(cor) : QBrush(Qt::white);
    option->palette.setColor(QPalette::Text, Qt::black);
    option->palette.setColor(QPalette::HighlightedText, Qt::black);
    if (cor.isValid()) option->palette.setColor(QPalette::Highlight, cor.darker(115));
}

}  // namespace erp::station
