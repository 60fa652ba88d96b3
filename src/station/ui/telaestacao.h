#pragma once

#include <QString>

class QAbstractItemModel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace erp::station {

class TAlarmeImpressora;
class TFaixaEstadoLinha;
class TIndicadorImpressora;
class TPainelEtiqueta;
class TPainelTurno;
class TPainelUltimaCaixa;

// Texts the station window's controls show and compare.
inline const QString kIniciar = QStringLiteral("Iniciar");
inline const QString kParar = QStringLiteral("Parar");
inline const QString kParado = QStringLiteral("Parado");

// The controls of the station window, built once by MontaTela: the layout, captions,
// fonts and sizes of the operator's window. No behaviour is bound here.
struct TControlesEstacao {
    QComboBox* cbLinha = nullptr;     // line selector over Q_Empresa (DESCRICAO; key ID_LINHA_PRODUCAO)
    QDateEdit* edtData = nullptr;     // production date
    QLineEdit* edtEstacao = nullptr;  // station name (disabled)
    QFrame* pnInicio = nullptr;       // start panel
    QPushButton* btnInicio = nullptr;
    QLineEdit* edtprogresso = nullptr;      // progress text
    QToolButton* btnatualizar = nullptr;    // refresh
    QToolButton* btnTabelaErros = nullptr;  // error table
    QTableView* grdEventos = nullptr;       // event grid over MainTable
    QCheckBox* cbReiniciaThread = nullptr;  // "Reiniciar Processo Automaticamente" (hidden)
    QCheckBox* cbMonitorar = nullptr;       // "Monitorar"
    QFrame* pnMonitor = nullptr;
    QPlainTextEdit* mmMonitorar = nullptr;          // monitor memo
    QPushButton* btnTestaPorta = nullptr;           // hidden port diagnostic
    TIndicadorImpressora* lblImpressora = nullptr;  // the label printer's state
    TPainelEtiqueta* pnEtiqueta = nullptr;          // the last label sent, as a picture
    TAlarmeImpressora* pnAlarme = nullptr;          // the printer alarm and the owed labels
    TFaixaEstadoLinha* lblEstadoLinha = nullptr;    // the line's state in words
    TPainelUltimaCaixa* pnUltimaCaixa = nullptr;    // the last box decided
    TPainelTurno* pnTurno = nullptr;                // the shift's counters, statistics and chart

    // Builds the controls as the central widget of `janela`; the grid shows `modelo`.
    // The line selector's events go through `janela`'s event filter.
    void MontaTela(QMainWindow* janela, QAbstractItemModel* modelo);

private:
    // MontaTela's parts, top to bottom: line, date, station, start panel and progress; the
    // printer alarm and the operator's view; the event grid with its strip of buttons; the
    // legend with the check boxes; the monitor log.
    QFrame* MontaTopo(QMainWindow* janela, QWidget* central);
    void MontaOperador(QWidget* central, QVBoxLayout* raiz);
    QHBoxLayout* MontaCentro(QMainWindow* janela, QWidget* central, QAbstractItemModel* modelo);
    QFrame* MontaLegenda(QWidget* central);
    QFrame* MontaMonitor(QWidget* central);
};

}  // namespace erp::station
