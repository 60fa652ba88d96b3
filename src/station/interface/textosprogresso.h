#pragma once

#include <QString>

// The progress line's texts for the states of an unattended station (the window's state
// banner reads them as they are).
namespace erp::station {

// The reading thread waits for the database (a box in hand waits with it).
inline QString TextoSemBanco() {
    return QStringLiteral("Sem banco de dados – aguardando");
}

// The window starts a new reading thread after a failure, in `segundos` seconds.
inline QString TextoReiniciando(int segundos) {
    return QStringLiteral("Reiniciando em %1 s").arg(segundos);
}
inline bool EhTextoReiniciando(const QString& texto) {
    return texto.startsWith(QStringLiteral("Reiniciando em "));
}

}  // namespace erp::station
