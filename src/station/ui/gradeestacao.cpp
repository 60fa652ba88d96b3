#include "station/ui/gradeestacao.h"
#include "station/ui/log.h"
#include "station/ui/modeloeventos.h"

#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"

#include <QDateEdit>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QTimer>

namespace erp::station {

namespace {

// Pause before a grid refresh that met a database outage is tried again.
constexpr int kEsperaGradeSemBancoMs = 2000;

// Rows created this long before the newest row held are read again by every refresh: a
// station draws an event's id and writes its row in two statements, so a row with a lower
// id than one already shown can be committed after it; and a box's record may still change
// in the seconds after its event (a label job cancelling it).
constexpr qint64 kSobreposicaoRecentes = 10;  // seconds

std::unique_ptr<erp::db::Query> NovaInstrucao(const QString& texto) {
    auto q = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
    q->setSql(texto);
    return q;
}

}  // namespace

TGradeEstacao::TGradeEstacao(TModeloEventos* modelo, TJanela janela, QObject* parent)
    : QObject(parent),
      FModelo(modelo),
      F(std::move(janela)),
      FDia(NovaInstrucao(sql::MainTable)),
      FRecentes(NovaInstrucao(sql::MainTableRecentes)) {
    FModelo->DefineAtualizacao([this] { AtualizaComEspera(); }, F.naJanela);
}

TGradeEstacao::~TGradeEstacao() = default;

void TGradeEstacao::AtualizaComEspera() {
    try {
        AtualizaRecentes();
    } catch (const erp::db::DbError& e) {
        if (!e.isConnectionLost()) {
            F.falha(std::current_exception());
            return;
        }
        // The database is away (the reading thread waits for it too): no dialog; the
        // refresh is tried again until it answers.
        qCWarning(lcJanela) << "grid not refreshed, database unavailable:" << e.message();
        QTimer::singleShot(kEsperaGradeSemBancoMs, this, [this] { FModelo->PedeAtualizacao(); });
    } catch (...) {
        F.falha(std::current_exception());
    }
}

void TGradeEstacao::Le() {
    FDia->close();
    FDataGrade = QDate();
    const std::optional<double> linha = F.linha();
    if (!linha) {
        // No line chosen yet: no line's events are shown.
        FModelo->Limpa();
        return;
    }
    const QDate data = F.data->date();
    FDia->bindDate(QStringLiteral("data_criacao"), data);
    FDia->bindFloat(QStringLiteral("id_linha_producao"), *linha);
    FDia->open();
    FModelo->Carrega(*FDia);
    FDataGrade = data;
    FLinhaGrade = *linha;
    // The grid keeps its own copy of the rows: the statement's result (the whole day's
    // events) is not kept a second time until the next refresh.
    FDia->close();
    DevolvePaginasLivres();
    F.lida();
}

void TGradeEstacao::AtualizaRecentes() {
    AcompanhaDia();
    const QDate data = F.data->date();
    const std::optional<double> linha = F.linha();
    TModeloEventos::InicioRecentes inicio;
    if (!linha || data != FDataGrade || *linha != FLinhaGrade || !FModelo->Recentes(kSobreposicaoRecentes, inicio)) {
        Le();
        return;
    }
    erp::db::Query& q = *FRecentes;
    q.close();
    q.bindDate(QStringLiteral("data_criacao"), data);
    q.bindFloat(QStringLiteral("id_linha_producao"), *linha);
    q.bindFloat(QStringLiteral("desde_id"), inicio.id);
    q.bindDateTime(QStringLiteral("desde_criacao"), inicio.criacao);
    q.open();
    FModelo->AtualizaRecentes(q, inicio);
    q.close();
    DevolvePaginasLivres();
    F.lida();
}

void TGradeEstacao::IniciaRelogio(const std::function<QDateTime()>& servidor) {
    if (!FRelogio) {
        FServidorNaAbertura = servidor();
        FDesdeAbertura.start();
    }
    FDiaAtual = Agora().date();
}

QDateTime TGradeEstacao::Agora() const {
    if (FRelogio) return FRelogio();
    return FServidorNaAbertura.addMSecs(FDesdeAbertura.isValid() ? FDesdeAbertura.elapsed() : 0);
}

void TGradeEstacao::AcompanhaDia() {
    if (!FDiaAtual.isValid()) return;
    const QDate hoje = Agora().date();
    if (!hoje.isValid() || hoje <= FDiaAtual) return;
    const QDate anterior = FDiaAtual;
    FDiaAtual = hoje;
    // The date changed by the operator to another day stays as chosen. The new day is set
    // without the editor's change signal: the window's handler of an operator's change
    // would read the day at once and report a database outage in a dialog, where the
    // refresh that follows here reads it and waits for the database without one.
    if (F.data->date() != anterior) return;
    const QSignalBlocker semSinal(F.data);
    F.data->setDate(hoje);
}

}  // namespace erp::station
