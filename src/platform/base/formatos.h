#pragma once
// Date formats the whole module writes and reads.
#include <QStringView>

namespace erp {

// The short date format, "dd/mm/yyyy".
inline constexpr QStringView kFormatoData = u"dd/MM/yyyy";

}  // namespace erp
