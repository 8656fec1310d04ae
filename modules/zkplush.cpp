// Deliverable zkplush: the Velvet shader.
#include "velvet.h"
#include "zk/frame.h"

namespace {

const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_velvet", zk::activateVelvetHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_velvet", zk::activateVelvetInterface},
    {nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    extern const ModuleRecord _mod_descrip = {ZK_SYNC_WORD, ZK_SYSTEM_VERSION, ZK_MACHINE_CODE,
                                              zk::startup,  zk::shutdown,      kServers};
}
