#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform.h"

namespace zkhost::platform {

void *openLibrary(const std::string &path, std::string &error) {
    // RTLD_LOCAL: two modules never see each other's symbols.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = dlerror();
        error = reason ? reason : "cannot be loaded";
    }
    return library;
}

void *findSymbol(void *library, const char *name) {
    dlerror();
    return dlsym(library, name);
}

void closeLibrary(void *library) {
    if (library) dlclose(library);
}

std::string executablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string canonicalPath(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string result = real;
    free(real);
    return result;
}

}  // namespace zkhost::platform
