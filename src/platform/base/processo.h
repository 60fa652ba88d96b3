#pragma once
// Protection of the running process's memory.

namespace erp {

// The process writes no core dump and no other process of its user may read its memory
// (ptrace, /proc/<pid>/mem): its core size limit becomes 0 (hard limit too) and it is
// marked not dumpable. The process holds the database and role passwords. Returns false
// when the system refused either step (nothing else changes then).
bool ImpedeDespejoDeMemoria();

}  // namespace erp
