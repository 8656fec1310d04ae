// Import slots of an ELF module: the GOT entries its dynamic relocations
// fill for named functions (PLT jump slots and data pointers alike).
#include <elf.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "heap.h"

namespace zkhost::validate::heap {
namespace {

#if __ELF_NATIVE_CLASS == 64
#define ZK_R_SYM ELF64_R_SYM
#define ZK_R_TYPE ELF64_R_TYPE
#else
#define ZK_R_SYM ELF32_R_SYM
#define ZK_R_TYPE ELF32_R_TYPE
#endif

// Relocations that put a function's address into a slot: jump slots (lazy
// or not), GOT data entries and absolute words.
bool slotType(unsigned type, bool &lazy) {
    lazy = false;
#if defined(__x86_64__)
    lazy = type == R_X86_64_JUMP_SLOT;
    return type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT || type == R_X86_64_64;
#elif defined(__i386__)
    lazy = type == R_386_JMP_SLOT;
    return type == R_386_JMP_SLOT || type == R_386_GLOB_DAT || type == R_386_32;
#elif defined(__aarch64__)
    lazy = type == R_AARCH64_JUMP_SLOT;
    return type == R_AARCH64_JUMP_SLOT || type == R_AARCH64_GLOB_DAT || type == R_AARCH64_ABS64;
#else
    (void)type;
    return false;
#endif
}

struct Found {
    uintptr_t address;
    ElfW(Addr) base = 0;
    const ElfW(Dyn) *dynamic = nullptr;
};

int findObject(struct dl_phdr_info *info, size_t, void *data) {
    Found &found = *static_cast<Found *>(data);
    bool holds = false;
    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && found.address >= start &&
            found.address < start + segment.p_memsz)
            holds = true;
        if (segment.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + segment.p_vaddr);
    }
    if (!holds) return 0;
    found.base = info->dlpi_addr;
    found.dynamic = dynamic;
    return 1;
}

void makeWritable(void *slot) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t start = reinterpret_cast<uintptr_t>(slot) & ~(page - 1);
    // Full RELRO leaves the GOT read-only once relocated.  The child that
    // redirects it ends with the check, so it stays writable.
    mprotect(reinterpret_cast<void *>(start), page, PROT_READ | PROT_WRITE);
}

}  // namespace

std::vector<std::string> patchImports(const void *where, const std::vector<Hook> &hooks) {
    std::vector<std::string> patched;
    Found found{reinterpret_cast<uintptr_t>(where)};
    if (!dl_iterate_phdr(findObject, &found) || !found.dynamic) return patched;

    const ElfW(Addr) base = found.base;
    // The loader rewrites these entries to addresses on most targets, not
    // on all: an entry below the load address is still an offset.
    auto at = [base](ElfW(Addr) value) { return value < base ? value + base : value; };
    const ElfW(Sym) *symbols = nullptr;
    const char *names = nullptr;
    ElfW(Addr) plt = 0, rela = 0, rel = 0;
    size_t pltSize = 0, relaSize = 0, relSize = 0;
    bool pltIsRela = true;
    for (const ElfW(Dyn) *d = found.dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym) *>(at(d->d_un.d_ptr));
                break;
            case DT_STRTAB:
                names = reinterpret_cast<const char *>(at(d->d_un.d_ptr));
                break;
            case DT_JMPREL:
                plt = at(d->d_un.d_ptr);
                break;
            case DT_PLTRELSZ:
                pltSize = d->d_un.d_val;
                break;
            case DT_PLTREL:
                pltIsRela = d->d_un.d_val == DT_RELA;
                break;
            case DT_RELA:
                rela = at(d->d_un.d_ptr);
                break;
            case DT_RELASZ:
                relaSize = d->d_un.d_val;
                break;
            case DT_REL:
                rel = at(d->d_un.d_ptr);
                break;
            case DT_RELSZ:
                relSize = d->d_un.d_val;
                break;
            default:
                break;
        }
    }
    if (!symbols || !names) return patched;

    auto apply = [&](ElfW(Addr) offset, ElfW(Xword) info, long addend) {
        bool lazy = false;
        if (!slotType(static_cast<unsigned>(ZK_R_TYPE(info)), lazy) || addend != 0) return;
        const char *name = names + symbols[ZK_R_SYM(info)].st_name;
        for (const Hook &hook : hooks) {
            if (strcmp(name, hook.name) != 0) continue;
            void **slot = reinterpret_cast<void **>(base + offset);
            // A bound slot must hold the function the hook forwards to, or
            // the module would be handed another allocator's blocks.
            if (!lazy && *slot != hook.original && *slot != hook.function) return;
            makeWritable(slot);
            *slot = hook.function;
            bool seen = false;
            for (const std::string &done : patched) seen = seen || done == name;
            if (!seen) patched.push_back(name);
            return;
        }
    };
    auto walkRela = [&](ElfW(Addr) table, size_t size) {
        const ElfW(Rela) *entries = reinterpret_cast<const ElfW(Rela) *>(table);
        for (size_t i = 0; table && i < size / sizeof(ElfW(Rela)); ++i)
            apply(entries[i].r_offset, entries[i].r_info, static_cast<long>(entries[i].r_addend));
    };
    auto walkRel = [&](ElfW(Addr) table, size_t size) {
        const ElfW(Rel) *entries = reinterpret_cast<const ElfW(Rel) *>(table);
        for (size_t i = 0; table && i < size / sizeof(ElfW(Rel)); ++i)
            apply(entries[i].r_offset, entries[i].r_info, 0);
    };
    if (pltIsRela)
        walkRela(plt, pltSize);
    else
        walkRel(plt, pltSize);
    walkRela(rela, relaSize);
    walkRel(rel, relSize);
    return patched;
}

}  // namespace zkhost::validate::heap
