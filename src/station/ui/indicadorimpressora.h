#pragma once

#include <QLabel>

#include <functional>

namespace erp::station {

// The label printer's state on the station window: green "Impressora OK", grey while the
// printer does not answer its status, red with the words of a fault ("Impressora sem
// papel", "Impressora pausada", ...). Each change also goes to the monitor as one line.
class TIndicadorImpressora : public QLabel {
    Q_OBJECT
public:
    explicit TIndicadorImpressora(QWidget* parent = nullptr);

    // Where the monitor lines of the changes go (the window's monitor).
    void defineMonitor(std::function<void(const QString&)> monitor) { FMonitor = std::move(monitor); }
    // Shows a state; nivel 0 ok, 1 unknown, 2 fault.
    void Mostra(const QString& porta, const QString& texto, int nivel);
    int Nivel() const { return FNivel; }

private:
    std::function<void(const QString&)> FMonitor;
    int FNivel = -1;
};

}  // namespace erp::station
