#pragma once

class QMainWindow;

namespace erp::station {

// Full screen for `janela` when asked (estacao/tela_cheia) or, on X without a window
// manager (a kiosk's bare X server, where nobody maximises it), when it is still far
// smaller than its screen a moment after it asked to be maximised.
void TelaCheiaSemGerenciador(QMainWindow* janela);

}  // namespace erp::station
