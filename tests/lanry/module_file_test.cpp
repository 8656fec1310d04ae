// Reads the built module file's ELF dynamic section and symbol table
// directly, so the check does not depend on what tools are installed.
#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Holds the whole file in memory and hands out typed pointers into `bytes`, which stay valid only
// while the ElfFile lives and `bytes` is unchanged. Check that `error` is empty before using the
// accessors: header() dereferences at() without a null test.
struct ElfFile {
    std::vector<char> bytes;
    std::string error;

    explicit ElfFile(const char *path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The size test comes first so that the magic, the class byte and later header() all lie
        // inside the buffer. A file that cannot be opened leaves `bytes` empty and ends up here
        // too.
        if (bytes.size() < sizeof(Elf64_Ehdr) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
            error = "not an ELF file";
        else if (bytes[EI_CLASS] != ELFCLASS64)
            error = "not a 64-bit ELF file";
    }
    template <typename T>
    const T *at(size_t offset, size_t count = 1) const {
        // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file, offset
        // 90 with two 8-byte items needs 16 bytes where 10 remain, so the result is null.
        if (offset > bytes.size() || count * sizeof(T) > bytes.size() - offset) return nullptr;
        return reinterpret_cast<const T *>(bytes.data() + offset);
    }
    const Elf64_Ehdr &header() const { return *at<Elf64_Ehdr>(0); }
    std::vector<const Elf64_Shdr *> sections(uint32_t type) const {
        std::vector<const Elf64_Shdr *> out;
        const Elf64_Shdr *all = at<Elf64_Shdr>(header().e_shoff, header().e_shnum);
        for (int i = 0; all && i < header().e_shnum; ++i)
            if (all[i].sh_type == type) out.push_back(&all[i]);
        return out;
    }
    const Elf64_Shdr *section(size_t index) const {
        const Elf64_Shdr *all = at<Elf64_Shdr>(header().e_shoff, header().e_shnum);
        return all && index < header().e_shnum ? &all[index] : nullptr;
    }
    std::string text(const Elf64_Shdr *strings, size_t offset) const {
        // A bad reference becomes a marker string, which then shows up as an unexpected name in
        // the tests' sets.
        if (strings == nullptr || offset >= strings->sh_size) return "<bad string>";
        const char *start = at<char>(strings->sh_offset + offset);
        if (start == nullptr) return "<bad string>";
        return std::string(start, strnlen(start, strings->sh_size - offset));
    }
};

TEST(LanryModuleFile, ExportsOnlyTheModuleRecord) {
    ElfFile elf(ZK_LANRY_MODULE);
    ASSERT_EQ("", elf.error);
    std::set<std::string> defined;
    for (const Elf64_Shdr *dynsym : elf.sections(SHT_DYNSYM)) {
        const Elf64_Shdr *strings = elf.section(dynsym->sh_link);
        size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
        const Elf64_Sym *symbols = elf.at<Elf64_Sym>(dynsym->sh_offset, count);
        ASSERT_NE(nullptr, symbols);
        // Entry 0 of an ELF symbol table is the reserved null symbol.
        for (size_t i = 1; i < count; ++i) {
            // Undefined entries are imports, not exports.
            if (symbols[i].st_shndx == SHN_UNDEF) continue;
            if (ELF64_ST_TYPE(symbols[i].st_info) == STT_SECTION) continue;
            defined.insert(elf.text(strings, symbols[i].st_name));
        }
    }
    EXPECT_EQ(std::set<std::string>{"_mod_descrip"}, defined);
}

TEST(LanryModuleFile, NeedsOnlyTheCAndMathsLibraries) {
#ifdef ZK_SANITIZE
    GTEST_SKIP() << "the sanitizer runtime adds libraries of its own";
#endif
    ElfFile elf(ZK_LANRY_MODULE);
    ASSERT_EQ("", elf.error);
    std::set<std::string> needed;
    for (const Elf64_Shdr *dynamic : elf.sections(SHT_DYNAMIC)) {
        const Elf64_Shdr *strings = elf.section(dynamic->sh_link);
        size_t count = dynamic->sh_size / sizeof(Elf64_Dyn);
        const Elf64_Dyn *entries = elf.at<Elf64_Dyn>(dynamic->sh_offset, count);
        ASSERT_NE(nullptr, entries);
        // DT_NULL ends the dynamic array, and the section may hold further padding entries after
        // it.
        for (size_t i = 0; i < count && entries[i].d_tag != DT_NULL; ++i)
            if (entries[i].d_tag == DT_NEEDED)
                needed.insert(elf.text(strings, entries[i].d_un.d_val));
    }
    for (const std::string &library : needed)
        EXPECT_TRUE(library == "libc.so.6" || library == "libm.so.6") << library;
    // The loop above accepts an empty set, so this check is what fails when no dynamic entries
    // were found. The maths library stays optional.
    EXPECT_EQ(1u, needed.count("libc.so.6"));
}

}  // namespace
