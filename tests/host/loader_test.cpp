// The loader: what it accepts, and the clear refusal of everything else.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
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

// These tests load fixture modules, and damaged copies of a sound one, through Module and check
// either the loaded contents or the text of the Error thrown. Damaged copies follow one path:
// readBytes takes in the sound file, a cut or patch changes it in memory, writeTemp stores it and
// loadError reports what the loader said. Messages are compared by the file path at their start
// and a distinctive fragment after it, so a refusal for a different reason fails the test. The
// header cases are built separately for PE and ELF, while the patches of the dynamic tables apply
// to ELF alone.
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
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone loads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The error the loader gives for `path`, or "" when it loads.
std::string loadError(const std::string &path) {
    try {
        // The module lives only inside the try block, so it is gone again before the caller
        // overwrites or removes the file. An exception other than Error is not turned into text
        // and fails the test.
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
    // A server is found by class and name together: T_echo is listed under two classes, while
    // T_sum is not found under ShaderInterface.
    EXPECT_NE(module.find("ShaderInterface", "T_echo"), nullptr);
    EXPECT_EQ(module.find("ShaderInterface", "T_sum"), nullptr);
    EXPECT_EQ(module.find("ShaderHandler", "t_echo"), nullptr);  // names are exact
}

TEST(Loader, ActivatesWithTheAskedVersion) {
    Module module(fixture("test_module.so"));
    // The tables start zeroed, so a null member afterwards means that activation did not fill it.
    // Version 1 succeeds without describe, version 2 supplies it, and version 3 returns 1 and
    // leaves create null.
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
        // An unknown server is reported by an exception, unlike an unsupported version, which
        // comes back as a result code.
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
            // Searching backwards from position 0 can match only at position 0, so this asks
            // whether the text starts with the path and a colon.
            EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

// A module built for the other platform is named as such, not as garbage.
TEST(Loader, NamesAModuleOfTheOtherPlatform) {
#ifdef _WIN32
    const std::string bytes = std::string("\177ELF") + std::string(60, '\0');
    const char *expected = "a Linux module (ELF file), not a PE file";
#else
    const std::string bytes = std::string("MZ") + std::string(62, '\0');
    const char *expected = "a Windows module (PE file), not an ELF file";
#endif
    const std::string path =
        ::testing::TempDir() + "/zk_other_platform_" + std::to_string(getpid()) + ".module";
    std::ofstream(path, std::ios::binary) << bytes;
    try {
        Module module(path);
        ADD_FAILURE() << "accepted";
    } catch (const Error &error) {
        EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
    remove(path.c_str());
}

TEST(Loader, DirectoryIsNoModule) { EXPECT_THROW(Module module(TEST_FIXTURE_DIR), Error); }

// A file cut short must never reach the system loader, which maps it
// anyway and dies touching the missing pages.
TEST(Loader, RefusesAModuleFileCutAtAnyLength) {
    const std::string whole = readBytes(fixture("test_module.so"));
    // This also guards the arithmetic below: whole.size() - 64 is unsigned and would wrap for a
    // file that is very short or could not be read.
    ASSERT_GT(whole.size(), 4096u);
    std::vector<size_t> cuts;
    // Every length is tried where the headers lie and again over the last 64 bytes, with steps of
    // 89 between. For a 5000-byte file the middle run goes 1024, 1113, 1202 and so on below 4936,
    // and the last run covers 4936 to 4999.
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
    // The uncut bytes at the same path must load, which shows that the refusals above came from
    // the cuts and not from the way the file is written.
    EXPECT_EQ(loadError(path), "");
    remove(path.c_str());
}

// The bytes are the whole content of the file to write, and the message is a fragment expected
// somewhere in the loader's error.
struct HeaderCase {
    std::string label, bytes, message;
};

// Each header check, shown by a cut or a patch of a sound file that only
// that check catches.
std::vector<HeaderCase> headerCases(const std::string &whole) {
    std::vector<HeaderCase> cases;
    // The argument is the number of bytes kept. Passing the end of a structure minus one therefore
    // removes just its last byte, the tightest cut that its bounds check must notice.
    auto cut = [&](size_t n, const std::string &message) {
        cases.push_back({"first " + std::to_string(n) + " bytes", whole.substr(0, n), message});
    };
    // Each patch starts again from the sound bytes, so a case carries one change only. The value
    // is copied in the host's byte order, and offset plus size must stay within the file.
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
    // The 24 bytes are the 4-byte PE signature and the 20-byte file header. The section table
    // follows the optional header, whose size is read from the file because it can vary.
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
        // A section without raw data occupies no bytes in the file, so no cut could shorten it.
        if (section.SizeOfRawData == 0) continue;
        cut(section.PointerToRawData + section.SizeOfRawData - 1,
            "section " + std::to_string(i) + " (");
    }
    if (file.PointerToSymbolTable != 0) {
        // A COFF symbol takes 18 bytes, and the string table after the symbols opens with a 4-byte
        // length. Keeping 3 bytes of that length is one too few to read it, while the later cut
        // keeps the length but loses the end of the strings.
        const size_t strings = file.PointerToSymbolTable + file.NumberOfSymbols * 18;
        cut(strings + 3, "symbol table");
        cut(whole.size() - 1, "string table");
    }
    const WORD amd64 = IMAGE_FILE_MACHINE_AMD64, notDll = file.Characteristics & ~IMAGE_FILE_DLL;
    const WORD tooMany = 97;
    // Raw data that starts exactly at the file's size has no byte left to hold, so a non-empty
    // section must be refused.
    const DWORD beyond = static_cast<DWORD>(whole.size());
    patch("machine", nt + 4, &amd64, 2, "built for machine 0x8664; this host is 0x014C");
    patch("no DLL flag", nt + 22, &notDll, 2, "not a DLL");
    patch("section count", nt + 6, &tooMany, 2, "97 sections, more than 96");
    patch("section raw data", table + 20, &beyond, 4, "section 0 (");
    // What the Windows loader follows in the mapped image.
    const size_t directory = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    // The first value lies far past the image, whether used as an address or as a size. The second
    // is an address within the DOS header, which is mapped but is not code.
    const DWORD outside = 0x7fffff00, headersOnly = 0x10;
    patch("entry point", optional + offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint),
          &headersOnly, 4, "entry point at 0x10 outside the executable sections");
    patch("import directory",
          directory + IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY), &outside, 4,
          "import directory (");
    // The added 4 skips the directory's address and reaches its size, so the table still starts in
    // the right place but runs too far.
    patch("base relocation size",
          directory + IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(IMAGE_DATA_DIRECTORY) + 4, &outside,
          4, "base relocation directory (");
#else
    ElfW(Ehdr) header;
    memcpy(&header, whole.data(), sizeof header);
    // The entry is copied out with memcpy because the string's bytes give no promise of the
    // alignment a header structure needs.
    auto programHeader = [&](size_t i) {
        ElfW(Phdr) entry;
        memcpy(&entry, whole.data() + header.e_phoff + i * sizeof entry, sizeof entry);
        return entry;
    };
    cut(0, "not an ELF file");
    // With 15 of the 16 identification bytes the magic number is still present, so the error must
    // be about the length and not about the file type.
    cut(EI_NIDENT - 1, "ELF identification cut short");
    cut(sizeof header - 1, "ELF header (" + std::to_string(sizeof header) +
                               " bytes at offset 0) beyond the end of the file (" +
                               std::to_string(sizeof header - 1) + " bytes)");
    cut(header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr)) - 1, "program headers");
    size_t dynamic = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        const ElfW(Phdr) entry = programHeader(i);
        // This keeps the file offset of the program header entry, not of the dynamic section it
        // describes, because the patches below change fields of that entry.
        if (entry.p_type == PT_DYNAMIC) dynamic = header.e_phoff + i * sizeof entry;
        // A load segment with no file bytes is only zero-filled memory, so there is nothing to
        // cut.
        if (entry.p_type == PT_LOAD && entry.p_filesz != 0)
            cut(entry.p_offset + entry.p_filesz - 1, "load segment " + std::to_string(i) + " (");
    }
    EXPECT_NE(dynamic, 0u);  // then the patches below hit the ELF header
    cut(whole.size() - 1, "section header table");

    // Class and encoding are flipped relative to the module's own values, so the patched file is
    // wrong whichever kind the fixture was built as.
    const unsigned char otherClass =
        header.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    const unsigned char otherEncoding =
        header.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
    const ElfW(Half) executable = ET_EXEC, otherMachine = header.e_machine + 1, none = 0;
    const ElfW(Off) beyond = whole.size();
    // One shifted by 30 still fits a 32-bit address, so the same patch works for both ELF classes.
    const ElfW(Addr) far = ElfW(Addr){1} << 30;
    patch("class", EI_CLASS, &otherClass, 1, "ELF file; this host loads");
    patch("encoding", EI_DATA, &otherEncoding, 1, "ELF file; this host loads");
    patch("type", offsetof(ElfW(Ehdr), e_type), &executable, 2, "not a shared object (ELF type 2)");
    patch("machine", offsetof(ElfW(Ehdr), e_machine), &otherMachine, 2,
          "built for ELF machine " + std::to_string(otherMachine));
    patch("no program headers", offsetof(ElfW(Ehdr), e_phnum), &none, 2, "no program headers");
    patch("dynamic offset", dynamic + offsetof(ElfW(Phdr), p_offset), &beyond, sizeof beyond,
          "dynamic segment");
    // Only the address moves. The file offset stays valid, so the bounds check on the file passes
    // and the check against the load segments has to catch it.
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

#ifndef _WIN32
// A sound module file opened for patches of what the system loader reads
// from its mapped image: the dynamic entries and the tables they name.
class ElfPatch {
  public:
    explicit ElfPatch(std::string bytes) : bytes_(std::move(bytes)) {
        header_ = get<ElfW(Ehdr)>(0);
        for (size_t i = 0; i < header_.e_phnum; ++i) {
            const auto ph = get<ElfW(Phdr)>(header_.e_phoff + i * sizeof(ElfW(Phdr)));
            if (ph.p_type == PT_DYNAMIC) dynamic_ = ph.p_offset, dynamicAddress_ = ph.p_vaddr;
        }
    }
    const std::string &bytes() const { return bytes_; }
    ElfW(Addr) dynamicAddress() const { return dynamicAddress_; }

    // File offset of a mapped address.
    size_t offset(ElfW(Addr) address) const {
        for (size_t i = 0; i < header_.e_phnum; ++i) {
            const auto ph = get<ElfW(Phdr)>(header_.e_phoff + i * sizeof(ElfW(Phdr)));
            if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_filesz)
                return ph.p_offset + (address - ph.p_vaddr);
        }
        ADD_FAILURE() << "address " << address << " is not in the file";
        return 0;
    }
    // The file offset of the dynamic entry with `tag`.
    size_t entry(ElfW(Sxword) tag) const {
        for (size_t at = dynamic_;; at += sizeof(ElfW(Dyn))) {
            const auto dyn = get<ElfW(Dyn)>(at);
            if (dyn.d_tag == tag) return at;
            if (dyn.d_tag == DT_NULL) break;
        }
        ADD_FAILURE() << "no dynamic entry " << tag;
        return dynamic_;
    }
    ElfW(Addr) value(ElfW(Sxword) tag) const { return get<ElfW(Dyn)>(entry(tag)).d_un.d_val; }
    void setValue(ElfW(Sxword) tag, ElfW(Addr) value) {
        put(entry(tag) + offsetof(ElfW(Dyn), d_un), value);
    }
    // An ignored tag in place of `tag`: as if the entry were not there.
    void drop(ElfW(Sxword) tag) { put(entry(tag), ElfW(Sxword){0x60000000}); }

    // The relocation (of the main table) that sets the word at `target`.
    size_t relocationOf(ElfW(Addr) target) const {
        const size_t table = offset(value(DT_RELA)), count = value(DT_RELASZ) / sizeof(ElfW(Rela));
        for (size_t i = 0; i < count; ++i)
            if (get<ElfW(Rela)>(table + i * sizeof(ElfW(Rela))).r_offset == target)
                return table + i * sizeof(ElfW(Rela));
        ADD_FAILURE() << "no relocation of " << target;
        return table;
    }
    // The file offset of relocation `i` of the main table.
    size_t relocation(size_t i) const { return offset(value(DT_RELA)) + i * sizeof(ElfW(Rela)); }
    // The address of a symbol the module defines.
    ElfW(Addr) symbol(const char *name) const {
        const size_t symbols = offset(value(DT_SYMTAB)), strings = offset(value(DT_STRTAB));
        for (size_t at = symbols; at < strings; at += sizeof(ElfW(Sym))) {
            const auto sym = get<ElfW(Sym)>(at);
            if (sym.st_shndx != SHN_UNDEF && bytes_.compare(strings + sym.st_name, strlen(name) + 1,
                                                            name, strlen(name) + 1) == 0)
                return sym.st_value;
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
    // The mapped bounds of the load segments.
    ElfW(Addr) imageEnd() const {
        ElfW(Addr) end = 0;
        for (size_t i = 0; i < header_.e_phnum; ++i) {
            const auto ph = get<ElfW(Phdr)>(header_.e_phoff + i * sizeof(ElfW(Phdr)));
            if (ph.p_type == PT_LOAD) end = std::max<ElfW(Addr)>(end, ph.p_vaddr + ph.p_memsz);
        }
        return end;
    }
    // The file offset of the flags of the load segment holding `address`.
    size_t loadFlags(ElfW(Addr) address) const {
        for (size_t i = 0; i < header_.e_phnum; ++i) {
            const size_t at = header_.e_phoff + i * sizeof(ElfW(Phdr));
            const auto ph = get<ElfW(Phdr)>(at);
            if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_memsz)
                return at + offsetof(ElfW(Phdr), p_flags);
        }
        ADD_FAILURE() << "address " << address << " is in no load segment";
        return 0;
    }
    // The highest version index the version needs and definitions give.
    unsigned versionsDefined() const {
        unsigned highest = 0;
        for (size_t at = dynamic_;; at += sizeof(ElfW(Dyn))) {
            const auto dyn = get<ElfW(Dyn)>(at);
            if (dyn.d_tag == DT_NULL) break;
            if (dyn.d_tag == DT_VERNEED) {
                for (size_t need = offset(dyn.d_un.d_val);;) {
                    const auto n = get<ElfW(Verneed)>(need);
                    for (size_t aux = need + n.vn_aux;;) {
                        const auto a = get<ElfW(Vernaux)>(aux);
                        highest = std::max<unsigned>(highest, a.vna_other & 0x7fff);
                        if (a.vna_next == 0) break;
                        aux += a.vna_next;
                    }
                    if (n.vn_next == 0) break;
                    need += n.vn_next;
                }
            }
            if (dyn.d_tag == DT_VERDEF) {
                for (size_t def = offset(dyn.d_un.d_val);;) {
                    const auto d = get<ElfW(Verdef)>(def);
                    highest = std::max<unsigned>(highest, d.vd_ndx & 0x7fff);
                    if (d.vd_next == 0) break;
                    def += d.vd_next;
                }
            }
        }
        return highest;
    }
    ElfW(Addr) firstExecutable() const {
        for (size_t i = 0; i < header_.e_phnum; ++i) {
            const auto ph = get<ElfW(Phdr)>(header_.e_phoff + i * sizeof(ElfW(Phdr)));
            if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) return ph.p_vaddr;
        }
        return 0;
    }

    template <typename T>
    T get(size_t at) const {
        T value;
        memcpy(&value, bytes_.data() + at, sizeof value);
        return value;
    }
    template <typename T>
    void put(size_t at, const T &value) {
        memcpy(&bytes_[at], &value, sizeof value);
    }

  private:
    std::string bytes_;
    ElfW(Ehdr) header_;
    size_t dynamic_ = 0;
    ElfW(Addr) dynamicAddress_ = 0;
};

// Each check of the dynamic tables and of the record's pointers, shown by
// one patch of a sound module: what the system loader or the host would
// otherwise follow into the void (a crash, not an error).
TEST(Loader, RefusesDynamicTablesAndRecordsThatPointOutsideTheImage) {
    const ElfPatch sound(readBytes(fixture("test_module.so")));
    ASSERT_NE(sound.firstExecutable(), 0u) << "the fixture keeps its headers out of its code";
    // How many versions the fixture's tables define depends on the C
    // library functions the build type links in.
    const unsigned versions = sound.versionsDefined();
    ASSERT_GT(versions, 0u);
    struct Case {
        const char *label;
        std::function<void(ElfPatch &)> patch;
        std::string message;
    };
    const ElfW(Addr) far = ElfW(Addr){1} << 40;
    const ElfW(Addr) record = sound.symbol("_mod_descrip");
    const Case cases[] = {
        {"no string table", [](ElfPatch &p) { p.drop(DT_STRTAB); },
         "dynamic section names no string table"},
        {"no symbol table", [](ElfPatch &p) { p.drop(DT_SYMTAB); },
         "dynamic section names no symbol table"},
        {"no hash table", [](ElfPatch &p) { p.drop(DT_GNU_HASH); },
         "dynamic section names no symbol hash table"},
        {"string table too long", [](ElfPatch &p) { p.setValue(DT_STRSZ, ~ElfW(Addr){0} - 8); },
         "string table (18446744073709551607 bytes at 0x"},
        {"a filter library",
         [](ElfPatch &p) { p.put(p.entry(DT_SYMENT), ElfW(Sxword){DT_AUXILIARY}); },
         "declares itself a filter of another library"},
        {"a needed library without a name",
         [](ElfPatch &p) { p.setValue(DT_NEEDED, p.value(DT_STRSZ) - 1); },
         "needs a library without a name"},
        {"symbol table one byte off",
         [](ElfPatch &p) { p.setValue(DT_SYMTAB, p.value(DT_SYMTAB) + 1); }, "is misaligned"},
        {"symbol table far outside", [&](ElfPatch &p) { p.setValue(DT_SYMTAB, far); },
         "symbol table ("},
        {"dynamic section in a read-only segment",
         [](ElfPatch &p) { p.put(p.loadFlags(p.dynamicAddress()), ElfW(Word){PF_R}); },
         "writable dynamic segment in a read-only load segment"},
        {"tables in a segment mapped unreadable",
         [](ElfPatch &p) { p.put(p.loadFlags(p.value(DT_SYMTAB)), ElfW(Word){PF_X}); },
         "outside the load segments"},
        {"symbol entry size", [](ElfPatch &p) { p.setValue(DT_SYMENT, 16); },
         "symbol entry size 16, expected 24"},
        {"GNU hash without buckets",
         [](ElfPatch &p) { p.put(p.offset(p.value(DT_GNU_HASH)), uint32_t{0}); },
         "GNU hash table without buckets"},
        {"GNU hash first symbol beyond the table",
         [](ElfPatch &p) { p.put(p.offset(p.value(DT_GNU_HASH)) + 4, uint32_t{1} << 24); },
         "below its first hashed symbol"},
        {"relocation size wraps",
         [](ElfPatch &p) { p.setValue(DT_RELASZ, ~ElfW(Addr){0} / 24 * 24); },
         "relocation table ("},
        {"relocation size no whole entry", [](ElfPatch &p) { p.setValue(DT_RELASZ, 25); },
         "relocation table size 25 is no whole number of 24-byte entries"},
        {"more relative relocations counted than held",
         [](ElfPatch &p) { p.setValue(DT_RELACOUNT, p.value(DT_RELASZ) / 24 + 1); },
         "relative relocations of its"},
        {"relocation entry size missing", [](ElfPatch &p) { p.drop(DT_RELAENT); },
         "relocation table entry size not given, expected 24"},
        {"relocation outside the image", [&](ElfPatch &p) { p.put(p.relocation(0), far); },
         "relocation table entry 0: target 0x10000000000 outside the image"},
        {"relocation of the code", [](ElfPatch &p) { p.put(p.relocation(0), p.firstExecutable()); },
         "in a read-only segment"},
        {"relocation of the dynamic section",
         [](ElfPatch &p) { p.put(p.relocation(0), p.dynamicAddress()); },
         "changes the dynamic section"},
        {"copy relocation",
         [](ElfPatch &p) { p.put(p.relocation(0) + 8, ElfW(Xword){R_X86_64_COPY}); },
         "relocation type 5, which no module may use"},
        {"symbol far beyond the table",
         [](ElfPatch &p) {
             const size_t plt = p.offset(p.value(DT_JMPREL));
             p.put(plt + 8, ElfW(Xword){0xffffff} << 32 | R_X86_64_JUMP_SLOT);
         },
         "symbols, more than the file holds"},
        {"start-up function outside the code", [](ElfPatch &p) { p.setValue(DT_INIT, 0); },
         "start-up function at 0x0 outside the executable segments"},
        {"start-up array without its size", [](ElfPatch &p) { p.drop(DT_INIT_ARRAYSZ); },
         "start-up function array without its size"},
        {"start-up array entry outside the code",
         [](ElfPatch &p) { p.put(p.relocationOf(p.value(DT_INIT_ARRAY)) + 16, ElfW(Sxword){0}); },
         "start-up function array entry 0 at 0x0 outside the executable segments"},
        {"clean-up array entry not relocated",
         [](ElfPatch &p) { p.put(p.relocationOf(p.value(DT_FINI_ARRAY)), p.imageEnd() - 8); },
         "clean-up function array entry 0 is not relocated"},
        {"symbol version beyond those defined",
         [&](ElfPatch &p) {
             p.put(p.offset(p.value(DT_VERSYM)) + 2, static_cast<uint16_t>(versions + 5));
         },
         "symbol 1 has version " + std::to_string(versions + 5) + ", beyond the " +
             std::to_string(versions) + " defined"},
        {"version needs of a library not needed",
         [](ElfPatch &p) {
             const size_t needs = p.offset(p.value(DT_VERNEED));
             p.put(needs + 4, uint32_t{1});  // from the second byte of "libc.so.6" on
         },
         "a library the module does not need"},
        {"versions without their symbol table", [](ElfPatch &p) { p.drop(DT_VERSYM); },
         "version tables without a symbol version table"},
        {"record's startup in data",
         [&](ElfPatch &p) {
             p.put(p.relocationOf(record + offsetof(ModuleRecord, startup)) + 16,
                   p.value(DT_STRTAB));
         },
         "startup function lies outside the module's code"},
        {"server table misaligned",
         [&](ElfPatch &p) {
             const size_t r = p.relocationOf(record + offsetof(ModuleRecord, servers)) + 16;
             p.put(r, p.get<ElfW(Sxword)>(r) + 4);
         },
         "server table is not aligned to"},
        {"server table at the image's end",
         [&](ElfPatch &p) {
             p.put(p.relocationOf(record + offsetof(ModuleRecord, servers)) + 16, p.imageEnd() - 8);
         },
         "server entry 0 lies outside the module's image"},
    };
    for (const Case &c : cases) {
        ElfPatch patched = sound;
        c.patch(patched);
        const std::string path = writeTemp("dynamic.so", patched.bytes());
        const std::string error = loadError(path);
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.label << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos)
            << c.label << ": " << error << "\n  expected: " << c.message;
        remove(path.c_str());
    }
}
#endif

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
        // The prefix includes the symbol's name, so a refusal for some other fault in the file
        // would not pass here.
        EXPECT_EQ(error.rfind(path + ": not a module: _mod_descrip ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos)
            << error << "\n  expected: " << c.message;
    }

    // Data enough, but not where a record may start.
    alignas(ModuleRecord) unsigned char bytes[sizeof(ModuleRecord) + alignof(ModuleRecord)] = {};
    // Both calls get the same description of the storage, so the address is all that differs
    // between acceptance and refusal.
    const zkhost::SymbolStorage storage{true, true, "is an object", sizeof bytes};
    EXPECT_NO_THROW(Module::checkRecordStorage("m.so", bytes, storage));
    EXPECT_THROW(Module::checkRecordStorage("m.so", bytes + 1, storage), Error);
}

}  // namespace
