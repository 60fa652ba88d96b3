#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

namespace erp::station::operacao {

// A shift: from `inicio` (included) to `fim` (excluded), in the database server's local time.
struct TTurno {
    QDateTime inicio;
    QDateTime fim;
    bool operator==(const TTurno& o) const { return inicio == o.inicio && fim == o.fim; }
};

// The shift starts of a day from a setting's text, "06:00,14:00,22:00" (hh:mm, any order).
// An entry that is not a time is left out (and logged); an empty text gives none.
QList<QTime> InicioTurnos(const QString& texto);

// The shift that holds `agora`. The shifts begin at each of `inicios` every day and end at
// the next start; with no start given, the shift is the station's operational day, which
// begins at `inicioDia` (the plant's start of day hour) and lasts 24 hours.
TTurno TurnoDe(const QDateTime& agora, QList<QTime> inicios, const QTime& inicioDia = QTime(0, 0));

}  // namespace erp::station::operacao
