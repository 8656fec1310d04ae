// Runs a fuzz target over files and folders without the fuzzer, as the
// tests replay its corpus and kept findings.  Every input runs in a child
// process of its own, as the fuzzer runs the one input it reproduces, so
// a failing input names itself and neither hides the next nor hands its
// module-wide state on.  Exit status 1 when any input failed.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void collect(const std::string &path, std::vector<std::string> &files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        fprintf(stderr, "%s: no such file or folder\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(info.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        fprintf(stderr, "%s: cannot read the folder\n", path.c_str());
        exit(2);
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) collect(path + "/" + name, files);
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read the file\n", path.c_str());
        exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one input in a child process; false (and a report) when it failed.
bool runAlone(const std::string &name, const std::string &data) {
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        exit(2);
    }
    if (child == 0) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
        exit(0);  // through exit, so the leak checker runs
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        perror("waitpid");
        exit(2);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status))
        printf("FAILED %s: signal %d (%s)\n", name.c_str(), WTERMSIG(status),
               strsignal(WTERMSIG(status)));
    else
        printf("FAILED %s: exit status %d\n", name.c_str(), WEXITSTATUS(status));
    fflush(stdout);
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) collect(argv[i], files);
    // As the fuzzer does, the empty input first; once it passed, again in
    // this process, so that the children start with the modules loaded.
    int failed = 0;
    if (runAlone("(the empty input)", ""))
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(""), 0);
    else
        ++failed;
    for (const std::string &file : files)
        if (!runAlone(file, contents(file))) ++failed;
    printf("%zu inputs and the empty one, %d failed\n", files.size(), failed);
    return failed ? 1 : 0;
}
