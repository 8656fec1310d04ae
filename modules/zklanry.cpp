// Deliverable zklanry: the Lanry shader.
#include "lanry.h"
#include "zk/frame.h"

namespace {

const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_lanry", zk::activateLanryHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_lanry", zk::activateLanryInterface},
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
