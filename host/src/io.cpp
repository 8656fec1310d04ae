#include "zkhost/io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zkhost/error.h"

namespace zkhost {
namespace {

std::string reason(int code) { return strerror(code); }

bool standardInputTaken = false;

}  // namespace

bool isStandardStream(const std::string &path) { return path == "-"; }

std::string inputName(const std::string &path) {
    return isStandardStream(path) ? "standard input" : path;
}

std::string readInput(const std::string &path, const std::string &what) {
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
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            throw Error(path + ": cannot read " + what + " (a directory)");
        file = fopen(path.c_str(), "rb");
        if (!file) throw Error(path + ": cannot open " + what + ": " + reason(errno));
    }
    std::string text;
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    const bool failed = ferror(file) != 0;
    const int code = errno;
    if (file != stdin) fclose(file);
    if (failed)
        throw Error(inputName(path) + ": cannot read " + what + ": " + reason(code ? code : EIO));
    return text;
}

}  // namespace zkhost
