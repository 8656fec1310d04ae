// Deliverable zkmellow: the Soft Light shader.
#include "softlight.h"
#include "zk/frame.h"

namespace {

const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_SoftLight", zk::activateSoftLightHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_SoftLight", zk::activateSoftLightInterface},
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
