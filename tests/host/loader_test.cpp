// The loader: what it accepts, and the clear refusal of everything else.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zkhost/module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <link.h>
#endif

using zkhost::Error;
using zkhost::Module;

namespace {

std::string fixture(const std::string &name) { return std::string(TEST_FIXTURE_DIR) + "/" + name; }

std::string readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// CTest runs tests side by side: the process id keeps their files apart.
std::string writeTemp(const std::string &name, const std::string &bytes) {
    std::string path =
        ::testing::TempDir() + "/zkhost_loader_" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The error the loader gives for `path`, or "" when it loads.
std::string loadError(const std::string &path) {
    try {
        Module module(path);
        return "";
    } catch (const Error &error) {
        return error.what();
    }
}

TEST(Loader, ReadsRecordStartupAndServersInTableOrder) {
    Module module(fixture("test_module.so"));
    EXPECT_EQ(module.record().syncWord, ZK_SYNC_WORD);
    EXPECT_EQ(module.startupResult(), 4);
    ASSERT_EQ(module.servers().size(), 4u);
    EXPECT_EQ(module.servers()[0].className, "ShaderHandler");
    EXPECT_EQ(module.servers()[0].serverName, "T_echo");
    EXPECT_EQ(module.servers()[1].className, "ShaderInterface");
    EXPECT_EQ(module.servers()[3].className, "DisplacementHandler");
    EXPECT_NE(module.find("ShaderInterface", "T_echo"), nullptr);
    EXPECT_EQ(module.find("ShaderInterface", "T_sum"), nullptr);
    EXPECT_EQ(module.find("ShaderHandler", "t_echo"), nullptr);  // names are exact
}

TEST(Loader, ActivatesWithTheAskedVersion) {
    Module module(fixture("test_module.so"));
    HandlerTable v1{}, v2{}, v3{};
    EXPECT_EQ(module.activateShader("T_echo", 1, nullptr, v1), 0);
    EXPECT_EQ(v1.describe, nullptr);
    EXPECT_EQ(module.activateShader("T_echo", 2, nullptr, v2), 0);
    EXPECT_NE(v2.describe, nullptr);
    EXPECT_EQ(module.activateShader("T_echo", 3, nullptr, v3), 1);
    EXPECT_EQ(v3.create, nullptr);
}

TEST(Loader, UnknownServerNamesTheFileAndServer) {
    Module module(fixture("test_module.so"));
    HandlerTable table{};
    try {
        module.activateShader("ZK_missing", 2, nullptr, table);
        FAIL() << "no error";
    } catch (const Error &error) {
        EXPECT_NE(std::string(error.what()).find(fixture("test_module.so")), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("ZK_missing"), std::string::npos);
    }
}

TEST(Loader, RefusesBrokenFilesNamingFileAndField) {
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"bad_sync.so", "wrong sync word 0x12345678 (expected 0x04121994)"},
        {"bad_version.so", "wrong system version 3 (expected 2)"},
        {"bad_machine.so", "wrong machine code 0x0000014C (expected 0x00000300)"},
        {"broken_entry.so", "server entry 4 is incomplete"},
        {"no_record.so", "not a module: no _mod_descrip record"},
#ifdef _WIN32
        {"not_a_library.so", "not a module: not a PE file (no MZ header)"},
#else
        {"not_a_library.so", "not a module: not an ELF file"},
#endif
        {"missing.so", "no such module file"},
    };
    for (const Case &c : cases) {
        std::string path = fixture(c.file);
        try {
            Module module(path);
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const Error &error) {
            std::string text = error.what();
            EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

TEST(Loader, DirectoryIsNoModule) { EXPECT_THROW(Module module(TEST_FIXTURE_DIR), Error); }

// A file cut short must never reach the system loader, which maps it
// anyway and dies touching the missing pages.
TEST(Loader, RefusesAModuleFileCutAtAnyLength) {
    const std::string whole = readBytes(fixture("test_module.so"));
    ASSERT_GT(whole.size(), 4096u);
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 1024; ++n) cuts.push_back(n);
    for (size_t n = 1024; n < whole.size() - 64; n += 89) cuts.push_back(n);
    for (size_t n = whole.size() - 64; n < whole.size(); ++n) cuts.push_back(n);
    const std::string path = writeTemp("cut.so", "");
    for (size_t n : cuts) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, n);
        const std::string error = loadError(path);
        EXPECT_EQ(error.rfind(path + ": not a module: ", 0), 0u) << n << " bytes: " << error;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    EXPECT_EQ(loadError(path), "");
    remove(path.c_str());
}

struct HeaderCase {
    std::string label, bytes, message;
};

// Each header check, shown by a cut or a patch of a sound file that only
// that check catches.
std::vector<HeaderCase> headerCases(const std::string &whole) {
    std::vector<HeaderCase> cases;
    auto cut = [&](size_t n, const std::string &message) {
        cases.push_back({"first " + std::to_string(n) + " bytes", whole.substr(0, n), message});
    };
    auto patch = [&](const std::string &label, size_t offset, const void *value, size_t size,
                     const std::string &message) {
        std::string bytes = whole;
        memcpy(&bytes[offset], value, size);
        cases.push_back({label, bytes, message});
    };
    const std::string size = std::to_string(whole.size());
#ifdef _WIN32
    IMAGE_DOS_HEADER dos;
    memcpy(&dos, whole.data(), sizeof dos);
    const size_t nt = static_cast<size_t>(dos.e_lfanew);
    IMAGE_FILE_HEADER file;
    memcpy(&file, whole.data() + nt + 4, sizeof file);
    const size_t optional = nt + 24, table = optional + file.SizeOfOptionalHeader;
    cut(0, "not a PE file (no MZ header)");
    cut(sizeof dos - 1, "DOS header cut short");
    cut(nt + 23, "NT headers (24 bytes at offset " + std::to_string(nt) + ")");
    cut(table - 1, "optional header");
    cut(table + file.NumberOfSections * 40 - 1, "section table");
    IMAGE_OPTIONAL_HEADER32 header;
    memcpy(&header, whole.data() + optional, sizeof header);
    cut(header.SizeOfHeaders - 1, "headers (" + std::to_string(header.SizeOfHeaders) + " bytes");
    for (size_t i = 0; i < file.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, whole.data() + table + i * 40, sizeof section);
        if (section.SizeOfRawData == 0) continue;
        cut(section.PointerToRawData + section.SizeOfRawData - 1,
            "section " + std::to_string(i) + " (");
    }
    if (file.PointerToSymbolTable != 0) {
        const size_t strings = file.PointerToSymbolTable + file.NumberOfSymbols * 18;
        cut(strings + 3, "symbol table");
        cut(whole.size() - 1, "string table");
    }
    const WORD amd64 = IMAGE_FILE_MACHINE_AMD64, notDll = file.Characteristics & ~IMAGE_FILE_DLL;
    const WORD tooMany = 97;
    const DWORD beyond = static_cast<DWORD>(whole.size());
    patch("machine", nt + 4, &amd64, 2, "built for machine 0x8664; this host is 0x014C");
    patch("no DLL flag", nt + 22, &notDll, 2, "not a DLL");
    patch("section count", nt + 6, &tooMany, 2, "97 sections, more than 96");
    patch("section raw data", table + 20, &beyond, 4, "section 0 (");
#else
    ElfW(Ehdr) header;
    memcpy(&header, whole.data(), sizeof header);
    auto programHeader = [&](size_t i) {
        ElfW(Phdr) entry;
        memcpy(&entry, whole.data() + header.e_phoff + i * sizeof entry, sizeof entry);
        return entry;
    };
    cut(0, "not an ELF file");
    cut(EI_NIDENT - 1, "ELF identification cut short");
    cut(sizeof header - 1, "ELF header (" + std::to_string(sizeof header) +
                               " bytes at offset 0) beyond the end of the file (" +
                               std::to_string(sizeof header - 1) + " bytes)");
    cut(header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr)) - 1, "program headers");
    size_t dynamic = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        const ElfW(Phdr) entry = programHeader(i);
        if (entry.p_type == PT_DYNAMIC) dynamic = header.e_phoff + i * sizeof entry;
        if (entry.p_type == PT_LOAD && entry.p_filesz != 0)
            cut(entry.p_offset + entry.p_filesz - 1, "load segment " + std::to_string(i) + " (");
    }
    EXPECT_NE(dynamic, 0u);  // then the patches below hit the ELF header
    cut(whole.size() - 1, "section header table");

    const unsigned char otherClass =
        header.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    const unsigned char otherEncoding =
        header.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
    const ElfW(Half) executable = ET_EXEC, otherMachine = header.e_machine + 1, none = 0;
    const ElfW(Off) beyond = whole.size();
    const ElfW(Addr) far = ElfW(Addr){1} << 30;
    patch("class", EI_CLASS, &otherClass, 1, "ELF file; this host loads");
    patch("encoding", EI_DATA, &otherEncoding, 1, "ELF file; this host loads");
    patch("type", offsetof(ElfW(Ehdr), e_type), &executable, 2, "not a shared object (ELF type 2)");
    patch("machine", offsetof(ElfW(Ehdr), e_machine), &otherMachine, 2,
          "built for ELF machine " + std::to_string(otherMachine));
    patch("no program headers", offsetof(ElfW(Ehdr), e_phnum), &none, 2, "no program headers");
    patch("dynamic offset", dynamic + offsetof(ElfW(Phdr), p_offset), &beyond, sizeof beyond,
          "dynamic segment");
    patch("dynamic address", dynamic + offsetof(ElfW(Phdr), p_vaddr), &far, sizeof far,
          "dynamic segment outside the load segments");
    // The last section before the section header table.
    patch("section offset",
          header.e_shoff + (header.e_shnum - 1) * sizeof(ElfW(Shdr)) +
              offsetof(ElfW(Shdr), sh_offset),
          &beyond, sizeof beyond, "section " + std::to_string(header.e_shnum - 1) + " (");
#endif
    (void)size;
    return cases;
}

TEST(Loader, NamesWhatTheFileLacksOrGetsWrong) {
    const std::string whole = readBytes(fixture("test_module.so"));
    for (const HeaderCase &c : headerCases(whole)) {
        const std::string path = writeTemp("header.so", c.bytes);
        const std::string error = loadError(path);
        EXPECT_EQ(error.rfind(path + ": not a module: ", 0), 0u) << c.label << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos)
            << c.label << ": " << error << "\n  expected: " << c.message;
        remove(path.c_str());
    }
}

// The record is checked as storage before a word of it is read.
TEST(Loader, RefusesAModDescripThatIsNoDataRecord) {
    struct Case {
        const char *file;
        std::string message;
    } cases[] = {
        {"function_record.so", ", not a data record"},
        // The object's own byte, or on Windows what is left of its section.
        {"byte_record.so",
         "less than the " + std::to_string(sizeof(ModuleRecord)) + "-byte record"},
#ifndef _WIN32
        {"borrowed_record.so",
         "is defined in " + fixture("record_library.so") + ", not in the module"},
#endif
    };
    for (const Case &c : cases) {
        const std::string path = fixture(c.file);
        const std::string error = loadError(path);
        EXPECT_EQ(error.rfind(path + ": not a module: _mod_descrip ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos)
            << error << "\n  expected: " << c.message;
    }

    // Data enough, but not where a record may start.
    alignas(ModuleRecord) unsigned char bytes[sizeof(ModuleRecord) + alignof(ModuleRecord)] = {};
    const zkhost::SymbolStorage storage{true, true, "is an object", sizeof bytes};
    EXPECT_NO_THROW(Module::checkRecordStorage("m.so", bytes, storage));
    EXPECT_THROW(Module::checkRecordStorage("m.so", bytes + 1, storage), Error);
}

}  // namespace
