/*
 * Keeps the host's tables in blocks that reveal writes from outside. While nobody watches, their
 * pages are read-only and a write faults; while watching, they are writable, and a comparison with
 * a saved copy finds each changed block and restores it. One registry lock guards the block list,
 * the watching flag and the contents.
 */
#include "zkhost/tables.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "platform.h"

namespace zkhost {
namespace {

struct Registry {
    std::mutex lock;
    std::vector<SealedBlock *> blocks;
    bool watching = false;
};

Registry &registry() {
    static Registry *instance = new Registry;  // outlives every static table
    return *instance;
}

}  // namespace

SealedBlock::SealedBlock(const char *global, size_t size) : global_(global), size_(size) {
    pageBytes_ = size;
    data_ = platform::allocatePages(pageBytes_);
    owned_ = data_ != nullptr;
    // Without pages of its own the block falls back to plain memory, which protect leaves
    // writable; changes there show only in the comparison.
    if (!owned_) data_ = ::operator new(size);
    memset(data_, 0, size);
    original_.assign(size, 0);
    Registry &r = registry();
    // Listing the block and choosing its protection under one lock keeps watchTables from
    // switching modes in between.
    std::lock_guard<std::mutex> hold(r.lock);
    r.blocks.push_back(this);
    protect(!r.watching);
}

SealedBlock::~SealedBlock() {
    Registry &r = registry();
    {
        // Off the list before the memory goes, so that watchTables and tableWrites can't reach a
        // freed block.
        std::lock_guard<std::mutex> hold(r.lock);
        r.blocks.erase(std::remove(r.blocks.begin(), r.blocks.end(), this), r.blocks.end());
    }
    if (owned_)
        platform::freePages(data_, pageBytes_);
    else
        ::operator delete(data_);
}

void SealedBlock::protect(bool readOnly) {
    if (owned_) platform::protectPages(data_, pageBytes_, !readOnly);
}

void SealedBlock::fill(const void *bytes) {
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // The pages may be read-only, so they are opened for the copy. The saved copy is renewed too,
    // or this fill would be reported as a write.
    protect(false);
    memcpy(data_, bytes, size_);
    original_.assign(static_cast<const unsigned char *>(bytes),
                     static_cast<const unsigned char *>(bytes) + size_);
    protect(!r.watching);
}

void watchTables(bool on) {
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.watching = on;
    for (SealedBlock *block : r.blocks) block->protect(!on);
}

// Gives at most one entry per block, with the offset of the first changed byte: changes at 4 and 9
// are reported as 4. The whole block is then restored, so the next call reports only newer writes.
std::vector<TableWrite> tableWrites() {
    std::vector<TableWrite> writes;
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // The restoring copy below needs writable pages, which blocks have only while watching.
    if (!r.watching) return writes;
    for (SealedBlock *block : r.blocks) {
        const unsigned char *now = static_cast<const unsigned char *>(block->data());
        const std::vector<unsigned char> &original = block->original();
        for (size_t i = 0; i < block->size(); ++i)
            if (now[i] != original[i]) {
                writes.push_back({block->global(), i});
                memcpy(block->data(), original.data(), block->size());
                break;
            }
    }
    return writes;
}

}  // namespace zkhost
