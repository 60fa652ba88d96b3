#pragma once

#include "station/operacao/estatisticas.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTime>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace erp::station {

class TFaixaEstadoLinha;
class TModeloEventos;
class TPainelTurno;
class TPainelUltimaCaixa;

// The operator's view of the station window: it keeps the last box's panel, the state
// banner and the shift's figures up to date, on the window's thread. The last box follows
// the grid (the newest event row it holds, after each refresh); the banner follows the
// cycle's state, the progress line, the printer's mark and the cycle's failures; the
// figures are read by short statements after each refresh that brought a new box (at most
// every kIntervaloMinimoMs) and on a timer.
class TOperadorEstacao : public QObject {
    Q_OBJECT
public:
    // What the window tells about itself.
    struct TJanela {
        std::function<bool()> emExecucao;
        std::function<QString()> progresso;
        std::function<int()> nivelImpressora;
        std::function<QString()> textoImpressora;
        std::function<double()> linha;  // < 0: no line chosen
        std::function<QString()> descricaoLinha;
        std::function<QString()> estacao;
        std::function<QDateTime()> agora;  // the server's current date and time
        std::function<QTime()> inicioDia;  // the plant's start of day
    };
    static constexpr int kIntervaloMinimoMs = 2000;
    static constexpr int kIntervaloTimerMs = 30000;

    TOperadorEstacao(TPainelUltimaCaixa* ultima, TFaixaEstadoLinha* faixa, TPainelTurno* turno,
                     const TModeloEventos* grade, TJanela janela, QObject* parent);
    ~TOperadorEstacao() override;

    // The grid's rows were read again.
    void GradeAtualizada();
    // The cycle was started (its earlier failure is gone; a thread replacing the running one,
    // `continuacao`, keeps the line producing) / failed with `motivo`.
    void CicloIniciado(bool continuacao = false);
    void CicloFalhou(const QString& motivo);
    // The banner from the window's signals now.
    void AtualizaEstado();
    // The shift's figures read now.
    void AtualizaEstatisticas();
    // The shift report on the preview (modal).
    void MostraRelatorio(QWidget* pai);

private:
    void AgendaEstatisticas();
    erp::station::operacao::TLeitorEstatisticas& Leitor();

    TPainelUltimaCaixa* FUltima;
    TFaixaEstadoLinha* FFaixa;
    TPainelTurno* FTurno;
    const TModeloEventos* FGrade;
    TJanela FJanela;
    std::unique_ptr<erp::station::operacao::TLeitorEstatisticas> FLeitor;
    QTimer FTimerEstado;
    QTimer FTimerEstatisticas;
    QTimer FAdiada;
    QElapsedTimer FDesdeLeitura;
    QElapsedTimer FDesdeCaixa;
    double FUltimoEvento = -1;
    QString FFalha;
    bool FFalhou = false;
    qint64 FDuracao = 0;
    bool FSemLeitura = false;
    bool FSemBanco = false;  // the last reading found the database gone
};

}  // namespace erp::station
