/*
 * Checks a module file's headers before the system loader gets it, and returns the first problem
 * as a sentence, or an empty string. hostImageProblem picks the ELF or the PE check and supplies
 * the machine this program was built for. Both work inwards: identification, main header, then the
 * tables it points to, with offsets and lengths compared with the file size before they are relied
 * on. What the loader follows in the mapped image is left to elf::dynamicProblem and
 * pe::directoryProblem, which need the segments, sections and directories gathered here. File
 * contents are reached only through ImageBytes::read, so a file on disk and one in memory are
 * checked alike.
 */
#include "zkhost/image.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "byte_ranges.h"
#include "elf_dynamic.h"
#include "pe_directories.h"

namespace zkhost {
namespace {

using bytes::inside;

std::string span(uint64_t offset, uint64_t length) {
    return std::to_string(length) + " bytes at offset " + std::to_string(offset);
}

// For a 10-byte file this reads "ELF header (64 bytes at offset 0) beyond the end of the file (10
// bytes)".
std::string beyondEnd(const std::string &what, uint64_t offset, uint64_t length, uint64_t size) {
    return what + " (" + span(offset, length) + ") beyond the end of the file (" +
           std::to_string(size) + " bytes)";
}

// digits is the least width, padded with zeros: 0x14C with 4 digits is shown as 0x014C.
std::string hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Unsigned fields of a header read into memory, in the file's byte order.
class Fields {
  public:
    // Keeps a reference to the bytes, not a copy. The functions below reuse one vector for
    // successive reads, so a Fields over it must be done with before the next readBlock.
    Fields(const std::vector<uint8_t> &bytes, bool bigEndian)
        : bytes_(bytes), bigEndian_(bigEndian) {}
    // The caller read enough bytes for every field it asks for.
    uint64_t get(size_t offset, size_t width) const {
        // Takes the most significant byte first, wherever it lies. A little-endian 03 00 at offset
        // 16 is read as byte 17, then byte 16: 0 << 8 | 3 = 3. Widths up to 8 fit the result.
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const size_t at = bigEndian_ ? offset + i : offset + width - 1 - i;
            value = value << 8 | bytes_[at];
        }
        return value;
    }

  private:
    const std::vector<uint8_t> &bytes_;
    bool bigEndian_;
};

// The buffer is sized before the read can fail, so the length must be small: callers pass a fixed
// record size or one from a 16-bit field.
bool readBlock(const ImageBytes &file, uint64_t offset, size_t length, std::vector<uint8_t> &out) {
    out.assign(length, 0);
    return file.read(offset, length, out.data());
}

// Where the fields of the ELF records sit in either class.
struct ElfLayout {
    // The members are byte offsets within their record, except headerSize, phSize and shSize,
    // which are whole record sizes, and word, the width of an address or offset. shSizeField is
    // where a section header keeps the section's length, not to be confused with shSize. The two
    // tables below are filled by position, so a new member must go into both at the same place.
    size_t headerSize, phoff, shoff, phentsize, phnum, shentsize, shnum, word;
    size_t phSize, pType, pOffset, pVaddr, pFilesz, pMemsz, pFlags, pAlign;
    size_t shSize, shType, shOffset, shSizeField;
};
constexpr ElfLayout kElf32{52, 28, 32, 42, 44, 46, 48, 4, 32, 0,
                           4,  8,  16, 20, 24, 28, 40, 4, 16, 20};
// Not simply the 32-bit table widened: the segment flags move from near the end of the record (24)
// to right behind the type (4).
constexpr ElfLayout kElf64{64, 32, 40, 54, 56, 58, 60, 8, 56, 0,
                           8,  16, 32, 40, 4,  48, 64, 4, 24, 32};

constexpr uint16_t kElfSharedObject = 3;
constexpr uint32_t kPtLoad = 1, kPtDynamic = 2;
// Entries of these two types have no bytes in the file, so their offsets are not checked.
constexpr uint32_t kShtNull = 0, kShtNobits = 8;
// Section counts beyond the 16-bit header field; none of ours comes close.
constexpr uint64_t kMaxElfSections = 65536;

// Program header types beyond load and dynamic whose memory the system
// loader reads or changes.
constexpr uint32_t kPtNote = 4, kPtPhdr = 6, kPtTls = 7, kPtGnuProperty = 0x6474e553,
                   kPtGnuRelro = 0x6474e552;
// The loader maps whole pages; two load segments never share one.
constexpr uint64_t kPage = 4096;

// Checks the program headers in two passes. The first collects the load segments and tests them
// against the file and each other; the dynamic and other segments are only noted, because they
// must lie inside load segments that may come later in the table. The second pass does that
// comparison, and elf::dynamicProblem then gets the collected loads.
std::string elfSegments(const ImageBytes &file, const Fields &header, const ElfLayout &l, bool big,
                        uint16_t machine) {
    const uint64_t size = file.size();
    const uint64_t phoff = header.get(l.phoff, l.word);
    const uint64_t phentsize = header.get(l.phentsize, 2), phnum = header.get(l.phnum, 2);
    if (phentsize != l.phSize)
        return "program header size " + std::to_string(phentsize) + ", expected " +
               std::to_string(l.phSize);
    if (phnum == 0) return "no program headers";
    // Both factors come from 16-bit fields, so the product cannot wrap.
    if (!inside(phoff, phnum * phentsize, size))
        return beyondEnd("program headers", phoff, phnum * phentsize, size);

    struct Other {
        std::string name;
        uint64_t type, vaddr, filesz, memsz, align;
    };
    std::vector<elf::Load> loads;
    std::vector<Other> others;
    bool haveDynamic = false;
    uint64_t dynamicVaddr = 0, dynamicSize = 0, dynamicFlags = 0;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < phnum; ++i) {
        if (!readBlock(file, phoff + i * phentsize, l.phSize, bytes))
            return "program headers unreadable";
        const Fields ph(bytes, big);
        const uint64_t type = ph.get(l.pType, 4), offset = ph.get(l.pOffset, l.word);
        const uint64_t filesz = ph.get(l.pFilesz, l.word), memsz = ph.get(l.pMemsz, l.word);
        const uint64_t vaddr = ph.get(l.pVaddr, l.word), flags = ph.get(l.pFlags, 4);
        const std::string name = "segment " + std::to_string(i);
        if (type == kPtLoad) {
            if (!inside(offset, filesz, size))
                return beyondEnd("load " + name, offset, filesz, size);
            // Memory beyond the file bytes is filled with zeros; the reverse would leave file
            // bytes with no place to go.
            if (filesz > memsz) return "load " + name + " holds more file bytes than memory";
            // One page is held back at the top of the range so that rounding an end up to a whole
            // page, as done below, cannot wrap.
            if (!inside(vaddr, memsz, UINT64_MAX - kPage))
                return "load " + name + " wraps around the address space";
            // The loader sizes the image from the first and last segment.
            if (!loads.empty()) {
                const elf::Load &last = loads.back();
                // Ends round up and starts round down to whole pages. After a segment ending at
                // 0x1234 the limit is 0x2000: a start of 0x1F00 rounds to 0x1000 and is refused,
                // 0x2010 rounds to 0x2000 and passes. This also enforces the ascending order
                // without shared pages that elf::dynamicProblem asks for.
                const uint64_t lastEnd = (last.vaddr + last.memsz + kPage - 1) / kPage * kPage;
                if (vaddr / kPage * kPage < lastEnd)
                    return "load " + name + " at " + std::to_string(vaddr) +
                           " is not above the pages of the one before";
            }
            loads.push_back({offset, vaddr, filesz, memsz, flags});
        } else if (type == kPtDynamic) {
            if (!inside(offset, filesz, size))
                return beyondEnd("dynamic " + name, offset, filesz, size);
            haveDynamic = true;
            dynamicVaddr = vaddr, dynamicSize = filesz, dynamicFlags = flags;
        } else if (type == kPtNote || type == kPtPhdr || type == kPtTls || type == kPtGnuProperty ||
                   type == kPtGnuRelro) {
            // The file offset is not kept: the loader reaches these by address, so only their
            // place in memory is checked.
            others.push_back({name, type, vaddr, filesz, memsz, ph.get(l.pAlign, l.word)});
        }
    }
    if (loads.empty()) return "no load segment";
    if (!haveDynamic) return "no dynamic segment";
    // The loader reads these from memory, where only the load segments'
    // file bytes are.
    auto inLoad = [&](uint64_t vaddr, uint64_t length) {
        // The range must lie in the file part of one load segment, and that segment must be
        // readable. The zero-filled rest, from filesz to memsz, does not count. Testing vaddr
        // first keeps the subtraction from wrapping.
        for (const elf::Load &load : loads)
            if (vaddr >= load.vaddr && inside(vaddr - load.vaddr, length, load.filesz))
                return (load.flags & elf::kPfR) != 0;
        return false;
    };
    if (!inLoad(dynamicVaddr, dynamicSize)) return "dynamic segment outside the load segments";
    // The loader adjusts the entries in place unless the segment says it
    // is read-only.
    for (const elf::Load &load : loads)
        if ((dynamicFlags & elf::kPfW) && !(load.flags & elf::kPfW) && dynamicVaddr >= load.vaddr &&
            dynamicVaddr - load.vaddr < load.filesz)
            return "writable dynamic segment in a read-only load segment";
    for (const Other &o : others) {
        if (o.type == kPtTls) {
            if (o.filesz > o.memsz)
                return "thread-local " + o.name + " holds more file bytes than memory";
            // The mask test accepts powers of two and 0: 8 & 7 is 0, while 24 & 23 is 16 and is
            // refused. More than a page is refused as well.
            if (o.align > kPage || (o.align & (o.align - 1)) != 0)
                return "thread-local " + o.name + " aligned to " + std::to_string(o.align) +
                       " bytes";
        }
        bool within = false;
        // Measured by memory size, unlike the others, since protection applies to pages and not to
        // file bytes. The end rounds down and the load segment's end rounds up: with a segment
        // ending at 0x2800 the limit is page 3, so a range ending at 0x3000 passes and one ending
        // at 0x4000 does not. The inside() test keeps the end from wrapping.
        if (o.type == kPtGnuRelro) {
            // Made read-only after relocation: the whole pages it covers,
            // which must be a load segment's.
            for (const elf::Load &load : loads)
                within = within || (o.vaddr >= load.vaddr && inside(o.vaddr, o.memsz, UINT64_MAX) &&
                                    (o.vaddr + o.memsz) / kPage <=
                                        (load.vaddr + load.memsz + kPage - 1) / kPage);
        } else {
            within = inLoad(o.vaddr, o.filesz);
        }
        if (!within) return o.name + " outside the load segments";
    }
    // The program headers may lie anywhere in the file, so the end is whichever of the two reaches
    // further.
    const uint64_t headersEnd = std::max<uint64_t>(l.headerSize, phoff + phnum * phentsize);
    return elf::dynamicProblem(file, loads, dynamicVaddr, dynamicSize,
                               {big, l.word == 8, machine, headersEnd});
}

// Checks that every section with bytes in the file lies within it. A file without a section table
// passes, since the segments alone describe what is mapped.
std::string elfSections(const ImageBytes &file, const Fields &header, const ElfLayout &l,
                        bool big) {
    const uint64_t size = file.size();
    const uint64_t shoff = header.get(l.shoff, l.word);
    if (shoff == 0) return "";  // no section header table: nothing more to check
    const uint64_t shentsize = header.get(l.shentsize, 2);
    if (shentsize != l.shSize)
        return "section header size " + std::to_string(shentsize) + ", expected " +
               std::to_string(l.shSize);
    std::vector<uint8_t> bytes;
    uint64_t count = header.get(l.shnum, 2);
    if (count == 0) {  // the count did not fit: the first entry's size holds it
        if (!readBlock(file, shoff, l.shSize, bytes))
            return beyondEnd("section header table", shoff, l.shSize, size);
        count = Fields(bytes, big).get(l.shSizeField, l.word);
        // The count can be 64 bits wide here. Limiting it keeps count * shSize below from wrapping
        // and the loop short.
        if (count > kMaxElfSections) return std::to_string(count) + " sections, too many";
    }
    if (!inside(shoff, count * l.shSize, size))
        return beyondEnd("section header table", shoff, count * l.shSize, size);
    for (uint64_t i = 0; i < count; ++i) {
        if (!readBlock(file, shoff + i * l.shSize, l.shSize, bytes))
            return "section headers unreadable";
        const Fields sh(bytes, big);
        const uint64_t type = sh.get(l.shType, 4);
        // Skipped before the offset is looked at, as a .bss section may well name a place past the
        // end of the file.
        if (type == kShtNull || type == kShtNobits) continue;
        const uint64_t offset = sh.get(l.shOffset, l.word), length = sh.get(l.shSizeField, l.word);
        if (!inside(offset, length, size))
            return beyondEnd("section " + std::to_string(i), offset, length, size);
    }
    return "";
}

const char *elfClassName(int elfClass) {
    return elfClass == 1 ? "32-bit" : elfClass == 2 ? "64-bit" : "unknown-class";
}
const char *elfEncodingName(int encoding) {
    return encoding == 1 ? "little-endian" : encoding == 2 ? "big-endian" : "unknown-encoding";
}

}  // namespace

bool MemoryImage::read(uint64_t offset, size_t length, void *out) const {
    if (!inside(offset, length, bytes_.size())) return false;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (length != 0) memcpy(out, bytes_.data() + offset, length);
    return true;
}

// Measures the file once, by seeking to its end. On any failure good_ is not set, and read then
// refuses every request, so a file that cannot be opened shows up as unreadable in the checks.
FileImage::FileImage(const std::string &path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (!in_ || end < 0) return;
    size_ = static_cast<uint64_t>(end);
    good_ = true;
}

bool FileImage::read(uint64_t offset, size_t length, void *out) const {
    if (!good_ || !inside(offset, length, size_)) return false;
    // A read that ran short leaves the stream's error flags set, and later seeks and reads would
    // fail until they are cleared.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char *>(out), static_cast<std::streamsize>(length));
    // The range was checked against the size taken at opening; the count still catches a file that
    // has become shorter since.
    return in_.gcount() == static_cast<std::streamsize>(length);
}

// Compares the file with the target from the outside in, so that the message names the most basic
// mismatch: kind of file, class, byte order, version, type, machine. Segments and sections are
// examined only after those agree, because the layout and byte order used to read them depend on
// it.
std::string elfProblem(const ImageBytes &file, const ElfTarget &target) {
    const uint64_t size = file.size();
    std::vector<uint8_t> ident;
    // Reads just the four magic bytes, so that a very short file is still told apart by kind
    // before being called cut short.
    if (!readBlock(file, 0, 4, ident) || memcmp(ident.data(), "\177ELF", 4) != 0) {
        // The commonest mistake: a module built for the other platform.
        if (readBlock(file, 0, 2, ident) && ident[0] == 'M' && ident[1] == 'Z')
            return "a Windows module (PE file), not an ELF file: this host loads Linux modules "
                   "(.so); the Windows ones run under zkhost.exe";
        return "not an ELF file";
    }
    if (!readBlock(file, 0, 16, ident)) return "ELF identification cut short";
    // Bytes 4, 5 and 6 of the identification are the class, the byte order and the version. They
    // are single bytes, so they can be read before the byte order is known.
    if (ident[4] != target.elfClass)
        return std::string("a ") + elfClassName(ident[4]) + " ELF file; this host loads " +
               elfClassName(target.elfClass) + " ones";
    if (ident[5] != target.encoding)
        return std::string("a ") + elfEncodingName(ident[5]) + " ELF file; this host loads " +
               elfEncodingName(target.encoding) + " ones";
    if (ident[6] != 1) return "unknown ELF version " + std::to_string(ident[6]);

    // The file's class was found equal to the target's above, so the target can choose the layout.
    const ElfLayout &l = target.elfClass == 1 ? kElf32 : kElf64;
    const bool big = target.encoding == 2;
    std::vector<uint8_t> bytes;
    if (!readBlock(file, 0, l.headerSize, bytes))
        return beyondEnd("ELF header", 0, l.headerSize, size);
    const Fields header(bytes, big);
    // Type and machine sit at the same offsets in both classes, which is why they are not in
    // ElfLayout.
    const uint64_t type = header.get(16, 2), machine = header.get(18, 2);
    if (type != kElfSharedObject)
        return "not a shared object (ELF type " + std::to_string(type) + ")";
    if (machine != target.machine)
        return "built for ELF machine " + std::to_string(machine) + "; this host is machine " +
               std::to_string(target.machine);
    std::string problem = elfSegments(file, header, l, big, target.machine);
    // The sections are looked at only if the segments passed, so a problem with a segment is the
    // one reported.
    if (problem.empty()) problem = elfSections(file, header, l, big);
    return problem;
}

// Follows the PE headers in file order: DOS header, signature and COFF header, optional header
// with its directories, section table, symbol and string tables. Numbers are read as
// little-endian, which the format prescribes on every machine. The sections and directories
// collected on the way go to pe::directoryProblem at the end.
std::string peProblem(const ImageBytes &file, uint16_t machine) {
    const uint64_t size = file.size();
    std::vector<uint8_t> bytes;
    if (!readBlock(file, 0, 2, bytes) || bytes[0] != 'M' || bytes[1] != 'Z') {
        if (readBlock(file, 0, 4, bytes) && memcmp(bytes.data(), "\177ELF", 4) == 0)
            return "a Linux module (ELF file), not a PE file: this host loads Windows modules "
                   "(.p); the Linux ones run under the Linux zkhost";
        return "not a PE file (no MZ header)";
    }
    if (!readBlock(file, 0, 64, bytes)) return "DOS header cut short";
    // The DOS header keeps the file offset of the NT headers at 0x3c. It is any 32-bit number at
    // this point, and the next read refuses one that leads out of the file.
    const uint64_t nt = Fields(bytes, false).get(0x3c, 4);
    // 24 bytes are the 4-byte signature and the 20-byte COFF header, so the offsets into coff
    // below count from the signature and the machine is at 4.
    if (!readBlock(file, nt, 24, bytes)) return beyondEnd("NT headers", nt, 24, size);
    if (memcmp(bytes.data(), "PE\0\0", 4) != 0)
        return "no PE signature at offset " + std::to_string(nt);
    const Fields coff(bytes, false);
    const uint16_t fileMachine = static_cast<uint16_t>(coff.get(4, 2));
    // All COFF fields are taken out here because the next readBlock refills the bytes that coff
    // looks at.
    const uint64_t sectionCount = coff.get(6, 2), symbols = coff.get(12, 4);
    const uint64_t symbolCount = coff.get(16, 4), optionalSize = coff.get(20, 2);
    const uint64_t characteristics = coff.get(22, 2);
    if (fileMachine != machine)
        return "built for machine " + hex(fileMachine, 4) + "; this host is " + hex(machine, 4);
    // Both flags are needed: 0x0002 marks an executable image, 0x2000 a DLL.
    if (!(characteristics & 0x0002) || !(characteristics & 0x2000)) return "not a DLL";

    // The optional header up to its count of data directories.
    const bool pe32 = machine == 0x14C || machine == 0x1C4;
    // PE32 and PE32+ differ in the width of some fields, which moves the directory count from 92
    // to 108. The magic must fit the machine, or the offsets below would hit the wrong fields.
    const uint64_t magic = pe32 ? 0x10B : 0x20B;
    const size_t directoryCountAt = pe32 ? 92 : 108;
    const uint64_t optional = nt + 24;
    if (!readBlock(file, optional, static_cast<size_t>(optionalSize), bytes))
        return beyondEnd("optional header", optional, optionalSize, size);
    // The + 4 is the count itself. Past this test the fixed fields read below, all at lower
    // offsets, are within the bytes read.
    if (optionalSize < directoryCountAt + 4) return "optional header too short";
    const Fields opt(bytes, false);
    if (opt.get(0, 2) != magic)
        return "optional header magic " + hex(static_cast<uint32_t>(opt.get(0, 2)), 4) +
               ", expected " + hex(static_cast<uint32_t>(magic), 4);
    const uint64_t headers = opt.get(60, 4);
    // Attribute certificates are the one directory given by file offset.
    const uint64_t directories = opt.get(directoryCountAt, 4);
    // Certificates are the fifth directory, so four entries of 8 bytes come before them: 92 + 4 +
    // 32 = 128 for PE32, 144 for PE32+.
    const size_t certificateAt = directoryCountAt + 4 + 4 * 8;
    if (directories > 4 && certificateAt + 8 <= optionalSize) {
        const uint64_t offset = opt.get(certificateAt, 4), length = opt.get(certificateAt + 4, 4);
        if (length != 0 && !inside(offset, length, size))
            return beyondEnd("attribute certificates", offset, length, size);
    }
    // What the loader follows in the mapped image.
    pe::Layout layout{
        !pe32, pe32 ? opt.get(28, 4) : opt.get(24, 8), opt.get(56, 4), headers, opt.get(16, 4), {}};
    // The stated count is not followed past 16 entries, nor past the end of the optional header.
    for (uint64_t i = 0; i < directories && i < 16; ++i) {
        const size_t at = directoryCountAt + 4 + static_cast<size_t>(8 * i);
        if (at + 8 > optionalSize) break;
        layout.directories.push_back({opt.get(at, 4), opt.get(at + 4, 4)});
    }
    // Filled up with empty entries, so any of the 16 can be indexed however few the file has.
    layout.directories.resize(16, pe::Directory{0, 0});

    // The Windows loader takes at most 96 sections.
    if (sectionCount > 96) return std::to_string(sectionCount) + " sections, more than 96";
    // The section table begins where the optional header ends by its stated size, not by the size
    // its kind would suggest.
    const uint64_t table = optional + optionalSize;
    if (!inside(table, sectionCount * 40, size))
        return beyondEnd("section table", table, sectionCount * 40, size);
    if (headers > size) return beyondEnd("headers", 0, headers, size);
    std::vector<pe::Section> sections;
    for (uint64_t i = 0; i < sectionCount; ++i) {
        if (!readBlock(file, table + i * 40, 40, bytes)) return "section table unreadable";
        const Fields section(bytes, false);
        const uint64_t rawSize = section.get(16, 4), rawOffset = section.get(20, 4);
        // Filled by position: address and size in memory, size and offset in the file, then the
        // section's flags.
        sections.push_back(
            {section.get(12, 4), section.get(8, 4), rawSize, rawOffset, section.get(36, 4)});
        // A name that uses all 8 bytes has no terminating zero, so the length is counted with a
        // limit.
        size_t nameLength = 0;
        while (nameLength < 8 && bytes[nameLength] != 0) ++nameLength;
        const std::string name(reinterpret_cast<const char *>(bytes.data()), nameLength);
        // A section without file bytes may carry any offset, so only those with some are checked.
        if (rawSize != 0 && !inside(rawOffset, rawSize, size))
            return beyondEnd("section " + std::to_string(i) + " (" + name + ")", rawOffset, rawSize,
                             size);
    }

    // The COFF symbol table and the string table right after it.
    if (symbols != 0) {
        // A symbol takes 18 bytes: 10 symbols at offset 1000 put the string table at 1180. The
        // factors were read from 32-bit fields, so the 64-bit sum cannot wrap.
        const uint64_t strings = symbols + symbolCount * 18;
        if (!readBlock(file, strings, 4, bytes))
            return beyondEnd("symbol table", symbols, symbolCount * 18 + 4, size);
        const uint64_t stringSize = Fields(bytes, false).get(0, 4);
        // The stated size includes its own 4 bytes, so a smaller one is counted as 4.
        if (!inside(strings, stringSize < 4 ? 4 : stringSize, size))
            return beyondEnd("string table", strings, stringSize, size);
    }
    return pe::directoryProblem(file, sections, layout);
}

// The machine codes are chosen when the host is compiled, so a module must match this program and
// not merely the computer it runs on. A build for a machine not listed stops at the #error.
std::string hostImageProblem(const ImageBytes &file) {
#if defined(__x86_64__) || defined(_M_X64)
    constexpr uint16_t elfMachine = 62, peMachine = 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
    constexpr uint16_t elfMachine = 3, peMachine = 0x14C;
#elif defined(__aarch64__) || defined(_M_ARM64)
    constexpr uint16_t elfMachine = 183, peMachine = 0xAA64;
#elif defined(__arm__)
    constexpr uint16_t elfMachine = 40, peMachine = 0x1C4;
#elif defined(__riscv)
    constexpr uint16_t elfMachine = 243, peMachine = 0;
#elif defined(__powerpc64__)
    constexpr uint16_t elfMachine = 21, peMachine = 0;
#elif defined(__s390x__)
    constexpr uint16_t elfMachine = 22, peMachine = 0;
#elif defined(__loongarch64)
    constexpr uint16_t elfMachine = 258, peMachine = 0;
#elif defined(__mips__)
    constexpr uint16_t elfMachine = 8, peMachine = 0;
#else
#error "name this machine's ELF (and PE) machine code here"
#endif
#ifdef _WIN32
    (void)elfMachine;
    return peProblem(file, peMachine);
#else
    (void)peMachine;
    // Class 2 means 64-bit and encoding 2 big-endian, taken from the pointer size and the
    // compiler's byte order: on x86-64 the target is {2, 1, 62}.
    const ElfTarget target{sizeof(void *) == 8 ? uint8_t{2} : uint8_t{1},
                           __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? uint8_t{2} : uint8_t{1},
                           elfMachine};
    return elfProblem(file, target);
#endif
}

}  // namespace zkhost
