#include "station/ui/controleimpressao.h"

#include "labels/estadoimpressora.h"
#include "labels/geraetiqueta.h"
#include "labels/pendentes.h"
#include "module/settings.h"
#include "platform/base/erro.h"
#include "platform/db/database.h"
#include "station/ui/alarmeimpressora.h"
#include "station/ui/indicadorimpressora.h"
#include "station/ui/log.h"
#include "station/ui/modeloeventos.h"

#include <QTimer>

namespace erp::station {

namespace {

int intervaloConsulta() {
    bool ok = false;
    const int ms = erp::modulo::setting(QStringLiteral("estacao/intervalo_reimpressao_ms"), 3000).toInt(&ok);
    return ok && ms >= 200 ? ms : 3000;
}

}  // namespace

TControleImpressao::TControleImpressao(Ligacoes ligacoes, QObject* parent) : QObject(parent), F(std::move(ligacoes)) {
    FConsulta = new QTimer(this);
    FConsulta->setInterval(intervaloConsulta());
    connect(FConsulta, &QTimer::timeout, this, &TControleImpressao::Consulta);
    // Announcements come in bursts (one per label of a reprint): read once after them.
    FRecarga = new QTimer(this);
    FRecarga->setSingleShot(true);
    FRecarga->setInterval(150);
    connect(FRecarga, &QTimer::timeout, this, &TControleImpressao::Recarrega);

    auto* aviso = erp::labels::AvisoEstadoImpressora::instancia();
    connect(aviso, &erp::labels::AvisoEstadoImpressora::etiquetaNaoImpressa, this, &TControleImpressao::Falha,
            Qt::QueuedConnection);
    connect(
        aviso, &erp::labels::AvisoEstadoImpressora::pendentesMudaram, this, [this] { FRecarga->start(); },
        Qt::QueuedConnection);
    connect(
        aviso, &erp::labels::AvisoEstadoImpressora::estadoMudou, this,
        [this](const QString&, const QString&, int nivel) { F.alarme->EstadoImpressora(nivel); }, Qt::QueuedConnection);
    connect(F.alarme, &TAlarmeImpressora::imprimirPendentes, this, &TControleImpressao::ImprimePendentes);
    connect(F.alarme, &TAlarmeImpressora::alarmeMudou, this,
            [this](bool ativo, const QString& texto) { F.marca->DefineAlarme(ativo, texto); });
}

void TControleImpressao::Inicia() {
    try {
        if (const int n = erp::labels::RecuperaEnvios(erp::db::aliasPadrao(), F.estacao()); n > 0 && F.monitor)
            F.monitor(QStringLiteral("%1 etiqueta(s) em envio ao encerrar a estação anterior: a verificar").arg(n));
    } catch (const std::exception& e) {
        qCWarning(lcJanela, "Etiquetas em envio não verificadas: %s", qUtf8Printable(erp::TextoExcecao(e)));
    }
    Recarrega();
    FConsulta->start();
}

void TControleImpressao::Recarrega() {
    std::vector<erp::labels::EtiquetaPendente> lista;
    try {
        lista = erp::labels::ListaPendentes(erp::db::aliasPadrao(), F.estacao());
    } catch (const std::exception& e) {
        // The database away: the list stays as it was and is read again on the next change.
        qCWarning(lcJanela, "Etiquetas pendentes não lidas: %s", qUtf8Printable(erp::TextoExcecao(e)));
        return;
    }
    FPortasDevidas.clear();
    FPortasComDuvidosas.clear();
    QSet<QString> numeros;
    for (const erp::labels::EtiquetaPendente& p : lista) {
        numeros.insert(p.numeroCaixa);
        if (p.situacao == u'P') FPortasDevidas.insert(p.porta);
        if (p.situacao == u'P' || p.situacao == u'D') FPortasComDuvidosas.insert(p.porta);
    }
    F.alarme->DefinePendentes(lista);
    if (F.modelo) F.modelo->DefinePendentes(numeros);
}

void TControleImpressao::Falha(const QString& porta, const QString& numeroCaixa, const QString& motivo) {
    const bool primeira = !F.alarme->Ativo();
    F.alarme->Falha(porta, numeroCaixa, motivo);
    FPortasDevidas.insert(porta);
    if (primeira) {
        const QString texto = F.alarme->Texto();
        if (F.progresso) F.progresso(texto);
        if (F.monitor) F.monitor(texto);
    }
    FRecarga->start();
}

void TControleImpressao::Consulta() {
    if (FPortasDevidas.isEmpty() || !erp::labels::ReimpressaoAutomatica()) return;
    using erp::labels::TGeraEtiquetaTesteira;
    if (TGeraEtiquetaTesteira::JobsCancelados() || TGeraEtiquetaTesteira::reimpressoesAtivas() > 0) return;
    for (const QString& porta : std::as_const(FPortasDevidas)) {
        try {
            erp::labels::CriarReimpressao(porta, F.estacao(), false);
        } catch (const std::exception& e) {
            qCWarning(lcJanela, "Reimpressão das pendentes não iniciada: %s", qUtf8Printable(erp::TextoExcecao(e)));
        }
    }
}

void TControleImpressao::ImprimePendentes() {
    using erp::labels::TGeraEtiquetaTesteira;
    if (TGeraEtiquetaTesteira::JobsCancelados()) return;
    if (F.monitor) F.monitor(QStringLiteral("Imprimindo as etiquetas pendentes"));
    for (const QString& porta : std::as_const(FPortasComDuvidosas)) {
        try {
            erp::labels::CriarReimpressao(porta, F.estacao(), true);
        } catch (const std::exception& e) {
            qCWarning(lcJanela, "Reimpressão das pendentes não iniciada: %s", qUtf8Printable(erp::TextoExcecao(e)));
        }
    }
}

}  // namespace erp::station
