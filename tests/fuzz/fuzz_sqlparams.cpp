// The ":name" parameter parser of the database layer, on any statement text.
// Checks, besides the sanitizers:
//  - names and keys are parallel, keys are the names in upper case and distinct, and every
//    name is a non-empty run of parameter characters;
//  - on a text without "$", the output is the input with each parameter ":name" replaced
//    by "$k", where k is the position of the name's key (nothing else moved or changed);
//  - plain identifiers hold only ASCII letters, digits, "_" and "$", and at most the
//    number of parts asked for.
#include "platform/db/sqlparams.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

bool caractereParametro(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

void falha(const char* o_que, const QString& sql) {
    std::fprintf(stderr, "invariant broken: %s\ninput: %s\n", o_que, qUtf8Printable(sql));
    std::abort();
}

void confereSubstituicao(const QString& sql, const erp::db::ParsedSql& p) {
    const QString& out = p.text;
    qsizetype i = 0, o = 0;
    while (o < out.size()) {
        if (out[o] != u'$') {
            if (i >= sql.size() || sql[i] != out[o]) falha("text changed outside a parameter", sql);
            ++i;
            ++o;
            continue;
        }
        qsizetype d = o + 1;
        while (d < out.size() && out[d].isDigit() && out[d].unicode() < 128) ++d;
        bool ok = false;
        const int k = out.mid(o + 1, d - o - 1).toInt(&ok);
        if (!ok || k < 1 || k > p.keys.size()) falha("placeholder number out of range", sql);
        if (i >= sql.size() || sql[i] != u':') falha("placeholder where the input has no ':'", sql);
        qsizetype j = i + 1;
        while (j < sql.size() && caractereParametro(sql[j])) ++j;
        if (sql.mid(i + 1, j - i - 1).toUpper() != p.keys[k - 1]) falha("placeholder names another parameter", sql);
        i = j;
        o = d;
    }
    if (i != sql.size()) falha("input text lost at the end", sql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const erp::db::ParsedSql p = erp::db::parseNamedParameters(sql);
    if (p.names.size() != p.keys.size()) falha("names and keys differ in number", sql);
    for (qsizetype k = 0; k < p.names.size(); ++k) {
        if (p.names[k].isEmpty()) falha("empty parameter name", sql);
        for (QChar c : p.names[k])
            if (!caractereParametro(c)) falha("parameter name with a foreign character", sql);
        if (p.keys[k] != p.names[k].toUpper()) falha("key is not the name in upper case", sql);
        if (p.keys.indexOf(p.keys[k]) != k) falha("a key appears twice", sql);
    }
    if (!sql.contains(u'$')) confereSubstituicao(sql, p);

    for (int partes = 1; partes <= 3; ++partes) {
        if (!erp::db::isPlainIdentifier(sql, partes)) continue;
        if (sql.split(u'.').size() > partes) falha("identifier with too many parts", sql);
        for (QChar c : sql)
            if (c.unicode() >= 128 || !(c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'.'))
                falha("identifier with a foreign character", sql);
    }
    return 0;
}
