// Deliverable zkplush: the Velvet shader.
#include "velvet.h"
#include "zk/frame.h"

namespace {

// The two names must agree, or Subject::options finds no interface for this handler and fails.
const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_velvet", zk::activateVelvetHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_velvet", zk::activateVelvetInterface},
    {nullptr, nullptr, nullptr},
};

}  // namespace

ZK_DEFINE_MODULE(kServers);
