#pragma once

#include "labels/caixaetiqueta.h"
#include "labels/contextojob.h"
#include "labels/etiquetazpl.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

namespace erp::db {
class Query;
}

namespace erp::labels {

// One label parameter a layout's data query may name, with its type and value for template
// layouts and for column layouts; a kind of layout without a value has no such parameter.
struct TParametroLayout {
    using Valor = std::function<std::pair<TTipoDados, QVariant>()>;
    const char* nome;
    Valor modelo;   // template layouts
    Valor colunas;  // column layouts
};

struct TabelaParametrosLayout;

// The output of a label job: a box's labels from its layouts (template layouts, column
// layouts as a label file or straight to the printer) to the printer port or the print
// queue, in the job's turn at the printer; and the station's owed labels: a label the
// printer did not take is kept as owed, and owed labels go out in box order before the
// job's own.
class TSaidaEtiqueta {
public:
    TSaidaEtiqueta(TContextoJob& job, TCaixaEtiqueta& caixa) : job_(job), caixa_(caixa), etiqueta(job.etiqueta) {}

    // The caller's extra label parameters (name, value), read once when the job is made:
    // the job never reads the caller's statement from its own thread.
    void defineParametrosAdicionais(std::vector<std::pair<QString, QVariant>> parametros) {
        parametrosAdicionais = std::move(parametros);
    }
    // The labels an internal job was asked for (its layout prints the count).
    void defineEtiquetasInternas(qint32 quantidade) { quantidadeEtiquetasInternas = quantidade; }

    // Prints the label of the current box with its main layout (false) or its second
    // layout (true); true when it was printed (or there is no second layout).
    bool ImprimeEtiqueta(bool layoutSecundario);
    // The result of the last label that reached the printing stage.
    bool etiquetaImpressa() const { return etiquetaImpressa_; }
    // Whether a layout of this job writes to the printer port (a template layout, or a
    // column layout with direct output fields) rather than to the print queue only; true
    // when the layouts cannot be read.
    bool EscreveNaPorta();

    // A new label is being printed: no printer failure of it yet.
    void iniciaEtiqueta() {
        falhaImpressora_.clear();
        falhaDuvidosa_ = false;
    }
    // A label the printer did not take (refused by its state, not reachable, a failed
    // write; `duvidosa` when its data may have reached the printer): a station label
    // notes it for its printer alarm, any other job tells the operator in a dialog.
    void falhaDeImpressora(const QString& texto, bool duvidosa);
    // Prints the station's owed labels on this job's printer in this job's turn; returns
    // the printer's refusal when it takes none or stops taking them (empty: all printed).
    QString ImprimePendentes(bool comDuvidosas);
    // The job's own label did not come out: kept as owed and told to the alarm.
    void GuardaNaoImpressa();
    // The job ends before its station label came out or was kept (the module's exit, a
    // failure before or while printing): the registered box owes it; `enviando` when its
    // data may have reached the printer.
    void GuardaAoEncerrar(const QString& motivo, bool enviando);
    // The box's label came out (a second copy too): it is owed no more.
    void EsquecePendentesDaCaixa();

private:
    // Where a column layout's label goes: its file, and whether its text goes straight to
    // the printer instead.
    struct ArquivoEtiqueta;

    bool ImprimeEtiquetaTemplate(double idLayout, const QString& sql);
    bool ImprimeEtiquetaColunas(double idLayout, erp::db::Query& layout);
    bool MontaArquivoColunas(double idLayout, erp::db::Query& layout, ArquivoEtiqueta& arquivo);
    QString MontaSelecaoLayout(double idLayout, erp::db::Query& dados);
    bool EscreveArquivoColunas(erp::db::Query& etiquetaSql, ArquivoEtiqueta& arquivo);
    bool EnviaSaidaDireta(const QString& direto);
    void EtiquetaSemDados(const QString& id, erp::db::Query& dados, const QHash<QString, QVariant>& valores);
    bool ImprimeArquivo(const QString& arquivo);
    void MarcaRegistroAbate();
    void MontaColunaLayout(erp::db::Query& campos, erp::db::Query& dados, QString& lista);
    bool ImprimeArquivoPorta(const QString& arquivo, const QString& porta);
    int ImprimeArquivoSpool(const QString& arquivo, const QString& impressora);
    std::vector<TParametroLayout> TabelaParametros();
    void ParametrosDaCaixa(TabelaParametrosLayout& t);
    void ParametrosDaEmpresa(TabelaParametrosLayout& t);
    void ParametrosDaOrigem(TabelaParametrosLayout& t);
    void PreencheParametrosTemplate(TParametrosEtiquetaList& lista, const QStringList& nomes);
    QHash<QString, QVariant> PreencheParametrosColunas(erp::db::Query& q);
    QVariant EmpresaDaLinha();
    QVariant caixaDaEtiqueta() const;
    QString MaquinaEstacao();

    TContextoJob& job_;  // the job's shared state
    TCaixaEtiqueta& caixa_;
    TEtiqueta& etiqueta;  // the job's record (job_.etiqueta)
    std::vector<std::pair<QString, QVariant>> parametrosAdicionais;
    qint32 quantidadeEtiquetasInternas = 0;
    bool Impressaodll = false;
    bool etiquetaImpressa_ = false;
    // Per select column of the column layout being printed: whether it carries a data value.
    std::vector<bool> colunaEhValor;
    QString falhaImpressora_;  // the first printer failure of the label being printed
    bool falhaDuvidosa_ = false;
};

}  // namespace erp::labels
