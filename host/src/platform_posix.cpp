/*
 * Implements the platform functions with the dynamic loader, ELF program headers, mmap and /proc.
 * The handle from openLibrary() is what the symbol and image functions take, until closeLibrary()
 * gives it back. Ownership of an address is settled by comparing loader link maps. allocatePages()
 * changes the size it is given, and that rounded size is the one to pass on to protectPages() and
 * freePages().
 */
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform.h"

namespace zkhost::platform {

// RTLD_NOW binds all functions at once, so an unresolved one fails here with a reason and not at
// its first call.
void *openLibrary(const std::string &path, std::string &error) {
    // RTLD_LOCAL: two modules never see each other's symbols.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror() clears its message when read, so it is read once and kept; it may also be
        // null.
        const char *reason = dlerror();
        error = reason ? reason : "cannot be loaded";
    }
    return library;
}

void *findSymbol(void *library, const char *name) {
    // Drops any older message, so that a later dlerror() speaks of this lookup.
    dlerror();
    return dlsym(library, name);
}

namespace {

const char *symbolKind(unsigned type) {
    switch (type) {
        case STT_OBJECT:
            return "is an object";
        case STT_FUNC:
            return "is a function";
        case STT_GNU_IFUNC:
            return "is an indirect function";
        case STT_TLS:
            return "is a thread-local variable";
        case STT_NOTYPE:
            return "is a symbol without a type";
        case STT_SECTION:
            return "is a section";
        default:
            return "is a symbol of an unknown type";
    }
}

}  // namespace

SymbolStorage describeSymbol(void *library, const void *address) {
    SymbolStorage storage;
    Dl_info info;
    void *entry = nullptr, *owner = nullptr, *own = nullptr;
    storage.kind = "is unknown to the system loader";
    // An address can lie in a loaded object and still match no symbol, which leaves `entry` null.
    if (!dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry) return storage;
    // dlsym also searches the module's dependencies; the record must be its own.
    if (!dladdr1(address, &info, &owner, RTLD_DL_LINKMAP) ||
        dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 || owner != own) {
        storage.kind = std::string("is defined in ") + (info.dli_fname ? info.dli_fname : "?") +
                       ", not in the module";
        return storage;
    }
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    // The upper four bits hold the binding: 0x12 is a global symbol of type 2, STT_FUNC.
    const unsigned type = symbol->st_info & 0xf;  // ST_TYPE, alike in both ELF classes
    storage.known = true;
    storage.data = type == STT_OBJECT;
    storage.kind = symbolKind(type);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    // The bytes left from the address to the symbol's end: 16 bytes into a 64-byte object leaves
    // 48. Testing `at >= start` first keeps the unsigned subtraction from wrapping.
    if (at >= start && at - start <= symbol->st_size)
        storage.bytes = symbol->st_size - (at - start);
    return storage;
}

std::vector<ImagePart> imageParts(void *library) {
    struct Search {
        const link_map *map;
        std::vector<ImagePart> parts;
    } search{nullptr, {}};
    void *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    search.map = static_cast<const link_map *>(map);
    // The callback is a C function pointer and cannot capture, so its state travels through
    // `search`.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_addr != s->map->l_addr || !info->dlpi_name ||
                strcmp(info->dlpi_name, s->map->l_name) != 0)
                return 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
                // p_vaddr counts from the load address. p_memsz also covers zero-filled data that
                // the file does not store.
                const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                s->parts.push_back({begin, begin + ph.p_memsz, (ph.p_flags & PF_R) != 0,
                                    (ph.p_flags & PF_X) != 0});
            }
            // A non-zero result ends the walk, since the library has been found.
            return 1;
        },
        &search);
    return search.parts;
}

void closeLibrary(void *library) {
    if (library) dlclose(library);
}

std::string executablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink() writes no terminator, so the length sets the string's end.
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string canonicalPath(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string result = real;
    // realpath() allocated this buffer because it was given null.
    free(real);
    return result;
}

void *allocatePages(size_t &bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With pages of 4096, 5000 becomes 8192 and 4096 stays. Zero stays zero, which mmap refuses,
    // so the result is null.
    bytes = (bytes + page - 1) / page * page;
    void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void freePages(void *pages, size_t bytes) { munmap(pages, bytes); }

void protectPages(void *pages, size_t bytes, bool writable) {
    mprotect(pages, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ);
}

}  // namespace zkhost::platform
