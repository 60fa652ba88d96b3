#pragma once

// The station window of the benches that run it: opened on the demo plant's serial line,
// its dialogs answered "Ok".
#include <QStringList>

class TF_ProducaoAutomatizada;

namespace erp::bench {

// Shows `w` as the station's window and selects the serial line 4; false, said on standard
// error, when the line is not in the station's list.
bool AbreNaLinhaSerial(TF_ProducaoAutomatizada& w);

// The module's dialogs answered "Ok"; their texts kept in `dialogos` (when given).
void AceitaDialogos(QStringList* dialogos);

}  // namespace erp::bench
