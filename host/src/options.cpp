/*
 * Turns each option of an instance entry into a Set action, so that a scripted user can operate
 * the panel.
 */
#include "zkhost/options.h"

namespace zkhost {

ScriptedUser userFromOptions(const InstanceEntry &entry, const std::string &at) {
    ScriptedUser user;
    for (const auto &option : entry.options)
        user.actions.push_back(
            {UserAction::Set, option.first,
             userValueFromJson(option.second, at + ": option \"" + option.first + "\"")});
    user.ok = true;
    return user;
}

}  // namespace zkhost
