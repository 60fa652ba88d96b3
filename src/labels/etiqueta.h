#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class QObject;

namespace erp::db {
// Declared only, as the record holds nothing but pointers to it; code that uses a query must
// include its header.
class Query;
}

namespace erp::labels {

// Window parts a label job refreshes. The station window registers its own; each
// reference in the record may be absent, and then that refresh does nothing. The job
// calls them only on the user-interface thread.
class TBarraProgresso {
public:
    // Virtual, so that deleting an implementation through this interface runs its own destructor.
    virtual ~TBarraProgresso() = default;
    virtual void defineMaximo(int maximo) = 0;
    virtual void definePosicao(int posicao) = 0;
    virtual int posicao() const = 0;
};

class TBarraStatus {
public:
    virtual ~TBarraStatus() = default;
    // Turns the status bar into one simple panel showing `texto`.
    virtual void mostraTextoSimples(const QString& texto) = 0;
};

class TPainelConfirmacao {
public:
    virtual ~TPainelConfirmacao() = default;
    virtual void mostraERedesenha() = 0;
    virtual void oculta() = 0;
};

// Slaughter-lot share of a box.
class TLoteAbate {
public:
    // QVariant lets either value be absent, which is distinct from 0.
    QVariant idLoteAbate;
    QVariant quantidadePeca;
};

// The box's slaughter-lot shares: one entry per lot, each owning its share.
class TListaLoteAbate {
public:
    // Takes ownership of the share. Name and share are appended together because the two lists are
    // matched by index; names are not checked for duplicates.
    void add(const QString& nome, std::unique_ptr<TLoteAbate> lote) {
        nomes.append(nome);
        objetos.push_back(std::move(lote));
    }
    int count() const { return int(objetos.size()); }
    // Both lists are public, so code that changes them directly must keep them equally long;
    // count() looks at objetos alone.
    QStringList nomes;
    // The unique pointers make the list impossible to copy, which is why TEtiqueta holds it
    // through a shared pointer.
    std::vector<std::unique_ptr<TLoteAbate>> objetos;
};

using Extended = long double;

// The label job record, copied by value into the job. References to the caller's
// objects are borrowed and may be null.
struct TEtiqueta {
    TBarraProgresso* BarraProgressao = nullptr;
    TBarraStatus* BarraStatus = nullptr;
    erp::db::Query* Q_Rastreabilidade = nullptr;
    erp::db::Query* Q_Resumo = nullptr;
    erp::db::Query* Q_BuscaPallet = nullptr;
    erp::db::Query* Q_SaldoProducao = nullptr;
    qint32 iteracaoEtiquetas = 0;
    bool geraLoteEntrada = false;
    bool geraProducaoAutomatica = false;
    bool validaTesteira = false;
    bool seta2ViaImpressa = false;
    QVariant idMotivoSegundaVia;
    bool validaPcPrdRastreabilidade = false;
    bool atualizaPrateleira = false;
    bool usaSpoolImpressora = false;
    bool imprimeTesteira = false;
    bool utilizaRendimento = false;
    bool OrdemProducaoGenerica = false;
    bool retornoValidacaoTesteira = false;
    qint32 qtdEtiquetas = 0;
    bool validaQtdMinima = false;
    qint32 qtdPcMinima = 0;
    bool validaQtdMaxima = false;
    qint32 qtdPcMaxima = 0;
    bool validaPesoMinimoMaximo = false;
    Extended pesoMinimo = 0;
    Extended pesoMaximo = 0;
    double PreEtiquetaID = 0;
    double PreEtiquetaQtdePecas = 0;
    QString PreEtiquetasLeitura;
    QVariant idLoteEntradaGerado;
    QString origemProcessoLinha;
    QString operacaoProcessoTela;
    double sequencialProduto = 0;
    QString codigoProduto;
    QString unidadeMedidaProduto;
    QString tipoPrateleira;
    QString portaImpressora;
    qint32 qtdPC = 0;
    bool validaTara = false;
    Extended tara = 0;
    Extended taraEmbalagem = 0;
    Extended taraCaixa = 0;
    bool validaPeso = false;
    Extended pesoLiquido = 0;
    Extended pesoBruto = 0;
    QDateTime dataProducao;
    QDateTime dataImpressa;
    bool validarDataValidade = false;
    QDateTime dataValidade;
    QVariant dataAbate;
    QVariant dataCongelamento;
    QVariant sexo;
    qint32 producao = 0;
    qint32 reimpressao = 0;
    qint32 reprocessamento = 0;
    qint32 reclassificacao = 0;
    double tipoMovimento = 0;
    QString especieMovimento;
    QString numeroCaixa;
    QString codigoSif;
    double numeroLote = 0;
    double idParametroLote = 0;
    QVariant idLocalProducao;
    QVariant tipoEmbalagem;
    QVariant idOrdemVenda;
    QVariant idTabelaPcp;
    QVariant idItemTabelaPcp;
    QVariant idLoteAnteriorRep;
    QString cracha;
    QVariant idCarcacaPesagem;
    QVariant idLoteEntrada;
    qint32 banda = 0;
    Extended idLinhaProducao = 0;
    QVariant codigoEmpresa;
    bool validaIdiomaProduto = false;
    QVariant idIdioma;
    double idLayoutImpressao = 0;
    double idLayoutImpressaoSecundaria = 0;
    bool imprimeCodigoFabricaCodBar = false;
    QString codigoFabricaCodBar;
    QString sqlFixaImpressao;
    QVariant codigoCliente;
    QVariant codigoProdutoSimilar;
    QVariant sequencialProdutoSimilar;
    QVariant idPallet;
    QVariant idGancheira;
    qint16 atualizaLoteAbate = 0;
    QString nomeTerminal;
    // A station's box label: when the printer does not take it, it is kept as owed
    // (labels/pendentes.h) and told to the station's printer alarm instead of a dialog; owed
    // labels of its station and printer go first once the printer answers.
    bool guardaPendente = false;
    std::shared_ptr<TListaLoteAbate> listaLoteAbate;
    double pesoPadraoReal = 0;
    bool utilizaProcessoProducao = false;
    double idProcesso = 0;
    QString agruparProcesso;
    TPainelConfirmacao* pnlConfirmaPesagem = nullptr;
    double qtdeVara = 0;
    double idRecipienteIndustrial = 0;
    double taraTotalVara = 0;
    double pesoRecipiente = 0;
    erp::db::Query* Q_EtiquetaInterna = nullptr;
    QString rastreabilidade;
    erp::db::Query* Q_ParametrosAdicionais = nullptr;
    bool etiquetaInterna = false;
    bool atualizarQuantidadeEtiquetasInternasImpressas = false;
    QString dataBaseName;
    bool setaImpressaoClassificacaoFinalRastreabilidade = false;
    QString codigoBarrasEtiquetaInterna;
    QVariant idRecepcaoOrigem;
    QVariant idRastreioOrigem;
};

}  // namespace erp::labels
