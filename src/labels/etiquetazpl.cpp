#include "labels/etiquetazpl.h"
#include "labels/estadoimpressora.h"
#include "platform/base/formatos.h"
#include "labels/log.h"
#include "platform/base/erro.h"

#include "module/helpers.h"
#include "platform/db/query.h"
#include "platform/spooler/spooler.h"

#include <cmath>
#include <optional>

using namespace erp::modulo;

namespace erp::labels {

using erp::db::ParamType;
using erp::db::Query;

// Entries are freed here, so each must come from new and must not be deleted by the caller.
// Pointers obtained from Get or GetParam are valid only while the list lives.
TParametrosEtiquetaList::~TParametrosEtiquetaList() {
    qDeleteAll(itens_);
}

// Takes ownership and returns the position that Get accepts. Duplicate names are stored, but
// GetParam then reaches only the first. The pointer must not be null, because GetParam reads the
// name of the entries it passes.
int TParametrosEtiquetaList::Add(TParametrosEtiqueta* parametro) {
    itens_.append(parametro);
    return int(itens_.size()) - 1;
}

TParametrosEtiqueta* TParametrosEtiquetaList::Get(int indice) const {
    return indice >= 0 && indice < itens_.size() ? itens_[indice] : nullptr;
}

TParametrosEtiqueta* TParametrosEtiquetaList::GetParam(const QString& nome) const {
    const QString chave = nome.toUpper();
    for (TParametrosEtiqueta* p : itens_)
        if (p->nome.toUpper() == chave) return p;
    return nullptr;
}

QString NumeroSimples(double valor) {
    // The finite test guards the cast, since converting infinity or NaN to an integer is
    // undefined. Below 1e15 a whole value is written through qint64, so 125.0 gives "125"; other
    // values get 15 significant digits, which turns 0.1 + 0.2 into "0.3".
    if (std::isfinite(valor) && valor == std::floor(valor) && std::fabs(valor) < 1e15)
        return QString::number(qint64(valor));
    return QString::number(valor, 'g', 15);
}

QString VariantParaTexto(const QVariant& valor) {
    if (!valor.isValid() || valor.isNull()) return {};
    switch (valor.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            return NumeroSimples(valor.toDouble());
        case QMetaType::QDate:
            return valor.toDate().toString(erp::kFormatoData);
        case QMetaType::QDateTime: {
            const QDateTime d = valor.toDateTime();
            // A time of exactly midnight is taken as a plain date, so such a value prints without
            // its hours.
            if (d.time() == QTime(0, 0)) return d.toString(erp::kFormatoData);
            return d.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        }
        case QMetaType::Bool:
            return valor.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        default:
            return valor.toString();
    }
}

// Each case returns as soon as it has bound something; a break means the value did not fit and
// leads to the throw at the end. Nulls are bound with the declared type.
void BindParametroEtiqueta(Query& q, const QString& nome, TTipoDados tipo, const QVariant& valor) {
    const bool nulo = !valor.isValid() || valor.isNull();
    bool ok = true;
    switch (tipo) {
        case TTipoDados::Texto:
            if (nulo)
                q.bindNull(nome, ParamType::Text);
            else
                q.bindText(nome, VariantParaTexto(valor));
            return;
        case TTipoDados::Inteiro:
            if (nulo) return q.bindNull(nome, ParamType::Integer);
            {
                // Going through double lets text such as "12" bind as 12, and llround takes 2.5 to
                // 3. The finite test is needed besides ok because the texts "inf" and "nan" also
                // convert successfully.
                const double v = valor.toDouble(&ok);
                if (ok && std::isfinite(v)) return q.bindInteger(nome, qint64(std::llround(v)));
            }
            break;
        case TTipoDados::Real:
            if (nulo) return q.bindNull(nome, ParamType::Float);
            {
                const double v = valor.toDouble(&ok);
                if (ok && std::isfinite(v)) return q.bindFloat(nome, v);
            }
            break;
        case TTipoDados::Data:
            if (nulo) return q.bindNull(nome, ParamType::Date);
            // A value readable as a date-time binds its date part and drops the time; the plain
            // date conversion is the second attempt.
            if (valor.canConvert<QDateTime>() && valor.toDateTime().isValid())
                return q.bindDate(nome, valor.toDateTime().date());
            if (valor.toDate().isValid()) return q.bindDate(nome, valor.toDate());
            break;
        case TTipoDados::DataHora:
            if (nulo) return q.bindNull(nome, ParamType::DateTime);
            if (valor.toDateTime().isValid()) return q.bindDateTime(nome, valor.toDateTime());
            break;
    }
    throw ErroEtiqueta(QStringLiteral("Atenção Problemas no parâmetro ") + nome + QStringLiteral(" com valor ") +
                       VariantParaTexto(valor) + QStringLiteral(" e tipo de dados ") + QString::number(int(tipo)));
}

namespace {

// Private-use characters around a value while the text is being built; a value's own are
// dropped.
constexpr char16_t kInicioValor = 0xE000;
constexpr char16_t kFimValor = 0xE001;

bool ehControle(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

bool precisaProteger(const QString& v) {
    for (const QChar c : v)
        if (c == u'^' || c == u'~' || ehControle(c)) return true;
    return false;
}

QString hexa(QChar indicador, QChar c) {
    return indicador + QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
}

// The end of the value that starts at `inicio` (a value may hold values substituted later).
qsizetype fimDoValor(const QString& texto, qsizetype inicio) {
    qsizetype fim = inicio + 1;
    for (int nivel = 1; fim < texto.size(); ++fim) {
        if (texto[fim] == QChar(kInicioValor)) ++nivel;
        if (texto[fim] == QChar(kFimValor) && --nivel == 0) break;
    }
    return fim;
}

// A value written in hexadecimal where it would end its field: the command prefixes, the
// field's indicator and the control characters.
QString protegidoNoCampo(const QString& valor, QChar indicador) {
    QString protegido;
    for (const QChar c : valor) {
        if (c == u'^' || c == u'~' || c == indicador || ehControle(c))
            protegido += hexa(indicador, c);
        else
            protegido += c;
    }
    return protegido;
}

// Writes a text with marked values, the layout's own text as it is and each value
// protected where it lands.
class EscritaZpl {
public:
    explicit EscritaZpl(qsizetype tamanho) { r_.reserve(tamanho + 16); }
    QString resolve(const QString& texto);

private:
    void fixo(QStringView parte);
    void valor(const QString& valor);
    void semComandos(const QString& valor);
    void acrescentaFh(qsizetype fd);

    QString r_;
    // Set while the field whose "^FH" this writing added is open: the layout's own text in
    // it up to the field's end has its "_" written in hexadecimal too.
    bool fhAcrescentado_ = false;
};

QString EscritaZpl::resolve(const QString& texto) {
    qsizetype i = 0;
    while (i < texto.size()) {
        const qsizetype inicio = texto.indexOf(QChar(kInicioValor), i);
        if (inicio < 0) {
            fixo(QStringView(texto).mid(i));
            break;
        }
        fixo(QStringView(texto).mid(i, inicio - i));
        const qsizetype fim = fimDoValor(texto, inicio);
        QString v = texto.mid(inicio + 1, fim - inicio - 1);
        v.remove(QChar(kInicioValor)).remove(QChar(kFimValor));
        i = fim + 1;
        valor(v);
    }
    return r_;
}

void EscritaZpl::fixo(QStringView parte) {
    if (!fhAcrescentado_) {
        r_ += parte;
        return;
    }
    qsizetype k = 0;
    for (; k < parte.size() && parte[k] != u'^' && parte[k] != u'~'; ++k)
        r_ += parte[k] == u'_' ? hexa(u'_', parte[k]) : QString(parte[k]);
    if (k < parte.size()) {
        fhAcrescentado_ = false;
        r_ += parte.mid(k);
    }
}

// Outside a field's data, or in a field whose indicator cannot be written: the prefixes
// become blanks and the control characters are dropped.
void EscritaZpl::semComandos(const QString& valor) {
    if (!precisaProteger(valor)) {
        r_ += valor;
        return;
    }
    for (const QChar c : valor) {
        if (c == u'^' || c == u'~')
            r_ += u' ';
        else if (!ehControle(c))
            r_ += c;
    }
}

void EscritaZpl::valor(const QString& valor) {
    // Inside a field's data: the last "^FD" after the last "^FS".
    const qsizetype fd = r_.lastIndexOf(QLatin1String("^FD"), -1, Qt::CaseInsensitive);
    const qsizetype fs = r_.lastIndexOf(QLatin1String("^FS"), -1, Qt::CaseInsensitive);
    if (fd < 0 || fs > fd) return semComandos(valor);
    // The field's own "^FH", between the end of the previous field and its "^FD".
    const qsizetype inicioCampo = fs < 0 ? 0 : fs + 3;
    const qsizetype fh = r_.lastIndexOf(QLatin1String("^FH"), fd, Qt::CaseInsensitive);
    const bool temFh = fh >= inicioCampo && fh < fd;
    if (!temFh && !precisaProteger(valor)) {
        r_ += valor;
        return;
    }
    QChar indicador = u'_';
    if (temFh && fh + 3 < fd) {
        const QChar c = r_[fh + 3];
        // The printer takes the byte after "^FH" as the indicator, and an escape is that
        // byte and two hexadecimal digits. A character outside ASCII starts a sequence of
        // bytes: no escape can be written with its first byte alone, and no value's text
        // can be read as one (in UTF-8 a leading byte is followed by continuation bytes,
        // never by hexadecimal digits).
        if (c.unicode() >= 0x80) return semComandos(valor);
        if (c != u'^' && c != u'~' && c != u',' && !ehControle(c)) indicador = c;
    }
    if (!temFh) acrescentaFh(fd);
    r_ += protegidoNoCampo(valor, indicador);
}

// The field's data so far (the layout's text, values without anything to protect) was
// written for a field without "^FH": the field gets one, and its indicators become data.
void EscritaZpl::acrescentaFh(qsizetype fd) {
    QString campo = QStringLiteral("^FH") + r_.mid(fd, 3);
    for (const QChar c : QStringView(r_).mid(fd + 3)) campo += c == u'_' ? hexa(u'_', c) : QString(c);
    r_.truncate(fd);
    r_ += campo;
    fhAcrescentado_ = true;
}

}  // namespace

QString MarcaValorZpl(const QString& valor) {
    QString v = valor;
    v.remove(QChar(kInicioValor)).remove(QChar(kFimValor));
    return QChar(kInicioValor) + v + QChar(kFimValor);
}

QString ResolveValoresZpl(const QString& texto) {
    if (!texto.contains(QChar(kInicioValor))) return texto;
    return EscritaZpl(texto.size()).resolve(texto);
}

QString SubstituiMarcadores(QString texto, const QStringList& nomes, const QList<QByteArray>& valores) {
    bool substituiu = false;
    for (int i = 0; i < nomes.size(); ++i) {
        const QString& nome = nomes[i];
        // PostgreSQL returns unquoted column names in lower case, while layouts written for
        // the ERP's original database name them in upper case: letter case is ignored.
        const QString simples = QStringLiteral("<<") + nome + QStringLiteral(">>");
        if (texto.contains(simples, Qt::CaseInsensitive)) {
            texto.replace(simples, MarcaValorZpl(QString::fromUtf8(valores[i])), Qt::CaseInsensitive);
            substituiu = true;
        }
        const QString unicode = QStringLiteral("<<UNICODE ") + nome + QStringLiteral(">>");
        if (texto.contains(unicode, Qt::CaseInsensitive)) {
            texto.replace(unicode, MarcaValorZpl(HexParaTexto(valores[i])), Qt::CaseInsensitive);
            substituiu = true;
        }
    }
    return substituiu ? ResolveValoresZpl(texto) : texto;
}

namespace {

// A template layout as this station prints it: its data query and its ZPL text for the
// printer's resolution.
struct ModeloLayout {
    QString sql;
    QString zpl;
};

// The rows of a template layout's data query: its column names and, per row, the column
// values as UTF-8 text (null empty).
struct DadosEtiqueta {
    QStringList nomes;
    QList<QList<QByteArray>> linhas;
};

// The station's printer resolution code; "1" (203 dpi) when the station has no row.
QString ResolucaoDaEstacao(const QString& alias) {
    Query r(alias);
    r.setSql(
        QStringLiteral("select resolucao_impressora_zebra from varda_pcp.parametro_balanca "
                       "where codigo_empresa = :codigo_empresa and estacao = :estacao"));
    const QVariant empresa = EmpresaAtual();
    if (empresa.isNull())
        r.bindNull(QStringLiteral("codigo_empresa"), ParamType::Integer);
    else
        r.bindInteger(QStringLiteral("codigo_empresa"), empresa.toLongLong());
    r.bindText(QStringLiteral("estacao"), NomeTerminal());
    const std::optional<QVariantMap> linha = r.abreLinhaOpcional();
    return linha ? r.field(0).asString() : QStringLiteral("1");
}

// The layout's row, checked: it exists, has a data query and a ZPL text for the resolution.
ModeloLayout LeModeloLayout(const QString& alias, double idLayout, const QString& codigo) {
    const QString id = NumeroSimples(idLayout);
    Query layout(alias);
    layout.setSql(
        QStringLiteral("select sql, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi "
                       "from varda_ven.layout_exp where id_layout_exp = :ID_LAYOUT_EXP and novo_layout = 1"));
    layout.bindFloat(QStringLiteral("ID_LAYOUT_EXP"), idLayout);
    if (!layout.abreLinhaOpcional())
        throw ErroEtiqueta(QStringLiteral("Layout Etiqueta (") + id +
                           QStringLiteral(") não localizado. Por favor verifique."));
    ModeloLayout modelo;
    modelo.sql = layout.field(QStringLiteral("sql")).asString();
    if (modelo.sql.trimmed().isEmpty())
        throw ErroEtiqueta(QStringLiteral("O campo Comando SQL do Layout Etiqueta (") + id +
                           QStringLiteral(") está vazio. Por favor verifique."));
    const struct {
        const char* codigo;
        const char* coluna;
        const char* dpi;
    } resolucoes[] = {{"1", "layout_etiqueta", "203 dpi"},
                      {"2", "layout_etiqueta_300dpi", "300 dpi"},
                      {"3", "layout_etiqueta_600dpi", "600 dpi"}};
    for (const auto& r : resolucoes) {
        if (codigo.trimmed() != QLatin1String(r.codigo)) continue;
        modelo.zpl = layout.field(QLatin1String(r.coluna)).asString();
        if (modelo.zpl.trimmed().isEmpty())
            throw ErroEtiqueta(QStringLiteral("O campo Código ZPL ") + QLatin1String(r.dpi) +
                               QStringLiteral(" do Layout Etiqueta (") + id +
                               QStringLiteral(") está vazio. Por favor verifique."));
        return modelo;
    }
    // A station whose printer resolution is missing or unknown has no ZPL text to send:
    // refused before anything is printed or stamped, never reported as printed.
    throw ErroEtiqueta(QStringLiteral("Resolução da impressora Zebra da estação (") +
                       (codigo.trimmed().isEmpty() ? QStringLiteral("vazia") : codigo.trimmed()) +
                       QStringLiteral(") inválida: use 1 (203 dpi), 2 (300 dpi) ou 3 (600 dpi). O Código ZPL do "
                                      "Layout Etiqueta (") +
                       id + QStringLiteral(") não pode ser escolhido. Por favor verifique."));
}

// Binds the data query's parameters from the list; every one must be in it.
void BindParametrosLayout(Query& dados, const TParametrosEtiquetaList& parametros, const QString& id) {
    for (const QString& nome : dados.paramNames()) {
        if (!parametros.GetParam(nome))
            throw ErroEtiqueta(QStringLiteral("Parâmetro (") + nome +
                               QStringLiteral(") informado no SQL do Layout de Etiqueta (") + id +
                               QStringLiteral(") não previsto na Rotina de Impressão"));
    }
    for (const QString& nome : dados.paramNames()) {
        const TParametrosEtiqueta* p = parametros.GetParam(nome);
        try {
            BindParametroEtiqueta(dados, nome, p->tipoDados, p->valor);
        } catch (const ErroEtiqueta&) {
            throw;
        } catch (const std::exception& e) {
            qCWarning(lcLabels, "Parâmetro %s: %s", qUtf8Printable(nome), qUtf8Printable(erp::TextoExcecao(e)));
            throw ErroEtiqueta(QStringLiteral("Atenção Problemas no parâmetro ") + nome +
                               QStringLiteral(" com valor ") + VariantParaTexto(p->valor) +
                               QStringLiteral(" e tipo de dados ") + QString::number(int(p->tipoDados)));
        }
    }
}

// The rows of the data query for the label's parameters.
DadosEtiqueta LeDadosEtiqueta(const QString& alias, const QString& sql, const TParametrosEtiquetaList& parametros,
                              const QString& id) {
    Query dados(alias);
    dados.setSql(sql);
    BindParametrosLayout(dados, parametros, id);
    dados.open();
    DadosEtiqueta d;
    for (int i = 0; i < dados.fieldCount(); ++i) d.nomes << dados.fieldName(i);
    for (; !dados.eof(); dados.next()) {
        QList<QByteArray> valores;
        valores.reserve(d.nomes.size());
        for (int i = 0; i < d.nomes.size(); ++i) {
            const erp::db::Field f = dados.field(i);
            valores << (f.isNull() ? QByteArray() : f.asString().toUtf8());
        }
        d.linhas << valores;
    }
    return d;
}

}  // namespace

bool ImprimeLayout(TParametrosEtiquetaList& parametros, const QString& portaImpressora, const QString& sqlSubstituta,
                   const QString& resolucao, double idLayout, const std::function<void(const QString&)>& envia,
                   const std::function<void()>& aguardaVez) {
    const QString alias = erp::db::aliasPadrao();
    const QString id = NumeroSimples(idLayout);

    // Fetch: the layout for the station's resolution and the label's rows.
    const ModeloLayout modelo =
        LeModeloLayout(alias, idLayout, resolucao.isEmpty() ? ResolucaoDaEstacao(alias) : resolucao);
    const DadosEtiqueta dados =
        LeDadosEtiqueta(alias, sqlSubstituta.isEmpty() ? modelo.sql : sqlSubstituta, parametros, id);
    // No row: no label came out, and the job must not count it as printed.
    if (dados.linhas.isEmpty())
        throw ErroEtiqueta(QStringLiteral("Etiqueta não impressa: o Comando SQL do Layout Etiqueta (") + id +
                           QStringLiteral(") não retornou nenhum registro para esta caixa. Por favor verifique."));

    // Substitute: one label text per row.
    QStringList textos;
    for (const QList<QByteArray>& valores : dados.linhas)
        textos << SubstituiMarcadores(modelo.zpl, dados.nomes, valores);

    // Send: a network printer is asked its state before the first label (nothing is sent
    // into a paused printer, one without paper or ribbon or with its head open); each label
    // sent stamps the layout's use.
    if (aguardaVez) aguardaVez();
    if (const QString recusa = VerificaImpressoraAntes(portaImpressora); !recusa.isEmpty())
        throw RecusaImpressora(recusa);
    for (const QString& texto : textos) {
        if (envia)
            envia(texto);
        else
            erp::spooler::EnviaImpressora(texto, portaImpressora, true);
        MarcaUtilizacaoLayout(alias, idLayout);
    }
    VerificaImpressoraDepois(portaImpressora);
    return true;
}

}  // namespace erp::labels
