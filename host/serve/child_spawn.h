// Starting the page's child processes: `zkhost serve FLAG` of this very
// executable (the module worker, a render process).
#ifndef ZKSERVE_CHILD_SPAWN_H
#define ZKSERVE_CHILD_SPAWN_H

#include <sys/types.h>

#include <string>

namespace zkserve {

// Starts `executable serve flag` in a process group of its own, so that
// whatever it starts in turn can be ended with it; with no signal blocked
// and every one at its default, whatever the server's threads block or
// ignore (its stop signals, SIGPIPE).  Its standard input, output and
// error are dup'ed from in, out and err (-1: left as inherited).  Returns
// 0 with pid set, else posix_spawn's error number.
int spawnServeChild(const std::string &executable, const char *flag, int in, int out, int err,
                    pid_t &pid);

}  // namespace zkserve

#endif
