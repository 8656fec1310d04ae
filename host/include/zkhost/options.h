// An instance's "options" in a scene file, as the user who sets them.
#ifndef ZKHOST_OPTIONS_H
#define ZKHOST_OPTIONS_H

#include <string>

#include "zkhost/panel.h"
#include "zkhost/scene.h"

namespace zkhost {

// The scripted user that sets an instance's "options" in file order and presses OK.
ScriptedUser userFromOptions(const InstanceEntry &entry, const std::string &where);

}  // namespace zkhost

#endif
