// Files named on the command line.  "-" names standard input where a file
// is read and standard output where one is written, and every failure
// carries the system's reason.
#ifndef ZKHOST_IO_H
#define ZKHOST_IO_H

#include <stdint.h>

#include <string>

namespace zkhost {

// The most the host reads of each kind of file, so that a file without end
// (/dev/zero) or a huge one is refused before memory runs out.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSceneFileLimit = 64 * kMiB;
constexpr uint64_t kSamplesFileLimit = 256 * kMiB;
constexpr uint64_t kStateFileLimit = 16 * kMiB;
constexpr uint64_t kModuleFileLimit = 64 * kMiB;
// Mesh files (OBJ, glTF, GLB) and each glTF buffer: 256 MiB unless the
// environment variable ZKHOST_MESH_LIMIT gives another number of MiB
// (1 to 2048).  Throws Error when the variable holds anything else.
uint64_t meshFileLimit();

// A value quoted in a message: at most a short prefix of it, so a
// megabyte of bad input does not come back onto the terminal.
std::string brief(const std::string &text, size_t shown = 40);

bool isStandardStream(const std::string &path);
// "standard input" for "-", else the path: how messages name an input.
std::string inputName(const std::string &path);

// How a file to read was named.
enum class Named {
    // On the command line: a FIFO or device is read like standard input
    // (under the same limit; a FIFO without a writer reads as empty).
    ByUser,
    // Inside another file (a scene's mesh, a glTF buffer): only a regular
    // file is read, so a downloaded file cannot make zkhost wait on a
    // terminal or a pipe.
    InFile,
};

// The whole file (or standard input, which can be read only once in a run),
// at most `limit` bytes.  Throws Error "PATH: cannot open WHAT: REASON",
// "cannot read", "WHAT larger than N MiB, the most read" (naming
// `raisedBy`, the way to raise the limit, when there is one) or "out of
// memory".
std::string readInput(const std::string &path, const std::string &what, uint64_t limit,
                      Named named = Named::ByUser, const char *raisedBy = nullptr);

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
