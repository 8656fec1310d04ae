// How the validator keeps a module away from itself: every job (a module's
// record, or one handler server's checks) runs in a child process, which
// reports through a block of memory shared with the parent.
//
// The child counts progress at every step and names the check and step it
// is in; the parent watches the count, so a step that makes no progress for
// the time limit is a hang, and a child that dies names where it died.  A
// crash handler in the child adds the signal (or exception) and the faulting
// address, so a write into the guard pages around a sample is told apart
// from any other crash.
#ifndef ZKHOST_VALIDATE_ISOLATION_H
#define ZKHOST_VALIDATE_ISOLATION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "validate.h"

// printf-style checking of format arguments.  MinGW's C++ runtime formats
// with its own C99 printf (%zu and all), not the system's.
#if defined(__MINGW32__)
#define ZK_VALIDATE_PRINTF __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
#define ZK_VALIDATE_PRINTF __attribute__((format(printf, 1, 2)))
#else
#define ZK_VALIDATE_PRINTF
#endif

namespace zkhost::validate {

constexpr uint32_t kChannelMagic = 0x5A4B5631;  // "ZKV1"
constexpr size_t kResultBytes = 1 << 16;

// Shared by parent and child.  The child writes, the parent reads the
// progress count while the child runs and the rest once it has ended.
struct Channel {
    uint32_t magic;
    volatile uint32_t progress;
    char check[32];
    char step[224];
    // Filled by the child's crash handler.
    volatile int32_t crashed;
    int32_t signal;  // POSIX signal number or Windows exception code
    int32_t access;  // 1 write, 0 read, -1 unknown
    uint64_t faultAddress;
    // The guarded record in use and the guard pages around it.
    uint64_t recordStart, recordEnd;
    uint64_t lowStart, lowEnd, highStart, highEnd;
    char recordName[16];  // "sample", "point"
    // JSON lines: one result per check, the record job's servers, "done".
    volatile uint32_t resultLength;
    char results[kResultBytes];
};

struct ChildEnd {
    enum Kind {
        Finished,  // the child wrote "done" and exited
        Crashed,   // signal or exception
        Exited,    // exited without finishing (exit(), abort under a sanitizer)
        Hung,      // no progress within the time limit; killed
        NotStarted
    } kind = NotStarted;
    int code = 0;       // signal, exception code or exit status
    std::string error;  // NotStarted: why
};

// Parent side (platform files).  Each child runs in a process group (a
// job object on Windows) that is killed when the child ends, when the
// validator ends or is killed, so nothing a module starts outlives it.
// The options give the time limit, the memory limit and, where children
// are separate programs (Windows), the executable that runs them.
Channel *createChannel(std::string &name);
void releaseChannel(Channel *channel, const std::string &name);
ChildEnd runChild(const Job &job, Channel &channel, const std::string &channelName,
                  const Options &options);
// False where the memory limit is not applied (an address-sanitizer build
// on Linux, whose shadow memory needs more address space than any limit).
bool memoryLimitApplies();
// "SIGSEGV", "access violation", ...
std::string signalName(int code);

// Child side.
Channel *openChannel(const std::string &name);  // Windows children; null on failure
void installCrashHandlers(Channel &channel);
// What runs in this process besides the main thread: its threads (the
// main one included) and the processes it started that still run (their
// names), for the leak checks.
struct Residents {
    int threads = 0;
    std::vector<std::string> processes;
};
Residents residents();

// Runs the job, writing into the channel; the child's exit status.
int runJob(const Job &job, Channel &channel);

// The child's report, for the checks (no-ops outside a child).
void beginCheck(const char *name);
void step(const char *format, ...) ZK_VALIDATE_PRINTF;
void tick();
// Appends one JSON line to the results.
void emit(const std::string &line);

// Pages with no access on either side of a writable area; records put at
// its very end make any write past them fault at once.
struct GuardRegion {
    unsigned char *low = nullptr;   // guard page before
    unsigned char *data = nullptr;  // writable pages
    size_t dataSize = 0;
    unsigned char *high = nullptr;  // guard page after
    size_t page = 0;
};
GuardRegion allocateGuarded(size_t bytes);
// The region of a mapping at `base`: a guard page, `dataSize` bytes (whole
// pages), a guard page.
inline GuardRegion guardedLayout(unsigned char *base, size_t page, size_t dataSize) {
    GuardRegion region;
    region.low = base;
    region.data = base + page;
    region.dataSize = dataSize;
    region.high = base + page + dataSize;
    region.page = page;
    return region;
}
void releaseGuarded(GuardRegion &region);
// Tells the crash handler which record the guard pages surround.
void announceRecord(const GuardRegion &region, const void *record, size_t size, const char *name);

}  // namespace zkhost::validate

#endif
