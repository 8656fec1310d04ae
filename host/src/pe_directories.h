// The second half of the PE check: the data directories and the entry
// point, which the Windows loader follows in the mapped image.
#ifndef ZKHOST_PE_DIRECTORIES_H
#define ZKHOST_PE_DIRECTORIES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zkhost/image.h"

namespace zkhost::pe {

struct Section {
    uint64_t address, virtualSize, rawSize, rawOffset, flags;
};

struct Directory {
    uint64_t address, size;
};

struct Layout {
    bool wide;  // PE32+
    uint64_t imageBase, imageSize, headersSize, entryPoint;
    std::vector<Directory> directories;  // at most the 16 the loader knows
};

// The empty string when every directory the loader reads lies in mapped
// file bytes, its tables and names too, each base relocation and import
// address lies in the image, and the entry point and thread-local
// callbacks in executable sections; else the reason.
std::string directoryProblem(const ImageBytes &file, const std::vector<Section> &sections,
                             const Layout &layout);

}  // namespace zkhost::pe

#endif
