#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

// Pre-label intake of a box (the reading cut into its fields, the pre-label and its line
// checked) and the separation lots with their automatic quality samples.
namespace erp::station {

// ---- The reading string -----------------------------------------------------------------

// The fields of one reading string, cut at their fixed positions. Every field that the
// cycle later uses as a number is checked here, so that outside input never makes the
// cycle fail: each carries its own error (empty when usable).
struct TCamposLeitura {
    QString FCodigoProduto;    // positions 1-9 as a number turned back into text
    QString FNumeroCaixa;      // positions 10-19 as read
    QString FTemperatura;      // position 20
    QString FTipoLinha;        // position 21
    QString FPecas;            // positions 23-24 as read
    QString FPeso;             // position 26 to the end, the first "g" removed
    QVariant id_pre_etiqueta;  // the serial as a number; null when it is not one
    double pecas = 0;          // the piece count; 0 when empty
    double Peso_Gravar = 0;    // gross weight, kg; 0 when not a number
    QString erroCodigo;        // ERROR_0001: product code missing, zero or not a number
    QString erroSerial;        // ERROR_0001: serial missing, zero or not a number
    QString erroPeso;          // ERROR_0002: weight missing, not a number or not above 0
    QString erroPecas;         // ERROR_0010: pieces not a number, or (PLC) missing or "00"
};

// `vEsteira`: the line's conveyor supplier ("Asuan" requires a piece count).
TCamposLeitura CortaLeitura(const QString& FRetorno, const QString& vEsteira);

// ---- Intake ---------------------------------------------------------------------------------

struct TEntradaIntake {
    QString FRetorno;
    QString vEsteira;
    double vLinhaProducao = 0;     // the previous box's line
    int vImprimiEtiquetaErro = 0;  // the previous value
};

struct TResultadoIntake {
    QString vERRO;
    TCamposLeitura campos;
    double vLinhaProducao = 0;  // the pre-label's line (0: no pre-label), or the previous one
    double codigo_empresa = 0;  // company of the pre-label's line
    int vImprimiEtiquetaErro = 0;
    // The pre-label for the event row: the serial as a number, null when there is none,
    // it is not a number or the pre-label does not exist (ERROR_0004).
    QVariant id_pre_etiqueta_evento;
    // The pre-label's line row (Q_LinhaProducao), column names in lower case; empty when
    // the line was not found.
    QVariantMap linha;
};

namespace sql {
// Registered boxes of a pre-label. Parameter id_pre_etiqueta.
extern const QString Q_CaixaUtilizada;
// The pre-label with its line's company. Parameter id_pre_etiqueta.
extern const QString Q_PreEtiquetaLinha;
// One active automated line of the user. Parameter id_linha_producao.
extern const QString Q_LinhaProducao;
}  // namespace sql

class TIntakePreEtiqueta {
public:
    explicit TIntakePreEtiqueta(const QString& alias = QStringLiteral("Data_Base"));
    ~TIntakePreEtiqueta();
    TIntakePreEtiqueta(const TIntakePreEtiqueta&) = delete;
    TIntakePreEtiqueta& operator=(const TIntakePreEtiqueta&) = delete;

    // Product code and serial (ERROR_0001), duplicate box (ERROR_0005), pre-label and line
    // (ERROR_0004, ERROR_0014), sample not collected (ERROR_0018), weight (ERROR_0002) and
    // pieces (ERROR_0010), in that order; the first failure wins. Database failures
    // propagate.
    TResultadoIntake Executa(const TEntradaIntake& e);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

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
// The server's session lock of a pre-label, and its release. Parameter chave.
extern const QString Q_TravaPreEtiqueta;
extern const QString Q_LiberaPreEtiqueta;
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
    explicit TSeparacaoLote(const QString& alias = QStringLiteral("Data_Base"));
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

// Holds one pre-label, across stations, from the lot step to the end of its registration:
// a station reading the same pre-label at the same moment waits here, then finds the box
// registered (ERROR_0005) before its weight reaches a lot. Threads of this program are held
// by a lock of their own (they share one database session); other programs by the
// pre-label's row in varda_pcp.trava_pre_etiqueta, which only the station role writes and
// which holds nothing once its session has ended. A pre-label id of 0 holds nothing.
// The server's lock is asked for again and again, never waited for inside a statement: the
// one shared connection stays free for the program's other threads meanwhile. The wait ends
// at `msLimite`, or when `desiste` answers true; the pre-label is then not held (`Obtida()`).
class TTravaPreEtiqueta {
public:
    explicit TTravaPreEtiqueta(double id_pre_etiqueta, const QString& alias = QStringLiteral("Data_Base"),
                               std::function<bool()> desiste = {}, int msLimite = 30000);
    ~TTravaPreEtiqueta();
    TTravaPreEtiqueta(const TTravaPreEtiqueta&) = delete;
    TTravaPreEtiqueta& operator=(const TTravaPreEtiqueta&) = delete;

    // False when the wait ended before the pre-label was held.
    bool Obtida() const { return obtida_; }

private:
    std::unique_lock<std::timed_mutex> local_;
    QString alias_;
    double id_ = 0;
    bool noServidor_ = false;
    bool obtida_ = false;
};

}  // namespace erp::station
