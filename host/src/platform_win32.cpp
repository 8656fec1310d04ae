// The Windows side of the loader seam: LoadLibrary and GetProcAddress.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform.h"

namespace zkhost::platform {
namespace {

std::string lastErrorText(DWORD code) {
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message =
        length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "cannot be loaded";
    return message + " (error " + std::to_string(code) + ")";
}

// The C runtime opens the standard streams in text mode, which would turn
// every "\n" of zkhost's output into "\r\n".  Saved state and JSON must be
// the same bytes as on every other platform, so switch them to binary as
// soon as the host library is part of a program.
const bool kBinaryStreams = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    return true;
}();

}  // namespace

void *openLibrary(const std::string &path, std::string &error) {
    // No error dialog boxes: a bad module is an error line, not a pop-up.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(path.c_str());
    const DWORD code = GetLastError();
    SetErrorMode(previous);
    if (library == nullptr) error = lastErrorText(code);
    return reinterpret_cast<void *>(library);
}

void *findSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// An export has no size or type: what tells data from code is the section
// of the loaded image it lies in, and the room is what is left of that
// section.  An address outside every section (a forwarded export) is not
// the module's own.
SymbolStorage describeSymbol(void *library, const void *address) {
    SymbolStorage storage;
    storage.kind = "lies outside the module's sections";
    const auto *base = static_cast<const unsigned char *>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    if (at < start) return storage;
    const uintptr_t rva = at - start;
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const uintptr_t begin = section->VirtualAddress;
        const uintptr_t extent =
            section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (rva < begin || rva - begin >= extent) continue;
        const DWORD flags = section->Characteristics;
        const char *name = reinterpret_cast<const char *>(section->Name);
        storage.known = true;
        storage.data =
            !(flags & IMAGE_SCN_MEM_EXECUTE) &&
            (flags & (IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_CNT_UNINITIALIZED_DATA));
        storage.kind = std::string(storage.data ? "lies in data section " : "lies in section ") +
                       std::string(name, strnlen(name, IMAGE_SIZEOF_SHORT_NAME));
        if (flags & IMAGE_SCN_MEM_EXECUTE) storage.kind += " (executable)";
        storage.bytes = extent - (rva - begin);
        return storage;
    }
    return storage;
}

std::vector<ImagePart> imageParts(void *library) {
    std::vector<ImagePart> parts;
    const auto *base = static_cast<const unsigned char *>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const uintptr_t extent =
            section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
        const DWORD flags = section->Characteristics;
        if (extent != 0)
            parts.push_back({begin, begin + extent, (flags & IMAGE_SCN_MEM_READ) != 0,
                             (flags & IMAGE_SCN_MEM_EXECUTE) != 0});
    }
    return parts;
}

void closeLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string executablePath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return std::string();
    std::string result(path, length);
    for (char &c : result)
        if (c == '\\') c = '/';
    return result;
}

std::string canonicalPath(const std::string &path) {
    char full[MAX_PATH];
    if (_fullpath(full, path.c_str(), sizeof full) == nullptr) return path;
    DWORD attributes = GetFileAttributesA(full);
    if (attributes == INVALID_FILE_ATTRIBUTES) return path;
    std::string result = full;
    for (char &c : result)
        if (c == '\\') c = '/';
    return result;
}

void *allocatePages(size_t &bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    bytes = (bytes + page - 1) / page * page;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages(void *pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

void protectPages(void *pages, size_t bytes, bool writable) {
    DWORD old = 0;
    VirtualProtect(pages, bytes, writable ? PAGE_READWRITE : PAGE_READONLY, &old);
}

}  // namespace zkhost::platform
