#pragma once

#include <QString>

namespace erp::labels {

// Number pictures as the ERP writes them: "0" a digit always shown, "#" a digit shown
// when significant, "." the decimal point (the station's decimal sign is written), any
// other character copied. Digits beyond the picture's integer places are kept. Shared by
// the label job and the reading thread's box numbering.
QString FormataNumeroMascara(const QString& picture, double valor, QChar separadorDecimal = u',');

}  // namespace erp::labels
