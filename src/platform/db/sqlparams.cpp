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

}  // namespace

ParsedSql parseNamedParameters(const QString& sql) {
    ParsedSql out;
    out.text.reserve(sql.size() + 8);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto copyUntil = [&](qsizetype end) {
        out.text.append(QStringView(sql).mid(i, end - i));
        i = end;
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'') {
            // String literal; '' is an escaped quote. E'...' literals also escape with backslash.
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
            copyUntil(qMin(j + 1, n));
        } else if (c == u'"') {
            qsizetype j = sql.indexOf(u'"', i + 1);
            copyUntil(j < 0 ? n : j + 1);
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            qsizetype j = sql.indexOf(u'\n', i);
            copyUntil(j < 0 ? n : j);
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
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
            copyUntil(j);
        } else if (c == u'$' && (i == 0 || !isIdentChar(sql[i - 1]))) {
            // Dollar quoting: $$...$$ or $tag$...$tag$ (a tag never starts with a digit).
            qsizetype j = i + 1;
            if (j < n && isIdentStart(sql[j]))
                while (j < n && isIdentChar(sql[j])) ++j;
            if (j < n && sql[j] == u'$') {
                const QString tag = sql.mid(i, j - i + 1);
                qsizetype close = sql.indexOf(tag, j + 1);
                copyUntil(close < 0 ? n : close + tag.size());
            } else {
                copyUntil(i + 1);
            }
        } else if (c == u':') {
            if (i + 1 < n && sql[i + 1] == u':') {
                copyUntil(i + 2);  // a cast
            } else if (i + 1 < n && isParamChar(sql[i + 1]) && (i == 0 || sql[i - 1] != u':')) {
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
            } else {
                copyUntil(i + 1);
            }
        } else {
            qsizetype j = i + 1;
            while (j < n) {
                const QChar d = sql[j];
                if (d == u'\'' || d == u'"' || d == u'-' || d == u'/' || d == u'$' || d == u':') break;
                ++j;
            }
            copyUntil(j);
        }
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
