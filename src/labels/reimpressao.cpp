// Owed labels in the label job's output: a station label the printer does not take is kept as owed
// and told to the station's printer alarm; owed labels go out in box order, in a job's
// turn at the printer, before that job's own label.
#include "labels/estadoimpressora.h"
#include "labels/saidaetiqueta.h"
#include "labels/log.h"
#include "labels/pendentes.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"

#include <vector>

namespace erp::labels {

void TSaidaEtiqueta::falhaDeImpressora(const QString& texto, bool duvidosa) {
    if (!etiqueta.guardaPendente) {
        job_.mensagem(texto, 20, true);
        return;
    }
    job_.mensagemSincronizada = texto;
    job_.tamanhoFonteMsg = 20;
    job_.disparaSomErro = true;
    if (falhaImpressora_.isEmpty()) falhaImpressora_ = texto;
    falhaDuvidosa_ = falhaDuvidosa_ || duvidosa;
    qCWarning(lcLabels, "Etiqueta da caixa %s não impressa%s: %s", qUtf8Printable(etiqueta.numeroCaixa),
              duvidosa ? " (pode ter saído)" : "", qUtf8Printable(texto));
}

void TSaidaEtiqueta::GuardaNaoImpressa() {
    const bool daImpressora = !falhaImpressora_.isEmpty();
    const QString motivo = daImpressora ? falhaImpressora_ : job_.mensagemSincronizada;
    try {
        // A failure of the label's own (its layout, its data) was told in its dialog; kept
        // for the operator's button, not for the automatic reprint, which would fail again.
        GuardaPendente(job_.dataBaseNameThread, etiqueta, motivo, !daImpressora || falhaDuvidosa_);
    } catch (const std::exception& e) {
        const QString falha = erp::TextoExcecao(e);
        qCWarning(lcLabels, "Etiqueta da caixa %s não guardada como pendente: %s", qUtf8Printable(etiqueta.numeroCaixa),
                  qUtf8Printable(falha));
        // Not kept: the operator is the only one left to see that this box has no label.
        if (daImpressora)
            job_.mensagem(motivo + QStringLiteral("\r\rA etiqueta da caixa ") + etiqueta.numeroCaixa +
                              QStringLiteral(" não pôde ser guardada como pendente: imprima a 2ª via da caixa.\r") +
                              falha,
                          20, true);
        return;
    }
    if (daImpressora)
        AvisoEstadoImpressora::anunciaFalha(etiqueta.portaImpressora, etiqueta.numeroCaixa, motivo);
    else
        AvisoEstadoImpressora::anunciaPendentes(etiqueta.portaImpressora);
}

void TSaidaEtiqueta::GuardaAoEncerrar(const QString& motivo, bool enviando) {
    if (!etiqueta.guardaPendente || !etiqueta.imprimeTesteira || etiqueta.geraLoteEntrada || etiquetaImpressa_) return;
    const QVariant caixa = caixaDaEtiqueta();
    bool ok = false;
    const double id = caixa.toDouble(&ok);
    if (caixa.isNull() || !ok || id <= 0) return;
    // Kept as a printer failure: nothing of it reached the printer unless it was being sent.
    if (falhaImpressora_.isEmpty())
        falhaImpressora_ = QStringLiteral("Etiqueta não impressa: ") +
                           (motivo.isEmpty() ? QStringLiteral("job de etiqueta encerrado") : motivo);
    falhaDuvidosa_ = falhaDuvidosa_ || enviando;
    GuardaNaoImpressa();
}

void TSaidaEtiqueta::EsquecePendentesDaCaixa() {
    const QVariant caixa = caixaDaEtiqueta();
    bool ok = false;
    const double id = caixa.toDouble(&ok);
    if (caixa.isNull() || !ok || id <= 0) return;
    try {
        if (MarcaCaixaImpressa(job_.dataBaseNameThread, id) > 0) {
            qCInfo(lcLabels, "Etiqueta da caixa %s impressa: não está mais pendente",
                   qUtf8Printable(etiqueta.numeroCaixa));
            AvisoEstadoImpressora::anunciaPendentes(etiqueta.portaImpressora);
        }
    } catch (const std::exception& e) {
        qCWarning(lcLabels, "Pendências da caixa %s não atualizadas: %s", qUtf8Printable(etiqueta.numeroCaixa),
                  qUtf8Printable(erp::TextoExcecao(e)));
    }
}

QString TSaidaEtiqueta::ImprimePendentes(bool comDuvidosas) {
    const QString porta = etiqueta.portaImpressora;
    const QString estacao = etiqueta.nomeTerminal;
    try {
        if (!HaPendentes(job_.dataBaseNameThread, estacao, porta, comDuvidosas)) return {};
    } catch (const erp::db::DbError& e) {
        // Owed labels not readable (a database without the station's schema): the job's
        // own label still goes.
        qCWarning(lcLabels, "Etiquetas pendentes não consultadas: %s", qUtf8Printable(erp::TextoExcecao(e)));
        return {};
    }
    // The printer is this job's from here: no other job's label comes between the owed ones.
    job_.AguardaVez();
    if (QString recusa = VerificaImpressoraAntes(porta); !recusa.isEmpty()) return recusa;
    const TEtiqueta propria = etiqueta;
    const bool impressaPropria = etiquetaImpressa_;
    struct Restaura {
        TSaidaEtiqueta* job;
        const TEtiqueta& propria;
        bool impressa;
        ~Restaura() {
            job->etiqueta = propria;
            job->etiquetaImpressa_ = impressa;
            job->falhaImpressora_.clear();
            job->falhaDuvidosa_ = false;
        }
    } restaura{this, propria, impressaPropria};
    std::vector<qint64> tentadas;
    QString recusa;
    int impressas = 0;
    while (auto pendente = ReservaPendente(job_.dataBaseNameThread, estacao, porta, comDuvidosas, tentadas)) {
        const qint64 id = pendente->first.id;
        tentadas.push_back(id);
        etiqueta = pendente->second;
        etiqueta.portaImpressora = porta;
        falhaImpressora_.clear();
        falhaDuvidosa_ = false;
        bool ok = false;
        try {
            ok = ImprimeEtiqueta(false);
            if (ok) ok = ImprimeEtiqueta(true);
        } catch (...) {
            // The job ends (its layout is gone, the database failed): the label stays for
            // the operator, since part of it may have gone out.
            ConcluiPendente(job_.dataBaseNameThread, id, FimPendente::Duvidosa, job_.mensagemSincronizada);
            AvisoEstadoImpressora::anunciaPendentes(porta);
            throw;
        }
        if (ok) {
            ConcluiPendente(job_.dataBaseNameThread, id, FimPendente::Impressa, QString());
            ++impressas;
            qCInfo(lcLabels, "Etiqueta pendente da caixa %s impressa", qUtf8Printable(etiqueta.numeroCaixa));
            AvisoEstadoImpressora::anunciaPendentes(porta);
            continue;
        }
        if (!falhaImpressora_.isEmpty()) {
            // The printer stopped again: this one and the rest wait for it.
            recusa = falhaImpressora_;
            ConcluiPendente(job_.dataBaseNameThread, id, falhaDuvidosa_ ? FimPendente::Duvidosa : FimPendente::Pendente,
                            recusa);
            AvisoEstadoImpressora::anunciaFalha(porta, etiqueta.numeroCaixa, recusa);
            break;
        }
        // A fault of the label's own, told in its dialog: left for the operator.
        ConcluiPendente(job_.dataBaseNameThread, id, FimPendente::Duvidosa, job_.mensagemSincronizada);
        AvisoEstadoImpressora::anunciaPendentes(porta);
    }
    if (impressas > 0)
        qCInfo(lcLabels, "%d etiqueta(s) pendente(s) impressa(s) na impressora %s", impressas, qUtf8Printable(porta));
    return recusa;
}

}  // namespace erp::labels
