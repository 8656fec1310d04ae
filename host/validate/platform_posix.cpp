// The POSIX side of the validator's isolation: a forked child per job, a
// shared anonymous mapping as its channel, signal handlers that note the
// faulting address, and guard pages made with mprotect.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>

#include "isolation.h"

namespace zkhost::validate {
namespace {

Channel *crashChannel = nullptr;

void onCrash(int signal, siginfo_t *info, void *context) {
    Channel *channel = crashChannel;
    if (channel) {
        channel->signal = signal;
        channel->faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
        channel->access = -1;
#if defined(__x86_64__) || defined(__i386__)
        // The page-fault error code says whether the access was a write.
        if (signal == SIGSEGV && context) {
            const ucontext_t *uc = static_cast<const ucontext_t *>(context);
            channel->access = (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
        }
#else
        (void)context;
#endif
        channel->crashed = 1;
    }
    // The default action, unblocked: the signal raised again ends the
    // process, also when a module's own handler called this one with the
    // signal blocked (it would otherwise come back to that handler).
    ::signal(signal, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
}

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

}  // namespace

Channel *createChannel(std::string &name) {
    void *memory =
        mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    name.clear();
    return memory == MAP_FAILED ? nullptr : static_cast<Channel *>(memory);
}

void releaseChannel(Channel *channel, const std::string &) {
    if (channel) munmap(channel, sizeof(Channel));
}

Channel *openChannel(const std::string &) { return nullptr; }

void installCrashHandlers(Channel &channel) {
    crashChannel = &channel;
    // Its own stack, so that a stack overflow still reaches the handler.
    static char *alternate = static_cast<char *>(malloc(1 << 16));
    if (alternate) {
        stack_t stack;
        memset(&stack, 0, sizeof stack);
        stack.ss_sp = alternate;
        stack.ss_size = 1 << 16;
        sigaltstack(&stack, nullptr);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

namespace {

// The process group of the child running now, for the signal handlers
// that end it with the validator.
volatile sig_atomic_t runningGroup = 0;

void onTerminate(int signal) {
    const pid_t group = runningGroup;
    if (group > 0) {
        // Killed and reaped (waitpid is safe here): gone before we are.
        kill(-group, SIGKILL);
        int status = 0;
        while (waitpid(-group, &status, 0) > 0 || errno == EINTR) {
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void watchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) {
        struct sigaction previous;
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
#ifdef PR_SET_CHILD_SUBREAPER
    // What the child leaves running comes back to the validator when the
    // child ends, so the group kill below can wait until it is gone.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

// Kills what is left of the child's process group and reaps every member
// that was handed to this process.
void endGroup(pid_t group) {
    kill(-group, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t reaped = waitpid(-group, &status, 0);
        if (reaped > 0) continue;
        if (reaped < 0 && errno == EINTR) continue;
        break;
    }
}

// A descriptor that becomes readable when the process ends; -1 where the
// system has none (the loop below then polls waitpid).
int processHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void limitMemory(long megabytes) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of shadow address space: a
    // limit on the address space would stop it before the module loads.
    (void)megabytes;
#else
    if (megabytes <= 0) return;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(megabytes) << 20;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace

bool memoryLimitApplies() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

ChildEnd runChild(const Job &job, Channel &channel, const std::string &, const Options &options) {
    memset(&channel, 0, sizeof channel);
    channel.magic = kChannelMagic;
    ChildEnd end;
    watchEndingSignals();
    fflush(stdout);
    fflush(stderr);
    const pid_t parent = getpid();
    // The ending signals wait until the child's group is known.
    sigset_t ending, previousMask;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &previousMask);
    pid_t pid = fork();
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        end.error = std::string("fork: ") + strerror(errno);
        return end;
    }
    if (pid == 0) {
        // A group of its own, so that whatever the module starts ends with
        // it, and an end of its own should the validator die.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(3);
        for (int signal : kEndingSignals) ::signal(signal, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        limitMemory(options.memoryLimit);
        // Whatever the module prints goes to standard error, never into
        // the report on standard output.
        dup2(2, 1);
        installCrashHandlers(channel);
        int status = runJob(job, channel);
        _exit(status);
    }
    setpgid(pid, pid);  // as the child does: whichever runs first
    runningGroup = pid;
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);

    // The child's end is seen by its process handle (or by waitpid), never
    // by a descriptor the module could close or hand on.
    const int handle = processHandle(pid);
    using Clock = std::chrono::steady_clock;
    uint32_t seen = channel.progress;
    Clock::time_point last = Clock::now();
    bool hung = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (handle >= 0) {
            struct pollfd watch = {handle, POLLIN, 0};
            poll(&watch, 1, 50);
        } else {
            struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        Clock::time_point now = Clock::now();
        if (channel.progress != seen) {
            seen = channel.progress;
            last = now;
        } else if (options.timeout > 0 &&
                   std::chrono::duration<double>(now - last).count() > options.timeout) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            hung = true;
            break;
        }
    }
    if (handle >= 0) close(handle);
    endGroup(pid);
    runningGroup = 0;
    if (hung) {
        end.kind = ChildEnd::Hung;
    } else if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Crashed;
        end.code = WTERMSIG(status);
    } else {
        end.kind = ChildEnd::Exited;
        end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return end;
}

Residents residents() {
    Residents found;
    const pid_t self = getpid(), group = getpgrp();
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++found.threads;
        closedir(tasks);
    }
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        char path[64], line[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *file = fopen(path, "r");
        if (!file) continue;
        const size_t length = fread(line, 1, sizeof line - 1, file);
        fclose(file);
        line[length] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last parenthesis.
        char *open = strchr(line, '('), *close = strrchr(line, ')');
        if (!open || !close || close < open) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (state == 'Z' || state == 'X') continue;
        if (ppid != self && pgrp != group) continue;
        found.processes.push_back(std::string(open + 1, close));
    }
    closedir(proc);
    return found;
}

std::string signalName(int code) {
    switch (code) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        case SIGKILL:
            return "SIGKILL";
        default:
            return "signal " + std::to_string(code);
    }
}

GuardRegion allocateGuarded(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataSize = (bytes + page - 1) / page * page;
    void *memory = mmap(nullptr, dataSize + 2 * page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return GuardRegion();
    unsigned char *base = static_cast<unsigned char *>(memory);
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + dataSize, page, PROT_NONE);
    return guardedLayout(base, page, dataSize);
}

void releaseGuarded(GuardRegion &region) {
    if (region.low) munmap(region.low, region.dataSize + 2 * region.page);
    region = GuardRegion();
}

}  // namespace zkhost::validate
