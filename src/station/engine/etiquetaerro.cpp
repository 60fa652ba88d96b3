#include "station/engine/etiquetaerro.h"
#include "station/engine/log.h"

#include "labels/geraetiqueta.h"
#include "platform/base/erro.h"
#include "station/engine/registrocaixa.h"

#include <QLoggingCategory>

using erp::labels::CriarEtq;
using erp::labels::TGeraEtiquetaTesteira;

namespace erp::station {

TEtiqueta MontaEtiquetaErro(const TEtiquetaErroDados& dados, int qtd, const QString& NumeroCaixa, double idioma) {
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.usaSpoolImpressora = true;
    e.geraLoteEntrada = false;
    e.validaTesteira = false;
    e.atualizaPrateleira = false;
    e.validaPeso = false;
    e.validaPcPrdRastreabilidade = false;
    e.atualizaLoteAbate = 0;
    e.qtdEtiquetas = qtd;
    e.portaImpressora = dados.portaImpressora.trimmed();
    e.idLayoutImpressao = dados.idLayoutErro;
    e.idLayoutImpressaoSecundaria = 0;
    e.codigoEmpresa = dados.codigoEmpresa;
    // Language 0 stands for none given and becomes 14; a value such as 3 stays as it is.
    e.idIdioma = idioma == 0 ? 14.0 : idioma;
    e.numeroCaixa = NumeroCaixa;
    e.dataBaseName = QStringLiteral("data_base");
    e.nomeTerminal = dados.nomeEstacao;
    e.sqlFixaImpressao.clear();
    return e;
}

const QString kAvisoLinhaSemLayoutErro = QStringLiteral(
    "Etiqueta de erro não impressa!\rA linha de produção imprime etiqueta de erro mas não tem layout de etiqueta "
    "de erro: as caixas recusadas ficam sem etiqueta de erro.\rInforme o layout no cadastro da linha de produção.");

bool ImpressaoErro(const TEtiquetaErroDados& dados, int qtd, const QString& NumeroCaixa, double idioma,
                   const std::function<void(const QString&)>& aviso, const std::function<int()>& jobsAtivos,
                   const std::function<void(const QString&)>& avisoOperador) {
    if (dados.idLayoutErro <= 0) {
        // A job would only open a dialog per refused box; the monitor says it once per box,
        // the operator is told by the caller (once a cycle).
        if (aviso) aviso(QStringLiteral("Etiqueta de erro não impressa: linha sem layout de etiqueta de erro"));
        if (avisoOperador) avisoOperador(kAvisoLinhaSemLayoutErro);
        return false;
    }
    // The printer is not taking the labels already sent: another job would only pile up.
    const int pendentes = jobsAtivos ? jobsAtivos() : TGeraEtiquetaTesteira::jobsAtivos();
    if (pendentes >= kMaxJobsEtiquetaPendentes) {
        qCWarning(lcEngine) << "error label of event" << NumeroCaixa << "not started:" << pendentes
                            << "label jobs pending";
        if (aviso)
            aviso(QStringLiteral("Etiqueta de erro não impressa: impressora não responde, %1 etiquetas aguardando "
                                 "impressão")
                      .arg(pendentes));
        return false;
    }
    try {
        CriarEtq(MontaEtiquetaErro(dados, qtd, NumeroCaixa, idioma), false);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcEngine) << "error label of event" << NumeroCaixa << "not started:" << erp::TextoExcecao(e);
        return false;
    }
}

}  // namespace erp::station
