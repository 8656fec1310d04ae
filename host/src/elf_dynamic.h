// The second half of the ELF check: the dynamic section and the tables it
// names, which the system loader reads from the mapped segments and trusts.
#ifndef ZKHOST_ELF_DYNAMIC_H
#define ZKHOST_ELF_DYNAMIC_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zkhost/image.h"

namespace zkhost::elf {

constexpr uint64_t kPfX = 1, kPfW = 2, kPfR = 4;

struct Load {
    uint64_t offset, vaddr, filesz, memsz, flags;
};

struct Format {
    bool big;   // big-endian
    bool wide;  // 64-bit class
    uint16_t machine;
    uint64_t headersEnd;  // file offset past the ELF and program headers
};

// The empty string when the dynamic section at `address` (`size` bytes of
// a load segment's file part) and every table, size, relocation and
// start-up or clean-up function it names are sound; else the reason.
// `loads` are in ascending order without shared pages.
std::string dynamicProblem(const ImageBytes &file, const std::vector<Load> &loads, uint64_t address,
                           uint64_t size, const Format &format);

}  // namespace zkhost::elf

#endif
