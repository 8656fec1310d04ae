/*
 * Opens a path as a binary stream and throws an Error that tells a directory apart from a path
 * that will not open.
 */
#include "zkhost/input.h"

#include <sys/stat.h>

#include "zkhost/error.h"

namespace zkhost {

std::ifstream openInput(const std::string &path, const std::string &what) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Error(path + ": cannot read " + what + " (a directory)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open " + what);
    return in;
}

}  // namespace zkhost
