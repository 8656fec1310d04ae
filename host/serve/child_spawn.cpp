/*
 * Sets up the file actions and attributes for one posix_spawn call, makes it, and destroys both
 * whether or not it succeeded.
 */
#include "child_spawn.h"

#include <signal.h>
#include <spawn.h>

extern char **environ;

namespace zkserve {

int spawnServeChild(const std::string &executable, const char *flag, int in, int out, int err,
                    pid_t &pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[3] = {in, out, err};
    for (int target = 0; target < 3; ++target)
        if (streams[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid, so a signal to -pid reaches the
    // whole group.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // argv takes writable char pointers, so both words are kept in local strings that live until
    // posix_spawn returns.
    std::string serve = "serve", option = flag;
    char *argv[] = {const_cast<char *>(executable.c_str()), serve.data(), option.data(), nullptr};
    pid = -1;
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned;
}

}  // namespace zkserve
