#include <dlfcn.h>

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

}  // namespace zkhost::platform
