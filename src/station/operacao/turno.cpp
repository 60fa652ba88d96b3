#include "station/operacao/turno.h"
#include "station/operacao/log.h"

#include <algorithm>

namespace erp::station::operacao {

QList<QTime> InicioTurnos(const QString& texto) {
    QList<QTime> inicios;
    for (const QString& parte : texto.split(u',', Qt::SkipEmptyParts)) {
        const QString t = parte.trimmed();
        if (t.isEmpty()) continue;
        const QTime hora = QTime::fromString(t, QStringLiteral("H:mm"));
        if (!hora.isValid()) {
            qCWarning(lcOperacao) << "shift start not understood, left out:" << t;
            continue;
        }
        if (!inicios.contains(hora)) inicios << hora;
    }
    return inicios;
}

TTurno TurnoDe(const QDateTime& agora, QList<QTime> inicios, const QTime& inicioDia) {
    if (inicios.isEmpty()) inicios << (inicioDia.isValid() ? inicioDia : QTime(0, 0));
    std::sort(inicios.begin(), inicios.end());
    // The starts of the day before, of the day and of the day after, in order: the shift is
    // the last start at or before `agora` up to the start that follows it.
    QList<QDateTime> marcos;
    for (int dia = -1; dia <= 1; ++dia)
        for (const QTime& h : std::as_const(inicios)) marcos << QDateTime(agora.date().addDays(dia), h);
    TTurno t;
    for (qsizetype i = 0; i + 1 < marcos.size(); ++i) {
        if (marcos[i] <= agora && agora < marcos[i + 1]) {
            t.inicio = marcos[i];
            t.fim = marcos[i + 1];
            break;
        }
    }
    return t;
}

}  // namespace erp::station::operacao
