#include "zk/frame.h"

namespace zk {

GlobalLookup moduleLookup = nullptr;

void *lookupGlobal(const char *name) {
    if (moduleLookup == nullptr || name == nullptr) return nullptr;
    return moduleLookup(name, 0);
}

int startup() { return 4; }

void shutdown() {}

int activateShaderHandler(int version, GlobalLookup global, void *local,
                          const HandlerTable &callbacks) {
    // A null table is refused like a bad version rather than written through.
    if (version < 1 || version > 2 || local == nullptr) return 1;
    HandlerTable *table = static_cast<HandlerTable *>(local);
    // A version 1 host has no describe slot; leave it as the host gave it.
    const HandlerTable given = *table;
    *table = callbacks;
    if (version == 1) table->describe = given.describe;
    moduleLookup = global;
    return 0;
}

int activateDisplacementHandler(int version, GlobalLookup global, void *local,
                                const DisplacementCallbacks &callbacks) {
    if (version < 1 || version > 2 || local == nullptr) return 1;
    DisplacementHandlerTable *table = static_cast<DisplacementHandlerTable *>(local);
    // reserved10 stays as the host supplied it, and so do the slots a
    // version 1 host does not have.
    const DisplacementHandlerTable given = *table;
    *table = callbacks.table;
    table->reserved10 = given.reserved10;
    if (version == 2) {
        table->create.v2 = callbacks.createV2;
        table->copy.v2 = callbacks.copyV2;
    } else {
        table->describe = given.describe;
        table->idle = given.idle;
    }
    moduleLookup = global;
    return 0;
}

}  // namespace zk
