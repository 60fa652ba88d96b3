#pragma once

#include "platform/db/database.h"
#include "station/engine/pesos.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

// Production order resolution of a box: which order and order item receive it, what the
// item prescribes (limits, dates, language, lot, tare) and the order-level checks (piece
// limits, piece balance under traceability, closing an item whose quantity is reached).
namespace erp::station {

// ---- Pure rules ---------------------------------------------------------------------------

// The working day a moment belongs to: before `hora_inicio_dia` ("HH:MM") it still belongs
// to the previous day. Both times are "HH:MM" texts compared as texts, as the server
// writes them; an empty start of day means midnight.
QDate DiaOperacional(const QDate& hoje, const QString& hora_inicio_dia, const QString& hora_transacao);

// Origin code of a line's process type; a type outside the table keeps `origemAnterior`.
QString OrigemDoProcesso(const QString& tipo_processo, const QString& origemAnterior);

// ERROR_0011 below the minimum, ERROR_0012 above the maximum; a limit of 0 is no limit.
QString VerificaLimitePecas(double pecas, double peca_minima, double peca_maxima);

// ---- Resolution ------------------------------------------------------------------------------

struct TEntradaResolucao {
    QString FCodigoProduto;
    double pecas = 0;                         // the box's piece count (0 when the reading has none)
    double vLinhaProducao = 0;                // the pre-label's line
    QString tipo_processo;                    // that line's process type
    double desativar_controle_pc_produz = 0;  // that line's switch
    QString OrigemAnterior;                   // `Origem` of the previous box (empty at start)
    double codigo_empresa = 0;                // the window's current company (Q_Empresa)
    double id_processo = 0;                   // the window's current process row (Q_Processo), 0 when none
};

struct TResultadoResolucao {
    QString vERRO;
    QString Operacao;
    QString v_origem;
    QString Origem;
    double vIdTabelaPcP = -1;
    double generica = 0;
    QString numero_op;
    double id_tabela_pcp = 0;
    double id_item_tabela_pcp = 0;
    QString FSequencialProduto;
    QVariant idioma_padrao;
    double vIdProcesso = 0;
    QVariant parametro_lote;
    QString operacao_lote;
    QString numero_lote;
    TLimitesPeso limites;
    double peca_minima = 0;
    double peca_maxima = 0;
    QVariant data_producao;  // QDate
    QVariant data_abate;     // QDateTime
    QVariant data_impressa;  // QDate or QDateTime
    QVariant data_Validade;  // QDate
    QDate p_data;
    QVariant tipo_movimento;
    QString sexo;
    bool utilizaControlePC = false;
    TTara tara;
    QString tipo_unidade_medida;
    double quantidade_produzir = 0;  // with the item's tolerance
    // The rows behind the values above, column names in lower case: the product details,
    // the chosen row of Q_OrdemProducao and the company's production parameters.
    QVariantMap detalhes;
    QVariantMap ordem;
    QVariantMap parametros;
};

// The weighing steps' input for a box of gross weight `pesoBruto` (kg) resolved as `r`.
TEntradaPesos EntradaPesos(const TResultadoResolucao& r, double pesoBruto);

namespace sql {
extern const QString Q_OrdemProducaoDefault;
extern const QString Q_Prioridade_OP;
extern const QString Q_OrdemProducao;
extern const QString Q_DetalhesProduto;
// Status of an order item. Parameter id_item_tabela_pcp (integer).
extern const QString Q_SituacaoItem;
// Piece traceability of a sales order's destination, or of the domestic-market default.
// Parameter ID_ORDEM_VENDA (null: the default).
extern const QString Q_DestinoControlePeca;
// The piece balance is the label checks' own statement (labels/saldopecas.h), so the cycle
// and the label judge a box by the same balance.
// Planned and produced quantity of an item. Parameters id_item_tabela_pcp, codigo_produto,
// tipo_unidade_medida.
extern const QString Q_QuantidadeProduzida;
// Concludes an item. Parameters id_item_tabela_pcp, sequencial_produto.
extern const QString Q_ConcluiItem;
}  // namespace sql

// Runs on the reading thread; its statements are made once and reused box after box. The
// candidate-order list (key 9 of VARDA.CLAUSULA_IN) is written and read under the
// connection's lock, so no other thread of the module can interleave its own list.
class TResolucaoOrdem {
public:
    explicit TResolucaoOrdem(const QString& alias = erp::db::aliasPadrao());
    ~TResolucaoOrdem();
    TResolucaoOrdem(const TResolucaoOrdem&) = delete;
    TResolucaoOrdem& operator=(const TResolucaoOrdem&) = delete;

    // Origin code, order and item, product details, dates, limits and tare of one box.
    // Sets ERROR_0006 (no order, no order item, no product details or no validity date)
    // or ERROR_0016 (item concluded). Database failures propagate.
    TResultadoResolucao BuscaDetalhesProduto(const TEntradaResolucao& e);

    // ERROR_0017 when `pecas` exceed the item's balance; empty otherwise. Only asked when
    // the box is under piece traceability.
    QString VerificaSaldoPecas(const TResultadoResolucao& r, const QString& codigoProduto, double pecas);

    // After a box was registered: concludes the item when its planned quantity (without
    // tolerance) is reached. True when it was concluded.
    bool VerificaQuantidadeProduzida(const TResultadoResolucao& r, const QString& codigoProduto);

    // The server's date and time (overridable by tests through a fixed value).
    void setRelogio(std::function<QDateTime()> relogio);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace erp::station
