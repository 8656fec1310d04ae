/*
 * Checks the dynamic section of a module file, and the tables it points to, against what the
 * system loader relies on; the result is the first problem found, as a message, or an empty
 * string. One Checker makes one pass. It gathers the tags, finds the tables through them, reads
 * their bytes by way of the load segments, and records table ranges in tables_ and relocations in
 * relocations_. The last steps compare these two lists with each other and with the functions the
 * loader will call.
 */
#include "elf_dynamic.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "byte_ranges.h"

namespace zkhost::elf {
namespace {

using bytes::inside;
using bytes::overlap;
std::string hex(uint64_t value) { return bytes::hexAddress(value); }

// Dynamic tags the system loader acts on.
constexpr uint64_t kNull = 0, kNeeded = 1, kPltRelSz = 2, kHash = 4, kStrTab = 5, kSymTab = 6,
                   kRela = 7, kRelaSz = 8, kRelaEnt = 9, kStrSz = 10, kSymEnt = 11, kInit = 12,
                   kFini = 13, kSoName = 14, kRPath = 15, kRel = 17, kRelSz = 18, kRelEnt = 19,
                   kPltRel = 20, kTextRel = 22, kJmpRel = 23, kInitArray = 25, kFiniArray = 26,
                   kInitArraySz = 27, kFiniArraySz = 28, kRunPath = 29, kFlags = 30, kRelrSz = 35,
                   kRelr = 36, kRelrEnt = 37, kGnuHash = 0x6ffffef5, kVerSym = 0x6ffffff0,
                   kRelaCount = 0x6ffffff9, kRelCount = 0x6ffffffa, kVerDef = 0x6ffffffc,
                   kVerNeed = 0x6ffffffe, kAuxiliary = 0x7ffffffd, kFilter = 0x7fffffff;
constexpr uint64_t kDfTextRel = 4;
constexpr unsigned kSttTls = 6, kSttGnuIfunc = 10;
constexpr uint64_t kShnAbs = 0xfff1;
constexpr uint16_t kEmX86_64 = 62, kEm386 = 3;

// What a relocation does, as far as the checks need to know.
enum class Kind { none, absolute, relative, irelative, other };
// A width of 0 marks a type that writes nothing; relocation() then skips the target checks and
// does not keep the entry.
struct RelocType {
    Kind kind;
    unsigned width;  // bytes written at the target
};

// The dynamic relocation types of the x86 machines the system loader
// applies; false for any other (a copy relocation belongs to a program,
// never to a library).  Other machines: every type, one word written.
bool relocationType(uint16_t machine, uint64_t type, unsigned word, RelocType &out) {
    struct Entry {
        uint64_t type;
        RelocType what;
    };
    static const Entry x86_64[] = {
        {0, {Kind::none, 0}},    {1, {Kind::absolute, 8}},   {2, {Kind::other, 4}},
        {6, {Kind::other, 8}},   {7, {Kind::other, 8}},      {8, {Kind::relative, 8}},
        {10, {Kind::other, 4}},  {16, {Kind::other, 8}},     {17, {Kind::other, 8}},
        {18, {Kind::other, 8}},  {32, {Kind::other, 4}},     {33, {Kind::other, 8}},
        {36, {Kind::other, 16}}, {37, {Kind::irelative, 8}},
    };
    static const Entry i386[] = {
        {0, {Kind::none, 0}},       {1, {Kind::absolute, 4}}, {2, {Kind::other, 4}},
        {6, {Kind::other, 4}},      {7, {Kind::other, 4}},    {8, {Kind::relative, 4}},
        {14, {Kind::other, 4}},     {35, {Kind::other, 4}},   {36, {Kind::other, 4}},
        {37, {Kind::other, 4}},     {38, {Kind::other, 4}},   {41, {Kind::other, 8}},
        {42, {Kind::irelative, 4}},
    };
    const Entry *begin = nullptr, *end = nullptr;
    if (machine == kEmX86_64) {
        begin = std::begin(x86_64), end = std::end(x86_64);
    } else if (machine == kEm386) {
        begin = std::begin(i386), end = std::end(i386);
    } else {
        out = {Kind::other, word};
        return true;
    }
    for (const Entry *e = begin; e != end; ++e)
        if (e->type == type) {
            out = e->what;
            return true;
        }
    return false;
}

// An address range in the image that a check has accepted. The name is only pointed to, so it must
// outlive the Checker; the callers pass string literals.
struct Table {
    const char *name;
    uint64_t address, size;
};

// One relocation as the loader will apply it.
struct Relocation {
    // An address in the image, not a file offset.
    uint64_t target;
    uint32_t symbol;
    RelocType type;
    uint64_t addend;  // RELA: the entry's addend; REL and RELR: the word at the target
    bool inPlace;     // the addend is the word at the target
};

// Holds the state of a single run: the steps fill the members and later steps read them, so an
// instance is not meant to be run twice. The file and the load segments are held by reference and
// must outlive it.
class Checker {
  public:
    Checker(const ImageBytes &file, const std::vector<Load> &loads, const Format &format)
        : file_(file), loads_(loads), f_(format), word_(format.wide ? 8 : 4) {}

    std::string run(uint64_t address, uint64_t size);

  private:
    // ---- reading the mapped image
    // The load segment whose file bytes hold [address, address + length),
    // mapped with `access` (readable unless asked otherwise).
    const Load *holding(uint64_t address, uint64_t length, uint64_t access = kPfR) const {
        // The first segment that contains the range decides: if it lacks the access asked for, the
        // answer is null and no later segment is tried. A range that crosses from one segment into
        // the next is held by neither. The test is against filesz, so the zero-filled tail of a
        // segment does not count.
        for (const Load &load : loads_)
            if (address >= load.vaddr && inside(address - load.vaddr, length, load.filesz))
                return (load.flags & access) == access ? &load : nullptr;
        return nullptr;
    }
    // Unlike holding(), this measures against memsz and ignores the access flags, so it also
    // accepts memory that has no bytes in the file. It suits relocation targets and symbols, which
    // may lie in zero-filled data.
    const Load *covering(uint64_t address, uint64_t length) const {
        for (const Load &load : loads_)
            if (address >= load.vaddr && inside(address - load.vaddr, length, load.memsz))
                return &load;
        return nullptr;
    }
    // The file bytes the loader maps at [address, address + length).
    bool read(uint64_t address, uint64_t length, std::vector<uint8_t> &out) const {
        // The lookup comes before the allocation, so a length taken from the file is already
        // limited by a segment's filesz when the buffer is sized. The address is then turned into
        // a file offset: with a segment at offset 0x1000 mapped at 0x2000, address 0x2010 is read
        // from 0x1010.
        const Load *load = holding(address, length);
        if (!load || length > SIZE_MAX) return false;
        out.assign(static_cast<size_t>(length), 0);
        return file_.read(load->offset + (address - load->vaddr), static_cast<size_t>(length),
                          out.data());
    }
    // Collects bytes from the most significant down, in the file's byte order: the little-endian
    // pair 34 12 is read from its second byte first and gives 0x1234. There is no range check
    // here, so the caller must have read at least `at + width` bytes.
    uint64_t get(const std::vector<uint8_t> &bytes, uint64_t at, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = value << 8 | bytes[static_cast<size_t>(f_.big ? at + i : at + width - 1 - i)];
        return value;
    }
    bool has(uint64_t tag) const { return tags_.count(tag) != 0; }
    // A name string() has checked.
    const char *name(uint64_t offset) const {
        // Points into strtab_, which does not change after strings() has filled it. The offset
        // must have passed string(), which makes sure that a terminator follows.
        return reinterpret_cast<const char *>(strtab_.data()) + offset;
    }
    // std::map::at throws for a tag that is absent, so each use needs has() first, in the same
    // method or in a step that ran earlier.
    uint64_t at(uint64_t tag) const { return tags_.at(tag); }

    // ---- the parts of the check; each returns the reason or ""
    std::string readEntries(uint64_t address, uint64_t size);
    std::string table(const char *name, uint64_t address, uint64_t size, uint64_t align);
    std::string string(const char *what, uint64_t offset) const;
    std::string strings();
    std::string hashTable();
    std::string gnuHashTable();
    std::string hashTables();
    std::string symbols();
    std::string versions();
    std::string untouched() const;
    std::string relocations();
    std::string relocationTable(const char *name, uint64_t tableTag, uint64_t sizeTag,
                                uint64_t entryTag, bool withAddend, uint64_t countTag);
    std::string relrTable();
    std::string relocation(const Relocation &r);
    std::string code(const char *what, uint64_t address) const;
    std::string functions();
    std::string functionArray(const char *name, uint64_t arrayTag, uint64_t sizeTag);

    const ImageBytes &file_;
    const std::vector<Load> &loads_;
    Format f_;
    // Size in bytes of an address in this file: 8 in the wide format, else 4. Entry sizes and
    // alignments are derived from it.
    size_t word_;
    std::map<uint64_t, uint64_t> tags_;  // a tag given twice: the loader keeps the last
    std::vector<uint64_t> stringTags_;   // offsets the loader reads as names
    // Every needed library, in order; tags_ could not serve here because it keeps one value for a
    // tag.
    std::vector<uint64_t> needed_;
    std::vector<Table> tables_;  // what no relocation may change
    // Empty until strings() has run; string() refuses every offset before that.
    std::vector<uint8_t> strtab_;
    uint64_t symbolCount_ = 1;  // the null symbol is always read; then as the tables name
    std::vector<uint8_t> symtab_;
    // Kept for untouched() and functionArray(), which need the complete list. Entries get here
    // only after their target has passed the checks in relocation().
    std::vector<Relocation> relocations_;
    // Set at the start of relocations(), before any table is walked, since relocation() consults
    // it for each target.
    bool textRelocations_ = false;
};

std::string Checker::readEntries(uint64_t address, uint64_t size) {
    const size_t entry = 2 * word_;
    if (address % word_ != 0) return "dynamic section at " + hex(address) + " is misaligned";
    std::vector<uint8_t> bytes;
    if (!read(address, size, bytes)) return "dynamic section outside the load segments";
    for (uint64_t at = 0;; at += entry) {
        // `at` grows only after a whole entry was found to fit, so it never passes `size` and the
        // subtraction cannot wrap. With 16-byte entries and a size of 40, entries are read at 0
        // and 16; at 32 only 8 bytes are left, and the section is refused for lack of an end
        // entry.
        if (size - at < entry) return "dynamic section has no end entry";
        const uint64_t tag = get(bytes, at, word_), value = get(bytes, at + word_, word_);
        if (tag == kNull) break;
        tags_[tag] = value;
        if (tag == kNeeded) needed_.push_back(value);
        // These values are offsets into a string table whose place is not known yet, because its
        // tag may come later in the section. They are collected now and checked in strings().
        if (tag == kNeeded || tag == kSoName || tag == kRPath || tag == kRunPath ||
            tag == kAuxiliary || tag == kFilter)
            stringTags_.push_back(value);
    }
    // The whole given size is recorded, including whatever follows the end entry, so no relocation
    // may write there either.
    tables_.push_back({"dynamic section", address, size});
    return "";
}

// A table the loader reads: in a load segment's file bytes, aligned.
std::string Checker::table(const char *name, uint64_t address, uint64_t size, uint64_t align) {
    if (align > 1 && address % align != 0)
        return std::string(name) + " at " + hex(address) + " is misaligned";
    // Acceptance has a lasting effect: the recorded range is closed to relocations by untouched(),
    // and code() refuses functions inside it. An empty table may pass, but overlap() never reports
    // a range of no bytes.
    if (!holding(address, size))
        return std::string(name) + " (" + std::to_string(size) + " bytes at " + hex(address) +
               ") outside the load segments";
    tables_.push_back({name, address, size});
    return "";
}

std::string Checker::string(const char *what, uint64_t offset) const {
    // The offset is compared first, so the search starts inside the table and its length cannot
    // wrap. The search then proves that the name ends within the table, which is what lets name()
    // hand out a plain C string.
    if (offset >= strtab_.size() ||
        !memchr(strtab_.data() + offset, 0, strtab_.size() - static_cast<size_t>(offset)))
        return std::string(what) + " at " + std::to_string(offset) +
               " is no name of the string table (" + std::to_string(strtab_.size()) + " bytes)";
    return "";
}

std::string Checker::strings() {
    if (!has(kStrTab)) return "dynamic section names no string table";
    if (!has(kStrSz)) return "dynamic section gives no string table size";
    std::string problem = table("string table", at(kStrTab), at(kStrSz), 1);
    if (!problem.empty()) return problem;
    read(at(kStrTab), at(kStrSz), strtab_);
    for (uint64_t offset : stringTags_) {
        problem = string("library name", offset);
        if (!problem.empty()) return problem;
    }
    // A filter hands its symbols' lookups to other libraries; the loader
    // trips over its own bookkeeping with some (an empty name).
    if (has(kAuxiliary) || has(kFilter))
        return "declares itself a filter of another library, as no module does";
    // The offsets in needed_ were all put into stringTags_ as well, so the loop above has already
    // checked them and name() may be used.
    for (uint64_t offset : needed_)
        if (*name(offset) == '\0') return "needs a library without a name";
    return "";
}

// The classic hash table: the loader walks its chains, which must end.
std::string Checker::hashTable() {
    const uint64_t address = at(kHash);
    std::vector<uint8_t> head;
    if (address % 4 != 0) return "hash table at " + hex(address) + " is misaligned";
    if (!read(address, 8, head))
        return "hash table at " + hex(address) + " outside the load segments";
    const uint64_t buckets = get(head, 0, 4), chains = get(head, 4, 4);
    if (buckets == 0) return "hash table without buckets";
    // Both counts are 32-bit values held in 64 bits, so this sum and its product by 4 cannot wrap,
    // whatever the file says. Only after table() has accepted the size are buffers sized by these
    // counts.
    std::string problem = table("hash table", address, 4 * (2 + buckets + chains), 4);
    if (!problem.empty()) return problem;
    std::vector<uint8_t> words;
    read(address + 8, 4 * (buckets + chains), words);
    // Shared by all buckets, so a symbol may be reached once in the whole table. This catches a
    // chain that loops as well as two chains that join, and limits the walk to `chains` steps in
    // total.
    std::vector<bool> seen(static_cast<size_t>(chains), false);
    for (uint64_t b = 0; b < buckets; ++b)
        for (uint64_t i = get(words, 4 * b, 4); i != 0; i = get(words, 4 * (buckets + i), 4)) {
            if (i >= chains || seen[static_cast<size_t>(i)])
                return "hash table chain of bucket " + std::to_string(b) + " runs astray";
            seen[static_cast<size_t>(i)] = true;
        }
    // This table has one chain link for each symbol, so the number of links tells how many symbols
    // there are.
    symbolCount_ = std::max(symbolCount_, chains);
    return "";
}

// The GNU hash table: bloom filter, buckets, and chains whose last entry
// has its lowest bit set.
std::string Checker::gnuHashTable() {
    const uint64_t address = at(kGnuHash);
    std::vector<uint8_t> head;
    if (address % word_ != 0) return "GNU hash table at " + hex(address) + " is misaligned";
    if (!read(address, 16, head))
        return "GNU hash table at " + hex(address) + " outside the load segments";
    const uint64_t buckets = get(head, 0, 4), first = get(head, 4, 4);
    const uint64_t bloom = get(head, 8, 4);
    if (buckets == 0) return "GNU hash table without buckets";
    // The count must be a power of two, since the loader uses count - 1 as a mask. Clearing the
    // lowest set bit leaves 0 only for such a number: 4 & 3 is 0, but 6 & 5 is 4.
    if (bloom == 0 || (bloom & (bloom - 1)) != 0)
        return "GNU hash table with a bloom filter of " + std::to_string(bloom) + " words";
    // The chains follow a 16-byte header, the bloom words and the 4-byte buckets. With 8-byte
    // words, 2 bloom words and 3 buckets they start 16 + 16 + 12 = 44 bytes into the table. Their
    // own length is stored nowhere and has to be found by walking them.
    const uint64_t chainsAt = address + 16 + bloom * word_ + 4 * buckets;
    std::string problem = table("GNU hash table", address, chainsAt - address, word_);
    if (!problem.empty()) return problem;
    std::vector<uint8_t> words;
    read(address + 16 + bloom * word_, 4 * buckets, words);
    // Starting at `first` covers a table with empty buckets only: the chain part recorded below is
    // then 0 bytes long, and the symbols below `first` are still counted.
    uint64_t end = first;  // one past the last symbol a chain holds
    for (uint64_t b = 0; b < buckets; ++b) {
        const uint64_t start = get(words, 4 * b, 4);
        if (start == 0) continue;
        if (start < first)
            return "GNU hash table bucket " + std::to_string(b) + " names symbol " +
                   std::to_string(start) + ", below its first hashed symbol " +
                   std::to_string(first);
        // Chain words begin with symbol `first`, hence the index i - first, which the check above
        // keeps from going negative. A chain without an end mark stops when read() leaves the
        // segment. For first = 1 and a bucket that starts at 1, chain words with lowest bits 0 and
        // 1 cover symbols 1 and 2, and `end` becomes 3.
        for (uint64_t i = start;; ++i) {
            std::vector<uint8_t> link;
            if (!read(chainsAt + 4 * (i - first), 4, link))
                return "GNU hash table chain of bucket " + std::to_string(b) +
                       " runs beyond the load segments";
            end = std::max(end, i + 1);
            if (get(link, 0, 4) & 1) break;
        }
    }
    // table() has recorded the part before the chains; this second range has the same start and
    // takes in the chains as well, now that their length is known.
    tables_.push_back({"GNU hash table", address, chainsAt - address + 4 * (end - first)});
    symbolCount_ = std::max(symbolCount_, end);
    return "";
}

// The dynamic section does not say how many symbols there are, so at least one hash table is
// required to tell. If both are present both are checked, and the larger count stays in
// symbolCount_.
std::string Checker::hashTables() {
    if (!has(kSymTab)) return "dynamic section names no symbol table";
    if (!has(kHash) && !has(kGnuHash)) return "dynamic section names no symbol hash table";
    std::string problem;
    if (has(kHash)) problem = hashTable();
    if (problem.empty() && has(kGnuHash)) problem = gnuHashTable();
    return problem;
}

// Every symbol a hash table or relocation names.
std::string Checker::symbols() {
    const size_t entry = f_.wide ? 24 : 16;
    if (has(kSymEnt) && at(kSymEnt) != entry)
        return "symbol entry size " + std::to_string(at(kSymEnt)) + ", expected " +
               std::to_string(entry);
    std::string problem;
    const uint64_t address = at(kSymTab);
    // Dividing the file size, instead of multiplying the count, keeps a huge count from wrapping.
    // Relocations can raise the count to 2^32, as they name symbols by a 32-bit number. Once this
    // has passed, symbolCount_ * entry is no larger than the file.
    if (symbolCount_ > file_.size() / entry)
        return std::to_string(symbolCount_) + " symbols, more than the file holds";
    problem = table("symbol table", address, symbolCount_ * entry, word_);
    if (!problem.empty()) return problem;
    read(address, symbolCount_ * entry, symtab_);
    for (uint64_t i = 0; i < symbolCount_; ++i) {
        const size_t s = static_cast<size_t>(i * entry);
        const uint64_t name = get(symtab_, s, 4);
        // The two formats order the fields differently. The wide entry has info at 4, section at
        // 6, value at 8 and size at 16; the narrow one has value at 4, size at 8, info at 12 and
        // section at 14. functionArray() uses the same offsets for section and value, so both
        // places must agree.
        const unsigned info = symtab_[s + (f_.wide ? 4 : 12)];
        const uint64_t section = get(symtab_, s + (f_.wide ? 6 : 14), 2);
        const uint64_t value = get(symtab_, s + (f_.wide ? 8 : 4), word_);
        problem = string(("symbol " + std::to_string(i) + "'s name").c_str(), name);
        if (!problem.empty()) return problem;
        const uint64_t bytes = get(symtab_, s + (f_.wide ? 16 : 8), word_);
        // What the module defines lies in its image (a thread-local symbol's
        // value is an offset in its block, an absolute one no address).
        if (section != 0 && section != kShnAbs && (info & 0xf) != kSttTls &&
            !covering(value, bytes))
            return "symbol " + std::to_string(i) + " (" + std::to_string(bytes) + " bytes at " +
                   hex(value) + ") outside the image";
        // The loader calls an indirect function's resolver to find its value.
        if ((info & 0xf) == kSttGnuIfunc && section != 0) {
            problem = code(("resolver of symbol " + std::to_string(i)).c_str(), value);
            if (!problem.empty()) return problem;
        }
    }
    return "";
}

// Version tables: the loader follows their links and indexes its list of
// versions with each symbol's version number.
std::string Checker::versions() {
    // Version information is optional, but it has to be complete: the per-symbol numbers are of
    // use only together with tables that define them, and the other way round.
    const bool need = has(kVerNeed), def = has(kVerDef), sym = has(kVerSym);
    if (!need && !def && !sym) return "";
    if (!sym) return "version tables without a symbol version table";
    if (!need && !def) return "symbol version table without version definitions or needs";
    uint64_t highest = 0;
    std::vector<uint8_t> bytes;
    // Each link leads forward; the bound only guards against wrapping.
    const uint64_t steps = file_.size() / 8 + 1;
    if (need) {
        uint64_t entry = at(kVerNeed);
        // The walk follows the links and ends at a link of 0; the entry counts stored in the file
        // are not consulted. Each entry is recorded on its own, because entries need not lie side
        // by side.
        for (uint64_t step = 0;; ++step) {
            if (step == steps || entry % 4 != 0 || !read(entry, 16, bytes))
                return "version needs entry at " + hex(entry) + " outside the load segments";
            tables_.push_back({"version needs", entry, 16});
            const uint64_t fileName = get(bytes, 4, 4), aux = get(bytes, 8, 4);
            const uint64_t next = get(bytes, 12, 4);
            std::string problem = string("version needs file", fileName);
            if (!problem.empty()) return problem;
            // The loader asserts that the named library is one it loaded.
            const char *file = name(fileName);
            bool named = false;
            for (uint64_t n : needed_) named = named || strcmp(name(n), file) == 0;
            if (!named)
                return std::string("version needs of ") + file +
                       ", a library the module does not need";
            uint64_t item = entry + aux;
            for (uint64_t inner = 0;; ++inner) {
                // `item < entry` catches a sum that has wrapped around the address space.
                if (inner == steps || item < entry || item % 4 != 0 || !read(item, 16, bytes))
                    return "version needs entry at " + hex(item) + " outside the load segments";
                tables_.push_back({"version needs", item, 16});
                problem = string("version name", get(bytes, 8, 4));
                if (!problem.empty()) return problem;
                // The top bit of a version number is a flag and not part of the number, so 0x8003
                // counts as version 3. The same mask is used for definitions and for each symbol's
                // entry, which keeps the three comparable.
                highest = std::max(highest, get(bytes, 6, 2) & 0x7fff);
                const uint64_t link = get(bytes, 12, 4);
                if (link == 0) break;
                item += link;
            }
            if (next == 0) break;
            entry += next;
        }
    }
    if (def) {
        uint64_t entry = at(kVerDef);
        for (uint64_t step = 0;; ++step) {
            if (step == steps || entry % 4 != 0 || !read(entry, 20, bytes))
                return "version definition at " + hex(entry) + " outside the load segments";
            tables_.push_back({"version definitions", entry, 20});
            highest = std::max(highest, get(bytes, 4, 2) & 0x7fff);
            const uint64_t aux = entry + get(bytes, 12, 4), next = get(bytes, 16, 4);
            std::vector<uint8_t> name;
            if (aux < entry || aux % 4 != 0 || !read(aux, 8, name))
                return "version definition name at " + hex(aux) + " outside the load segments";
            tables_.push_back({"version definitions", aux, 8});
            std::string problem = string("version name", get(name, 0, 4));
            if (!problem.empty()) return problem;
            if (next == 0) break;
            entry += next;
        }
    }
    // From here on `highest` is at least 1, so the reserved numbers 0 and 1, for local and
    // unversioned symbols, pass the comparison below.
    if (highest == 0) return "version tables define no version";
    // The table has one 2-byte number for each symbol and no size of its own. Its length follows
    // from symbolCount_, which must be final by now; hash tables and relocations have both had
    // their say.
    std::string problem = table("symbol version table", at(kVerSym), 2 * symbolCount_, 2);
    if (!problem.empty()) return problem;
    read(at(kVerSym), 2 * symbolCount_, bytes);
    for (uint64_t i = 0; i < symbolCount_; ++i)
        if ((get(bytes, 2 * i, 2) & 0x7fff) > highest)
            return "symbol " + std::to_string(i) + " has version " +
                   std::to_string(get(bytes, 2 * i, 2) & 0x7fff) + ", beyond the " +
                   std::to_string(highest) + " defined";
    return "";
}

// Checks one table of relocations, with explicit addends or without. An `entryTag` or `countTag`
// of 0 means that the table has no such tag, and the check that goes with it is left out.
std::string Checker::relocationTable(const char *name, uint64_t tableTag, uint64_t sizeTag,
                                     uint64_t entryTag, bool withAddend, uint64_t countTag) {
    // An entry is an address and an info word, plus the addend if there is one: 24 or 16 bytes in
    // the wide format, 12 or 8 in the narrow one.
    const size_t entry = (withAddend ? 3 : 2) * word_;
    if (!has(sizeTag)) return std::string(name) + " without its size";
    if (entryTag && (!has(entryTag) || at(entryTag) != entry))
        return std::string(name) + " entry size " +
               (has(entryTag) ? std::to_string(at(entryTag)) : std::string("not given")) +
               ", expected " + std::to_string(entry);
    const uint64_t address = at(tableTag), size = at(sizeTag);
    if (size % entry != 0)
        return std::string(name) + " size " + std::to_string(size) + " is no whole number of " +
               std::to_string(entry) + "-byte entries";
    std::string problem = table(name, address, size, word_);
    if (!problem.empty()) return problem;
    std::vector<uint8_t> bytes;
    read(address, size, bytes);
    // The loader applies the first `count` entries as relative ones
    // without looking at their type.
    const uint64_t count = countTag && has(countTag) ? at(countTag) : 0;
    if (count > size / entry)
        return std::string(name) + " counts " + std::to_string(count) +
               " relative relocations of its " + std::to_string(size / entry);
    const RelocType relative = {Kind::relative, static_cast<unsigned>(word_)};
    for (uint64_t i = 0; i < size / entry; ++i) {
        const size_t e = static_cast<size_t>(i * entry);
        // Symbol and type share this word: the wide format splits it 32/32 bits, the narrow one
        // 24/8. A wide 0x500000001 and a narrow 0x501 both mean symbol 5, type 1.
        const uint64_t info = get(bytes, e + word_, word_);
        const uint64_t type = f_.wide ? info & 0xffffffff : info & 0xff;
        Relocation r{get(bytes, e, word_), static_cast<uint32_t>(f_.wide ? info >> 32 : info >> 8),
                     relative, withAddend ? get(bytes, e + 2 * word_, word_) : 0, !withAddend};
        // Replaces the relative type that `r` was built with by the one the entry names.
        const bool known = relocationType(f_.machine, type, static_cast<unsigned>(word_), r.type);
        if (!known)
            return std::string(name) + " entry " + std::to_string(i) + " has relocation type " +
                   std::to_string(type) + ", which no module may use";
        // The loader asserts the type of those it counts as relative.
        if (i < count && (f_.machine == kEmX86_64 || f_.machine == kEm386) &&
            r.type.kind != Kind::relative)
            return std::string(name) + " entry " + std::to_string(i) +
                   " is counted as relative but has type " + std::to_string(type);
        // On other machines the type was not compared with the count, so the entry is taken here
        // for what the loader will make of it.
        if (i < count) r.type = relative;
        problem = relocation(r);
        if (!problem.empty())
            return std::string(name) + " entry " + std::to_string(i) + ": " + problem;
    }
    return "";
}

// Packed relative relocations: an address, then bitmaps of the words
// after it.
std::string Checker::relrTable() {
    if (!has(kRelrSz)) return "packed relocation table without its size";
    if (!has(kRelrEnt) || at(kRelrEnt) != word_)
        return "packed relocation entry size not " + std::to_string(word_);
    const uint64_t address = at(kRelr), size = at(kRelrSz);
    if (size % word_ != 0) return "packed relocation table size is no whole number of words";
    std::string problem = table("packed relocation table", address, size, word_);
    if (!problem.empty()) return problem;
    std::vector<uint8_t> bytes;
    read(address, size, bytes);
    const RelocType relative = {Kind::relative, static_cast<unsigned>(word_)};
    uint64_t base = 0;
    bool haveBase = false;
    for (uint64_t i = 0; i < size / word_; ++i) {
        const uint64_t value = get(bytes, static_cast<size_t>(i * word_), word_);
        // An even word is an address that is itself relocated; an odd one is a bitmap whose bit k
        // + 1 stands for the word at base + k * word_. With 8-byte words, 0x2000 followed by 0x7
        // relocates 0x2000, 0x2008 and 0x2010.
        if ((value & 1) == 0) {
            problem = relocation({value, 0, relative, 0, true});
            base = value + word_;
            haveBase = true;
        } else {
            if (!haveBase) return "packed relocation table starts with a bitmap";
            const unsigned bits = static_cast<unsigned>(8 * word_ - 1);
            for (unsigned k = 0; k < bits && problem.empty(); ++k)
                if ((value >> (k + 1)) & 1)
                    problem = relocation({base + k * word_, 0, relative, 0, true});
            // A bitmap covers 63 or 31 words, one bit being its marker, and `base` moves past all
            // of them whether their bits are set or not. In the example above it goes from 0x2008
            // to 0x2200, where a following bitmap would continue.
            base += bits * word_;
        }
        if (!problem.empty()) return "packed relocation " + std::to_string(i) + ": " + problem;
    }
    return "";
}

std::string Checker::relocation(const Relocation &r) {
    // Comes before the early return, so that even an entry that writes nothing has its symbol
    // covered by symbols(). It also guarantees that functionArray() can index symtab_ with the
    // symbol of any kept relocation.
    symbolCount_ = std::max<uint64_t>(symbolCount_, uint64_t{r.symbol} + 1);
    if (r.type.width == 0) return "";
    const Load *load = covering(r.target, r.type.width);
    if (!load) return "target " + hex(r.target) + " outside the image";
    if (!(load->flags & kPfW) && !textRelocations_)
        return "target " + hex(r.target) + " in a read-only segment";
    if (r.type.kind == Kind::irelative) {
        uint64_t resolver = r.addend;
        // Without an explicit addend the resolver's address is the word at the target, so the
        // target must then have bytes in the file and not only memory.
        if (r.inPlace) {
            std::vector<uint8_t> word;
            if (!read(r.target, word_, word)) return "resolver of " + hex(r.target) + " unknown";
            resolver = get(word, 0, word_);
        }
        std::string problem = code("resolver", resolver);
        if (!problem.empty()) return problem;
    }
    relocations_.push_back(r);
    return "";
}

std::string Checker::relocations() {
    // The loader makes read-only segments writable for them only when asked.
    textRelocations_ = has(kTextRel) || (has(kFlags) && (at(kFlags) & kDfTextRel));
    std::string problem;
    if (has(kRela))
        problem = relocationTable("relocation table", kRela, kRelaSz, kRelaEnt, true, kRelaCount);
    if (problem.empty() && has(kRel))
        problem = relocationTable("relocation table", kRel, kRelSz, kRelEnt, false, kRelCount);
    if (problem.empty() && (has(kJmpRel) || has(kPltRel) || has(kPltRelSz))) {
        if (!has(kJmpRel) || !has(kPltRel) || !has(kPltRelSz))
            return "procedure linkage relocations given in part";
        const uint64_t kind = at(kPltRel);
        const bool rela = kind == kRela;
        // x86-64 uses only entries with addends and i386 only entries without; on another machine
        // either kind is accepted.
        if ((kind != kRela && kind != kRel) || (f_.machine == kEmX86_64 && !rela) ||
            (f_.machine == kEm386 && rela))
            return "procedure linkage relocations of kind " + std::to_string(kind);
        problem = relocationTable("procedure linkage relocations", kJmpRel, kPltRelSz, 0, rela, 0);
        // They may be the tail of the other relocations, which the loader
        // then takes apart, or apart from them; else some are applied twice.
        const uint64_t start = at(kJmpRel), size = at(kPltRelSz);
        const uint64_t other = rela ? kRela : kRel, otherSize = rela ? kRelaSz : kRelSz;
        if (problem.empty() && has(other)) {
            const uint64_t o = at(other), n = at(otherSize);
            // `start >= o` is tested first, so the differences cannot wrap. For other relocations
            // at 0x1000 of size 0x300, a start of 0x1200 with size 0x100 is the tail: 0x200 bytes
            // in, and exactly the 0x100 bytes that remain. Size 0x80 would overlap without being
            // the tail, and is refused.
            const bool tail = start >= o && start - o <= n && size == n - (start - o);
            if (!tail && overlap(start, size, o, n))
                return "procedure linkage relocations overlap the others";
        }
    }
    if (problem.empty() && has(kRelr)) problem = relrTable();
    return problem;
}

// No relocation may change a table the loader trusts after these checks.
std::string Checker::untouched() const {
    // Compares every kept relocation with every recorded table, so it has to follow versions(),
    // the last step that adds tables. The bytes checked earlier came from the file; this makes
    // sure that the loader will find the same ones in memory.
    for (const Relocation &r : relocations_)
        for (const Table &t : tables_)
            if (overlap(r.target, r.type.width, t.address, t.size))
                return "relocation at " + hex(r.target) + " changes the " + t.name;
    return "";
}

// A function the loader calls: in the file bytes of an executable segment,
// neither in the file's headers nor in a table the loader reads.
std::string Checker::code(const char *what, uint64_t address) const {
    // One byte is enough to place the entry point; how far the function extends is not known here.
    // Only the executable flag is asked for.
    const Load *load = holding(address, 1, kPfX);
    if (!load)
        return std::string(what) + " at " + hex(address) + " outside the executable segments";
    // headersEnd is compared with a file offset, so the address is converted first: in a segment
    // at offset 0, an address 0x20 past its start lies at file offset 0x20.
    if (load->offset + (address - load->vaddr) < f_.headersEnd)
        return std::string(what) + " at " + hex(address) + " in the file's headers";
    // Looks at the tables recorded so far. functions() runs last and therefore sees all of them.
    for (const Table &t : tables_)
        if (overlap(address, 1, t.address, t.size))
            return std::string(what) + " at " + hex(address) + " in the " + t.name;
    return "";
}

// An array of functions the loader calls: each entry is set by exactly one
// relocation to an address of the module's code.
std::string Checker::functionArray(const char *name, uint64_t arrayTag, uint64_t sizeTag) {
    // The array is optional, and its absence is no problem.
    if (!has(arrayTag)) return "";
    if (!has(sizeTag)) return std::string(name) + " without its size";
    const uint64_t address = at(arrayTag), size = at(sizeTag);
    if (size % word_ != 0) return std::string(name) + " size is no whole number of words";
    if (address % word_ != 0) return std::string(name) + " at " + hex(address) + " is misaligned";
    std::vector<uint8_t> bytes;
    if (!read(address, size, bytes))
        return std::string(name) + " (" + std::to_string(size) + " bytes at " + hex(address) +
               ") outside the load segments";
    // For other machines relocationType() reports each type as Kind::other, so what an entry will
    // hold cannot be worked out, and the check ends with the array's place and size.
    if (f_.machine != kEmX86_64 && f_.machine != kEm386) return "";
    const size_t entrySize = (f_.wide ? 24 : 16);
    for (uint64_t i = 0; i < size / word_; ++i) {
        const uint64_t entry = address + i * word_;
        const Relocation *set = nullptr;
        // The search goes through the whole list without stopping at the first hit, because a
        // second relocation of the same entry would change the result of the first. One that
        // touches the entry must also cover it exactly; otherwise the final address would be a
        // mixture of old and new bytes.
        for (const Relocation &r : relocations_) {
            if (!overlap(r.target, r.type.width, entry, word_)) continue;
            if (set) return std::string(name) + " entry " + std::to_string(i) + " relocated twice";
            if (r.target != entry || r.type.width != word_)
                return std::string(name) + " entry " + std::to_string(i) + " relocated in part";
            set = &r;
        }
        const std::string what = std::string(name) + " entry " + std::to_string(i);
        if (!set) return what + " is not relocated";
        // Packed relocations and those without explicit addends take the word stored in the array
        // itself, which was read above.
        const uint64_t addend =
            set->inPlace ? get(bytes, static_cast<size_t>(i * word_), word_) : set->addend;
        // A relative relocation adds the load address to the addend, so the addend is the
        // function's address within the module and can go to code() as it is.
        if (set->type.kind == Kind::relative) {
            std::string problem = code(what.c_str(), addend);
            if (!problem.empty()) return problem;
        } else if (set->type.kind == Kind::absolute && set->symbol != 0) {
            // The index is within symtab_, since relocation() raised symbolCount_ past this symbol
            // before symbols() read the table.
            const size_t s = static_cast<size_t>(set->symbol * entrySize);
            const uint64_t section = get(symtab_, s + (f_.wide ? 6 : 14), 2);
            const uint64_t value = get(symtab_, s + (f_.wide ? 8 : 4), word_);
            // A function of another library is that library's to check.
            if (section != 0) {
                std::string problem = code(what.c_str(), value + addend);
                if (!problem.empty()) return problem;
            }
        } else {
            return what + " is set by a relocation of another kind";
        }
    }
    return "";
}

// The two single functions are given directly as addresses in the dynamic section, so code() can
// judge them without a relocation; the arrays need the relocations that fill them.
std::string Checker::functions() {
    std::string problem;
    if (has(kInit)) problem = code("start-up function", at(kInit));
    if (problem.empty() && has(kFini)) problem = code("clean-up function", at(kFini));
    if (problem.empty())
        problem = functionArray("start-up function array", kInitArray, kInitArraySz);
    if (problem.empty())
        problem = functionArray("clean-up function array", kFiniArray, kFiniArraySz);
    return problem;
}

// The order matters. Tags come first, then the strings that later messages and names rely on. Hash
// tables and relocations must both have raised symbolCount_ before symbols() and versions() size
// their tables by it. untouched() needs the full lists of tables and relocations, and functions()
// needs symtab_ besides. The first problem ends the run, so a step may count on what the earlier
// ones accepted.
std::string Checker::run(uint64_t address, uint64_t size) {
    std::string problem = readEntries(address, size);
    if (problem.empty()) problem = strings();
    if (problem.empty()) problem = hashTables();
    if (problem.empty()) problem = relocations();
    if (problem.empty()) problem = symbols();
    if (problem.empty()) problem = versions();
    if (problem.empty()) problem = untouched();
    if (problem.empty()) problem = functions();
    return problem;
}

}  // namespace

// Gives an empty string if no problem was found. `address` and `size` are those of the dynamic
// section in the mapped image; the Checker lives only for this call, so its references stay valid.
std::string dynamicProblem(const ImageBytes &file, const std::vector<Load> &loads, uint64_t address,
                           uint64_t size, const Format &format) {
    return Checker(file, loads, format).run(address, size);
}

}  // namespace zkhost::elf
