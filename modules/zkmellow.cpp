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

ZK_DEFINE_MODULE(kServers);
