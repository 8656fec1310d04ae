// The modules a run has loaded, each file opened once however many
// instances use it.
#ifndef ZKHOST_MODULE_SET_H
#define ZKHOST_MODULE_SET_H

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "zkhost/module.h"

namespace zkhost {

// Loads each module once.
class ModuleSet {
  public:
    explicit ModuleSet(std::string modulesDir) : dir_(std::move(modulesDir)) {}
    const Module &get(const std::string &module);
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
    std::map<std::string, std::unique_ptr<Module>> modules_;
};

}  // namespace zkhost

#endif
