#pragma once

#include "devices/parametrizacaoperiferico.h"
#include "devices/rotinabalanca.h"
#include "station/interface/interfacejanela.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace erp::db {
class Query;
}

namespace erp::station {

using erp::devices::TBalanca;
using erp::devices::TParametrizacaoPeriferico;

class TDispositivosEstacao;

// What the device unit needs from the reading thread that uses it.
struct TAmbientePerifericos {
    // A line of the window's monitor log (any thread).
    std::function<void(const QString&)> Monitoragem;
    // The window's progress text (any thread, in order with the monitor lines).
    std::function<void(const QString&)> Progresso;
    // The reading thread's own end request.
    std::function<bool()> TerminoPedido;
    // The thread is being replaced (the periodic restart): no new box is begun; the box
    // whose pre-label was taken is weighed and finished. The devices stay as they are.
    std::function<bool()> SubstituicaoPedida;
};

// The placeholder reading of a pre-label of the wrong length: 29 zeros and "g".
inline const QString kLeituraPlaceholder = QStringLiteral("00000000000000000000000000000g");

// Grams as the reading string carries them: ASCII digits, a decimal point only when there
// are fractions of a gram, never the session's locale ("12345", "12345.5").
QString GramasTexto(double kg);

// The station's devices as the reading thread sees them: discovery and set-up of the
// pre-label reader and the scales (serial or network), and the serial station's reading
// of one box (GetValue) with its weighing window.
//
// Discovery runs on the window's thread, inside the reading thread's construction. The
// rest runs on the reading thread; every port or socket operation goes to the device
// owner's thread (TDispositivosEstacao::NoDono), and every wait checks the thread's end
// request.
class TPerifericosEstacao {
public:
    TPerifericosEstacao(TDispositivosEstacao& dono, TAmbientePerifericos ambiente);
    ~TPerifericosEstacao();
    TPerifericosEstacao(const TPerifericosEstacao&) = delete;
    TPerifericosEstacao& operator=(const TPerifericosEstacao&) = delete;

    // Discovery and set-up for every supplier but "Asuan" (window's thread). `vEsteira`
    // is the supplier of the line current at creation; it becomes "Aplipack" for the line
    // "TODAS" when the user has active automated Aplipack lines (read it back from
    // here). False: the silent abort, the operator has been warned ("ATENÇÃO! Não
    // existem balanças parametrizadas. Por favor verifique.") and the thread must not be
    // created. Raises erp::Erro when the set-up cannot be done (the default item's
    // INDICE beyond the scale list).
    bool VerificarPerifericos(const TLinhaAtual& linha, const QString& nomeEstacao, const QString& vEsteira);

    // Checks that the scale list has an item at `indice`; raises erp::Erro beyond the list.
    // The list is the owner's: on the owner's thread only (NoDono from another).
    void BalancaDaLista(int indice) const;

    // One box reading for a serial station (reading thread): waits for a pre-label, then
    // weighs for `timeout_pesagem` of the pre-label's line. Answers the reading string,
    // or empty when the thread was asked to end or nothing valid was read; `vERRO` is
    // cleared first and set to the catalogue text of a reading error. The controller
    // suppliers ("Aplipack", "Torfresma") read through their own links: here they only
    // wait for the end request and answer empty.
    QString GetValue(QString& vERRO);
    // A pre-label whose lookup met a database outage stays this source's box: the next
    // GetValue looks it up again (and weighs it) instead of taking a new one. Empty: none.
    QString LeituraRetida() const { return FRetida ? FRetida->preEtiqueta : QString(); }
    void DescartaLeituraRetida() { FRetida.reset(); }

    // One scale frame through the parser (reading thread): the weight in kilograms;
    // nothing outside a weighing window and for a frame the parser refused. The item's
    // wait per frame (TempoEspera) is the weighing loop's, once per pass. The weight stays
    // a number until GetValue writes it into the reading string.
    std::optional<double> LeituraGenerica(const QString& frame);

    // Closes every port and socket of this set-up on the owner's thread (any thread;
    // waits a bounded time). A successor's devices are left alone.
    void DesconectarPerifericos();

    // ---- State (the reading thread's) ----
    QString vEsteira;
    TParametrizacaoPeriferico parametroPeriferico;  // the default scale item's
    TBalanca objBalanca;
    std::atomic<bool> pesagemAtiva{false};
    int vLimite = 0;  // weighing window, ms (timeout_pesagem of the box's line)
    int vImprimiEtiquetaErro = 0;
    double vLinhaProducao = 0;
    double Peso_Gravar = 0;  // weight handed over by the current or last window, kg (0: none)
    // What the last GetValue found of the box's pre-label before it stopped: its line (a
    // pre-label that exists) and that line's error-label switch (a line that was found).
    // Empty when the reading did not get that far.
    std::optional<double> linhaDaLeitura;
    std::optional<int> imprimeErroDaLeitura;
    double codigoEmpresa = 0;
    QString nomeEstacao;

    // Statement texts of this unit (on erp::db::aliasPadrao).
    static const QString Q_Balanca;
    static const QString Q_ListaBalanca;
    static const QString Q_LinhaProducao;
    static const QString Q_PreEtiquetaLeitura;

private:
    void CriaListaBalanca();
    void SetarConfiguracaoLeitor();
    void SetarConfiguracaoBalancaGenerica();
    void SetarConfiguracaoBalanca();
    // The pre-label number, the pre-label and its line, that line's weighing window.
    void ConfereLinha(const QString& resultado, QString& vERRO);
    // The weighing window: frames received from `desde` on; those before `preEtiquetaMs`
    // count only when none came after it. The weight in kilograms; nothing when no frame
    // gave one.
    std::optional<double> PesaCaixa(qint64 desde, qint64 preEtiquetaMs);
    bool Parar() const;
    void Monitor(const QString& texto) const;
    // The device owner's notices (a port lost or back), one monitor line each.
    void MostraAvisos() const;

    TDispositivosEstacao& FDono;
    // Keeps a shared owner alive for as long as this thread's devices need it.
    std::shared_ptr<TDispositivosEstacao> FManterDono;
    TAmbientePerifericos FAmbiente;
    std::unique_ptr<erp::db::Query> FQ_Balanca;
    std::unique_ptr<erp::db::Query> FQ_LinhaProducao;
    std::unique_ptr<erp::db::Query> FQ_PreEtiqueta;
    bool FListaCriada = false;
    int FGeracao = -1;
    // The start of a cycle whose wait for the pre-label a replacement ended: the thread that
    // goes on begins its first cycle there (the scale's frames since then weigh that box).
    std::optional<qint64> FInicioCicloPendente;
    struct TLeituraRetida {
        QString preEtiqueta;
        qint64 chegada = 0;
        qint64 inicioCiclo = 0;
    };
    std::optional<TLeituraRetida> FRetida;
    void RetomaRetida(QString& preEtiqueta, qint64& chegada, qint64& inicioCiclo);
    // ConfereLinha keeping the box (`leitura`) when a lookup fails with the database.
    void ConfereLinhaRetendo(const QString& resultado, QString& vERRO, const TLeituraRetida& leitura);
};

}  // namespace erp::station
