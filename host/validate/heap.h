// Counting what a module allocates.  The module's import slots for the
// C library's allocation functions (and C++'s operator new and delete) are
// pointed at counting functions that forward to the host's own: the GOT of
// an ELF module, the import address table of a PE module.  Only the module
// under test is redirected, so the host's own allocations (panels, JSON,
// maps) never count, and every module that allocates through the C or C++
// runtime is seen, whoever wrote it.
//
// Each live block remembers what it was allocated in (a tag such as
// "state: create"), so a leak names where it came from; freed blocks are
// filled with 0xDD before they go back, so a block used after its free
// shows.  A block freed twice is an incident and is not passed on.
#ifndef ZKHOST_VALIDATE_HEAP_H
#define ZKHOST_VALIDATE_HEAP_H

#include <stddef.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zkhost::validate::heap {

// Redirects the import slots of the module that holds `address`; returns
// the functions redirected (empty when the module imports none of them or
// the platform offers no way).
std::vector<std::string> install(const void *address);

// What allocations from now on are attributed to.
void setTag(const std::string &tag);

long allocations();  // successful allocations so far (a moving realloc counts)
long liveBlocks();
size_t liveBytes();
// Live blocks by tag: count and bytes.
std::map<std::string, std::pair<long, size_t>> liveByTag();

// Counting window for "nothing allocated during evaluate".
void arm();
long disarm();  // allocations while armed

// Double frees and the like since the last call.
std::vector<std::string> takeIncidents();

// The platform's patcher (heap_elf.cpp, heap_pe.cpp): points each import
// slot named in `hooks` at the given function.
struct Hook {
    const char *name;
    void *function;
    void *original;  // the host's own function the hook forwards to
};
std::vector<std::string> patchImports(const void *address, const std::vector<Hook> &hooks);

}  // namespace zkhost::validate::heap

#endif
