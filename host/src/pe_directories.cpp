/*
 * Checks that what the Windows loader would follow in a PE image stays inside that image, and
 * returns the first problem as text, or an empty string. Addresses are offsets from the image
 * base; fileOffset turns them into file positions, and inMemory asks only whether a section covers
 * them. run() tests the entry point and the extent of each directory, then walks exports, imports,
 * base relocations and thread-local data. Exports and imports note in read_ the tables they used,
 * and relocations compares its targets with that list, so it must come after them.
 */
#include "pe_directories.h"

#include <stdio.h>
#include <string.h>

#include "byte_ranges.h"

namespace zkhost::pe {
namespace {

using bytes::inside;
using bytes::overlap;
std::string hex(uint64_t value) { return bytes::hexAddress(value); }

// Section flag bits. code() accepts a section that has either of them.
constexpr uint64_t kExecutable = 0x20000000, kCode = 0x20;
// Positions in Layout::directories, in the same order as the names below.
constexpr size_t kExport = 0, kImport = 1, kSecurity = 4, kBaseRelocation = 5, kTls = 9;
// run() indexes this with the directory's number, so a Layout may hold no more than 16
// directories.
const char *const kDirectoryNames[16] = {
    "export directory",       "import directory",       "resource directory",
    "exception directory",    "certificate directory",  "base relocation directory",
    "debug directory",        "architecture directory", "global pointer directory",
    "thread-local directory", "load configuration",     "bound import directory",
    "import address table",   "delay import directory", "runtime directory",
    "reserved directory"};

// A stretch of the image that relocations must leave alone. The name completes the error message
// "changes the ...".
struct Range {
    const char *name;
    uint64_t address, size;
};

// Holds references to the file, sections and layout, so it must not outlive them.
class Checker {
  public:
    Checker(const ImageBytes &file, const std::vector<Section> &sections, const Layout &layout)
        : file_(file), sections_(sections), l_(layout), word_(layout.wide ? 8 : 4) {}
    std::string run();

  private:
    // The file offset of [address, address + length) where the loader maps
    // file bytes: the headers, or a section's raw data within its size.
    bool fileOffset(uint64_t address, uint64_t length, uint64_t &offset,
                    const Section **in = nullptr) const {
        // The headers are mapped at the start of the image just as they stand in the file, so
        // address and offset are equal. They belong to no section, which the null pointer tells
        // the caller.
        if (inside(address, length, l_.headersSize)) {
            offset = address;
            if (in) *in = nullptr;
            return true;
        }
        for (const Section &s : sections_) {
            // Raw data is padded in the file, so a smaller virtual size sets the end: with
            // virtualSize 0x1234 and rawSize 0x1400, 0x1234 bytes count. A virtual size of 0 means
            // the raw size.
            const uint64_t mapped =
                s.virtualSize != 0 && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
            // The comparison comes first because the subtraction is unsigned and would wrap for an
            // address below the section.
            if (address >= s.address && inside(address - s.address, length, mapped)) {
                // For a section at 0x2000 with its raw data at 0x800, address 0x2010 lies at file
                // offset 0x810.
                offset = s.rawOffset + (address - s.address);
                if (in) *in = &s;
                return true;
            }
        }
        return false;
    }
    // Within a section's memory (file bytes and zero fill).
    bool inMemory(uint64_t address, uint64_t length) const {
        for (const Section &s : sections_) {
            // Unlike fileOffset, this counts memory beyond the raw data, which the loader fills
            // with zeros. The headers are not included.
            const uint64_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
            if (address >= s.address && inside(address - s.address, length, extent)) return true;
        }
        return false;
    }
    bool read(uint64_t address, uint64_t length, std::vector<uint8_t> &out) const {
        uint64_t offset = 0;
        // The length is checked against the mapped bytes before the buffer is sized, so an absurd
        // count in the file does not cause a huge allocation.
        if (!fileOffset(address, length, offset) || length > SIZE_MAX) return false;
        out.assign(static_cast<size_t>(length), 0);
        return file_.read(offset, static_cast<size_t>(length), out.data());
    }
    static uint64_t get(const std::vector<uint8_t> &bytes, uint64_t at, size_t width) {
        uint64_t value = 0;
        // Little-endian: starts from the highest byte, so the bytes 34 12 give 0x1234.
        for (size_t i = width; i-- > 0;) value = value << 8 | bytes[static_cast<size_t>(at + i)];
        return value;
    }
    bool string(uint64_t address) const;
    std::string code(const std::string &what, uint64_t address) const;
    std::string exports();
    std::string imports();
    std::string relocations();
    std::string threadLocal();

    const ImageBytes &file_;
    const std::vector<Section> &sections_;
    const Layout &l_;
    size_t word_;
    // The tables the loader reads after relocating, which no relocation may
    // change: import entries and names, export tables.
    std::vector<Range> read_;
};

// A name: its bytes and its end in mapped file bytes.
bool Checker::string(uint64_t address) const {
    uint64_t offset = 0;
    const Section *in = nullptr;
    if (!fileOffset(address, 1, offset, &in)) return false;
    // The name must end within the same section's mapped bytes, or within the headers. The limit
    // is the one fileOffset uses, as a file offset.
    const uint64_t end = in ? in->rawOffset + (in->virtualSize != 0 && in->virtualSize < in->rawSize
                                                   ? in->virtualSize
                                                   : in->rawSize)
                            : l_.headersSize;
    std::vector<uint8_t> chunk;
    for (uint64_t at = offset; at < end; at += chunk.size()) {
        // Reads up to 256 bytes at a time, as most names end early and the section may be large.
        const uint64_t n = end - at < 256 ? end - at : 256;
        chunk.assign(static_cast<size_t>(n), 0);
        if (!file_.read(at, static_cast<size_t>(n), chunk.data())) return false;
        if (memchr(chunk.data(), 0, chunk.size())) return true;
    }
    return false;
}

std::string Checker::code(const std::string &what, uint64_t address) const {
    uint64_t offset = 0;
    const Section *in = nullptr;
    // An address in the headers has no section and is refused as well.
    if (!fileOffset(address, 1, offset, &in) || !in || !(in->flags & (kExecutable | kCode)))
        return what + " at " + hex(address) + " outside the executable sections";
    return "";
}

std::string Checker::exports() {
    const Directory &d = l_.directories[kExport];
    std::vector<uint8_t> head, table;
    // The fixed part of the export directory is 40 bytes; the fields below are taken from it.
    if (d.size < 40 || !read(d.address, 40, head)) return "export directory cut short";
    const uint64_t name = get(head, 12, 4), functions = get(head, 20, 4);
    const uint64_t names = get(head, 24, 4), functionsAt = get(head, 28, 4);
    const uint64_t namesAt = get(head, 32, 4), ordinalsAt = get(head, 36, 4);
    if (name != 0 && !string(name)) return "export directory's library name outside the image";
    // The count has 32 bits, so four times it cannot overflow the 64-bit product.
    if (!read(functionsAt, 4 * functions, table)) return "exported addresses outside the image";
    read_.push_back({"exported addresses", functionsAt, 4 * functions});
    for (uint64_t i = 0; i < functions; ++i) {
        const uint64_t at = get(table, 4 * i, 4);
        // An address inside the directory forwards to another library by name.
        const bool forwarder = at >= d.address && at - d.address < d.size;
        // A zero entry is an unused ordinal and is skipped. A forwarder must be a readable name,
        // while another export need only lie in memory, since it may be a variable in the zero
        // fill.
        if (at != 0 && (forwarder ? !string(at) : !inMemory(at, 1)))
            return "export " + std::to_string(i) + " at " + hex(at) + " outside the image";
    }
    std::vector<uint8_t> ordinals;
    if (!read(namesAt, 4 * names, table) || !read(ordinalsAt, 2 * names, ordinals))
        return "export names outside the image";
    read_.push_back({"export names", namesAt, 4 * names});
    read_.push_back({"export ordinals", ordinalsAt, 2 * names});
    for (uint64_t i = 0; i < names; ++i) {
        if (!string(get(table, 4 * i, 4)))
            return "export name " + std::to_string(i) + " outside the image";
        // An ordinal here is an index into the address table: with 3 functions, 0 to 2 are good.
        if (get(ordinals, 2 * i, 2) >= functions)
            return "export name " + std::to_string(i) + " has no address";
    }
    return "";
}

std::string Checker::imports() {
    const Directory &d = l_.directories[kImport];
    // The file cannot hold more entries of 20 bytes than this, so it bounds both loops below.
    const uint64_t steps = file_.size() / 20 + 1;
    std::vector<uint8_t> entry, thunk;
    for (uint64_t i = 0;; ++i) {
        // Goes on to the closing entry and does not consult the directory's size, hence the fresh
        // read of each entry.
        const uint64_t at = d.address + 20 * i;
        if (i == steps || !read(at, 20, entry)) return "import directory runs outside the image";
        // Noted before the test for the end, so the closing entry is protected from relocations
        // too.
        read_.push_back({"import directory", at, 20});
        const uint64_t lookup = get(entry, 0, 4), name = get(entry, 12, 4);
        const uint64_t addresses = get(entry, 16, 4);
        if (name == 0 || addresses == 0) break;
        const std::string what = "import " + std::to_string(i);
        if (!string(name)) return what + "'s library name outside the image";
        // The names to look up, and the table the loader writes their
        // addresses into, one for one.
        const uint64_t names = lookup != 0 ? lookup : addresses;
        for (uint64_t k = 0;; ++k) {
            const uint64_t slot = names + k * word_;
            if (k == steps || !read(slot, word_, thunk))
                return what + "'s names run outside the image";
            // The loader writes this table, so it needs memory but not bytes in the file.
            if (!inMemory(addresses + k * word_, word_))
                return what + "'s address table runs outside the image";
            read_.push_back({"import names", slot, word_});
            const uint64_t value = get(thunk, 0, word_);
            if (value == 0) break;
            // The top bit of the entry, bit 31 or bit 63 by word size, marks an import by number,
            // which has no name to check.
            const bool byOrdinal = (value >> (8 * word_ - 1)) & 1;
            // The name follows a hint of two bytes, hence the 2.
            if (!byOrdinal && !string((value & 0x7fffffff) + 2))
                return what + "'s name " + std::to_string(k) + " outside the image";
        }
    }
    return "";
}

// Relies on read_ being filled by exports() and imports().
std::string Checker::relocations() {
    const Directory &d = l_.directories[kBaseRelocation];
    std::vector<uint8_t> block, entries;
    for (uint64_t at = 0; at < d.size;) {
        if (d.size - at < 8 || !read(d.address + at, 8, block))
            return "base relocation block at " + hex(d.address + at) + " cut short";
        const uint64_t page = get(block, 0, 4), size = get(block, 4, 4);
        // A size under 8 would make size - 8 wrap, and a size of 0 would never advance. Entries
        // take two bytes each, so the size is even, and the block must end within the directory.
        if (size < 8 || size % 2 != 0 || size > d.size - at)
            return "base relocation block at " + hex(d.address + at) + " of " +
                   std::to_string(size) + " bytes";
        read(d.address + at + 8, size - 8, entries);
        for (uint64_t k = 0; k < (size - 8) / 2; ++k) {
            // The top four bits are the type and the low twelve the place in the page: 0x3010 on
            // page 0x1000 is type 3 at 0x1010.
            const uint64_t e = get(entries, 2 * k, 2), type = e >> 12;
            if (type == 0) continue;  // padding
            // Type 3 changes four bytes and type 10 eight. The width must be that of the image's
            // addresses, so a 32-bit image may use only type 3 and a PE32+ image only type 10.
            const uint64_t width = type == 3 ? 4 : type == 10 ? 8 : 0;
            if (width == 0 || width != word_)
                return "base relocation of type " + std::to_string(type);
            const uint64_t target = page + (e & 0xfff);
            if (!inMemory(target, width))
                return "base relocation at " + hex(target) + " outside the image";
            // Sharing a single byte with a noted table is enough to refuse. The values there were
            // checked as they stand in the file, and a relocation would change them afterwards.
            for (const Range &r : read_)
                if (overlap(target, width, r.address, r.size))
                    return "base relocation at " + hex(target) + " changes the " + r.name;
        }
        at += size;
    }
    return "";
}

// Thread-local callbacks are called when the library is loaded; the
// directory holds addresses (image base included), not offsets.
std::string Checker::threadLocal() {
    const Directory &d = l_.directories[kTls];
    std::vector<uint8_t> dir, slot;
    if (d.size < 6 * word_ || !read(d.address, 6 * word_, dir))
        return "thread-local directory cut short";
    // Takes the image base off to get offsets like those elsewhere. An address below the base
    // wraps to a huge number, which the range tests then refuse.
    const uint64_t start = get(dir, 0, word_) - l_.imageBase;
    const uint64_t end = get(dir, word_, word_) - l_.imageBase;
    const uint64_t index = get(dir, 2 * word_, word_) - l_.imageBase;
    const uint64_t callbacks = get(dir, 3 * word_, word_);
    uint64_t offset = 0;
    // The order is tested first, so that end - start cannot wrap.
    if (end < start || !fileOffset(start, end - start, offset))
        return "thread-local data outside the image";
    // The loader stores the index here, so memory is enough.
    if (!inMemory(index, 4)) return "thread-local index outside the image";
    // No callback list is allowed, and then there is nothing more to check.
    if (callbacks == 0) return "";
    // More callback slots than this do not fit in the file, so the search for the closing zero is
    // bounded.
    const uint64_t steps = file_.size() / word_ + 1;
    for (uint64_t k = 0;; ++k) {
        const uint64_t at = callbacks - l_.imageBase + k * word_;
        if (k == steps || !read(at, word_, slot))
            return "thread-local callbacks run outside the image";
        const uint64_t callback = get(slot, 0, word_);
        if (callback == 0) break;
        // Each callback runs at load time, so it is held to the same rule as the entry point.
        std::string problem =
            code("thread-local callback " + std::to_string(k), callback - l_.imageBase);
        if (!problem.empty()) return problem;
    }
    return "";
}

std::string Checker::run() {
    // An entry point of 0 means that the library has none.
    if (l_.entryPoint != 0) {
        std::string problem = code("entry point", l_.entryPoint);
        if (!problem.empty()) return problem;
    }
    for (size_t i = 0; i < l_.directories.size(); ++i) {
        const Directory &d = l_.directories[i];
        // Certificates are given by file offset, and checked as such.
        if (i == kSecurity || d.size == 0) continue;
        // Each directory must lie as a whole in the headers or in one section's file bytes. The
        // walks below then look at what the directories point to.
        uint64_t offset = 0;
        if (!fileOffset(d.address, d.size, offset))
            return std::string(kDirectoryNames[i]) + " (" + std::to_string(d.size) + " bytes at " +
                   hex(d.address) + ") outside the image";
    }
    // An image may list fewer directories than the loader knows, so the index is checked before
    // use.
    auto given = [&](size_t i) { return i < l_.directories.size() && l_.directories[i].size != 0; };
    std::string problem;
    if (given(kExport)) problem = exports();
    if (problem.empty() && given(kImport)) problem = imports();
    // Must stay after exports and imports, whose noted tables it needs. Each step runs only if the
    // ones before it found no problem.
    if (problem.empty() && given(kBaseRelocation)) problem = relocations();
    if (problem.empty() && given(kTls)) problem = threadLocal();
    return problem;
}

}  // namespace

std::string directoryProblem(const ImageBytes &file, const std::vector<Section> &sections,
                             const Layout &layout) {
    // The checker lives for this one call, so its references to the arguments stay valid and no
    // noted table carries over to another image.
    return Checker(file, sections, layout).run();
}

}  // namespace zkhost::pe
