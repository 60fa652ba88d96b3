#pragma once

#include <QString>

// The station's metrics for a plant's monitoring (Prometheus), served on
// http://<address>/metrics while Inicia() has been called with an address:
//   producaoautomatizada_boxes_total{line,outcome="registered"|"refused",code}
//   producaoautomatizada_labels_total{result="printed"|"failed"}
//   producaoautomatizada_labels_owed                       labels of registered boxes not printed
//   producaoautomatizada_cycle_seconds, producaoautomatizada_label_seconds   histograms
//   producaoautomatizada_database_up, producaoautomatizada_reading_thread_running{line}
//   producaoautomatizada_printer_up{port}, producaoautomatizada_printer_status{port,status}
//   producaoautomatizada_station_info{station,version}
// Every function may be called from any thread; each is a no-op while the endpoint is off.
namespace erp::metricas {

// Starts the endpoint on "host:port" (an address, "0.0.0.0:9464" for every interface).
// False, with the reason in *erro, when the address is not valid or cannot be bound.
bool Inicia(const QString& endereco, const QString& estacao, QString* erro);
// Stops the endpoint and forgets every metric (the module's exit).
void Encerra();
bool Ativa();
// The port the endpoint listens on (0 while off): an address with port 0 takes a free one.
int Porta();

void CaixaRegistrada(int linha);
// codigo: the event's code, "ERROR_0005".
void CaixaRecusada(int linha, const QString& codigo);
void TempoCiclo(double segundos);
void EtiquetaImpressa(double segundos);
// A box label that did not print: failed, and owed while its box is registered.
void EtiquetaFalhou(double segundos);
void BancoDisponivel(bool disponivel);
void ThreadLeitura(int linha, bool rodando);
void EstadoImpressora(const QString& porta, bool ok, const QString& estado);

}  // namespace erp::metricas
