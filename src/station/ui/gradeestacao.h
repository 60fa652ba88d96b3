#pragma once

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QDateEdit;

namespace erp::db {
class Query;
}

namespace erp::station {

class TModeloEventos;

// The station window's event grid as it is read: the day's events of the line shown, read
// whole when the day or line changes and, on each box's refresh, from the rows the grid
// already holds on; and the server's clock, whose turn of the day the date shown follows.
class TGradeEstacao : public QObject {
public:
    struct TJanela {
        QDateEdit* data = nullptr;  // the production date shown
        // The line shown; nothing while the operator has chosen none.
        std::function<std::optional<double>()> linha;
        // After each reading (the operator's view follows the grid).
        std::function<void()> lida;
        // A failure of a refresh other than a database outage.
        std::function<void(const std::exception_ptr&)> falha;
        // Hands a task to the window's thread, in order with its other queued work.
        std::function<void(std::function<void()>)> naJanela;
    };

    TGradeEstacao(TModeloEventos* modelo, TJanela janela, QObject* parent);
    ~TGradeEstacao() override;
    TGradeEstacao(const TGradeEstacao&) = delete;
    TGradeEstacao& operator=(const TGradeEstacao&) = delete;

    // Reads the day's events of the line shown again (none while no line is chosen).
    void Le();
    // The refresh each box asks for (folded by the model): only the recent rows are read;
    // the whole day when the grid holds none or shows another day or line. A database
    // outage is no failure: the refresh is tried again until the database answers.
    void AtualizaRecentes();
    // At the turn of the day: when the date shown was the day that ended, the new day is
    // shown (the boxes made after midnight are the new day's). The date editor's change
    // signal is not emitted: the caller reads the day (Le or AtualizaRecentes).
    void AcompanhaDia();

    // Where the server's current date and time is read (tests set their own; by default the
    // server's clock read by IniciaRelogio, run on by the local monotonic clock).
    void DefineRelogio(std::function<QDateTime()> relogio) { FRelogio = std::move(relogio); }
    // When the window is shown: takes the server's clock (unless one was set) and the day.
    void IniciaRelogio(const std::function<QDateTime()>& servidor);
    QDateTime Agora() const;
    // The server's day as last taken.
    QDate Dia() const { return FDiaAtual; }

    // The day's statement ("MainTable").
    erp::db::Query* Instrucao() const { return FDia.get(); }

private:
    void AtualizaComEspera();

    TModeloEventos* FModelo;
    TJanela F;
    std::unique_ptr<erp::db::Query> FDia;       // the day's rows
    std::unique_ptr<erp::db::Query> FRecentes;  // the rows from a given id or creation time on
    // The day and line the grid's rows were read for.
    QDate FDataGrade;
    double FLinhaGrade = -1;
    std::function<QDateTime()> FRelogio;
    QDateTime FServidorNaAbertura;
    QElapsedTimer FDesdeAbertura;
    QDate FDiaAtual;  // the server's day as the window last took it
};

}  // namespace erp::station
