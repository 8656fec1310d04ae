// Every file zkhost writes: whole or not at all, the old file kept on a
// failure, its mode and owner kept, links, devices and what a killed
// writer left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace {

std::string folder(const std::string &name) {
    std::string path = ::testing::TempDir() + "/zk_output_" + std::to_string(getpid()) + "_" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    while (const dirent *entry = d ? readdir(d) : nullptr) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") found.push_back(name);
    }
    if (d) closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string failure(const std::string &path, const std::string &bytes) {
    try {
        zkhost::writeOutput(path, bytes, "the image");
    } catch (const zkhost::Error &e) {
        return e.what();
    }
    return "";
}

TEST(Output, ReplacesTheFileWholeAndRefusesWhatItMustNotReplace) {
    const std::string dir = folder("replace");
    const std::string file = dir + "/out.png";
    put(file, "old");
    zkhost::writeOutput(file, "new picture", "the image");
    EXPECT_EQ(read(file), "new picture");
    EXPECT_EQ(names(dir), std::vector<std::string>{"out.png"});

    // A read-only file stays as it is, also for a process that may write
    // anything (root); so do a folder and a file in a missing folder.
    const std::string locked = dir + "/locked.png";
    put(locked, "kept");
    chmod(locked.c_str(), 0444);
    struct Case {
        std::string path, message;
    } cases[] = {
        {locked, locked + ": cannot write the image: the file is read-only"},
        {dir, dir + ": cannot write the image: Is a directory"},
        {dir + "/none/a.png",
         dir + "/none/a.png: cannot write the image: folder " + dir + "/none: No such"},
    };
    for (const Case &c : cases) {
        const std::string message = failure(c.path, "new");
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message << "  expected: " << c.message;
    }
    EXPECT_EQ(read(locked), "kept");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"locked.png", "out.png"}));
}

#ifndef _WIN32

// A write that fails half-way (a full disk, here a file-size limit) leaves
// the old file and no temporary.
TEST(Output, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string dir = folder("full");
    const std::string file = dir + "/out.exr";
    put(file, "the previous image");
    std::string error;
    {
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        error = failure(file, std::string(100000, 'x'));
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
    }
    EXPECT_EQ(error, file + ": cannot write the image: File too large (the file is unchanged)");
    EXPECT_EQ(read(file), "the previous image");
    EXPECT_EQ(names(dir), std::vector<std::string>{"out.exr"});
}

TEST(Output, KeepsModeAndOwnerFollowsLinksAndWritesDevicesInPlace) {
    const std::string dir = folder("keep");
    const std::string file = dir + "/scene.json";
    put(file, "old");
    chmod(file.c_str(), 0640);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
    }
    zkhost::writeOutput(file, "new", "the scene");
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }

    // Through a symbolic link the file it names is replaced and the link
    // stays; a hard link's other name keeps the old file (README).
    const std::string link = dir + "/link.json", other = dir + "/other.json";
    ASSERT_EQ(symlink("scene.json", link.c_str()), 0);
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    zkhost::writeOutput(link, "through the link", "the scene");
    struct stat linkInfo;
    ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
    EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
    EXPECT_EQ(read(file), "through the link");
    EXPECT_EQ(read(other), "new");

    // A device is written as a stream, never replaced by a file.
    zkhost::writeOutput("/dev/null", "nothing", "the image");
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// What a killed writer left is removed at the next write of that file; a
// writer that still runs, and other files' temporaries, are left alone.
TEST(Output, RemovesOnlyTheTemporariesOfWritersThatAreGone) {
    const std::string dir = folder("stale");
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = ".out.png.zkhost-tmp." + std::to_string(gone) + ".abc123";
    const std::string live = ".out.png.zkhost-tmp." + std::to_string(getpid()) + ".abc123";
    const std::string otherFile = ".other.png.zkhost-tmp." + std::to_string(gone) + ".abc123";
    for (const std::string &name : {dead, live, otherFile}) put(dir + "/" + name, "partial");
    zkhost::writeOutput(dir + "/out.png", "whole", "the image");
    std::vector<std::string> left{live, otherFile, "out.png"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(dir), left);
}

#endif

}  // namespace
