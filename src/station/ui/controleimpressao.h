#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QTimer;

namespace erp::station {

class TAlarmeImpressora;
class TIndicadorImpressora;
class TModeloEventos;

// The station's side of the owed labels: brings the label jobs' failures to the printer
// alarm (one alarm, a counter, no dialog), keeps the alarm's list and the grid's marks in
// step with the owed labels in the database, and, while labels are owed and automatic
// reprint is on, starts a job of owed labels now and then: in its turn at the printer it
// asks the printer's state and, when the printer answers again, prints them in box order.
// Lives on the window's thread; every database trip of the printing runs in label jobs.
class TControleImpressao : public QObject {
    Q_OBJECT
public:
    struct Ligacoes {
        TAlarmeImpressora* alarme = nullptr;
        TIndicadorImpressora* marca = nullptr;
        TModeloEventos* modelo = nullptr;
        std::function<QString()> estacao;               // the station's name
        std::function<void(const QString&)> progresso;  // the progress line (while running)
        std::function<void(const QString&)> monitor;    // the monitor
    };
    TControleImpressao(Ligacoes ligacoes, QObject* parent);

    // The window is shown: labels a previous run left being sent become doubtful, and the
    // owed labels are read (a station started again still owes them).
    void Inicia();
    // Reads the owed labels again and shows them.
    void Recarrega();
    // The operator's button: the owed labels now, the doubtful ones too.
    void ImprimePendentes();
    // Starts a job of owed labels on every printer that owes one, when none runs.
    void Consulta();

private:
    void Falha(const QString& porta, const QString& numeroCaixa, const QString& motivo);

    Ligacoes F;
    QTimer* FConsulta = nullptr;
    QTimer* FRecarga = nullptr;
    QSet<QString> FPortasDevidas;
    QSet<QString> FPortasComDuvidosas;
};

}  // namespace erp::station
