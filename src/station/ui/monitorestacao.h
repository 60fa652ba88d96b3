#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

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

    // Any thread.
    void Monitoragem(const QString& FMsg);
    void Limpa();
    // Writes every line of the memo to the new file `arquivo` (plain text, 8-bit, readable
    // by its owner only), after the lines handed over before. The file is created, never
    // opened: when `arquivo` exists (a log of the same second) "_2", "_3", ... go before
    // its extension; a symbolic link in its place is not followed (a warning, no file).
    // `gravado`, when given, gets the name written (empty when none), on the window's thread.
    void Salva(const QString& arquivo, std::function<void(const QString& gravado)> gravado = {});

private:
    QPointer<QPlainTextEdit> FMemo;
    TFilaInterface* FFila;
    std::atomic<bool> FMonitorando{false};
};

}  // namespace erp::station
