#include "zkhost/resolve.h"

#include <sys/stat.h>

namespace zkhost {

const char *moduleSuffix() {
#ifdef _WIN32
    return ".p";
#else
    return ".so";
#endif
}

std::string resolveModule(const std::string &module, const std::string &modulesDir) {
    struct stat info;
    if (module.find('/') != std::string::npos) return module;
    // The loader searches its own folders for a bare name; an existing file
    // in the current folder is meant, so it gets a folder.
    if (stat(module.c_str(), &info) == 0) return "./" + module;
    std::string dir = modulesDir.empty() ? "." : modulesDir;
    // "zklanry" and "zklanry.so" both name the deliverable's file.
    const std::string suffix = moduleSuffix();
    bool hasSuffix = module.size() > suffix.size() &&
                     module.compare(module.size() - suffix.size(), suffix.size(), suffix) == 0;
    return dir + "/" + module + (hasSuffix ? "" : suffix);
}

}  // namespace zkhost
