// The one place where the host meets the operating system's loader.  Each
// platform supplies these functions in a small file of its own.
#ifndef ZKHOST_PLATFORM_H
#define ZKHOST_PLATFORM_H

#include <string>

#include "zkhost/module.h"

namespace zkhost::platform {

// Null on failure, with the loader's reason in `error`.
void *openLibrary(const std::string &path, std::string &error);
// Null when the library has no such symbol.
void *findSymbol(void *library, const char *name);
void closeLibrary(void *library);
// What the system knows of the storage at `address`, a symbol findSymbol
// gave for `library`.
SymbolStorage describeSymbol(void *library, const void *address);
// The parts of `library`'s image in memory; none when the system does not say.
std::vector<ImagePart> imageParts(void *library);

// Whole pages of zeros for at least `bytes` (rounded up in place); null
// when the system gives none.
void *allocatePages(size_t &bytes);
void freePages(void *pages, size_t bytes);
// Read and write, or read only.
void protectPages(void *pages, size_t bytes, bool writable);

// The running program's own file, with '/' between folders; empty when
// the system does not say.
std::string executablePath();
// `path` with links, "." and ".." resolved; unchanged when it cannot be.
std::string canonicalPath(const std::string &path);

}  // namespace zkhost::platform

#endif
