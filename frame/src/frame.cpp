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
    table->create = callbacks.create;
    table->destroy = callbacks.destroy;
    table->copy = callbacks.copy;
    table->load = callbacks.load;
    table->save = callbacks.save;
    table->init = callbacks.init;
    table->cleanup = callbacks.cleanup;
    table->prepareFrame = callbacks.prepareFrame;
    table->evaluate = callbacks.evaluate;
    table->flags = callbacks.flags;
    // A version 1 host has no describe slot; leave it as the host gave it.
    if (version == 2) table->describe = callbacks.describe;
    moduleLookup = global;
    return 0;
}

}  // namespace zk
