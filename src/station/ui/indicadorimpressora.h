#pragma once

#include <QLabel>

#include <functional>

namespace erp::station {

// The label printer's state on the station window: green "Impressora OK", grey while the
// printer does not answer its status, red with the words of a fault ("Impressora sem
// papel", "Impressora pausada", ...) and red as well while the printer alarm is raised.
// Each change also goes to the monitor as one line.
//
// Whoever shows that the printer stops the labels (a banner) follows Parada() and the
// signal paradaMudou: stopped while the printer reports a fault or the alarm is raised.
class TIndicadorImpressora : public QLabel {
    Q_OBJECT
public:
    explicit TIndicadorImpressora(QWidget* parent = nullptr);

    // Where the monitor lines of the changes go (the window's monitor).
    void defineMonitor(std::function<void(const QString&)> monitor) { FMonitor = std::move(monitor); }
    // Shows a state; nivel 0 ok, 1 unknown, 2 fault.
    void Mostra(const QString& porta, const QString& texto, int nivel);
    int Nivel() const { return FNivel; }
    // The printer alarm raised (`ativo`, with its text) or ended.
    void DefineAlarme(bool ativo, const QString& texto);
    // The printer stops the labels: a fault reported or the alarm raised.
    bool Parada() const { return FAlarme || FNivel == 2; }
    // The words of the stop: the alarm's text, else the printer's state.
    QString TextoParada() const;

signals:
    // Parada() or its words changed.
    void paradaMudou(bool parada, const QString& texto);

private:
    void Pinta();
    void AvisaParada();

    bool FAlarme = false;
    QString FTextoAlarme;
    bool FParadaAvisada = false;
    QString FTextoAvisado;
    std::function<void(const QString&)> FMonitor;
    int FNivel = -1;
};

}  // namespace erp::station
