#include "station/engine/passoscaixa.h"
#include "station/engine/log.h"

#include "module/helpers.h"
#include "platform/db/database.h"
#include "station/interface/eventos.h"
#include "station/engine/separacaolote.h"
#include "station/engine/travapreetiqueta.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <utility>

namespace erp::station {

namespace {

double Numero(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return 0;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? d : 0;
}

}  // namespace

void TCaixaCiclo::Zera() {
    TCaixaCiclo nova;
    nova.vLinhaProducao = vLinhaProducao;
    nova.vImprimiEtiquetaErro = vImprimiEtiquetaErro;
    nova.idioma_padrao = idioma_padrao;
    nova.OrigemAnterior = std::move(OrigemAnterior);
    *this = std::move(nova);
}

const TPassosCaixa::TPasso TPassosCaixa::kPassos[] = {
    {"Intake", &TPassosCaixa::Intake},
    {"BuscaDetalhesProduto", &TPassosCaixa::BuscaDetalhesProduto},
    {"VerificaLimitePecas", &TPassosCaixa::VerificaLimitePecas},
    {"AplicaPesos", &TPassosCaixa::AplicaPesos},
    {"VerificaSaldoPecas", &TPassosCaixa::VerificaSaldoPecas},
    {"TravaPreEtiqueta", &TPassosCaixa::TravaPreEtiqueta},
    {"SeparacaoLote", &TPassosCaixa::SeparacaoLote},
    {"Registra", &TPassosCaixa::Registra},
};

TPassosCaixa::TPassosCaixa(TAmbientePassos ambiente)
    : FAmbiente(std::move(ambiente)),
      FIntake(std::make_unique<TIntakePreEtiqueta>()),
      FResolucao(std::make_unique<TResolucaoOrdem>()),
      FLote(std::make_unique<TSeparacaoLote>()),
      FRegistro(std::make_unique<TRegistroCaixa>(FAmbiente.estacao, FResolucao.get(), FAmbiente.Monitoragem)) {
    FRegistro->setAguardaBanco(FAmbiente.AguardaBanco);
}

TPassosCaixa::~TPassosCaixa() = default;

void TPassosCaixa::Executa(TCaixaCiclo& caixa, QVariant& utiliza_rendimento) {
    FUtilizaRendimento = &utiliza_rendimento;
    const auto fim = qScopeGuard([this] {
        FTrava.reset();
        FUtilizaRendimento = nullptr;
    });
    for (const TPasso& passo : kPassos) {
        if (!caixa.vERRO.isEmpty()) break;
        (this->*passo.executa)(caixa);
        if (!caixa.vERRO.isEmpty()) qCDebug(lcEngine) << "box refused at" << passo.nome << ":" << caixa.vERRO;
    }
}

// Reading fields, pre-label, line, sample, weight, pieces.
void TPassosCaixa::Intake(TCaixaCiclo& caixa) {
    TEntradaIntake ei;
    ei.FRetorno = caixa.FRetorno;
    ei.vEsteira = FAmbiente.estacao.vEsteira;
    ei.vLinhaProducao = caixa.vLinhaProducao;
    ei.vImprimiEtiquetaErro = caixa.vImprimiEtiquetaErro;
    caixa.intake = FIntake->Executa(ei);
    caixa.vERRO = caixa.intake.vERRO;
    caixa.Peso_Gravar = caixa.intake.campos.Peso_Gravar;
    caixa.vLinhaProducao = caixa.intake.vLinhaProducao;
    caixa.vImprimiEtiquetaErro = caixa.intake.vImprimiEtiquetaErro;
}

// Origin code, order, item and product.
void TPassosCaixa::BuscaDetalhesProduto(TCaixaCiclo& caixa) {
    QVariant& rendimento = *FUtilizaRendimento;
    if (!rendimento.isValid() || rendimento.isNull() || rendimento.toString().isEmpty()) {
        const QVariant v = erp::modulo::BuscaConfig(QStringLiteral("utiliza_rendimento"));
        rendimento = v.isNull() ? QVariant(0) : v;
    }
    const TResultadoIntake& ri = caixa.intake;
    TEntradaResolucao er;
    er.FCodigoProduto = ri.campos.FCodigoProduto;
    er.pecas = ri.campos.pecas;
    er.vLinhaProducao = caixa.vLinhaProducao;
    er.tipo_processo = ri.linha.value(QStringLiteral("tipo_processo")).toString();
    er.desativar_controle_pc_produz = Numero(ri.linha.value(QStringLiteral("desativar_controle_pc_produz")));
    er.OrigemAnterior = caixa.OrigemAnterior;
    er.codigo_empresa = FAmbiente.codigo_empresa;
    er.id_processo = Numero(FAmbiente.estacao.processo.value(QStringLiteral("id_processo")));
    caixa.ordem = FResolucao->BuscaDetalhesProduto(er);
    caixa.vERRO = caixa.ordem.vERRO;
    caixa.OrigemAnterior = caixa.ordem.Origem;
    caixa.idioma_padrao = Numero(caixa.ordem.idioma_padrao);
}

void TPassosCaixa::VerificaLimitePecas(TCaixaCiclo& caixa) {
    caixa.vERRO =
        erp::station::VerificaLimitePecas(caixa.intake.campos.pecas, caixa.ordem.peca_minima, caixa.ordem.peca_maxima);
}

// Tare, net weight, standard weight and weight limits.
void TPassosCaixa::AplicaPesos(TCaixaCiclo& caixa) {
    caixa.pesos = erp::station::AplicaPesos(EntradaPesos(caixa.ordem, caixa.Peso_Gravar));
    caixa.vERRO = caixa.pesos.vERRO;
    caixa.Peso_Gravar = caixa.pesos.Peso_Gravar;
}

// Piece balance, for a box under piece traceability.
void TPassosCaixa::VerificaSaldoPecas(TCaixaCiclo& caixa) {
    if (!caixa.ordem.utilizaControlePC) return;
    caixa.vERRO =
        FResolucao->VerificaSaldoPecas(caixa.ordem, caixa.intake.campos.FCodigoProduto, caixa.intake.campos.pecas);
}

// Held elsewhere too long (a station whose session hangs) or the end asked for meanwhile:
// the box was not registered (it is no duplicate), and the operator is told to pass it again.
void TPassosCaixa::TravaPreEtiqueta(TCaixaCiclo& caixa) {
    FTrava = std::make_unique<TTravaPreEtiqueta>(Numero(caixa.intake.campos.id_pre_etiqueta), erp::db::aliasPadrao(),
                                                 FAmbiente.TerminoPedido);
    if (FTrava->Obtida()) return;
    const bool parada = FAmbiente.TerminoPedido();
    FAmbiente.Monitoragem(parada ? QStringLiteral("Processo parado aguardando a pré-etiqueta")
                                 : QStringLiteral("Pré-etiqueta em uso por outra estação"));
    caixa.vERRO =
        MensagemErro(9999) + (parada ? QStringLiteral(": processo parado aguardando a pré-etiqueta; caixa não "
                                                      "registrada, passe a caixa novamente")
                                     : QStringLiteral(": pré-etiqueta em uso por outra estação; caixa não "
                                                      "registrada, passe a caixa novamente"));
}

// Lot separation and sampling.
void TPassosCaixa::SeparacaoLote(TCaixaCiclo& caixa) {
    const TResultadoResolucao& r = caixa.ordem;
    TEntradaLote el;
    el.id_tabela_pcp = r.id_tabela_pcp;
    el.sequencial_produto = Numero(r.FSequencialProduto);
    el.data_producao = r.data_producao.toDate();
    el.peso = caixa.Peso_Gravar;
    el.p_tara = ArredondaPeso3(r.tara.p_tara);
    el.pecas = caixa.intake.campos.pecas;
    el.id_pre_etiqueta = Numero(caixa.intake.campos.id_pre_etiqueta);
    el.vLinhaProducao = caixa.vLinhaProducao;
    el.codigo_empresa = caixa.intake.codigo_empresa;
    caixa.vERRO = FLote->Executa(el).vERRO;
}

// Registration and label dispatch.
void TPassosCaixa::Registra(TCaixaCiclo& caixa) {
    const TCamposLeitura& campos = caixa.intake.campos;
    TCaixaRegistro c;
    c.FRetorno = caixa.FRetorno;
    c.FCodigoProduto = campos.FCodigoProduto;
    c.FNumeroCaixa = campos.FNumeroCaixa;
    c.id_pre_etiqueta = campos.id_pre_etiqueta;
    c.FPecas = campos.FPecas;
    c.vLinhaProducao = caixa.vLinhaProducao;
    c.utiliza_rendimento = *FUtilizaRendimento;
    c.ordem = caixa.ordem;
    c.pesos = caixa.pesos;
    // The controller is told as soon as the box row is written: what follows (quantity
    // check, label) may still fail, the thread included, and neither the error path nor the
    // failure handler then sends a second answer.
    c.registrada = [this, &caixa](double id) {
        caixa.vIdLoteEntrada = id;
        if (FAmbiente.Registrada) FAmbiente.Registrada();
    };
    c.indefinida = FAmbiente.Indefinida;
    const TResultadoRegistro reg = FRegistro->Registra(c);
    FTrava.reset();
    caixa.vIdLoteEntrada = reg.vIdLoteEntrada;
    caixa.vERRO = reg.vERRO;
}

}  // namespace erp::station
