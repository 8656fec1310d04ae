// The Windows side of the validator's isolation.  Windows has no fork, so a
// child is this program run again as `zkhost validate --child CHANNEL ...`
// (CreateProcess), one per job as on POSIX; the channel is a named file
// mapping; an unhandled-exception filter notes the exception and the
// faulting address; guard pages are made with VirtualProtect.
#include <stdio.h>
#include <string.h>
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <chrono>
#include <map>

#include "isolation.h"
#include "platform.h"

namespace zkhost::validate {
namespace {

// Null until installCrashHandlers runs; with no channel the filter records nothing and just ends
// the process.
Channel *crashChannel = nullptr;
// The mapping handle behind each view made by createChannel, kept so that releaseChannel can close
// it. Views from openChannel are not entered.
std::map<Channel *, HANDLE> mappings;

// Runs in the crashed child. The details are written first and the crashed flag last, so a set
// flag means that the other fields are filled.
LONG WINAPI onException(EXCEPTION_POINTERS *pointers) {
    Channel *channel = crashChannel;
    const EXCEPTION_RECORD *record = pointers ? pointers->ExceptionRecord : nullptr;
    DWORD code = record ? record->ExceptionCode : 0;
    if (channel && record) {
        channel->signal = static_cast<int32_t>(code);
        channel->access = -1;
        channel->faultAddress = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
        // For an access violation the first parameter is the kind of access (1 is a write) and the
        // second the address touched. That address replaces the instruction's own, since it is
        // what can be compared with the guard pages. Anything but a write is noted as 0.
        if (code == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
            channel->access = record->ExceptionInformation[0] == 1 ? 1 : 0;
            channel->faultAddress = record->ExceptionInformation[1];
        }
        channel->crashed = 1;
    }
    // The exception code becomes the exit code, so runChild can still recognise a crash when the
    // channel was not filled. Zero would look like success, hence the 1.
    TerminateProcess(GetCurrentProcess(), code ? code : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

// One argument as the C runtime's command-line parser reads it back.
std::string quote(const std::string &argument) {
    // Backslashes alone need no quoting, as they are special only before a quote. An empty
    // argument must be quoted or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, plus one for the quote itself: one backslash and
        // a quote become three backslashes and a quote. Before any other character they stay as
        // they are.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Returns a duplicate that child processes inherit, leaving the original handle's inheritance
// unchanged. The caller closes it; null means there was no usable handle.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

Channel *createChannel(std::string &name) {
    static unsigned serial = 0;
    // The process id keeps validators running side by side apart, and the serial keeps the
    // channels of one validator apart. The child gets this name on its command line.
    name =
        "zkhost-validate-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(sizeof(Channel)), name.c_str());
    if (mapping == nullptr) return nullptr;
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Channel));
    if (view == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    Channel *channel = static_cast<Channel *>(view);
    mappings[channel] = mapping;
    return channel;
}

void releaseChannel(Channel *channel, const std::string &) {
    if (!channel) return;
    // After this the pointer serves only as the key to its handle and must not be read through.
    UnmapViewOfFile(channel);
    auto it = mappings.find(channel);
    if (it != mappings.end()) {
        CloseHandle(it->second);
        mappings.erase(it);
    }
}

Channel *openChannel(const std::string &name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (mapping == nullptr) return nullptr;
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Channel));
    if (view == nullptr) return nullptr;
    Channel *channel = static_cast<Channel *>(view);
    // runChild writes the magic before it starts the child, so a mapping without it was not
    // prepared for a job.
    return channel->magic == kChannelMagic ? channel : nullptr;
}

void installCrashHandlers(Channel &channel) {
    crashChannel = &channel;
    // No error boxes and no debugger: a crash is a finding, not a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(onException);
}

// A job object per child: whatever the child starts joins it, it ends
// with the child (TerminateJobObject), and closing the last handle, as
// happens when the validator itself ends or is killed, ends it too.
HANDLE childJob(long memoryLimit) {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memoryLimit > 0) {
        const unsigned long long bytes = static_cast<unsigned long long>(memoryLimit) << 20;
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        // The limit is in megabytes and holds for each process in the job. Where SIZE_T has 32
        // bits, 8192 MB would be 8589934592 bytes and overflow, so it is capped at the largest
        // value.
        limits.ProcessMemoryLimit =
            bytes > static_cast<SIZE_T>(-1) ? static_cast<SIZE_T>(-1) : static_cast<SIZE_T>(bytes);
    }
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

bool memoryLimitApplies() { return true; }

ChildEnd runChild(const Job &job, Channel &channel, const std::string &channelName,
                  const Options &options) {
    const double timeout = options.timeout;
    const std::string &program = options.program;
    // Clears what an earlier child left, such as its crashed flag and results. This has to come
    // before the child starts, since it writes here at once.
    memset(&channel, 0, sizeof channel);
    channel.magic = kChannelMagic;
    ChildEnd end;
    std::string exe = program.empty() ? platform::executablePath() : program;
    for (char &c : exe)
        if (c == '/') c = '\\';
    // The child shares no memory with its parent but the channel, so the whole job travels as
    // arguments. Names and paths go through quote; the numbers need none.
    std::string command = quote(exe) + " validate --child " + quote(channelName) + " " +
                          quote(job.modulePath) + " --level " + std::to_string(job.level) +
                          " --seed " + std::to_string(job.seed);
    if (!job.serverName.empty())
        command += " --child-server " + quote(job.serverClass + ":" + job.serverName);
    for (const std::string &check : job.checks) command += " --only " + quote(check);
    for (const std::string &global : job.withhold) command += " --withhold " + quote(global);

    // The child's standard output is our standard error: whatever the
    // module prints never mixes into the report.
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    HANDLE errorCopy = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    if (errorCopy) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = errorCopy;
        startup.hStdError = errorCopy;
    }
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    // CreateProcessA takes a writable buffer for the command line, so it gets a copy with its own
    // terminator.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    HANDLE group = childJob(options.memoryLimit);
    // Suspended until it is in its job, so that nothing it starts escapes.
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                  nullptr, nullptr, &startup, &process);
    // The child holds its own inherited copy by now, so ours is closed whether the start succeeded
    // or not.
    if (errorCopy) CloseHandle(errorCopy);
    if (!started) {
        end.error = "cannot start " + exe + " (error " + std::to_string(GetLastError()) + ")";
        if (group) CloseHandle(group);
        return end;
    }
    // Joining the job must come before ResumeThread. If no job could be made, the child still
    // runs, without the memory limit or the group kill.
    if (group) AssignProcessToJobObject(group, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    using Clock = std::chrono::steady_clock;
    // The time limit runs from the last change the parent saw, not from the start, so a long job
    // that keeps counting is left alone. A limit of zero or less turns the check off.
    uint32_t seen = channel.progress;
    Clock::time_point last = Clock::now();
    bool hung = false;
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
        Clock::time_point now = Clock::now();
        if (channel.progress != seen) {
            seen = channel.progress;
            last = now;
        } else if (timeout > 0 && std::chrono::duration<double>(now - last).count() > timeout) {
            TerminateProcess(process.hProcess, 1);
            // TerminateProcess only requests the end; the wait makes sure the child has stopped
            // writing to the channel before anyone reads it.
            WaitForSingleObject(process.hProcess, INFINITE);
            hung = true;
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (group) {
        // Ends whatever the child started and left running, also after a normal exit.
        TerminateJobObject(group, 1);
        CloseHandle(group);
    }
    // Hung is tested first because a killed child's exit code of 1 says nothing. Codes from
    // 0xC0000000 up are system error statuses, such as 0xC0000005 for an access violation, and
    // catch crashes that bypassed the filter; 0x80000003 is a breakpoint.
    if (hung) {
        end.kind = ChildEnd::Hung;
    } else if (channel.crashed || code >= 0xC0000000u || code == 0x80000003u) {
        end.kind = ChildEnd::Crashed;
        end.code = channel.crashed ? channel.signal : static_cast<int>(code);
    } else {
        // Even exit code 0 is reported as Exited; Finished is not decided here.
        end.kind = ChildEnd::Exited;
        end.code = static_cast<int>(code);
    }
    return end;
}

Residents residents() {
    Residents found;
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    THREADENTRY32 thread;
    memset(&thread, 0, sizeof thread);
    // The size must be set before the first call, or Thread32First fails; the same goes for the
    // process entry below.
    thread.dwSize = sizeof thread;
    // The snapshot lists the threads of the whole system, so the owner is compared for each.
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
        if (thread.th32OwnerProcessID == self) ++found.threads;
    PROCESSENTRY32 process;
    memset(&process, 0, sizeof process);
    process.dwSize = sizeof process;
    // Only direct children are listed; a process started by one of them has another parent id and
    // is passed over.
    for (BOOL more = Process32First(snapshot, &process); more;
         more = Process32Next(snapshot, &process))
        if (process.th32ParentProcessID == self && process.th32ProcessID != self)
            found.processes.push_back(process.szExeFile);
    CloseHandle(snapshot);
    return found;
}

std::string signalName(int code) {
    // Exception codes have the top bit set and are negative as int: -1073741819 is 0xC0000005. The
    // cast lets them match the unsigned constants.
    switch (static_cast<DWORD>(code)) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_BREAKPOINT:
            return "breakpoint";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        case 0xC0000409u:
            return "stack buffer overrun";
        default: {
            char text[32];
            snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
            return text;
        }
    }
}

GuardRegion allocateGuarded(size_t bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192, and the two guards
    // bring the mapping to 16384.
    const size_t dataSize = (bytes + page - 1) / page * page;
    void *memory =
        VirtualAlloc(nullptr, dataSize + 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) return GuardRegion();
    unsigned char *base = static_cast<unsigned char *>(memory);
    DWORD old = 0;
    // VirtualProtect fails without a place for the old protection, though the value is not used.
    VirtualProtect(base, page, PAGE_NOACCESS, &old);
    VirtualProtect(base + page + dataSize, page, PAGE_NOACCESS, &old);
    return guardedLayout(base, page, dataSize);
}

void releaseGuarded(GuardRegion &region) {
    // MEM_RELEASE wants size 0 and the address VirtualAlloc returned, which is the low guard page.
    // Resetting the region makes a second release do nothing.
    if (region.low) VirtualFree(region.low, 0, MEM_RELEASE);
    region = GuardRegion();
}

}  // namespace zkhost::validate
