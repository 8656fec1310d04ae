// Every file zkhost writes goes through writeOutput: a new file beside the
// destination, written, synced and renamed over it, then the folder synced,
// so that a full disk, a crash or a kill leaves the previous file whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#endif
#include <dirent.h>

#include "zkhost/error.h"
#include "zkhost/io.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace zkhost {
namespace {

constexpr const char *kTemporaryMark = ".zkhost-tmp.";
// The destination's name as a temporary's name carries it: cut so that the
// mark, the process id and the random part still fit in 255 bytes.
constexpr size_t kNameKept = 200;

std::string reason(int code) { return strerror(code ? code : EIO); }

#ifdef _WIN32
constexpr const char *kSeparators = "/\\";
#else
constexpr const char *kSeparators = "/";
#endif

std::string folderOf(const std::string &path) {
    const size_t slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return ".";
    // A root keeps its separator: "/", and on Windows "C:\".
    const bool root = slash == 0 || (kSeparators[1] && slash == 2 && path[1] == ':');
    return path.substr(0, root ? slash + 1 : slash);
}

std::string nameOf(const std::string &path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.zkhost-tmp.": what every temporary of NAME begins with; the
// writer's process id and a random part follow.
std::string temporaryPrefix(const std::string &name) {
    return "." + name.substr(0, kNameKept) + kTemporaryMark;
}

long processId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

bool processIsAlive(long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

bool isReadOnly(const struct stat &info) {
#ifdef _WIN32
    return (info.st_mode & _S_IWRITE) == 0;
#else
    // By its mode, not access(): root may write anything, yet a file its
    // owner made read-only is meant to stay as it is.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
#endif
}

bool canWrite(const std::string &path, bool folder) {
#ifdef _WIN32
    (void)folder;
    return _access(path.c_str(), 2) == 0;
#else
    return ::access(path.c_str(), folder ? (W_OK | X_OK) : W_OK) == 0;
#endif
}

int writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
#ifdef _WIN32
        const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int syncFile(int fd) {
#ifdef _WIN32
    return ::_commit(fd) == 0 ? 0 : errno;
#else
    return ::fsync(fd) == 0 ? 0 : errno;
#endif
}

int replaceFile(const std::string &from, const std::string &to) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
            return EBUSY;  // another program holds the file open
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
#else
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#endif
}

// The rename is durable only once the folder's entry is: sync the folder.
// Windows has no such step (MOVEFILE_WRITE_THROUGH covers it); a file
// system that cannot sync a folder says EINVAL, which is no failure.
int syncFolder(const std::string &folder) {
#ifdef _WIN32
    (void)folder;
    return 0;
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? 0 : errno;  // a folder one may write but not read
    const int code = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return code;
#endif
}

// A new temporary in `folder` for `name`, opened for writing only by this
// process; -1 with errno set when it cannot be made.
int createTemporary(const std::string &folder, const std::string &name, int mode,
                    std::string &path) {
    static std::atomic<unsigned long> counter{0};  // the page saves from several threads
    const char *alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = static_cast<unsigned long long>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (static_cast<unsigned long long>(processId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull + ++counter;
        std::string random;
        for (unsigned long long bits = seed >> 16; random.size() < 6; bits /= 36)
            random += alphabet[bits % 36];
        path = folder + "/" + temporaryPrefix(name) + std::to_string(processId()) + "." + random;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// What a path to write names, after its links are followed.
struct Destination {
    std::string path;  // the file the rename replaces
    bool exists = false;
    bool regular = true;  // false: a device or pipe, written in place
    struct stat info {};
};

[[noreturn]] void refuse(const std::string &path, const std::string &what, const std::string &why) {
    throw Error(path + ": cannot write " + what + ": " + why);
}

Destination inspect(const std::string &path, const std::string &what) {
    Destination d;
    d.path = path;
#ifndef _WIN32
    // The rename replaces what the path names: through a link, the file it
    // points to, so the link stays.
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char *real = ::realpath(path.c_str(), nullptr);
        if (!real) refuse(path, what, "a link to " + reason(errno));
        d.path = real;
        free(real);
    }
#endif
    if (::stat(d.path.c_str(), &d.info) == 0) {
        d.exists = true;
        if (S_ISDIR(d.info.st_mode)) refuse(path, what, reason(EISDIR));
        d.regular = S_ISREG(d.info.st_mode);
        if (!d.regular) {
            if (!canWrite(d.path, false)) refuse(path, what, reason(errno));
            return d;
        }
        if (isReadOnly(d.info)) refuse(path, what, "the file is read-only");
        if (!canWrite(d.path, false)) refuse(path, what, reason(errno));
    } else if (errno != ENOENT && errno != ENOTDIR) {  // the folder check says which
        refuse(path, what, reason(errno));
    }
    const std::string folder = folderOf(d.path);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        refuse(path, what, "folder " + folder + ": " + reason(errno));
    if (!S_ISDIR(info.st_mode)) refuse(path, what, folder + ": " + reason(ENOTDIR));
    if (!canWrite(folder, true)) refuse(path, what, "folder " + folder + ": " + reason(errno));
    return d;
}

// A device or pipe (/dev/null, a FIFO): there is nothing to replace, so
// it is written as a stream.
void writeInPlace(const std::string &shown, const Destination &d, const std::string &bytes,
                  const std::string &what) {
    const int fd = ::open(d.path.c_str(), O_WRONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0) refuse(shown, what, reason(errno));
    int code = writeAll(fd, bytes);
    if (::close(fd) != 0 && !code) code = errno;
    if (code) refuse(shown, what, reason(code));
}

void writeStandardOutput(const std::string &bytes, const std::string &what) {
    errno = 0;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    ok = fflush(stdout) == 0 && ok;
    if (!ok) refuse("standard output", what, reason(errno));
}

}  // namespace

void writeOutput(const std::string &path, const std::string &bytes, const std::string &what) {
    if (isStandardStream(path)) return writeStandardOutput(bytes, what);
    const Destination d = inspect(path, what);
    if (!d.regular) return writeInPlace(path, d, bytes, what);
    const std::string folder = folderOf(d.path);
    removeStaleOutputs(d.path);

    std::string temporary;
    // A replaced file keeps its mode; a new one gets what the umask leaves
    // of rw-rw-rw-, as any program's new file.
    const int fd = createTemporary(folder, nameOf(d.path), d.exists ? 0600 : 0666, temporary);
    if (fd < 0) refuse(path, what, "folder " + folder + ": " + reason(errno));
    int code = 0;
#ifndef _WIN32
    if (d.exists) {
        // The owner is kept where the system lets this process give it
        // (root; a group the user belongs to); else the writer owns the file.
        if (d.info.st_uid != ::geteuid() || d.info.st_gid != ::getegid()) {
            if (::fchown(fd, d.info.st_uid, d.info.st_gid) != 0)
                (void)::fchown(fd, static_cast<uid_t>(-1), d.info.st_gid);
        }
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd, d.info.st_mode & 07777) != 0) code = errno;
    }
#endif
    if (!code) code = writeAll(fd, bytes);
    if (!code) code = syncFile(fd);
    if (::close(fd) != 0 && !code) code = errno;
    if (!code) code = replaceFile(temporary, d.path);
    if (code) {
        ::unlink(temporary.c_str());
        refuse(path, what, reason(code) + (d.exists ? " (the file is unchanged)" : ""));
    }
    if ((code = syncFolder(folder)) != 0)
        throw Error(path + ": written, but its folder " + folder +
                    " could not be synced: " + reason(code));
}

void checkWritable(const std::string &path, const std::string &what) {
    if (!isStandardStream(path)) inspect(path, what);
}

void removeStaleOutputs(const std::string &path) {
    const std::string folder = folderOf(path);
    const std::string prefix = temporaryPrefix(nameOf(path));
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const struct dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // PID.XXXXXX: only a writer that is gone leaves a stale one; a
        // live one may be another zkhost writing the same file.
        const char *rest = name.c_str() + prefix.size();
        char *end = nullptr;
        errno = 0;
        const long pid = strtol(rest, &end, 10);
        if (end == rest || *end != '.' || strlen(end + 1) != 6 || errno || pid <= 0) continue;
        if (processIsAlive(pid)) continue;
        ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

}  // namespace zkhost
