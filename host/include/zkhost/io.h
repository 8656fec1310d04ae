// Files named on the command line.  "-" names standard input where a file
// is read and standard output where one is written, and every failure
// carries the system's reason.
#ifndef ZKHOST_IO_H
#define ZKHOST_IO_H

#include <string>

namespace zkhost {

bool isStandardStream(const std::string &path);
// "standard input" for "-", else the path: how messages name an input.
std::string inputName(const std::string &path);

// The whole file (or standard input, which can be read only once in a run).
// Throws Error "PATH: cannot open WHAT: REASON" or "cannot read".
std::string readInput(const std::string &path, const std::string &what);

// Writes `bytes` to the file (or standard output).  Throws Error naming the
// file and the system's reason, also when the data cannot be flushed.
void writeOutput(const std::string &path, const std::string &bytes, const std::string &what);

// Checks, before any work is done, that `path` can be created or replaced:
// its folder exists and is writable and the path is no folder.  Throws Error
// with the system's reason.
void checkWritable(const std::string &path, const std::string &what);

}  // namespace zkhost

#endif
