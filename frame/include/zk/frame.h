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

// The object id that marks a sample as one of the host's own, not of a
// scene object: Soft Light asks the host for its light direction, and
// Transparent casts no thickness ray for it.
const ItemId kHostObjectId = 0x10007FFF;

int startup();  // returns 4, allocates nothing
void shutdown();

// Fills a shader HandlerTable from a filled template after checking the
// version (1 or 2; describe only for 2) and keeps `global` in moduleLookup.
// Returns 0, or 1 for an unsupported version (table untouched).
int activateShaderHandler(int version, GlobalLookup global, void *local,
                          const HandlerTable &callbacks);

// A displacement's callbacks: the table as a version 1 host gets it, and
// the create and copy that a version 2 table holds in their place.
struct DisplacementCallbacks {
    DisplacementHandlerTable table;
    DisplacementCreateV2 createV2;
    DisplacementCopyV2 copyV2;
};

// Fills a DisplacementHandlerTable like activateShaderHandler does a
// shader's (version 1 or 2; describe and idle only for 2).
int activateDisplacementHandler(int version, GlobalLookup global, void *local,
                                const DisplacementCallbacks &callbacks);

}  // namespace zk

// The decoration of a module's one export; modules/exports.map and
// modules/exports.def keep everything else hidden.
#ifdef _WIN32
#define ZK_MODULE_EXPORT __declspec(dllexport)
#else
#define ZK_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// Defines, in the module's own source, the record the host looks for:
// `_mod_descrip` with C linkage, so it carries exactly that name, over the
// module's null-terminated server table.
#define ZK_DEFINE_MODULE(servers)                                   \
    extern "C" ZK_MODULE_EXPORT const ModuleRecord _mod_descrip = { \
        ZK_SYNC_WORD, ZK_SYSTEM_VERSION, ZK_MACHINE_CODE, zk::startup, zk::shutdown, servers}

#endif
