#pragma once

// The production cycle engine of the station: the reading thread (TThreadLeitura) and the
// units it runs box after box. The window reaches it only through the reading thread
// interface in station/core/threadleitura.h.
namespace erp::station {
}
