// Deliverable zkorvel: the Deform and ORVEL shaders and the Field
// displacement whose captured mesh they read.  The module-wide state they
// share (fieldInstances, objectAccess, objectHelp, deformInstanceCount and
// the Field's describe buffer) lives in the Field library.
#include "deform.h"
#include "field.h"
#include "orvel.h"
#include "zk/frame.h"

namespace {

const ServerEntry kServers[] = {
    {ZK_CLASS_SHADER_HANDLER, "ZK_deform", zk::activateDeformHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_deform", zk::activateDeformInterface},
    {ZK_CLASS_SHADER_HANDLER, "ZK_ORVEL", zk::activateOrvelHandler},
    {ZK_CLASS_SHADER_INTERFACE, "ZK_ORVEL", zk::activateOrvelInterface},
    {ZK_CLASS_DISPLACEMENT_HANDLER, "ZK_field", zk::activateFieldHandler},
    {ZK_CLASS_DISPLACEMENT_INTERFACE, "ZK_field", zk::activateFieldInterface},
    {nullptr, nullptr, nullptr},
};

}  // namespace

ZK_DEFINE_MODULE(kServers);
