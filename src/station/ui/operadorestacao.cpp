#include "station/ui/operadorestacao.h"
#include "station/ui/faixaestado.h"
#include "station/ui/log.h"
#include "station/ui/modeloeventos.h"
#include "station/ui/painelturno.h"
#include "station/ui/painelultimacaixa.h"
#include "station/ui/relatorioturno.h"

#include "module/settings.h"
#include "platform/base/erro.h"
#include "platform/db/database.h"
#include "station/operacao/estadolinha.h"
#include "station/operacao/turno.h"
#include "ui/preview.h"

namespace erp::station {

using namespace erp::station::operacao;

TOperadorEstacao::TOperadorEstacao(TPainelUltimaCaixa* ultima, TFaixaEstadoLinha* faixa, TPainelTurno* turno,
                                   const TModeloEventos* grade, TJanela janela, QObject* parent)
    : QObject(parent), FUltima(ultima), FFaixa(faixa), FTurno(turno), FGrade(grade), FJanela(std::move(janela)) {
    FTimerEstado.setInterval(500);
    connect(&FTimerEstado, &QTimer::timeout, this, &TOperadorEstacao::AtualizaEstado);
    FTimerEstado.start();
    FTimerEstatisticas.setInterval(kIntervaloTimerMs);
    connect(&FTimerEstatisticas, &QTimer::timeout, this, &TOperadorEstacao::AtualizaEstatisticas);
    FTimerEstatisticas.start();
    FAdiada.setSingleShot(true);
    connect(&FAdiada, &QTimer::timeout, this, &TOperadorEstacao::AtualizaEstatisticas);
    connect(FTurno, &TPainelTurno::RelatorioSolicitado, this, [this] { MostraRelatorio(FTurno->window()); });
}

TOperadorEstacao::~TOperadorEstacao() = default;

TLeitorEstatisticas& TOperadorEstacao::Leitor() {
    if (!FLeitor) FLeitor = std::make_unique<TLeitorEstatisticas>();
    return *FLeitor;
}

void TOperadorEstacao::GradeAtualizada() {
    // The newest event row of a box outcome (rows with an empty message are no box's).
    double id = -1;
    const int linhas = std::min(FGrade->TotalLinhas(), 8);
    for (int i = 0; i < linhas; ++i) {
        if (FGrade->Campo(i, QStringLiteral("mensagem")).toString().trimmed().isEmpty()) continue;
        id = FGrade->Campo(i, QStringLiteral("id_producao_automatica")).toDouble();
        break;
    }
    if (id == FUltimoEvento) return;
    const bool primeira = FUltimoEvento < 0 && id >= 0 && !FJanela.emExecucao();
    FUltimoEvento = id;
    if (id < 0) {
        FUltima->Limpa();
    } else {
        try {
            FUltima->Mostra(Leitor().UltimaCaixa(id));
        } catch (const std::exception& e) {
            qCWarning(lcJanela) << "last box not read:" << erp::TextoExcecao(e);
        }
        if (!primeira && FJanela.emExecucao()) FDesdeCaixa.start();
    }
    AtualizaEstado();
    AgendaEstatisticas();
}

void TOperadorEstacao::AgendaEstatisticas() {
    if (FAdiada.isActive()) return;
    const qint64 desde = FDesdeLeitura.isValid() ? FDesdeLeitura.elapsed() : kIntervaloMinimoMs;
    if (desde >= kIntervaloMinimoMs)
        AtualizaEstatisticas();
    else
        FAdiada.start(int(kIntervaloMinimoMs - desde));
}

void TOperadorEstacao::CicloIniciado(bool continuacao) {
    FFalhou = false;
    FFalha.clear();
    if (!continuacao) FDesdeCaixa.invalidate();
    AtualizaEstado();
}

void TOperadorEstacao::CicloFalhou(const QString& motivo) {
    FFalhou = true;
    if (!motivo.trimmed().isEmpty()) FFalha = motivo.trimmed();
    AtualizaEstado();
}

void TOperadorEstacao::AtualizaEstado() {
    TSinaisLinha s;
    s.emExecucao = FJanela.emExecucao();
    s.progresso = FJanela.progresso();
    s.nivelImpressora = FJanela.nivelImpressora();
    s.textoImpressora = FJanela.textoImpressora();
    s.falha = FFalhou ? (FFalha.isEmpty() ? QStringLiteral("o ciclo terminou sem ser parado") : FFalha) : QString();
    s.msDesdeUltimaCaixa = FDesdeCaixa.isValid() ? FDesdeCaixa.elapsed() : -1;
    s.semBanco = FSemBanco;
    FFaixa->Mostra(EstadoLinha(s));
}

void TOperadorEstacao::AtualizaEstatisticas() {
    FAdiada.stop();
    FDesdeLeitura.start();
    const double linha = FJanela.linha();
    if (linha < 0) {
        FTurno->Mostra({}, {});
        return;
    }
    const QDateTime agora = FJanela.agora();
    const QString turnos = erp::modulo::setting(QStringLiteral("estacao/turnos")).toString();
    const TTurno turno = TurnoDe(agora, InicioTurnos(turnos), FJanela.inicioDia());
    QElapsedTimer t;
    t.start();
    try {
        TLeitorEstatisticas& leitor = Leitor();
        const TEstatisticasTurno e = leitor.Le(linha, turno, agora);
        // The chart shows the last box's item, else the item with most boxes.
        const TItemTurno* item = e.Item(FUltima->Caixa().idItem);
        if (!item || item->caixas == 0) item = e.itens.isEmpty() ? nullptr : &e.itens.first();
        const THistograma h = item ? leitor.Histograma(*item) : THistograma{};
        FTurno->Mostra(e, h);
        if (FSemLeitura) qCInfo(lcJanela) << "shift figures read again";
        FSemLeitura = false;
        FSemBanco = false;
    } catch (const std::exception& e) {
        // Said once while the database does not answer (a reading every 2 to 30 seconds).
        if (!FSemLeitura) qCWarning(lcJanela) << "shift figures not read:" << erp::TextoExcecao(e);
        FSemLeitura = true;
        const auto* db = dynamic_cast<const erp::db::DbError*>(&e);
        FSemBanco = db && db->isConnectionLost();
    }
    FDuracao = t.elapsed();
    AtualizaEstado();
    if (FDuracao > 50) qCInfo(lcJanela) << "shift figures read in" << FDuracao << "ms";
}

void TOperadorEstacao::MostraRelatorio(QWidget* pai) {
    AtualizaEstatisticas();
    const TRelatorioTurno relatorio(FTurno->Estatisticas(), FJanela.descricaoLinha(), FJanela.estacao(),
                                    FJanela.agora());
    erp::ui::TF_Preview preview(pai);
    preview.setWindowTitle(TRelatorioTurno::titulo());
    preview.Execute(relatorio);
}

}  // namespace erp::station
