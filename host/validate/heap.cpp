/*
 * Counts a module's allocations by standing between it and the host's allocator. Allocating hooks
 * call the real function and then enter the block with its size and the current tag; freeing hooks
 * look the block up first, and wipe it if live, withhold it if known as freed, or pass it on if
 * unknown. install builds the hook table and leaves the patching to patchImports, and setTag
 * decides what later blocks are attributed to. The query functions read the same books, which have
 * no lock, so calls must come from one thread at a time.
 */
#include "heap.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <unordered_map>

namespace zkhost::validate::heap {
namespace {

// The size is the one requested, needed for wiping the block and for the byte total; the tag is an
// index into Books::tags.
struct Block {
    size_t size;
    int tag;
};

// tags and tagIndex are inverses of each other and must grow together, with number 0 for "before
// the checks". An address is in live or in freed, not in both.
struct Books {
    std::unordered_map<void *, Block> live;
    std::unordered_map<void *, int> freed;  // recently freed: where
    std::vector<std::string> tags{"before the checks"};
    std::map<std::string, int> tagIndex{{"before the checks", 0}};
    int tag = 0;
    long allocations = 0;
    size_t bytes = 0;
    bool armed = false;
    long armedAllocations = 0;
    std::vector<std::string> incidents;
};

Books &books() {
    static Books *instance = new Books;  // never destroyed: modules may free late
    return *instance;
}

// Past this many entries the freed history is dropped whole to bound its memory; a second free of
// an older block then counts as unknown.
constexpr size_t kFreedLimit = 1 << 20;

void track(void *block, size_t size) {
    if (!block) return;
    Books &b = books();
    b.live[block] = Block{size, b.tag};
    // The allocator may hand out a freed address again. A stale entry could later turn a rightful
    // free into an incident.
    b.freed.erase(block);
    b.bytes += size;
    ++b.allocations;
    if (b.armed) ++b.armedAllocations;
}

// False when the block must not be passed on (freed already).
bool untrack(void *block, const char *what) {
    Books &b = books();
    auto it = b.live.find(block);
    if (it != b.live.end()) {
        // Needs the block still allocated, which is why the hooks call untrack before the real
        // free.
        memset(block, 0xDD, it->second.size);
        b.bytes -= it->second.size;
        if (b.freed.size() > kFreedLimit) b.freed.clear();
        // Remembers the tag current at the free, not the one it was allocated under, so an
        // incident names where the first free happened.
        b.freed[block] = b.tag;
        b.live.erase(it);
        return true;
    }
    auto old = b.freed.find(block);
    if (old != b.freed.end()) {
        b.incidents.push_back(std::string(what) + " of a block freed already (in " +
                              b.tags[old->second] + ")");
        return false;
    }
    return true;  // allocated before the hooks or by the C library itself
}

// realloc must not poison the block it moves from.
void forget(void *block) {
    Books &b = books();
    auto it = b.live.find(block);
    if (it == b.live.end()) return;
    b.bytes -= it->second.size;
    b.live.erase(it);
}

void *hookMalloc(size_t size) {
    void *block = malloc(size);
    track(block, size);
    return block;
}

void *hookCalloc(size_t count, size_t size) {
    void *block = calloc(count, size);
    // The product can wrap only where calloc itself fails, and track ignores the null block.
    track(block, count * size);
    return block;
}

void *hookRealloc(void *block, size_t size) {
    // Looks in live first, then reports a block freed already and returns null, so the real
    // realloc never sees the stale pointer.
    if (block && books().live.count(block) == 0 && books().freed.count(block)) {
        untrack(block, "realloc");
        return nullptr;
    }
    void *grown = realloc(block, size);
    // The old entry must go before the new one is added: when realloc grows a block in place both
    // have the same address. Growing 16 bytes to 64 adds 48 to the byte total and 1 to the
    // allocations, and moves the block to the current tag. If realloc fails for a nonzero size,
    // the old block is still valid and its entry stays.
    if (grown) {
        if (block) forget(block);
        track(grown, size);
    } else if (block && size == 0) {
        forget(block);  // realloc(block, 0) freed it
    }
    return grown;
}

void hookFree(void *block) {
    if (block && untrack(block, "free")) free(block);
}

char *hookStrdup(const char *text) {
    // Counts the terminator, so "abc" is entered as 4 bytes.
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy) memcpy(copy, text, size);
    track(copy, size);
    return copy;
}

void *hookNew(size_t size) {
    // On failure this throws through the hook before track runs, so nothing is entered.
    void *block = ::operator new(size);
    track(block, size);
    return block;
}
void *hookNewArray(size_t size) {
    void *block = ::operator new[](size);
    track(block, size);
    return block;
}
void *hookNewNothrow(size_t size, const std::nothrow_t &tag) {
    void *block = ::operator new(size, tag);
    track(block, size);
    return block;
}
void *hookNewArrayNothrow(size_t size, const std::nothrow_t &tag) {
    void *block = ::operator new[](size, tag);
    track(block, size);
    return block;
}
void hookDelete(void *block) {
    if (block && untrack(block, "delete")) ::operator delete(block);
}
void hookDeleteArray(void *block) {
    if (block && untrack(block, "delete[]")) ::operator delete[](block);
}
// The size argument can be dropped because the books hold the block's size.
void hookDeleteSized(void *block, size_t) { hookDelete(block); }
void hookDeleteArraySized(void *block, size_t) { hookDeleteArray(block); }

#ifndef _WIN32
char *hookStrndup(const char *text, size_t most) {
    // Reads at most `most` bytes, so the text needs no terminator within them; a limit of 3 on
    // "abcdef" enters 4 bytes.
    size_t length = strnlen(text, most);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    track(copy, length + 1);
    return copy;
}
int hookPosixMemalign(void **out, size_t alignment, size_t size) {
    int status = posix_memalign(out, alignment, size);
    // The output pointer is read only on success, since a failed call need not have set it.
    if (status == 0) track(*out, size);
    return status;
}
void *hookAlignedAlloc(size_t alignment, size_t size) {
    void *block = aligned_alloc(alignment, size);
    track(block, size);
    return block;
}
#endif

template <typename F>
void *address(F function) {
    return reinterpret_cast<void *>(function);
}

// Itanium names of operator new and delete; the size type is "m" on LP64
// and "j" where size_t is 32 bits.
std::string sized(const char *prefix, const char *suffix = "") {
    // With the nothrow suffix, "_Znw" becomes "_ZnwmRKSt9nothrow_t" on a 64-bit target.
    return std::string(prefix) + (sizeof(size_t) == 8 ? "m" : "j") + suffix;
}

}  // namespace

std::vector<std::string> install(const void *where) {
    // The hooks hold bare pointers into these strings, so they must live at least until
    // patchImports returns.
    static const std::string newName = sized("_Znw"), newArray = sized("_Zna"),
                             newNothrow = sized("_Znw", "RKSt9nothrow_t"),
                             newArrayNothrow = sized("_Zna", "RKSt9nothrow_t"),
                             deleteSized = sized("_ZdlPv"), deleteArraySized = sized("_ZdaPv");
    using NewFn = void *(*)(size_t);
    using NewNothrowFn = void *(*)(size_t, const std::nothrow_t &);
    using DeleteFn = void (*)(void *);
    // Each row gives the import's name, the counting function and the host function it stands for.
    // The casts pick one overload of each operator.
    std::vector<Hook> hooks = {
        {"malloc", address(hookMalloc), address(&malloc)},
        {"calloc", address(hookCalloc), address(&calloc)},
        {"realloc", address(hookRealloc), address(&realloc)},
        {"free", address(hookFree), address(&free)},
#ifdef _WIN32
        {"_strdup", address(hookStrdup), address(&_strdup)},
        {"strdup", address(hookStrdup), address(&_strdup)},
#else
        {"strdup", address(hookStrdup), address(&strdup)},
        {"__strdup", address(hookStrdup), address(&strdup)},
        {"strndup", address(hookStrndup), address(&strndup)},
        {"posix_memalign", address(hookPosixMemalign), address(&posix_memalign)},
        {"aligned_alloc", address(hookAlignedAlloc), address(&aligned_alloc)},
#endif
        {newName.c_str(), address(hookNew), address(static_cast<NewFn>(&::operator new))},
        {newArray.c_str(), address(hookNewArray), address(static_cast<NewFn>(&::operator new[]))},
        {newNothrow.c_str(), address(hookNewNothrow),
         address(static_cast<NewNothrowFn>(&::operator new))},
        {newArrayNothrow.c_str(), address(hookNewArrayNothrow),
         address(static_cast<NewNothrowFn>(&::operator new[]))},
        {"_ZdlPv", address(hookDelete), address(static_cast<DeleteFn>(&::operator delete))},
        {"_ZdaPv", address(hookDeleteArray), address(static_cast<DeleteFn>(&::operator delete[]))},
        {deleteSized.c_str(), address(hookDeleteSized),
         address(static_cast<DeleteFn>(&::operator delete))},
        {deleteArraySized.c_str(), address(hookDeleteArraySized),
         address(static_cast<DeleteFn>(&::operator delete[]))},
    };
    return patchImports(where, hooks);
}

// Tags are only appended, so the number stored in a block stays valid. A known tag gets its old
// number back; the first new one gets 1.
void setTag(const std::string &tag) {
    Books &b = books();
    auto it = b.tagIndex.find(tag);
    if (it == b.tagIndex.end()) {
        it = b.tagIndex.emplace(tag, static_cast<int>(b.tags.size())).first;
        b.tags.push_back(tag);
    }
    b.tag = it->second;
}

long allocations() { return books().allocations; }
long liveBlocks() { return static_cast<long>(books().live.size()); }
size_t liveBytes() { return books().bytes; }

// Tags without live blocks do not appear. Live blocks of 16 and 48 bytes under one tag give a
// count of 2 and 64 bytes.
std::map<std::string, std::pair<long, size_t>> liveByTag() {
    std::map<std::string, std::pair<long, size_t>> byTag;
    const Books &b = books();
    for (const auto &entry : b.live) {
        auto &slot = byTag[b.tags[entry.second.tag]];
        ++slot.first;
        slot.second += entry.second.size;
    }
    return byTag;
}

// Starts the window's count at zero, so windows cannot be nested. Frees do not lower it: a block
// allocated and freed inside the window still counts.
void arm() {
    books().armed = true;
    books().armedAllocations = 0;
}

long disarm() {
    books().armed = false;
    return books().armedAllocations;
}

std::vector<std::string> takeIncidents() {
    std::vector<std::string> taken;
    // The swap empties the list, so an incident is handed out once.
    taken.swap(books().incidents);
    return taken;
}

}  // namespace zkhost::validate::heap
