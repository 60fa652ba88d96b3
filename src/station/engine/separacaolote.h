#pragma once

#include "platform/db/database.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

// The separation lots of a production order's boxes and their automatic quality samples.
namespace erp::station {

// ---- Lot separation and sampling: pure rules ------------------------------------------------

// Nearest integer, halves to the even neighbour.
double ArredondaPar(double x);

// The box stays in the current lot: it has room or its samples are not complete, and it
// is not idle. `diasParado`: days since the lot's newest box; `tempoParada` <= 0 or
// unknown (negative) means no idle limit.
bool FicaNoLote(double totalPesoLote, double peso, double pesoLimiteLote, double qtdAmostras, double totalAmostras,
                double diasParado, double tempoParada);

// Spaced sampling by weight: true when the box is due. No slots to sample never selects.
bool AmostraEspacada(double qtdeCaixaColeta, double coletaPrimeira, double coletaUltima, double pesoProduzidoLote,
                     double pesoLimiteLote, double amostrasAutomaticas);

// The box counts as the last of its lot: the lot's produced weight plus one average box
// reaches the lot's limit or the order's quantity.
bool UltimaCaixaLote(double pesoProduzidoLote, double media, double pesoLimiteLote, double quantidadeProduzir);

// The message of ERROR_0022 for another order that must be finished first.
QString MensagemOrdemPendente(double idTabelaPcp, double restante);

// ---- Lot separation ---------------------------------------------------------------------------

struct TEntradaLote {
    double id_tabela_pcp = 0;  // the resolved order
    double sequencial_produto = 0;
    QDate data_producao;
    double peso = 0;  // net weight to register, kg
    double p_tara = 0;
    double pecas = 0;
    double id_pre_etiqueta = 0;
    double vLinhaProducao = 0;
    double codigo_empresa = 0;  // company of the pre-label's line
};

struct TResultadoLote {
    QString vERRO;
    bool aplicado = false;  // the destination separates lots and the pre-label was updated
    double id_lote_separacao = 0;
    double sequencia_etiqueta = 0;
    bool loteNovo = false;
    bool amostra = false;    // selected for a sample (ERROR_0020)
    bool jaContada = false;  // the box came back: its weight was already in its lot
};

namespace sql {
extern const QString Q_DestinoOP;
extern const QString Q_LoteSeparacao;
// Whether the pre-label's box is registered. Parameter id_pre_etiqueta.
extern const QString Q_CaixaRegistrada;
extern const QString Q_PreEtiquetaQtdAmostra;
// Totals of one lot over its pre-labels. Parameter id_lote_separacao.
extern const QString Q_ResumoLote;
// Lot and sample fields of one pre-label. Parameter id_pre_etiqueta.
extern const QString Q_PreEtiquetaAtual;
extern const QString Q_BuscaOPAtiva;
// Adds a box's weight to an open lot in the database (never to a closed one).
extern const QString Q_SomaPesoLote;
// Corrects a lot's produced weight by the difference of a box weighed again.
extern const QString Q_AjustaPesoLote;
extern const QString Q_FechaLote;
// Inserts a lot with the next sequence of its date; the database refuses a sequence
// given twice.
extern const QString Q_InsereLoteSeparacao;
extern const QString Q_AlteraPreEtiqueta;
}  // namespace sql

class TSeparacaoLote {
public:
    explicit TSeparacaoLote(const QString& alias = erp::db::aliasPadrao());
    ~TSeparacaoLote();
    TSeparacaoLote(const TSeparacaoLote&) = delete;
    TSeparacaoLote& operator=(const TSeparacaoLote&) = delete;

    // ERROR_0021, ERROR_0022 or ERROR_0020; nothing when the destination does not separate
    // lots. A pre-label whose box is already registered gives ERROR_0005 and leaves every lot
    // as it is. Database failures propagate.
    TResultadoLote Executa(const TEntradaLote& e);

    // Server time and database user (tests may fix them).
    void setRelogio(std::function<QDateTime()> relogio);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace erp::station
