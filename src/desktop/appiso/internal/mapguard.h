#pragma once

// A shared mapping of a file that another process may shorten under us: touching a page past
// the file's new end raises SIGBUS, which would end this process. A guarded mapping's pages
// from the faulting one to its end are replaced by zero pages instead, and the mapping is
// marked as faulted; what read them sees zeros, and writes to them go nowhere.

#include <cstddef>

namespace zelko::appiso::internal {

// Guards `len` bytes at `start` (one whole mapping); the slot to unguard it with, or -1 when
// every slot is taken (the mapping then stays unguarded). The first call installs the SIGBUS
// handler, which passes faults outside every guarded mapping on to the handler before it.
int guardMapping(void* start, size_t len);
// Before the mapping is unmapped.
void unguardMapping(int slot);
// Whether a fault was caught in that slot's mapping since it was guarded.
bool mappingFaulted(int slot);

}  // namespace zelko::appiso::internal
