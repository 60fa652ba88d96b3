#include "platform/db/query.h"
#include "platform/db/observador.h"
#include "platform/base/formatos.h"

#include <libpq-fe.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace erp::db {

namespace {

// The observer is set and cleared by one thread while others run statements: a call holds
// the lock shared, a change takes it alone (so it waits for the calls running then). No
// observer, the common case, costs one atomic read.
struct EstadoObservador {
    std::shared_mutex trava;
    ObservadorInstrucao observador;
    std::atomic<bool> ativo{false};
};
EstadoObservador& estadoObservador() {
    static EstadoObservador e;
    return e;
}

void Observa(const QByteArray& texto, const std::vector<unsigned int>& tipos, const std::vector<const char*>& valores) {
    EstadoObservador& e = estadoObservador();
    if (!e.ativo.load(std::memory_order_acquire)) return;
    std::shared_lock trava(e.trava);
    if (e.observador) e.observador(texto, tipos, valores);
}

// Drops a server-side prepared statement; the name is one the layer generated.
void deallocate(PGconn* c, const QString& name) {
    const QByteArray stmt = "DEALLOCATE " + name.toLatin1();
    PQclear(PQexec(c, stmt.constData()));
}

// Type identifiers of the server's built-in types.
constexpr unsigned int kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
                       kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kNumeric = 1700,
                       kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184;

bool isNumericType(unsigned int t) {
    return fieldKindOf(t) == FieldKind::Number;
}

unsigned int oidFor(ParamType t) {
    switch (t) {
        // Text goes untyped, like a quoted literal: the server converts it to whatever the
        // statement compares it with (a key given as text against a number column).
        case ParamType::Text:
            return 0;
        case ParamType::Integer:
            return kInt8;
        case ParamType::Float:
            return kNumeric;
        case ParamType::Date:
            return kDate;
        case ParamType::DateTime:
            return kTimestamp;
        case ParamType::Bytes:
            return kBytea;
    }
    return 0;
}

QByteArray shortestDouble(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return QByteArray(buf, int(r.ptr - buf));
}

// "2026-12-15 07:05:59.123456+01" and the like, as the server writes dates with
// DateStyle ISO.
QDateTime parseTimestamp(const QByteArray& s, bool withZone) {
    if (s.size() < 10) return {};
    const QDate d = QDate::fromString(QString::fromLatin1(s.left(10)), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return {};
    if (s.size() < 19) return QDateTime(d, QTime(0, 0));
    const QTime t = QTime::fromString(QString::fromLatin1(s.mid(11, 8)), QStringLiteral("HH:mm:ss"));
    if (!t.isValid()) return {};
    int pos = 19;
    int ms = 0;
    if (pos < s.size() && s[pos] == '.') {
        int digits = 0;
        ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            if (digits < 3) ms = ms * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        for (int k = digits; k < 3; ++k) ms *= 10;
    }
    QDateTime dt(d, t.addMSecs(ms));
    if (withZone && pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        const QList<QByteArray> parts = s.mid(pos + 1).split(':');
        int offset = 0;
        if (!parts.isEmpty()) offset += parts[0].toInt() * 3600;
        if (parts.size() > 1) offset += parts[1].toInt() * 60;
        if (parts.size() > 2) offset += parts[2].toInt();
        dt = QDateTime(d, t.addMSecs(ms), Qt::OffsetFromUTC, sign * offset).toLocalTime();
    }
    return dt;
}

QByteArray decodeBytea(const QByteArray& raw) {
    if (raw.startsWith("\\x")) return QByteArray::fromHex(raw.mid(2));
    // Escape format (bytea_output = escape).
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            if (raw[i + 1] == '\\') {
                out.append('\\');
                ++i;
            } else if (i + 3 < raw.size()) {
                out.append(char(raw.mid(i + 1, 3).toInt(nullptr, 8)));
                i += 3;
            }
        } else {
            out.append(raw[i]);
        }
    }
    return out;
}

// Whether the server refused a prepared form before running it: a table under it changed
// shape ("cached plan must not change result type"), or the session's prepared forms were
// dropped by its owner (DEALLOCATE ALL, DISCARD ALL on the host's session). Nothing ran (a
// statement commits on its own, so a failed one left nothing either): the form is dropped
// and the run is made afresh.
bool FormaRecusada(PGresult* res) {
    if (!res || PQresultStatus(res) != PGRES_FATAL_ERROR) return false;
    const char* estado = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return qstrcmp(estado, "0A000") == 0 || qstrcmp(estado, "26000") == 0;
}

DbError errorFrom(PGconn* c, PGresult* res) {
    QString state, primary, detail;
    if (res) {
        if (const char* s = PQresultErrorField(res, PG_DIAG_SQLSTATE)) state = QString::fromLatin1(s);
        if (const char* s = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)) primary = QString::fromUtf8(s);
        if (const char* s = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) detail = QString::fromUtf8(s);
    }
    if (primary.isEmpty()) primary = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    if (state.isEmpty() && PQstatus(c) == CONNECTION_BAD) state = QStringLiteral("08006");
    if (primary.isEmpty()) primary = QStringLiteral("Falha desconhecida no banco de dados.");
    return DbError(primary, state, detail);
}

}  // namespace

// --- Field ---------------------------------------------------------------------------

QString Field::asString() const {
    if (null_) return {};
    if (isNumericType(type_)) {
        if (raw_.contains('e') || raw_.contains('E')) return QString::fromLatin1(shortestDouble(asFloat()));
        QByteArray s = raw_;
        if (s.contains('.')) {
            while (s.endsWith('0')) s.chop(1);
            if (s.endsWith('.')) s.chop(1);
        }
        return QString::fromLatin1(s);
    }
    if (type_ == kDate) return asDate().toString(erp::kFormatoData);
    if (type_ == kTimestamp || type_ == kTimestampTz) {
        const QDateTime dt = asDateTime();
        if (dt.time() == QTime(0, 0)) return dt.toString(erp::kFormatoData);
        return dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    if (type_ == kBool) return raw_ == "t" ? QStringLiteral("1") : QStringLiteral("0");
    if (type_ == kBytea) return QString::fromUtf8(asBytes());
    return QString::fromUtf8(raw_);
}

double Field::asFloat() const {
    if (null_) return 0.0;
    if (type_ == kBool) return raw_ == "t" ? 1.0 : 0.0;
    bool ok = false;
    double v = raw_.toDouble(&ok);
    if (!ok) {
        // A text column holding a number written with a decimal comma.
        v = QString::fromUtf8(raw_).trimmed().replace(u',', u'.').toDouble(&ok);
        if (!ok)
            throw DbError(QStringLiteral("\"%1\" não é um valor numérico válido (coluna %2).")
                              .arg(QString::fromUtf8(raw_), name_));
    }
    return v;
}

qint64 Field::asInteger() const {
    if (null_) return 0;
    return qRound64(asFloat());
}

QDateTime Field::asDateTime() const {
    if (null_) return {};
    if (type_ == kDate) return QDateTime(asDate(), QTime(0, 0));
    if (type_ == kTime)
        return QDateTime(QDate(1899, 12, 30),
                         QTime::fromString(QString::fromLatin1(raw_.left(8)), QStringLiteral("HH:mm:ss")));
    const QDateTime dt = parseTimestamp(raw_, type_ == kTimestampTz);
    if (!dt.isValid()) {
        // Text holding a date in the station's short format.
        const QString s = QString::fromUtf8(raw_).trimmed();
        for (const char* fmt : {"dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy"}) {
            const QDateTime v = QDateTime::fromString(s, QString::fromLatin1(fmt));
            if (v.isValid()) return v;
        }
        throw DbError(QStringLiteral("\"%1\" não é uma data válida (coluna %2).").arg(s, name_));
    }
    return dt;
}

QDate Field::asDate() const {
    if (null_) return {};
    if (type_ == kDate) return QDate::fromString(QString::fromLatin1(raw_.left(10)), QStringLiteral("yyyy-MM-dd"));
    return asDateTime().date();
}

QByteArray Field::asBytes() const {
    if (null_) return {};
    if (type_ == kBytea) return decodeBytea(raw_);
    return raw_;
}

QVariant Field::value() const {
    if (null_) return {};
    if (isNumericType(type_)) return asFloat();
    if (type_ == kDate) return asDate();
    if (type_ == kTimestamp || type_ == kTimestampTz) return asDateTime();
    if (type_ == kBytea) return asBytes();
    if (type_ == kBool) return raw_ == "t";
    return asString();
}

FieldKind fieldKindOf(unsigned int typeOid) {
    switch (typeOid) {
        case kInt8:
        case kInt2:
        case kInt4:
        case kOid:
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return FieldKind::Number;
        case kDate:
            return FieldKind::Date;
        case kTimestamp:
        case kTimestampTz:
            return FieldKind::DateTime;
        case kTime:
            return FieldKind::Time;
        case kText:
        case kVarchar:
        case kBpchar:
        case kChar:
        case kName:
            return FieldKind::Text;
        case kBytea:
            return FieldKind::Bytes;
        case kBool:
            return FieldKind::Bool;
        default:
            return FieldKind::Other;
    }
}

// --- Query ---------------------------------------------------------------------------

Query::Query(const QString& databaseAlias) : alias_(databaseAlias) {}

Query::~Query() {
    close();
    if (registeredWith_) {
        Database* db = registeredWith_;
        auto l = db->lock();
        if (!preparedName_.isEmpty() && preparedOn_ == db && preparedGeneration_ == db->generation() && db->handle() &&
            PQstatus(db->handle()) == CONNECTION_OK) {
            deallocate(db->handle(), preparedName_);
        }
        db->unregisterQuery(this);
    }
}

void Query::detachDatabase() {
    releaseResult();
    registeredWith_ = nullptr;
    preparedOn_ = nullptr;
    preparedName_.clear();
}

void Query::forgetPrepared(Database* db, PGconn* conn) {
    if (preparedName_.isEmpty() || preparedOn_ != db || preparedGeneration_ != db->generation()) return;
    if (conn) deallocate(conn, preparedName_);
    preparedName_.clear();
    preparedTypes_.clear();
}

void Query::setSql(const QString& sql) {
    close();
    if (sql == sql_) return;
    sql_ = sql;
    parsed_ = parseNamedParameters(sql);
    bindings_.assign(parsed_.keys.size(), Binding{});
    runsSinceSql_ = 0;
    // The prepared name is also cleared by the database (under its lock) when it lets a
    // connection go: read it only under that lock.
    std::unique_lock<StatementMutex> l;
    if (registeredWith_) l = registeredWith_->lock();
    if (!preparedName_.isEmpty() && registeredWith_ && preparedOn_ == registeredWith_ &&
        preparedGeneration_ == registeredWith_->generation() && registeredWith_->handle())
        deallocate(registeredWith_->handle(), preparedName_);
    preparedName_.clear();
    preparedTypes_.clear();
}

bool Query::hasParam(const QString& name) const {
    return parsed_.keys.contains(name.toUpper());
}

Query::Binding& Query::binding(const QString& name) {
    const qsizetype i = parsed_.keys.indexOf(name.toUpper());
    if (i < 0) throw DbError(QStringLiteral("Parâmetro '%1' não encontrado na instrução.").arg(name));
    return bindings_[size_t(i)];
}

void Query::bindText(const QString& name, const QString& value) {
    Binding& b = binding(name);
    // The protocol carries a text parameter up to its first NUL: a text from outside (a
    // reading, a controller's message) would be stored cut there.
    if (value.contains(QChar(0))) {
        QString texto = value;
        texto.replace(QChar(0), kMarcaNul);
        b = {true, false, ParamType::Text, texto.toUtf8()};
        return;
    }
    b = {true, false, ParamType::Text, value.toUtf8()};
}

void Query::bindInteger(const QString& name, qint64 value) {
    Binding& b = binding(name);
    b = {true, false, ParamType::Integer, QByteArray::number(value)};
}

void Query::bindFloat(const QString& name, double value) {
    Binding& b = binding(name);
    b = {true, false, ParamType::Float, shortestDouble(value)};
}

void Query::bindDate(const QString& name, const QDate& value) {
    if (!value.isValid()) return bindNull(name, ParamType::Date);
    Binding& b = binding(name);
    b = {true, false, ParamType::Date, value.toString(QStringLiteral("yyyy-MM-dd")).toLatin1()};
}

void Query::bindDateTime(const QString& name, const QDateTime& value) {
    if (!value.isValid()) return bindNull(name, ParamType::DateTime);
    Binding& b = binding(name);
    const QDateTime local = value.timeSpec() == Qt::LocalTime ? value : value.toLocalTime();
    b = {true, false, ParamType::DateTime, local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1()};
}

void Query::bindBytes(const QString& name, const QByteArray& value) {
    Binding& b = binding(name);
    b = {true, false, ParamType::Bytes, "\\x" + value.toHex()};
}

void Query::bindFloatOrNull(const QString& name, const QVariant& value) {
    if (value.isNull())
        bindNull(name, ParamType::Float);
    else
        bindFloat(name, value.toDouble());
}

void Query::bindNull(const QString& name, ParamType type) {
    Binding& b = binding(name);
    b = {true, true, type, {}};
}

void Query::bindValue(const QString& name, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return bindNull(name, ParamType::Text);
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            return bindInteger(name, value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return bindFloat(name, value.toDouble());
        case QMetaType::QDate:
            return bindDate(name, value.toDate());
        case QMetaType::QDateTime:
            return bindDateTime(name, value.toDateTime());
        case QMetaType::QByteArray:
            return bindBytes(name, value.toByteArray());
        case QMetaType::Bool:
            return bindInteger(name, value.toBool() ? 1 : 0);
        default:
            return bindText(name, value.toString());
    }
}

void Query::open() {
    run(true);
}
void Query::execSql() {
    run(false);
}

void Query::close() {
    releaseResult();
}

void Query::releaseResult() {
    if (result_) {
        PQclear(result_);
        result_ = nullptr;
    }
    rows_ = row_ = 0;
    columns_.clear();
}

void Query::run(bool wantRows) {
    close();
    // A run that fails affected nothing: no count is left from the run before.
    affected_ = 0;
    if (sql_.trimmed().isEmpty()) throw DbError(QStringLiteral("Instrução SQL vazia."));
    Database& db = Database::byAlias(alias_);
    const Parametros par = parametros();
    const QByteArray text = parsed_.text.toUtf8();

    db.ensureConnected();
    auto l = db.lock();
    PGconn* c = db.connection();
    ownerThread_ = std::this_thread::get_id();
    // From here to the result, another thread may cancel this run.
    db.statementStarted(c);
    struct Fim {
        Database& db;
        ~Fim() { db.statementEnded(); }
    } fim{db};
    if (registeredWith_ != &db) {
        if (registeredWith_) registeredWith_->unregisterQuery(this);
        db.registerQuery(this);
        registeredWith_ = &db;
    }
    PGresult* res = executa(db, c, text, par);
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        DbError e = errorFrom(c, res);
        PQclear(res);
        if (PQstatus(c) == CONNECTION_BAD) {
            preparedName_.clear();
        }
        throw e;
    }
    ++runsSinceSql_;
    Observa(text, par.tipos, par.valores);
    guardaResultado(res, wantRows);
}

Query::Parametros Query::parametros() const {
    const int n = int(bindings_.size());
    Parametros r;
    r.valores.assign(size_t(n), nullptr);
    r.tipos.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const Binding& b = bindings_[size_t(i)];
        if (!b.set) throw DbError(QStringLiteral("Parâmetro '%1' sem valor.").arg(parsed_.names[i]));
        r.tipos[size_t(i)] = oidFor(b.type);
        r.valores[size_t(i)] = b.null ? nullptr : b.value.constData();
    }
    return r;
}

// Prepared statements are created when a statement runs a second time; a one-shot
// statement costs a single round trip. A prepared form made on another connection, or for
// other parameter types, is dropped first.
void Query::preparaSeRepetida(Database& db, PGconn* c, const QByteArray& text, const Parametros& par) {
    if (!preparedName_.isEmpty() &&
        (preparedOn_ != &db || preparedGeneration_ != db.generation() || preparedTypes_ != par.tipos)) {
        if (preparedOn_ == &db && preparedGeneration_ == db.generation()) {
            deallocate(c, preparedName_);
        }
        preparedName_.clear();
    }
    if (runsSinceSql_ < 1 || !preparedName_.isEmpty()) return;
    const QString name = db.nextStatementName();
    PGresult* pr = PQprepare(c, name.toLatin1().constData(), text.constData(), int(par.tipos.size()),
                             reinterpret_cast<const Oid*>(par.tipos.data()));
    if (!pr || PQresultStatus(pr) != PGRES_COMMAND_OK) {
        DbError e = errorFrom(c, pr);
        PQclear(pr);
        throw e;
    }
    PQclear(pr);
    preparedName_ = name;
    preparedOn_ = &db;
    preparedGeneration_ = db.generation();
    preparedTypes_ = par.tipos;
}

PGresult* Query::executa(Database& db, PGconn* c, const QByteArray& text, const Parametros& par) {
    preparaSeRepetida(db, c, text, par);
    const int n = int(par.valores.size());
    if (runsSinceSql_ >= 1) {
        PGresult* res =
            PQexecPrepared(c, preparedName_.toLatin1().constData(), n, par.valores.data(), nullptr, nullptr, 0);
        if (!FormaRecusada(res)) return res;
        // Made again on its next run; this one is made afresh. A form the session dropped
        // needs no deallocating.
        const bool existe = qstrcmp(PQresultErrorField(res, PG_DIAG_SQLSTATE), "26000") != 0;
        PQclear(res);
        if (existe) deallocate(c, preparedName_);
        preparedName_.clear();
        preparedTypes_.clear();
    } else {
        // A query's first run uses the connection's shared statement for its text, if any.
        const QByteArray compartilhada = db.sharedStatement(text, par.tipos);
        if (!compartilhada.isEmpty()) {
            PGresult* res = PQexecPrepared(c, compartilhada.constData(), n, par.valores.data(), nullptr, nullptr, 0);
            if (res && !FormaRecusada(res)) return res;
            if (res) {
                PQclear(res);
                db.dropSharedStatement(text, par.tipos);
            }
        }
    }
    return PQexecParams(c, text.constData(), n, reinterpret_cast<const Oid*>(par.tipos.data()), par.valores.data(),
                        nullptr, nullptr, 0);
}

void Query::guardaResultado(PGresult* res, bool wantRows) {
    const char* tuples = PQcmdTuples(res);
    affected_ = tuples && *tuples ? std::atoi(tuples) : 0;
    if (!wantRows) {
        PQclear(res);
        return;
    }
    result_ = res;
    rows_ = PQntuples(res);
    row_ = 0;
    const int cols = PQnfields(res);
    for (int i = 0; i < cols; ++i) {
        const QString key = QString::fromUtf8(PQfname(res, i)).toUpper();
        if (!columns_.contains(key)) columns_.insert(key, i);
    }
}

QVariantMap Query::linhaComoMapa() const {
    QVariantMap m;
    if (eof()) return m;
    for (int i = 0; i < fieldCount(); ++i) m.insert(fieldName(i).toLower(), field(i).value());
    return m;
}

void Query::abreUmaLinha() {
    open();
    if (rows_ != 1) throw DbError(QStringLiteral("A instrução devolveu %1 linha(s); uma era esperada.").arg(rows_));
}

std::optional<QVariantMap> Query::abreLinhaOpcional() {
    open();
    if (eof()) return std::nullopt;
    return linhaComoMapa();
}

int Query::fieldCount() const {
    return result_ ? PQnfields(result_) : 0;
}

QString Query::fieldName(int index) const {
    return result_ && index >= 0 && index < PQnfields(result_) ? QString::fromUtf8(PQfname(result_, index)) : QString();
}

bool Query::hasField(const QString& name) const {
    return columns_.contains(name.toUpper());
}

Field Query::field(const QString& name) const {
    auto it = columns_.constFind(name.toUpper());
    if (it == columns_.cend()) throw DbError(QStringLiteral("Campo '%1' não encontrado.").arg(name));
    return field(it.value());
}

Field Query::field(int index) const {
    if (!result_ || index < 0 || index >= PQnfields(result_))
        throw DbError(QStringLiteral("Campo %1 não encontrado.").arg(index));
    Field f;
    f.name_ = QString::fromUtf8(PQfname(result_, index));
    f.type_ = PQftype(result_, index);
    if (row_ < rows_ && !PQgetisnull(result_, row_, index)) {
        f.null_ = false;
        f.raw_ = QByteArray(PQgetvalue(result_, row_, index), PQgetlength(result_, row_, index));
    }
    return f;
}

void setObservadorInstrucao(ObservadorInstrucao o) {
    EstadoObservador& e = estadoObservador();
    ObservadorInstrucao anterior;
    {
        std::unique_lock trava(e.trava);
        anterior = std::exchange(e.observador, std::move(o));
        e.ativo.store(bool(e.observador), std::memory_order_release);
    }
    // The previous one (and what it holds) goes once no call of it runs any more.
}

}  // namespace erp::db
