#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace erp::db {

// A statement text with its named parameters (":name") rewritten to PostgreSQL's
// positional form ("$1"). Names are matched without regard to letter case; a name used
// several times maps to one position. "::" casts, string literals, quoted identifiers,
// dollar-quoted bodies and comments are left alone.
struct ParsedSql {
    QString text;       // the statement as sent to the server
    QStringList names;  // parameter names, in order of first appearance, as written
    QStringList keys;   // the same names in upper case (lookup keys)
};

ParsedSql parseNamedParameters(const QString& sql);

// True when `name` is a plain SQL identifier, optionally qualified by one schema
// ("schema.name"), so that it can be spliced into a statement text.
bool isPlainIdentifier(const QString& name, int maxParts = 2);

}  // namespace erp::db
