/*
 * Turns the bytes of a 32-bit PE file into header fields, sections, exports and imported DLL
 * names, and then answers lookups by RVA. Image::load reads the file and hands it to parse, which
 * goes through the headers and the section table before the export and import directories, since
 * these are found through the sections. Every RVA lookup goes through fileOffset, which yields a
 * position only for bytes the file holds. A failed parse returns nullopt with a reason in error; a
 * failed lookup returns just nullopt.
 */
#include "pe_image.h"

#include <fstream>
#include <iterator>

namespace zk::pe {
namespace {

// Reads from a byte buffer with every access checked against its end.
class Reader {
  public:
    // Keeps a reference only, so the buffer must outlive the reader and must not be moved from or
    // resized meanwhile.
    explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}

    // Subtracts instead of adding offset and length, so a huge offset cannot wrap round and pass.
    // With 10 bytes, offset 8 and length 4 fail because 4 > 10 - 8.
    bool has(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::optional<uint16_t> u16(uint64_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        const size_t at = static_cast<size_t>(offset);  // in range: checked above
        return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::optional<uint32_t> u32(uint64_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        uint32_t v = 0;
        const size_t at = static_cast<size_t>(offset);
        // PE fields are little-endian, so the highest byte goes in first: 50 45 00 00 reads as
        // 0x00004550.
        for (size_t i = 4; i-- > 0;) v = v << 8 | bytes_[at + i];
        return v;
    }

  private:
    const std::vector<uint8_t> &bytes_;
};

// Bounds for tables read from the file, so a corrupt count cannot make the
// reader spin through gigabytes.
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxImports = 4096;

}  // namespace

std::optional<Image> Image::load(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // parse knows no file name, so the path is put before its message here.
    auto image = parse(std::move(bytes), error);
    if (!image) error = path + ": " + error;
    return image;
}

std::optional<Image> Image::parse(std::vector<uint8_t> bytes, std::string &error) {
    Image image;
    image.bytes_ = std::move(bytes);
    // Must be built after the move, on the buffer the image owns, since the parameter is empty by
    // then.
    Reader r(image.bytes_);

    auto mz = r.u16(0);
    if (!mz || *mz != 0x5a4d) {
        error = "no DOS header";
        return std::nullopt;
    }
    auto lfanew = r.u32(0x3c);
    auto signature = lfanew ? r.u32(*lfanew) : std::nullopt;
    if (!signature || *signature != 0x00004550) {
        error = "no PE signature";
        return std::nullopt;
    }
    // Widened to 64 bits before adding, so a header offset near the 32-bit limit runs past the end
    // instead of wrapping to the start.
    const uint64_t coff = uint64_t{*lfanew} + 4;
    auto machine = r.u16(coff);
    auto sectionCount = r.u16(coff + 2);
    auto optionalSize = r.u16(coff + 16);
    auto characteristics = r.u16(coff + 18);
    if (!machine || !sectionCount || !optionalSize || !characteristics) {
        error = "truncated file header";
        return std::nullopt;
    }
    image.machine_ = *machine;
    image.characteristics_ = *characteristics;

    const uint64_t opt = coff + 20;
    auto magic = r.u16(opt);
    // The fixed part of a PE32 optional header is 96 bytes. With that much present, the unchecked
    // reads below, the last at 92 to 95, always have a value.
    if (!magic || *magic != kMagicPe32 || *optionalSize < 96 || !r.has(opt, *optionalSize)) {
        error = "no PE32 optional header";
        return std::nullopt;
    }
    image.imageBase_ = *r.u32(opt + 28);
    image.sizeOfImage_ = *r.u32(opt + 56);
    image.sizeOfHeaders_ = *r.u32(opt + 60);
    const uint32_t dirCount = *r.u32(opt + 92);
    // Sets both outputs to 0 when the directory is not there, either because its index is beyond
    // the stated count or because its 8-byte entry would pass the end of the optional header.
    // Entry 1 needs 96 + 16 = 112 bytes.
    auto directory = [&](uint32_t index, uint32_t &rva, uint32_t &size) {
        rva = size = 0;
        const uint64_t at = opt + 96 + uint64_t{index} * 8;
        if (index >= dirCount || at + 8 > opt + *optionalSize) return;
        rva = *r.u32(at);
        size = *r.u32(at + 4);
    };

    if (*sectionCount > kMaxSections) {
        error = "implausible section count";
        return std::nullopt;
    }
    const uint64_t table = opt + *optionalSize;
    for (uint32_t i = 0; i < *sectionCount; ++i) {
        const uint64_t at = table + uint64_t{i} * 40;
        if (!r.has(at, 40)) {
            error = "truncated section table";
            return std::nullopt;
        }
        Section s;
        const char *name = reinterpret_cast<const char *>(&image.bytes_[static_cast<size_t>(at)]);
        // A name of exactly 8 characters has no terminator, so the length is counted by hand and
        // stops at 8.
        size_t len = 0;
        while (len < 8 && name[len] != 0) ++len;
        s.name.assign(name, len);
        s.virtualSize = *r.u32(at + 8);
        s.virtualAddress = *r.u32(at + 12);
        s.rawSize = *r.u32(at + 16);
        s.rawOffset = *r.u32(at + 20);
        s.characteristics = *r.u32(at + 36);
        // A section without raw data, such as zero-filled storage, may carry any offset. For the
        // others this check lets fileOffset return positions without testing the file size again.
        if (s.rawSize != 0 && !r.has(s.rawOffset, s.rawSize)) {
            error = "section " + s.name + " lies beyond the end of the file";
            return std::nullopt;
        }
        image.sections_.push_back(s);
    }

    uint32_t rva = 0, size = 0;
    directory(0, rva, size);
    // An RVA of 0 means the module has no such directory, which is not an error; the list just
    // stays empty.
    if (rva != 0 && !image.readExports(rva, size, error)) return std::nullopt;
    directory(1, rva, size);
    if (rva != 0 && !image.readImports(rva, error)) return std::nullopt;
    return image;
}

const Section *Image::sectionAt(uint32_t rva) const {
    for (const Section &s : sections_) {
        // Some files leave the virtual size 0, and the raw size then gives the extent.
        const uint32_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) return &s;
    }
    return nullptr;
}

// The whole span must lie in one section. For a section at 0x1000 with 0x200 raw bytes at file
// offset 0x400, RVA 0x1010 gives 0x410, but 4 bytes at 0x11fe are refused because 0x1fe + 4 >
// 0x200.
std::optional<size_t> Image::fileOffset(uint32_t rva, size_t length) const {
    const Section *s = sectionAt(rva);
    if (s == nullptr) {
        // The headers are mapped at RVA 0 as they are in the file.
        if (uint64_t{rva} + length <= sizeOfHeaders_ && uint64_t{rva} + length <= bytes_.size())
            return rva;
        return std::nullopt;
    }
    const uint64_t inSection = rva - s->virtualAddress;
    // Only bytes the file really holds; the zero fill past rawSize is not read.
    if (inSection + length > s->rawSize) return std::nullopt;
    return static_cast<size_t>(s->rawOffset + inSection);
}

std::optional<uint32_t> Image::word(uint32_t rva) const {
    auto at = fileOffset(rva, 4);
    if (!at) return std::nullopt;
    return Reader(bytes_).u32(*at);
}

std::optional<std::string> Image::text(uint32_t rva, size_t maxLength) const {
    std::string out;
    // Runs one step past maxLength to leave room for the terminator. Each character is looked up
    // on its own, so text that reaches the end of the stored bytes fails instead of reading on.
    for (size_t i = 0; i <= maxLength; ++i) {
        auto at = fileOffset(static_cast<uint32_t>(rva + i), 1);
        if (!at || rva + i > UINT32_MAX) return std::nullopt;
        const char c = static_cast<char>(bytes_[*at]);
        if (c == 0) return out;
        out += c;
    }
    return std::nullopt;  // no terminator within maxLength
}

bool Image::readExports(uint32_t rva, uint32_t size, std::string &error) {
    // Proves all 40 bytes present, so the word() calls below, the last at offset 36, can be
    // dereferenced.
    if (size < 40 || !fileOffset(rva, 40)) {
        error = "export directory out of range";
        return false;
    }
    const uint32_t base = *word(rva + 16);
    const uint32_t functionCount = *word(rva + 20);
    const uint32_t nameCount = *word(rva + 24);
    const uint32_t functions = *word(rva + 28);
    const uint32_t names = *word(rva + 32);
    const uint32_t ordinals = *word(rva + 36);
    if (functionCount > kMaxExports || nameCount > functionCount) {
        error = "implausible export counts";
        return false;
    }
    for (uint32_t i = 0; i < functionCount; ++i) {
        auto target = word(functions + i * 4);
        if (!target) {
            error = "export address table out of range";
            return false;
        }
        // A zero address is an unused ordinal and gets no entry, but i still advances, so later
        // ordinals keep their numbers.
        if (*target != 0) exports_.push_back(Export{base + i, *target, std::nullopt});
    }
    const Reader r(bytes_);
    for (uint32_t i = 0; i < nameCount; ++i) {
        auto nameRva = word(names + i * 4);
        auto ordinalAt = fileOffset(ordinals + i * 2, 2);
        auto name = nameRva ? text(*nameRva) : std::nullopt;
        if (!name || !ordinalAt) {
            error = "export name table out of range";
            return false;
        }
        // The name table's companion holds indexes into the address table, not ordinals. With base
        // 5, index 2 names the export with ordinal 7. Exports without a name keep nullopt.
        const uint32_t index = *r.u16(*ordinalAt);
        bool found = false;
        for (Export &e : exports_) {
            if (e.ordinal == base + index) {
                if (e.name) {
                    error = "two names for one export";
                    return false;
                }
                e.name = *name;
                found = true;
            }
        }
        if (!found) {
            error = "export name " + *name + " refers to no exported address";
            return false;
        }
    }
    return true;
}

// Walks 20-byte descriptors until one is all zero; the size in the directory entry is not
// consulted. The DLL name's RVA is at offset 12.
bool Image::readImports(uint32_t rva, std::string &error) {
    for (uint32_t i = 0; i < kMaxImports; ++i) {
        const uint32_t at = rva + i * 20;
        if (!fileOffset(at, 20)) {
            error = "import directory out of range";
            return false;
        }
        bool empty = true;
        for (uint32_t k = 0; k < 20; k += 4) empty = empty && *word(at + k) == 0;
        if (empty) return true;
        auto name = text(*word(at + 12));
        if (!name) {
            error = "import name out of range";
            return false;
        }
        imports_.push_back(*name);
    }
    error = "import directory has no end";
    return false;
}

}  // namespace zk::pe
