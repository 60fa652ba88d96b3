#include "station/ui/modeloeventos.h"

#include "station/interface/eventos.h"
#include "platform/db/query.h"

#include <QDataStream>
#include <QIODevice>
#include <QTimer>

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

void TModeloEventos::DefineAtualizacao(std::function<void()> atualiza,
                                       std::function<void(std::function<void()>)> naJanela, int intervaloMs) {
    FAtualiza = std::move(atualiza);
    FNaJanela = std::move(naJanela);
    FIntervaloAtualizacao = intervaloMs;
    if (!FTimerAtualizacao) {
        FTimerAtualizacao = new QTimer(this);
        FTimerAtualizacao->setSingleShot(true);
        connect(FTimerAtualizacao, &QTimer::timeout, this, [this] { FNaJanela([this] { RealizaAtualizacao(); }); });
    }
}

void TModeloEventos::PedeAtualizacao() {
    // Boxes back to back ask for a refresh each; the grid's statement grows with the day's
    // events, so one refresh per box would pile up on the window's thread and hold the
    // shared connection. A request while one is pending is already served by that one.
    if (!FNaJanela || FAtualizacaoPendente.exchange(true)) return;
    FNaJanela([this] { AgendaAtualizacao(); });
}

void TModeloEventos::AgendaAtualizacao() {
    if (FTimerAtualizacao->isActive()) return;
    const qint64 desde = FUltimaAtualizacao.isValid() ? FUltimaAtualizacao.elapsed() : FIntervaloAtualizacao;
    if (desde >= FIntervaloAtualizacao)
        RealizaAtualizacao();
    else
        FTimerAtualizacao->start(int(FIntervaloAtualizacao - desde));
}

void TModeloEventos::RealizaAtualizacao() {
    // Cleared before the statement runs: a box registered from now on may not be in its
    // result, so its request schedules the next refresh.
    FAtualizacaoPendente = false;
    FUltimaAtualizacao.start();
    FAtualiza();
}

void DevolvePaginasLivres() {
#if defined(__GLIBC__)
    // A refresh briefly holds its rows several times over (the statement's result, the
    // new rows, the rows shown), and the label jobs' threads free what they used; the
    // allocator would keep those freed pages for good, so the process would grow with the
    // day long after. Refreshes run at most about once a second under load.
    malloc_trim(0);
#endif
}

void TModeloEventos::Limpa() {
    beginResetModel();
    FLinhas.clear();
    FVisiveis = 0;
    endResetModel();
}

namespace {

// Packing of a row's values: a tag byte per value, then its bytes.
enum TTipoValor : char { Nulo, Numero, Texto, DataHoraLocal, DataHoraUtc, Data, Logico, Outro };

template <class T>
void Poe(QByteArray& b, T v) {
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
T Tira(const char*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

void Empacota(QByteArray& b, const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::UnknownType:
            b.append(char(Nulo));
            return;
        case QMetaType::Double:
            b.append(char(Numero));
            Poe(b, v.toDouble());
            return;
        case QMetaType::QString: {
            const QString t = v.toString();
            b.append(char(Texto));
            Poe(b, qint32(t.isNull() ? -1 : t.size()));
            b.append(reinterpret_cast<const char*>(t.constData()), t.size() * qsizetype(sizeof(QChar)));
            return;
        }
        case QMetaType::QDateTime: {
            const QDateTime d = v.toDateTime();
            if (d.isValid() && (d.timeSpec() == Qt::LocalTime || d.timeSpec() == Qt::UTC)) {
                b.append(char(d.timeSpec() == Qt::UTC ? DataHoraUtc : DataHoraLocal));
                Poe(b, qint64(d.toMSecsSinceEpoch()));
                return;
            }
            break;
        }
        case QMetaType::QDate:
            if (v.toDate().isValid()) {
                b.append(char(Data));
                Poe(b, qint64(v.toDate().toJulianDay()));
                return;
            }
            break;
        case QMetaType::Bool:
            b.append(char(Logico));
            b.append(char(v.toBool() ? 1 : 0));
            return;
        default:
            break;
    }
    QByteArray outro;
    QDataStream s(&outro, QIODevice::WriteOnly);
    s << v;
    b.append(char(Outro));
    Poe(b, qint32(outro.size()));
    b.append(outro);
}

// The value at `p`, which then points past it; with `pular` only steps over it.
QVariant Desempacota(const char*& p, bool pular) {
    switch (TTipoValor(*p++)) {
        case Nulo:
            return {};
        case Numero:
            return pular ? (p += sizeof(double), QVariant()) : QVariant(Tira<double>(p));
        case Texto: {
            const auto n = Tira<qint32>(p);
            if (n < 0) return pular ? QVariant() : QVariant(QString());
            const char* inicio = p;
            p += qsizetype(n) * qsizetype(sizeof(QChar));
            if (pular) return {};
            // The block holds the text at any byte offset: copied, not read in place.
            QString t(n, Qt::Uninitialized);
            std::memcpy(t.data(), inicio, size_t(n) * sizeof(QChar));
            return t;
        }
        case DataHoraLocal:
        case DataHoraUtc: {
            const bool utc = p[-1] == DataHoraUtc;
            const auto ms = Tira<qint64>(p);
            if (pular) return {};
            return utc ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime::fromMSecsSinceEpoch(ms);
        }
        case Data: {
            const auto dia = Tira<qint64>(p);
            return pular ? QVariant() : QVariant(QDate::fromJulianDay(dia));
        }
        case Logico:
            return pular ? (++p, QVariant()) : QVariant(*p++ != 0);
        case Outro: {
            const auto n = Tira<qint32>(p);
            const QByteArray bytes = pular ? QByteArray() : QByteArray(p, n);
            p += n;
            if (pular) return {};
            QVariant v;
            QDataStream s(bytes);
            s >> v;
            return v;
        }
    }
    return {};
}

}  // namespace

TModeloEventos::Linha TModeloEventos::Linha::De(const QVector<QVariant>& valores) {
    Linha l;
    for (const QVariant& v : valores) Empacota(l.dados, v);
    l.dados.squeeze();
    return l;
}

QVariant TModeloEventos::Linha::value(qsizetype i) const {
    if (i < 0) return {};
    const char* p = dados.constData();
    const char* fim = p + dados.size();
    for (; p < fim; --i) {
        if (i == 0) return Desempacota(p, false);
        Desempacota(p, true);
    }
    return {};
}

QVector<TModeloEventos::Linha> TModeloEventos::LeLinhas(erp::db::Query& q, const QStringList& campos) {
    QVector<Linha> linhas;
    linhas.reserve(q.recordCount());
    QVector<QVariant> valores(campos.size());
    for (q.first(); !q.eof(); q.next()) {
        for (int i = 0; i < campos.size(); ++i) valores[i] = q.field(i).value();
        linhas << Linha::De(valores);
    }
    return linhas;
}

static QStringList CamposDe(erp::db::Query& q) {
    QStringList campos;
    for (int i = 0; i < q.fieldCount(); ++i) campos << q.fieldName(i).toLower();
    return campos;
}

void TModeloEventos::Carrega(erp::db::Query& q) {
    const QStringList campos = CamposDe(q);
    AplicaTopo(LeLinhas(q, campos), FLinhas.size(), campos);
}

void TModeloEventos::AplicaTopo(QVector<Linha> novas, qsizetype antigas, const QStringList& campos) {
    // Newest rows come first: when the old rows are the tail of the new ones, only the new
    // rows are inserted and the changed ones redrawn.
    const qsizetype novasNoTopo = novas.size() - antigas;
    bool mesmaCauda = campos == FCampos && novasNoTopo >= 0 && !FLinhas.isEmpty();
    for (qsizetype i = 0; mesmaCauda && i < antigas; ++i)
        mesmaCauda = FLinhas[i].value(0) == novas[i + novasNoTopo].value(0);
    if (!mesmaCauda) {
        beginResetModel();
        FCampos = campos;
        if (antigas < FLinhas.size()) {
            novas.reserve(novas.size() + FLinhas.size() - antigas);
            for (qsizetype i = antigas; i < FLinhas.size(); ++i) novas << std::move(FLinhas[i]);
        }
        FLinhas = std::move(novas);
        FVisiveis = int(qMin<qsizetype>(kPagina, FLinhas.size()));
        endResetModel();
        return;
    }
    const int antigasVisiveis = FVisiveis;
    if (novasNoTopo > 0) {
        beginInsertRows({}, 0, int(novasNoTopo) - 1);
        FLinhas.insert(0, novasNoTopo, Linha{});
        for (qsizetype i = 0; i < novasNoTopo; ++i) FLinhas[i] = novas[i];
        FVisiveis += int(novasNoTopo);
        endInsertRows();
    }
    for (int i = 0; i < antigasVisiveis; ++i) {
        const int linha = i + int(novasNoTopo);
        if (linha >= novas.size()) break;
        if (!(FLinhas[linha] == novas[linha])) {
            FLinhas[linha] = novas[linha];
            emit dataChanged(index(linha, 0), index(linha, columnCount() - 1));
        }
    }
    for (qsizetype i = antigasVisiveis + novasNoTopo; i < novas.size(); ++i) FLinhas[i] = std::move(novas[i]);
}

bool TModeloEventos::Recentes(qint64 sobreposicaoSegundos, InicioRecentes& inicio) const {
    const qsizetype colCriacao = FCampos.indexOf(QStringLiteral("data_criacao"));
    if (FLinhas.isEmpty() || colCriacao < 0) return false;
    const QDateTime maisNova = FLinhas.first().value(colCriacao).toDateTime();
    if (!maisNova.isValid()) return false;
    inicio.criacao = maisNova.addSecs(-sobreposicaoSegundos);
    // The rows from the top down to the first one created before `criacao`.
    inicio.id = IdDe(FLinhas.first());
    for (const Linha& l : FLinhas) {
        if (l.value(colCriacao).toDateTime() < inicio.criacao) break;
        inicio.id = IdDe(l);
    }
    return true;
}

void TModeloEventos::AtualizaRecentes(erp::db::Query& q, const InicioRecentes& inicio) {
    const QStringList campos = CamposDe(q);
    QVector<Linha> lidas = LeLinhas(q, campos);
    // The statement's rows from inicio.id on stand for the held rows from inicio.id on.
    qsizetype noTopo = 0;
    while (noTopo < lidas.size() && IdDe(lidas[noTopo]) >= inicio.id) ++noTopo;
    qsizetype antigas = 0;
    while (antigas < FLinhas.size() && IdDe(FLinhas[antigas]) >= inicio.id) ++antigas;
    if (noTopo == lidas.size()) {
        AplicaTopo(std::move(lidas), antigas, campos);
        return;
    }
    // Rows below inicio.id created from inicio.criacao on: held ones are redrawn when they
    // changed; one not held yet (a late commit) puts the rows in order again.
    bool faltaAlguma = campos != FCampos;
    QVector<std::pair<qsizetype, qsizetype>> mudadas;  // (held row, statement row)
    for (qsizetype j = noTopo; j < lidas.size() && !faltaAlguma; ++j) {
        const double id = IdDe(lidas[j]);
        const auto pos = std::lower_bound(FLinhas.cbegin() + antigas, FLinhas.cend(), id,
                                          [](const Linha& l, double v) { return IdDe(l) > v; });
        if (pos == FLinhas.cend() || IdDe(*pos) != id)
            faltaAlguma = true;
        else if (!(*pos == lidas[j]))
            mudadas.append({pos - FLinhas.cbegin(), j});
    }
    if (faltaAlguma) {
        QVector<Linha> todas;
        todas.reserve(FLinhas.size() + lidas.size() - antigas);
        qsizetype a = antigas;
        for (qsizetype j = 0; j < lidas.size(); ++j) {
            const double id = IdDe(lidas[j]);
            for (; a < FLinhas.size() && IdDe(FLinhas[a]) > id; ++a) todas << std::move(FLinhas[a]);
            if (a < FLinhas.size() && IdDe(FLinhas[a]) == id) ++a;
            todas << std::move(lidas[j]);
        }
        for (; a < FLinhas.size(); ++a) todas << std::move(FLinhas[a]);
        FLinhas.clear();
        beginResetModel();
        FCampos = campos;
        FLinhas = std::move(todas);
        FVisiveis = int(qMin<qsizetype>(kPagina, FLinhas.size()));
        endResetModel();
        return;
    }
    const QVector<Linha> abaixo(std::make_move_iterator(lidas.begin() + noTopo), std::make_move_iterator(lidas.end()));
    lidas.resize(noTopo);
    const qsizetype deslocamento = noTopo - antigas;
    AplicaTopo(std::move(lidas), antigas, campos);
    for (auto& [linha, j] : mudadas) {
        const qsizetype atual = linha + deslocamento;
        FLinhas[atual] = abaixo[j - noTopo];
        if (atual < FVisiveis) emit dataChanged(index(int(atual), 0), index(int(atual), columnCount() - 1));
    }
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
    return i < 0 ? QVariant() : FLinhas[linha].value(i);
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
        case PendenteRole:
            return Pendente(index.row());
        case Qt::ToolTipRole:
            if (col.campo == QLatin1String("numero_caixa") && Pendente(index.row()))
                return QStringLiteral("Etiqueta pendente de impressão");
            return {};
        default:
            return {};
    }
}

bool TModeloEventos::Pendente(int linha) const {
    if (FPendentes.isEmpty()) return false;
    const QVariant numero = Campo(linha, QStringLiteral("numero_caixa"));
    return !numero.isNull() && FPendentes.contains(numero.toString());
}

void TModeloEventos::DefinePendentes(const QSet<QString>& numerosCaixa) {
    if (numerosCaixa == FPendentes) return;
    FPendentes = numerosCaixa;
    if (FVisiveis > 0) emit dataChanged(index(0, 0), index(FVisiveis - 1, columnCount() - 1));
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
    if (index.data(TModeloEventos::PendenteRole).toBool() &&
        ColunasEventos().value(index.column()).campo == QLatin1String("numero_caixa")) {
        option->backgroundBrush = QBrush(kCorEtiquetaPendente);
        option->font.setBold(true);
    }
}

}  // namespace erp::station
