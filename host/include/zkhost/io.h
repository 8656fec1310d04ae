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

// Writes `bytes` to the file (or standard output), whole or not at all: a
// new file beside it (".NAME.zkhost-tmp.PID.XXXXXX"), written, synced and
// renamed over it, then the folder synced.  A failure removes the new file
// and leaves the old one as it was.  A replaced file keeps its mode (and
// its owner where the system allows); a read-only one is refused; through a
// link the file linked to is replaced; a device or pipe is written in
// place.  Throws Error naming the file and the system's reason.
void writeOutput(const std::string &path, const std::string &bytes, const std::string &what);

// Checks, before any work is done, what writeOutput would refuse: a folder,
// a read-only file, a missing or unwritable folder.  Throws Error with the
// system's reason.
void checkWritable(const std::string &path, const std::string &what);

// Removes the temporaries that writers of `path` which no longer run (a
// killed zkhost) left beside it.
void removeStaleOutputs(const std::string &path);

}  // namespace zkhost

#endif
