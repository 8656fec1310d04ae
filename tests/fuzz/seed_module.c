/* The smallest sound module, the module-file target's seed: its record,
 * start-up and one shader server whose activation refuses every version.
 * Built without the C library, so that loading it runs no code of its own. */
#include "zk/host.h"

static int startup(void) { return 4; }
static void shutdown(void) {}
static int refuse(int version, GlobalLookup global, void *local, void *serverData) {
    (void)version, (void)global, (void)local, (void)serverData;
    return 1;
}

static const ServerEntry servers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_seed", refuse},
    {0, 0, 0},
};

__attribute__((visibility("default"))) const ModuleRecord _mod_descrip = {
    ZK_SYNC_WORD, ZK_SYSTEM_VERSION, ZK_MACHINE_CODE, startup, shutdown, servers};
