// Checks of a module file's headers before the system loader sees it.  The
// system loaders trust a file's headers: a file that does not hold the
// segments its headers describe is mapped anyway and kills the process
// when those pages are touched (SIGBUS), and a table address the dynamic
// section gives is followed wherever it points.  These readers check every offset
// and size against the file's real length and never read past it.
//
// Each check returns the empty string for a sound file, else the reason in
// a few words ("load segment 2 (bytes 4096 to 8261) beyond the end of the
// file (5000 bytes)").
#ifndef ZKHOST_IMAGE_H
#define ZKHOST_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <fstream>
#include <string>

namespace zkhost {

// The bytes of a file under check: its length, and reads that fail rather
// than run past the end.
class ImageBytes {
  public:
    virtual ~ImageBytes() = default;
    virtual uint64_t size() const = 0;
    // Copies `length` bytes at `offset` into `out`; false unless all of
    // them are in the file.
    virtual bool read(uint64_t offset, size_t length, void *out) const = 0;
};

// Bytes held in memory (tests, fuzzing).
class MemoryImage : public ImageBytes {
  public:
    explicit MemoryImage(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, size_t length, void *out) const override;

  private:
    std::string bytes_;
};

// A file on disk, read only where the checks look (a module file may be
// anything, also very large).  good() is false when it cannot be opened.
class FileImage : public ImageBytes {
  public:
    explicit FileImage(const std::string &path);
    bool good() const { return good_; }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, size_t length, void *out) const override;

  private:
    mutable std::ifstream in_;
    uint64_t size_ = 0;
    bool good_ = false;
};

// What an ELF file must be built for: class (1: 32-bit, 2: 64-bit), data
// encoding (1: little-endian, 2: big-endian) and machine (e_machine).
struct ElfTarget {
    uint8_t elfClass;
    uint8_t encoding;
    uint16_t machine;
};

// A shared object for `target` whose ELF header, program headers, load
// segments, dynamic segment, section header table and sections all lie
// inside the file, and whose dynamic section and the tables it names
// (strings, symbols, hash tables, versions, relocations, start-up and
// clean-up functions) lie where the system loader maps file bytes: each
// relocation in a writable segment, each function in an executable one.
std::string elfProblem(const ImageBytes &file, const ElfTarget &target);

// A PE DLL for `machine` (0x14C i386, 0x8664 x86-64, 0xAA64 ARM64) whose
// DOS and NT headers, section table, sections' raw data, COFF symbol table
// and attribute certificates all lie inside the file, and whose data
// directories, import and export tables, base relocations, entry point and
// thread-local callbacks lie where the Windows loader maps them.
std::string peProblem(const ImageBytes &file, uint16_t machine);

// The check for the running host's own format and machine: ELF on POSIX
// systems, PE on Windows.
std::string hostImageProblem(const ImageBytes &file);

}  // namespace zkhost

#endif
