#pragma once
// Qt values as GoogleTest prints them in failure messages: texts quoted, bytes escaped,
// lists and variants by their contents (instead of their raw bytes).

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"';
    for (const char c : b) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\' && c != '"') {
            *os << c;
        } else {
            static const char* const kHex = "0123456789abcdef";
            *os << "\\x" << kHex[u >> 4] << kHex[u & 0xf];
        }
    }
    *os << '"';
}

inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (i > 0) *os << ", ";
        PrintTo(l.at(i), os);
    }
    *os << '}';
}

inline void PrintTo(const QDate& d, std::ostream* os) {
    *os << d.toString(Qt::ISODate).toStdString();
}

inline void PrintTo(const QDateTime& d, std::ostream* os) {
    *os << d.toString(Qt::ISODateWithMs).toStdString();
}

inline void PrintTo(const QVariant& v, std::ostream* os) {
    if (v.isNull()) {
        *os << "null " << (v.metaType().isValid() ? v.metaType().name() : "(invalid)");
        return;
    }
    *os << v.metaType().name() << ' ';
    PrintTo(v.toString(), os);
}
