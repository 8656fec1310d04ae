/*
 * Reads a whole input, a named file or standard input, into a string no longer than a given limit,
 * and reports failures as messages that name the input. readInput looks at the path with stat,
 * gets a stream from openToRead, which checks again on the opened descriptor, and then counts
 * bytes as they arrive. Standard input can be taken once per process, which standardInputTaken
 * records. The other functions word the messages or read the mesh size limit from the environment.
 */
#include "zkhost/io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "zkhost/error.h"

namespace zkhost {
namespace {

std::string reason(int code) { return strerror(code); }

// Set before the first byte is read and never cleared, so a read that fails uses the stream up as
// well.
bool standardInputTaken = false;

}  // namespace

bool isStandardStream(const std::string &path) { return path == "-"; }

std::string inputName(const std::string &path) {
    return isStandardStream(path) ? "standard input" : path;
}

uint64_t meshFileLimit() {
    const char *text = getenv("ZKHOST_MESH_LIMIT");
    if (!text || !*text) return 256 * kMiB;
    char *end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value
    // would look like a failure.
    errno = 0;
    const unsigned long long mib = strtoull(text, &end, 10);
    // Text after the digits, as in "512MB", leaves *end non-zero and is refused.
    if (errno || *end || text[0] == '-' || mib < 1 || mib > 2048)
        throw Error("ZKHOST_MESH_LIMIT: expected a number of MiB from 1 to 2048, found \"" +
                    brief(text) + "\"");
    return mib * kMiB;
}

// The result can be longer than `shown`, because the note with the full size is added after the
// cut. With shown = 4 and a two-byte character at bytes 3 and 4, text[4] is a continuation byte,
// so the cut moves back to 3 and drops the whole character.
std::string brief(const std::string &text, size_t shown) {
    if (text.size() <= shown) return text;
    // Cut at a character boundary of UTF-8 text.
    size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {

std::string mebibytes(uint64_t bytes) {
    // Only whole MiB are shortened; other limits are given in bytes so that the message stays
    // exact.
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                             : std::to_string(bytes) + " bytes";
}

std::string tooLarge(const std::string &name, const std::string &what, uint64_t limit,
                     const char *raisedBy) {
    return name + ": " + what + " larger than " + mebibytes(limit) + ", the most read" +
           (raisedBy ? std::string(" (") + raisedBy + " raises it)" : std::string());
}

// Opens a file to read without waiting: a FIFO without a writer would
// block open() forever.  Null with errno set when it cannot be opened.
FILE *openToRead(const std::string &path, const std::string &what, Named named) {
#ifdef _WIN32
    (void)what;
    (void)named;
    return fopen(path.c_str(), "rb");
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    // Asks about the descriptor rather than the path, so the answer holds for the file that will
    // be read even if the path was replaced since readInput's stat.
    if (fstat(fd, &info) != 0) {
        // close() may change errno, which readInput puts in its message.
        const int code = errno;
        close(fd);
        errno = code;
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        throw Error(path + ": cannot read " + what + " (a directory)");
    }
    if (named == Named::InFile && !S_ISREG(info.st_mode)) {
        close(fd);
        throw Error(path + ": cannot read " + what + " (not a regular file)");
    }
    // Reads wait again from here on, as they do on standard input.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "rb");
    // fdopen owns the descriptor only when it succeeds; on failure it must be closed here.
    if (!file) {
        const int code = errno;
        close(fd);
        errno = code;
    }
    return file;
#endif
}

}  // namespace

std::string readInput(const std::string &path, const std::string &what, uint64_t limit, Named named,
                      const char *raisedBy) {
    FILE *file = stdin;
    if (isStandardStream(path)) {
        // Two inputs cannot share one stream: the second would read nothing.
        if (standardInputTaken)
            throw UsageError("standard input: given for the " + what +
                             " after it was read already");
        standardInputTaken = true;
    } else {
        // Some systems open a folder as an empty file; say what it is.
        struct stat info;
        // A failing stat is no error yet: the open below fails too or settles the matter, and its
        // errno gives the reason.
        if (stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                throw Error(path + ": cannot read " + what + " (a directory)");
            // Refuses a large file before reading any of it. A file of exactly `limit` bytes
            // passes.
            if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit)
                throw Error(tooLarge(path, what, limit, raisedBy));
        }
        file = openToRead(path, what, named);
        if (!file) throw Error(path + ": cannot open " + what + ": " + reason(errno));
    }
    // Bounded while reading too: a device or pipe has no size to check first.
    std::string text;
    char buffer[65536];
    size_t count;
    bool over = false;
    try {
        while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
            // text.size() never exceeds limit, so the subtraction cannot wrap, whereas adding
            // count to the size could. With a limit of 100 and 90 bytes held, 10 more pass and 11
            // set `over`.
            if (count > limit - text.size()) {
                over = true;
                break;
            }
            text.append(buffer, count);
        }
    } catch (const std::bad_alloc &) {
        if (file != stdin) fclose(file);
        throw Error(inputName(path) + ": out of memory reading the " + what + " (" +
                    std::to_string(text.size()) + " bytes read)");
    }
    // Both are taken before fclose, which ends the stream and may change errno.
    const bool failed = ferror(file) != 0;
    const int code = errno;
    if (file != stdin) fclose(file);
    if (over) throw Error(tooLarge(inputName(path), what, limit, raisedBy));
    if (failed)
        throw Error(inputName(path) + ": cannot read " + what + ": " + reason(code ? code : EIO));
    return text;
}

}  // namespace zkhost
