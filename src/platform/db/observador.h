#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

namespace erp::db {

// Every statement a query ran successfully, for measuring tools (the cycle benchmark
// replays them through raw libpq): the text sent to the server, the parameter type oids
// and values (a null pointer is SQL null). Called on the thread that ran the statement,
// with the connection's statement lock held. It may be set or cleared while other threads
// run statements: the change waits for the calls of the old observer running then, and none
// starts afterwards (so a tool may read what it recorded once its clear has returned). An
// observer must not change the observer itself. Empty (the default) costs nothing.
using ObservadorInstrucao = std::function<void(const QByteArray& texto, const std::vector<unsigned int>& tipos,
                                               const std::vector<const char*>& valores)>;
void setObservadorInstrucao(ObservadorInstrucao observador);

}  // namespace erp::db
