#include "platform/db/sqlparams.h"

namespace erp::db {

namespace {

bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}
bool isParamChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// Each of these is given the statement and the index of the first character of a piece of
// it, and returns the index just past that piece, which is copied as it is.

// A string literal; '' is an escaped quote. E'...' literals also escape with backslash.
qsizetype endOfString(const QString& sql, qsizetype i) {
    const qsizetype n = sql.size();
    const bool backslashEscapes =
        i > 0 && (sql[i - 1] == u'E' || sql[i - 1] == u'e') && (i < 2 || !isIdentChar(sql[i - 2]));
    qsizetype j = i + 1;
    while (j < n) {
        if (backslashEscapes && sql[j] == u'\\') {
            j += 2;
            continue;
        }
        if (sql[j] == u'\'') {
            if (j + 1 < n && sql[j + 1] == u'\'') {
                j += 2;
                continue;
            }
            break;
        }
        ++j;
    }
    return qMin(j + 1, n);
}

// A quoted identifier.
qsizetype endOfQuotedIdentifier(const QString& sql, qsizetype i) {
    const qsizetype j = sql.indexOf(u'"', i + 1);
    return j < 0 ? sql.size() : j + 1;
}

// A -- comment, up to its line end.
qsizetype endOfLineComment(const QString& sql, qsizetype i) {
    const qsizetype j = sql.indexOf(u'\n', i);
    return j < 0 ? sql.size() : j;
}

// A /* comment */, which nests.
qsizetype endOfBlockComment(const QString& sql, qsizetype i) {
    const qsizetype n = sql.size();
    int depth = 1;
    qsizetype j = i + 2;
    while (j < n && depth > 0) {
        if (sql[j] == u'/' && j + 1 < n && sql[j + 1] == u'*') {
            ++depth;
            j += 2;
        } else if (sql[j] == u'*' && j + 1 < n && sql[j + 1] == u'/') {
            --depth;
            j += 2;
        } else {
            ++j;
        }
    }
    return j;
}

// Dollar quoting: $$...$$ or $tag$...$tag$ (a tag never starts with a digit); a lone '$'
// is itself.
qsizetype endOfDollarQuote(const QString& sql, qsizetype i) {
    const qsizetype n = sql.size();
    qsizetype j = i + 1;
    if (j < n && isIdentStart(sql[j]))
        while (j < n && isIdentChar(sql[j])) ++j;
    if (j < n && sql[j] == u'$') {
        const QString tag = sql.mid(i, j - i + 1);
        const qsizetype close = sql.indexOf(tag, j + 1);
        return close < 0 ? n : close + tag.size();
    }
    return i + 1;
}

// Plain text, up to the next character that may start one of the pieces above or a parameter.
qsizetype endOfPlainText(const QString& sql, qsizetype i) {
    const qsizetype n = sql.size();
    qsizetype j = i + 1;
    while (j < n) {
        const QChar d = sql[j];
        if (d == u'\'' || d == u'"' || d == u'-' || d == u'/' || d == u'$' || d == u':') break;
        ++j;
    }
    return j;
}

// Where the piece starting at i ends when it is copied as it is; -1 when it is a parameter.
qsizetype endOfVerbatim(const QString& sql, qsizetype i) {
    const qsizetype n = sql.size();
    const QChar c = sql[i];
    const QChar next = i + 1 < n ? sql[i + 1] : QChar();
    if (c == u'\'') return endOfString(sql, i);
    if (c == u'"') return endOfQuotedIdentifier(sql, i);
    if (c == u'-' && next == u'-') return endOfLineComment(sql, i);
    if (c == u'/' && next == u'*') return endOfBlockComment(sql, i);
    if (c == u'$' && (i == 0 || !isIdentChar(sql[i - 1]))) return endOfDollarQuote(sql, i);
    if (c != u':') return endOfPlainText(sql, i);
    if (next == u':') return i + 2;  // a cast
    if (i + 1 < n && isParamChar(next) && (i == 0 || sql[i - 1] != u':')) return -1;
    return i + 1;
}

}  // namespace

ParsedSql parseNamedParameters(const QString& sql) {
    ParsedSql out;
    out.text.reserve(sql.size() + 8);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype end = endOfVerbatim(sql, i);
        if (end >= 0) {
            out.text.append(QStringView(sql).mid(i, end - i));
            i = end;
            continue;
        }
        // :name, the same key for the same name in any case.
        qsizetype j = i + 1;
        while (j < n && isParamChar(sql[j])) ++j;
        const QString name = sql.mid(i + 1, j - i - 1);
        const QString key = name.toUpper();
        qsizetype pos = out.keys.indexOf(key);
        if (pos < 0) {
            out.keys.append(key);
            out.names.append(name);
            pos = out.keys.size() - 1;
        }
        out.text.append(u'$').append(QString::number(pos + 1));
        i = j;
    }
    return out;
}

bool isPlainIdentifier(const QString& name, int maxParts) {
    const QStringList parts = name.split(u'.');
    if (parts.isEmpty() || parts.size() > maxParts) return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 63) return false;
        if (!(p[0].isLetter() && p[0].unicode() < 128) && p[0] != u'_') return false;
        for (QChar c : p) {
            if (c.unicode() >= 128) return false;
            if (!(c.isLetterOrNumber() || c == u'_' || c == u'$')) return false;
        }
    }
    return true;
}

}  // namespace erp::db
