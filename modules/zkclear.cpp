// Deliverable zkclear: the Transparent shader.
#include "transparent.h"
#include "zk/frame.h"

namespace {

// Both entries share one name because the validator looks up a handler's interface by the
// handler's own name.
const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_transparent", zk::activateTransparentHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_transparent", zk::activateTransparentInterface},
    {nullptr, nullptr, nullptr},
};

}  // namespace

ZK_DEFINE_MODULE(kServers);
