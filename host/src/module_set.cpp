/*
 * Resolves a module name to a path and loads that path once, keeping the Module for later
 * requests.
 */
#include "zkhost/module_set.h"

#include "zkhost/resolve.h"

namespace zkhost {

const Module &ModuleSet::get(const std::string &module) {
    std::string path = resolveModule(module, dir_);
    auto it = modules_.find(path);
    if (it == modules_.end()) it = modules_.emplace(path, std::make_unique<Module>(path)).first;
    return *it->second;
}

}  // namespace zkhost
