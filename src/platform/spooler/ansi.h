#pragma once

#include <QByteArray>
#include <QString>

// Label files and the printers that read them use the Windows-1252 code page.
namespace erp::spooler {

QByteArray paraWindows1252(const QString& texto);  // characters outside the page become '?'
QString deWindows1252(const QByteArray& bytes);

}  // namespace erp::spooler
