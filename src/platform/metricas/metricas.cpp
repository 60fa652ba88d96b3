#include "platform/metricas/metricas.h"

#include "platform/base/versao.h"
#include "platform/metricas/log.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <QHostAddress>
#include <QUrl>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace erp::metricas {

namespace {

struct Metricas {
    std::shared_ptr<prometheus::Registry> registro = std::make_shared<prometheus::Registry>();
    std::unique_ptr<prometheus::Exposer> exposer;
    prometheus::Family<prometheus::Counter>& caixas = prometheus::BuildCounter()
                                                          .Name("producaoautomatizada_boxes_total")
                                                          .Help("Boxes decided, by line, outcome and error code")
                                                          .Register(*registro);
    prometheus::Family<prometheus::Counter>& etiquetas = prometheus::BuildCounter()
                                                             .Name("producaoautomatizada_labels_total")
                                                             .Help("Box labels by result")
                                                             .Register(*registro);
    prometheus::Gauge& devidas = prometheus::BuildGauge()
                                     .Name("producaoautomatizada_labels_owed")
                                     .Help("Labels of registered boxes that did not print")
                                     .Register(*registro)
                                     .Add({});
    prometheus::Family<prometheus::Histogram>& tempoCiclo = prometheus::BuildHistogram()
                                                                .Name("producaoautomatizada_cycle_seconds")
                                                                .Help("Time from a box's reading to its outcome")
                                                                .Register(*registro);
    prometheus::Family<prometheus::Histogram>& tempoEtiqueta =
        prometheus::BuildHistogram()
            .Name("producaoautomatizada_label_seconds")
            .Help("Time of a box label job, from its start to the printer's answer")
            .Register(*registro);
    prometheus::Gauge& banco = prometheus::BuildGauge()
                                   .Name("producaoautomatizada_database_up")
                                   .Help("1 while the database answers the station")
                                   .Register(*registro)
                                   .Add({});
    prometheus::Family<prometheus::Gauge>& thread = prometheus::BuildGauge()
                                                        .Name("producaoautomatizada_reading_thread_running")
                                                        .Help("1 while the line's reading thread runs")
                                                        .Register(*registro);
    prometheus::Family<prometheus::Gauge>& impressora = prometheus::BuildGauge()
                                                            .Name("producaoautomatizada_printer_up")
                                                            .Help("1 while the label printer can print")
                                                            .Register(*registro);
    prometheus::Family<prometheus::Gauge>& estadoImpressora =
        prometheus::BuildGauge()
            .Name("producaoautomatizada_printer_status")
            .Help("The label printer's last status (1 on the current one)")
            .Register(*registro);
    prometheus::Family<prometheus::Gauge>& info = prometheus::BuildGauge()
                                                      .Name("producaoautomatizada_station_info")
                                                      .Help("The station's name and version")
                                                      .Register(*registro);
    std::map<std::string, prometheus::Gauge*> ultimoEstado;  // per printer port, under trava
    std::mutex trava;
};

const prometheus::Histogram::BucketBoundaries kLimitesCiclo{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1,    2.5,   5,    10,  30};
const prometheus::Histogram::BucketBoundaries kLimitesEtiqueta{0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

std::mutex g_trava;  // Inicia/Encerra against each other
std::shared_ptr<Metricas> g_metricas;
std::atomic<bool> g_ativa{false};

std::shared_ptr<Metricas> Atual() {
    if (!g_ativa.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard guarda(g_trava);
    return g_metricas;
}

std::string Texto(const QString& s) {
    return s.toStdString();
}

}  // namespace

bool Inicia(const QString& endereco, const QString& estacao, QString* erro) {
    std::lock_guard guarda(g_trava);
    auto falha = [&](const QString& motivo) {
        if (erro) *erro = motivo;
        qCWarning(lcMetricas).noquote() << "metrics endpoint not started:" << motivo;
        return false;
    };
    if (g_metricas) return falha(QStringLiteral("already started"));
    // host:port, with an IPv6 host in brackets; the host must be an address (no name look-up).
    const QUrl url(QStringLiteral("http://") + endereco.trimmed());
    const QHostAddress host(url.host());
    if (!url.isValid() || host.isNull() || url.port() < 0 || url.port() > 65535 || !url.path().isEmpty())
        return falha(QStringLiteral("address \"%1\" is not host:port").arg(endereco));
    auto m = std::make_shared<Metricas>();
    const QString bind = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]:%2").arg(host.toString()).arg(url.port())
                             : QStringLiteral("%1:%2").arg(host.toString()).arg(url.port());
    try {
        m->exposer = std::make_unique<prometheus::Exposer>(Texto(bind), 2);
    } catch (const std::exception& e) {
        return falha(QStringLiteral("%1: %2").arg(bind, QString::fromLocal8Bit(e.what())));
    }
    m->exposer->RegisterCollectable(m->registro);
    m->info.Add({{"station", Texto(estacao)}, {"version", kVersao}}).Set(1);
    m->banco.Set(1);
    g_metricas = m;
    g_ativa.store(true, std::memory_order_release);
    qCInfo(lcMetricas).noquote() << "metrics on http://" + bind + "/metrics";
    return true;
}

void Encerra() {
    std::shared_ptr<Metricas> m;
    {
        std::lock_guard guarda(g_trava);
        g_ativa.store(false, std::memory_order_release);
        m = std::move(g_metricas);
    }
    // The exposer's threads end here (a scrape in progress is answered first).
    m.reset();
}

bool Ativa() {
    return g_ativa.load(std::memory_order_acquire);
}

int Porta() {
    const auto m = Atual();
    if (!m || !m->exposer) return 0;
    const auto portas = m->exposer->GetListeningPorts();
    return portas.empty() ? 0 : portas.front();
}

void CaixaRegistrada(int linha) {
    if (const auto m = Atual())
        m->caixas.Add({{"line", std::to_string(linha)}, {"outcome", "registered"}, {"code", ""}}).Increment();
}

void CaixaRecusada(int linha, const QString& codigo) {
    if (const auto m = Atual())
        m->caixas.Add({{"line", std::to_string(linha)}, {"outcome", "refused"}, {"code", Texto(codigo)}}).Increment();
}

void TempoCiclo(double segundos) {
    if (const auto m = Atual()) m->tempoCiclo.Add({}, kLimitesCiclo).Observe(segundos);
}

void EtiquetaImpressa(double segundos) {
    if (const auto m = Atual()) {
        m->etiquetas.Add({{"result", "printed"}}).Increment();
        m->tempoEtiqueta.Add({}, kLimitesEtiqueta).Observe(segundos);
    }
}

void EtiquetaFalhou(double segundos) {
    if (const auto m = Atual()) {
        m->etiquetas.Add({{"result", "failed"}}).Increment();
        m->devidas.Increment();
        m->tempoEtiqueta.Add({}, kLimitesEtiqueta).Observe(segundos);
    }
}

void BancoDisponivel(bool disponivel) {
    if (const auto m = Atual()) m->banco.Set(disponivel ? 1 : 0);
}

void ThreadLeitura(int linha, bool rodando) {
    if (const auto m = Atual()) m->thread.Add({{"line", std::to_string(linha)}}).Set(rodando ? 1 : 0);
}

void EstadoImpressora(const QString& porta, bool ok, const QString& estado) {
    const auto m = Atual();
    if (!m) return;
    const std::string p = Texto(porta);
    m->impressora.Add({{"port", p}}).Set(ok ? 1 : 0);
    std::lock_guard guarda(m->trava);
    prometheus::Gauge*& anterior = m->ultimoEstado[p];
    if (anterior) anterior->Set(0);
    anterior = &m->estadoImpressora.Add({{"port", p}, {"status", Texto(estado)}});
    anterior->Set(1);
}

}  // namespace erp::metricas
