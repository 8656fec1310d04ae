// Deliverable zklanry: the Lanry shader.
#include "lanry.h"
#include "zk/frame.h"

namespace {

// The all-null entry closes the list, so a further server has to go above it.
const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_lanry", zk::activateLanryHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_lanry", zk::activateLanryInterface},
    {nullptr, nullptr, nullptr},
};

}  // namespace

ZK_DEFINE_MODULE(kServers);
