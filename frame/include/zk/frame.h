// What every module carries: the module-wide lookup, start-up and the
// shader handler activation shared by all shaders.
#ifndef ZK_FRAME_H
#define ZK_FRAME_H

#include "zk/host.h"

namespace zk {

// The GlobalLookup of the most recent handler activation; null until then.
// Module callbacks look host globals up through it.
extern GlobalLookup moduleLookup;

// Looks a global up through moduleLookup; null when there is no lookup yet
// or the host does not offer the global.
void *lookupGlobal(const char *name);

int startup();  // returns 4, allocates nothing
void shutdown();

// Fills a shader HandlerTable from a filled template after checking the
// version (1 or 2; describe only for 2) and keeps `global` in moduleLookup.
// Returns 0, or 1 for an unsupported version (table untouched).
int activateShaderHandler(int version, GlobalLookup global, void *local,
                          const HandlerTable &callbacks);

}  // namespace zk

#endif
