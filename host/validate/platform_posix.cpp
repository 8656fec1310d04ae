// The POSIX side of the validator's isolation: a forked child per job, a
// shared anonymous mapping as its channel, signal handlers that note the
// faulting address, and guard pages made with mprotect.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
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
    // SA_RESETHAND restored the default action: the signal, raised again or
    // met again when the faulting instruction reruns, ends the process.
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

ChildEnd runChild(const Job &job, Channel &channel, const std::string &, double timeout,
                  const std::string &) {
    memset(&channel, 0, sizeof channel);
    channel.magic = kChannelMagic;
    ChildEnd end;
    // The child's end of this pipe closes when it dies, which wakes the
    // parent at once; the pipe carries no data.
    int alive[2];
    if (pipe(alive) != 0) {
        end.error = std::string("pipe: ") + strerror(errno);
        return end;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        end.error = std::string("fork: ") + strerror(errno);
        close(alive[0]);
        close(alive[1]);
        return end;
    }
    if (pid == 0) {
        close(alive[0]);
        // Whatever the module prints goes to standard error, never into
        // the report on standard output.
        dup2(2, 1);
        installCrashHandlers(channel);
        int status = runJob(job, channel);
        _exit(status);
    }
    close(alive[1]);

    using Clock = std::chrono::steady_clock;
    uint32_t seen = channel.progress;
    Clock::time_point last = Clock::now();
    bool hung = false;
    for (;;) {
        struct pollfd watch = {alive[0], POLLIN, 0};
        int ready = poll(&watch, 1, 50);
        if (ready > 0) break;  // end of file: the child is gone
        if (ready < 0 && errno != EINTR) break;
        Clock::time_point now = Clock::now();
        if (channel.progress != seen) {
            seen = channel.progress;
            last = now;
        } else if (timeout > 0 && std::chrono::duration<double>(now - last).count() > timeout) {
            kill(pid, SIGKILL);
            hung = true;
            break;
        }
    }
    close(alive[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    GuardRegion region;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataSize = (bytes + page - 1) / page * page;
    void *memory = mmap(nullptr, dataSize + 2 * page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return region;
    unsigned char *base = static_cast<unsigned char *>(memory);
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + dataSize, page, PROT_NONE);
    region.low = base;
    region.data = base + page;
    region.dataSize = dataSize;
    region.high = base + page + dataSize;
    region.page = page;
    return region;
}

void releaseGuarded(GuardRegion &region) {
    if (region.low) munmap(region.low, region.dataSize + 2 * region.page);
    region = GuardRegion();
}

}  // namespace zkhost::validate
