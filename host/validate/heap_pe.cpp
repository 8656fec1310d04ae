// Import slots of a PE module: its import address table entries, by the
// names in the import lookup table beside them.
#include <string.h>
#include <windows.h>

#include "heap.h"

namespace zkhost::validate::heap {

// Finds the loaded module that contains the address `where`, walks its import descriptors and
// overwrites each slot whose imported name equals a hook's name. The result lists the names
// patched; it is empty both when the module's headers can't be read as expected and when no import
// matches.
std::vector<std::string> patchImports(const void *where, const std::vector<Hook> &hooks) {
    std::vector<std::string> patched;
    HMODULE module = nullptr;
    // The flags make this a lookup by address that takes no reference on the module, so no return
    // path has to free it.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(where), &module))
        return patched;
    unsigned char *base = reinterpret_cast<unsigned char *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return patched;
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return patched;
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return patched;

    for (const IMAGE_IMPORT_DESCRIPTOR *library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // Without the lookup table the names are gone (bound imports).
        if (library->OriginalFirstThunk == 0) continue;
        const IMAGE_THUNK_DATA *lookup =
            reinterpret_cast<const IMAGE_THUNK_DATA *>(base + library->OriginalFirstThunk);
        // The two tables run in parallel: entry n of the lookup table names the function whose
        // address the loader put in slot n. They must advance together, even past entries that are
        // skipped.
        IMAGE_THUNK_DATA *slot = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + lookup->u1.AddressOfData);
            const char *name = reinterpret_cast<const char *>(byName->Name);
            for (const Hook &hook : hooks) {
                if (strcmp(name, hook.name) != 0) continue;
                DWORD old = 0;
                // Import slots may sit in a page that is read-only once the module is loaded. If
                // the protection can't be changed, the slot keeps its address and the name isn't
                // reported for it.
                if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                                    &old))
                    break;
                slot->u1.Function = reinterpret_cast<ULONG_PTR>(hook.function);
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
                // Several descriptors can import the same name; each slot is patched, but the name
                // is reported once.
                bool seen = false;
                for (const std::string &done : patched) seen = seen || done == name;
                if (!seen) patched.push_back(name);
                break;
            }
        }
    }
    return patched;
}

}  // namespace zkhost::validate::heap
