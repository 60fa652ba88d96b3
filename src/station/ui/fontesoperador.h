#pragma once

#include <QFont>

namespace erp::station {

// Font sizes of the operator's view (settings; the defaults read from 3 m on a 1920×1080
// screen): estacao/fonte_grade for the event grid, estacao/fonte_painel for the last box's
// panel, the banner and the shift's figures (their largest texts are multiples of it).
int TamanhoFonteGrade();
int TamanhoFontePainel();
QFont FonteOperador(int pontos, bool negrito = false);

}  // namespace erp::station
