#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>

typedef struct pg_conn PGconn;

// Lookup dialogs the module creates when it loads and frees in LibExit; they are never
// shown by the station.
class TF_PesquisaGlobal : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class TF_PesquisaGlobal2 : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class TF_PesquisaGlobal5 : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class TF_PesquisaGlobal5Report : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

extern TF_PesquisaGlobal* F_PesquisaGlobal;
extern TF_PesquisaGlobal2* F_PesquisaGlobal2;
extern TF_PesquisaGlobal5* F_PesquisaGlobal5;
extern TF_PesquisaGlobal5Report* F_PesquisaGlobal5Report;

namespace erp::modulo {

// Module load: hidden shared windows, the data module, the short date format. Needs the
// host's QApplication; runs once.
void Carregar();
bool Carregado();

void DBSync(PGconn* handle);
void ExFProducaoAutomatizada(bool modal);
// Closes the open station windows (stopping their cycle), ends the reading threads and
// the label jobs and releases the module-wide objects. When one of them will not end
// within the exit's wait, nothing is released and the module's code stays loaded
// (ModuloMantidoCarregado()); calling LibExit again tries again.
void LibExit();
// How long LibExit waits for the threads and jobs to end (10 s; tests shorten it).
void setEsperaSaida(int ms);
bool ModuloMantidoCarregado();

// The session parameter lines read (and consumed) from varda.varda_session.
QStringList LeParametrosSessao();

// More than three hours (0.125 day) between the server's clock and the local one.
bool RelogiosDivergem(const QDateTime& servidor, const QDateTime& local);
// Where the local clock is read (tests move it without touching the machine's clock).
void setRelogioLocal(std::function<QDateTime()> relogio);

// Name of the QApplication property through which the host finds the module's handler of
// unhandled exceptions: a quintptr holding a `void (*)(QObject* sender, const char* utf8)`.
inline constexpr const char* kPropriedadeTratadorExcecao = "erpOnException";

}  // namespace erp::modulo
