// A small reader for 32-bit PE images (Windows DLLs), enough to check
// what a module exports and imports and to read the words of a data
// export straight from the file.  Every read is bounds-checked: a
// truncated or corrupt file gives an error text, never a read past the
// buffer.
#ifndef ZK_TESTS_PE_IMAGE_H
#define ZK_TESTS_PE_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zk::pe {

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;

struct Section {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

struct Export {
    uint32_t ordinal = 0;
    uint32_t rva = 0;
    std::optional<std::string> name;  // unnamed: exported by ordinal only
};

class Image {
  public:
    // Parses `bytes`; on failure returns nullopt and sets `error`.
    static std::optional<Image> parse(std::vector<uint8_t> bytes, std::string &error);
    static std::optional<Image> load(const std::string &path, std::string &error);

    uint16_t machine() const { return machine_; }
    uint16_t characteristics() const { return characteristics_; }
    uint32_t imageBase() const { return imageBase_; }
    uint32_t sizeOfImage() const { return sizeOfImage_; }
    const std::vector<Section> &sections() const { return sections_; }
    const std::vector<Export> &exports() const { return exports_; }
    const std::vector<std::string> &importedDlls() const { return imports_; }

    // The section whose virtual range holds `rva`, or null.
    const Section *sectionAt(uint32_t rva) const;
    // Little-endian 32-bit word stored in the file at `rva`.
    std::optional<uint32_t> word(uint32_t rva) const;
    // Zero-terminated text stored at `rva`, at most `maxLength` bytes.
    std::optional<std::string> text(uint32_t rva, size_t maxLength = 256) const;

  private:
    std::optional<size_t> fileOffset(uint32_t rva, size_t length) const;
    bool readExports(uint32_t rva, uint32_t size, std::string &error);
    bool readImports(uint32_t rva, std::string &error);

    std::vector<uint8_t> bytes_;
    uint16_t machine_ = 0;
    uint16_t characteristics_ = 0;
    uint32_t imageBase_ = 0;
    uint32_t sizeOfImage_ = 0;
    uint32_t sizeOfHeaders_ = 0;
    std::vector<Section> sections_;
    std::vector<Export> exports_;
    std::vector<std::string> imports_;
};

}  // namespace zk::pe

#endif
