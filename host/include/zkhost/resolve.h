// Where a module named on the command line or in a scene file is found.
#ifndef ZKHOST_RESOLVE_H
#define ZKHOST_RESOLVE_H

#include <string>

namespace zkhost {

// The module file for MODULE: a path when it holds a '/', "./MODULE" when it
// names an existing file, else NAME.so (the platform's suffix, added unless NAME ends in it)
// in `modulesDir`.
std::string resolveModule(const std::string &module, const std::string &modulesDir);
const char *moduleSuffix();

}  // namespace zkhost

#endif
