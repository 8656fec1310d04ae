// Runs a program as a user's shell would, without the shell: arguments pass
// as they are, standard input comes from a string, and the exit status and
// both output streams come back.  POSIX hosts only.
#ifndef ZK_TESTS_RUN_PROGRAM_H
#define ZK_TESTS_RUN_PROGRAM_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testrun {

struct Result {
    int status;  // -1 when the program did not exit normally
    std::string out, err;
};

struct Options {
    std::string input;                                     // standard input
    std::string folder;                                    // working folder, if given
    std::vector<std::pair<std::string, std::string>> env;  // set; an empty value unsets
    std::string output;            // where standard output goes instead of Result::out
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (a full disk), if given
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CTest runs each test in a process of its own, several at once: the
// process id keeps their files apart.
inline std::string temp(const std::string &name) {
    return ::testing::TempDir() + "/zk_run_" + std::to_string(getpid()) + "_" + name;
}

inline std::string writeTemp(const std::string &name, const std::string &content) {
    std::string path = temp(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

inline Result run(const std::string &program, std::vector<std::string> args,
                  const Options &options = {}) {
    std::string in = writeTemp("stdin", options.input);
    std::string out = options.output.empty() ? temp("stdout") : options.output;
    std::string err = temp("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(in.c_str(), "rb", stdin) || !freopen(out.c_str(), "wb", stdout) ||
            !freopen(err.c_str(), "wb", stderr))
            _exit(126);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        for (const auto &[name, value] : options.env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                  options.output.empty() ? readFile(out) : std::string(), readFile(err)};
    remove(in.c_str());
    if (options.output.empty()) remove(out.c_str());
    remove(err.c_str());
    return result;
}

}  // namespace testrun

#endif
