#pragma once

#include "platform/db/database.h"
#include "platform/db/sqlparams.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

typedef struct pg_result PGresult;

namespace erp::db {

enum class ParamType { Text, Integer, Float, Date, DateTime, Bytes };

// A text parameter cannot carry a NUL character (the server would get the text cut there):
// each one is bound as this visible mark instead, one character for one, so a text keeps
// its length. Every other character, control characters included, goes as it is.
inline const QString kMarcaNul = QStringLiteral("\u2400");

// One column of the current row of an open statement.
// What a column holds, from the server's type of it.
enum class FieldKind { Number, Date, DateTime, Time, Text, Bytes, Bool, Other };
FieldKind fieldKindOf(unsigned int typeOid);

class Field {
public:
    Field() = default;
    bool isNull() const { return null_; }
    const QString& name() const { return name_; }
    QString asString() const;      // numbers in their shortest form, dates as "dd/mm/yyyy[ hh:mm:ss]"
    double asFloat() const;        // null is 0
    qint64 asInteger() const;      // null is 0; a fractional number is rounded
    QDateTime asDateTime() const;  // null is an invalid date-time
    QDate asDate() const;
    QByteArray asBytes() const;                     // large objects (bytea) decoded; text as UTF-8
    QVariant value() const;                         // null, double, QDateTime, QDate, QByteArray or QString
    unsigned int typeOid() const { return type_; }  // the server's type of the column
    FieldKind kind() const { return fieldKindOf(type_); }

private:
    friend class Query;
    QString name_;
    QByteArray raw_;
    unsigned int type_ = 0;
    bool null_ = true;
};

// A statement on a database alias: SQL with named parameters (":name"), opened for rows
// or executed, each run committed on its own. A statement run again with new parameter
// values runs as a server-side prepared statement.
class Query {
public:
    explicit Query(const QString& databaseAlias = aliasPadrao());
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const QString& databaseAlias() const { return alias_; }

    void setSql(const QString& sql);
    void setSql(const QStringList& lines) { setSql(lines.join(u'\n')); }
    const QString& sql() const { return sql_; }
    const QStringList& paramNames() const { return parsed_.names; }
    bool hasParam(const QString& name) const;

    // Binding. A name not in the statement raises DbError. Values stay bound until
    // changed or until the SQL changes.
    void bindText(const QString& name, const QString& value);
    void bindInteger(const QString& name, qint64 value);
    void bindFloat(const QString& name, double value);
    void bindDate(const QString& name, const QDate& value);
    void bindDateTime(const QString& name, const QDateTime& value);
    void bindBytes(const QString& name, const QByteArray& value);
    void bindNull(const QString& name, ParamType type);
    // A number, or a null number for a null or invalid value.
    void bindFloatOrNull(const QString& name, const QVariant& value);
    // QVariant by its type: integral types as Integer, floating as Float, QDate, QDateTime,
    // QByteArray as Bytes, anything else as Text; a null variant as a null Text.
    void bindValue(const QString& name, const QVariant& value);

    void open();     // runs a statement that returns rows; positioned on the first row
    void execSql();  // runs a statement without rows
    void close();
    bool isOpen() const { return result_ != nullptr; }

    int recordCount() const { return rows_; }
    int rowsAffected() const { return affected_; }
    bool eof() const { return !result_ || row_ >= rows_; }
    void first() { row_ = 0; }
    void next() {
        if (row_ < rows_) ++row_;
    }
    int currentRow() const { return row_; }

    int fieldCount() const;
    QString fieldName(int index) const;
    bool hasField(const QString& name) const;
    Field field(const QString& name) const;  // raises DbError for an unknown column
    Field field(int index) const;
    // The current row as column name (lower case) → value; empty past the last row or when
    // not open.
    QVariantMap linhaComoMapa() const;
    // Row-count helpers: each runs the statement for rows (open) and checks the count.
    // Exactly one row, positioned on it; raises DbError when it returned none or more.
    void abreUmaLinha();
    // The first row as a map (as linhaComoMapa), or nothing when it returned none.
    std::optional<QVariantMap> abreLinhaOpcional();

    // Called by the database when it goes away.
    void detachDatabase();
    // Called by the database when it lets a connection go: deallocates this statement's
    // prepared form on `conn` (when given) if it was prepared on `db`'s current
    // connection, and forgets it.
    void forgetPrepared(Database* db, PGconn* conn);
    // The thread that last ran this statement (whose result it holds).
    std::thread::id ownerThread() const { return ownerThread_; }

private:
    struct Binding {
        bool set = false;
        bool null = true;
        ParamType type = ParamType::Text;
        QByteArray value;
    };
    Binding& binding(const QString& name);
    // The bound values as libpq takes them (pointers into bindings_), with their types.
    struct Parametros {
        std::vector<const char*> valores;
        std::vector<unsigned int> tipos;
    };
    void run(bool wantRows);
    Parametros parametros() const;
    void preparaSeRepetida(Database& db, PGconn* c, const QByteArray& text, const Parametros& par);
    PGresult* executa(Database& db, PGconn* c, const QByteArray& text, const Parametros& par);
    void guardaResultado(PGresult* res, bool wantRows);
    void releaseResult();

    QString alias_;
    QString sql_;
    ParsedSql parsed_;
    std::vector<Binding> bindings_;

    Database* registeredWith_ = nullptr;
    PGresult* result_ = nullptr;
    int rows_ = 0;
    int row_ = 0;
    int affected_ = 0;
    QHash<QString, int> columns_;

    // Prepared-statement state on the connection of `preparedGeneration_`.
    Database* preparedOn_ = nullptr;
    QString preparedName_;
    std::uint64_t preparedGeneration_ = 0;
    std::vector<unsigned int> preparedTypes_;
    std::thread::id ownerThread_;
    int runsSinceSql_ = 0;
};

}  // namespace erp::db
