#pragma once
// Columns of a row read as a map (erp::db::Query::linhaComoMapa): a null or missing column
// reads as 0 or as an empty text.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace erp::station {

inline double Num(const QVariantMap& m, const char* nome) {
    const QVariant v = m.value(QString::fromLatin1(nome));
    return v.isNull() ? 0 : v.toDouble();
}

inline QString Txt(const QVariantMap& m, const char* nome) {
    const QVariant v = m.value(QString::fromLatin1(nome));
    return v.isNull() ? QString() : v.toString();
}

}  // namespace erp::station
