#pragma once

// What the database benches share: the connection, statements run without the station's
// layers, the event loop while the station works, the percentiles of their figures and the
// demo plant's serial line made ready for a run of boxes.
#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

typedef struct pg_conn PGconn;

namespace erp::bench {

// A connection by a libpq connection string; on failure libpq's message goes to standard
// error and the result is null.
PGconn* Conecta(const char* conninfo);

// Runs `sql` (one or more statements); false, with the server's message on standard error,
// when it fails.
bool Exec(PGconn* c, const QByteArray& sql);

// Runs the event loop, sleeping while there is nothing to do as the station's window does,
// until `pronto` holds (looked at every 5 ms) or `ms` have passed (never, below zero).
void Executa(const std::function<bool()>& pronto, qint64 ms);

// The value at fraction `p` (0 to 1) of the sorted figures; 0 for none.
double Percentil(std::vector<double> v, double p);

// The demo plant's serial line 4 made ready for `caixas` boxes: a weighing window of
// 600 ms, an order item that is never complete, and the pre-labels `primeira` to
// `primeira + caixas` (their alpha ids start with `prefixo`), kept when already there.
QByteArray PreparoLinhaSerial(qint64 primeira, int caixas, char prefixo);

// The reading string of a box of that line: the pre-label of product 100 with 10 pieces
// and 12.345 kg.
QString LeituraSerial(qint64 serial);

}  // namespace erp::bench
