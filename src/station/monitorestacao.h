#pragma once

#include <QPointer>
#include <QString>

#include <atomic>

class QPlainTextEdit;

namespace erp::station {

class TFilaInterface;

// The monitor log of the station window: one time-stamped line per step of the reading
// thread, appended on the window's thread in call order while "Monitorar" is ticked, and
// saved to a file when the thread ends.
class TMonitorEstacao {
public:
    TMonitorEstacao(QPlainTextEdit* memo, TFilaInterface* fila);

    // Follows the "Monitorar" check box (window's thread): ticking clears the memo.
    void setMonitorando(bool marcado);
    bool Monitorando() const { return FMonitorando; }

    // Any thread.
    void Monitoragem(const QString& FMsg);
    void Limpa();
    // Writes every line of the memo to `arquivo` (plain text, 8-bit), after the lines
    // handed over before.
    void Salva(const QString& arquivo);

private:
    QPointer<QPlainTextEdit> FMemo;
    TFilaInterface* FFila;
    std::atomic<bool> FMonitorando{false};
};

}  // namespace erp::station
