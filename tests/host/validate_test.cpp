// zkhost validate against small shaders with one fault each: the fault is
// found by the check that is meant to find it, the checks before it pass,
// and the report says how to repeat the failure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zkhost/json.h"

using zkhost::Json;

namespace {

struct Result {
    int status;
    std::string out;
};

std::string fixture(const std::string &name) {
    return std::string(TEST_FIXTURE_DIR) + "/" + name + ".so";
}

// Named by the calling process, so test processes running side by side keep apart. Within one
// process the name stays the same, so finish() must have read and removed the file before
// startValidate() is called again.
std::string outputFile() {
    return ::testing::TempDir() + "/zkhost_validate_" + std::to_string(getpid()) + ".out";
}

// Starts zkhost validate ARGS... in a session of its own (its id is the
// pid), so that every process of the run can be found by its session.
pid_t startValidate(const std::vector<std::string> &args) {
    // Built before the fork: outputFile() uses getpid(), which in the child would give another
    // name than the one finish() opens in the parent.
    const std::string out = outputFile();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        freopen(out.c_str(), "wb", stdout);
        freopen("/dev/null", "wb", stderr);
        std::vector<std::string> words{ZKHOST_PATH, "validate"};
        words.insert(words.end(), args.begin(), args.end());
        // execv wants writable pointers with a null at the end. They point into the strings of
        // words, so the loop goes by reference and words must not change once argv is filled.
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(ZKHOST_PATH, argv.data());
        // Reached if execv fails. _exit skips the exit handlers this forked copy of the test
        // process inherited, and 127 is a status no test takes for a result.
        _exit(127);
    }
    return pid;
}

Result finish(pid_t pid, int *rawStatus = nullptr) {
    int status = 0;
    // Waits for the validator alone, not for processes it started, so sessionMembers() can still
    // find afterwards what was left behind.
    waitpid(pid, &status, 0);
    if (rawStatus) *rawStatus = status;
    const std::string out = outputFile();
    std::ifstream in(out, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    remove(out.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// zkhost validate ARGS..., its exit status and standard output.
Result validate(const std::vector<std::string> &args) { return finish(startValidate(args)); }

// The processes of a session that still run (zombies aside): "pid name".
std::vector<std::string> sessionMembers(pid_t session) {
    std::vector<std::string> members;
    DIR *proc = opendir("/proc");
    if (!proc) return members;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        // A process may end between readdir and this open. The line then stays empty, neither
        // parenthesis is found and the entry is skipped.
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(in, line);
        // The name may hold spaces and parentheses of its own, so it runs from the first '(' to
        // the last ')'. For "412 (zkhost) S 1 412 412" open is 4 and close is 11, the name is the
        // 6 characters between, and the scan after close gives state S, parent 1, group 412 and
        // session 412.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, group = 0, sid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &group, &sid) != 4)
            continue;
        // A child whose parent has died keeps its session, so this finds orphans that a search by
        // parent would miss.
        if (sid == session && state != 'Z' && state != 'X')
            members.push_back(std::string(entry->d_name) + " " +
                              line.substr(open + 1, close - open - 1));
    }
    closedir(proc);
    return members;
}

// The checks of the first server of the first module, in report order.
std::vector<Json> serverChecks(const Json &report) {
    std::vector<Json> checks;
    for (const Json &check : report["modules"][0]["servers"][0]["checks"]) checks.push_back(check);
    return checks;
}

struct Fault {
    const char *fixture;
    const char *check;   // the check that must fail
    const char *detail;  // words its detail must hold
    std::vector<std::string> extra;
};

void PrintTo(const Fault &fault, std::ostream *out) { *out << fault.fixture; }

class ValidateFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ValidateFault, IsNamedByItsCheck) {
    const Fault &fault = GetParam();
    std::vector<std::string> args{fixture(fault.fixture), "--level", "2", "--seed", "7", "--json"};
    args.insert(args.end(), fault.extra.begin(), fault.extra.end());
    const Result result = validate(args);
    ASSERT_EQ(result.status, 1) << result.out;
    const Json report = Json::parse(result.out);
    EXPECT_EQ(report["modules"][0]["record"]["result"], "pass");
    bool found = false;
    for (const Json &check : serverChecks(report)) {
        if (check["check"] != fault.check) {
            // Every check before the one meant to find the fault passes.
            if (!found) {
                // Not "fail" rather than "pass", since a check that does not apply to the module
                // reports neither. Once the named check has been found, the results of later ones
                // are not looked at.
                EXPECT_NE(check["result"], "fail") << check.dump();
            }
            continue;
        }
        found = true;
        EXPECT_EQ(check["result"], "fail");
        EXPECT_NE(check["detail"].get<std::string>().find(fault.detail), std::string::npos)
            << check["detail"];
        const std::string repeat = check["repeat"];
        // For tint_crash_load the repeat words must hold "--seed 7 --only state", enough to run
        // the failing check alone with the same seed.
        EXPECT_NE(repeat.find("--seed 7 --only " + std::string(fault.check)), std::string::npos)
            << repeat;
    }
    EXPECT_TRUE(found) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ValidateFault,
    ::testing::Values(
        // A sanitizer build reports the crash itself and exits: the step is
        // what both builds name.
        Fault{"tint_crash_load", "state", "in T_tint load (fresh text save)", {}},
        Fault{"tint_hang",
              "sample",
              "hung: no progress for 5 s in T_tint evaluate",
              {"--timeout", "5"}},
        Fault{"tint_write_past", "sample", "wrote past the end of the sample", {}},
        Fault{"tint_allocate", "sample", "evaluate allocated 1 block;", {}},
        Fault{"tint_lookup", "sample", "evaluate looked up 1 global (\"LW Item Info\")", {}},
        Fault{"tint_round_trip", "state", "save does not load back: line 1: \" 0.500000\"", {}},
        Fault{"tint_leak", "leaks", "left 8 blocks more: 8 allocated in leaks: create", {}},
        Fault{"tint_version_3", "activation", "version 3 answered 0", {}},
        Fault{"trail_regrow", "displacement", "in a pass over a mesh it had been through", {}}),
    [](const ::testing::TestParamInfo<Fault> &param) { return std::string(param.param.fixture); });

// Modules that attack the validator itself: each fails exactly its check,
// within the time limit, and nothing of the run is left running.
struct Hostile {
    const char *fixture;
    const char *check;   // "record" or a server check
    const char *detail;  // words its detail must hold
    std::vector<std::string> extra;
};

void PrintTo(const Hostile &hostile, std::ostream *out) { *out << hostile.fixture; }

class ValidateHostile : public ::testing::TestWithParam<Hostile> {};

// Stricter than ValidateFault: checks after the failing one must not fail either, so the damage a
// module does has to stay within its check.
TEST_P(ValidateHostile, FailsItsCheckAndLeavesNothingRunning) {
    const Hostile &hostile = GetParam();
    std::vector<std::string> args{
        fixture(hostile.fixture), "--level", "2", "--seed", "7", "--json"};
    args.insert(args.end(), hostile.extra.begin(), hostile.extra.end());
    const pid_t session = startValidate(args);
    const Result result = finish(session);
    // Taken after finish() has reaped the validator, so whatever the session still holds was left
    // behind by the run. The session id stays the validator's pid even after the validator has
    // gone.
    EXPECT_EQ(sessionMembers(session), std::vector<std::string>());
    ASSERT_EQ(result.status, 1) << result.out;
    const Json report = Json::parse(result.out);
    std::vector<Json> checks = serverChecks(report);
    // The record is reported apart from the server checks. Added here, it can be the one expected
    // to fail, as for tint_crash_shutdown, and is otherwise held to the rule that nothing else
    // fails.
    checks.push_back(report["modules"][0]["record"]);
    bool found = false;
    for (const Json &check : checks) {
        if (check["check"] != hostile.check) {
            EXPECT_NE(check["result"], "fail") << check.dump();
            continue;
        }
        found = true;
        EXPECT_EQ(check["result"], "fail");
        const std::string detail = check["detail"];
        EXPECT_NE(detail.find(hostile.detail), std::string::npos) << detail;
        // Both positions must agree. A detail expected to begin with "hung" gives 0, and the
        // report must begin so too. For tint_own_handler_crash the expected words lack it, so find
        // gives npos and the report must not speak of a hang.
        EXPECT_EQ(detail.find("hung"), std::string(hostile.detail).find("hung")) << detail;
    }
    EXPECT_TRUE(found) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ValidateHostile,
    ::testing::Values(
        Hostile{"tint_close_fds_hang",
                "sample",
                "hung: no progress for 5 s in T_tint evaluate",
                {"--timeout", "5"}},
        Hostile{"tint_crash_shutdown", "record", "in shutdown", {}},
        Hostile{"tint_hang_shutdown",
                "record",
                "hung: no progress for 5 s in shutdown",
                {"--timeout", "5"}},
        // Without a time limit too: the lingering process ends with its check.
        Hostile{"tint_fork_linger", "leaks", "left 1 process (zkhost) running", {"--timeout", "0"}},
        Hostile{"tint_leak_thread", "leaks", "threads running", {}},
        Hostile{"tint_write_table",
                "globals",
                "T_tint activation wrote slot 9 of the host's \"LW Item Info\" table",
                {}},
        // Reported where it crashed, not as a hang.
        Hostile{"tint_own_handler_crash", "sample", "in T_tint evaluate", {"--timeout", "5"}}),
    [](const ::testing::TestParamInfo<Hostile> &param) {
        return std::string(param.param.fixture);
    });

TEST(Validate, EndingTheValidatorEndsItsChildren) {
    // With the time limit off, the hanging child is not ended by the validator's own clock, so
    // what ends the run here is the signal.
    const pid_t session = startValidate({fixture("tint_hang"), "--timeout", "0"});
    // Until the child that hangs runs beside the validator.
    while (sessionMembers(session).size() < 2) usleep(10000);
    // Sent to the validator's pid alone, not to its group or session, so the children do not get
    // the signal from here.
    kill(session, SIGTERM);
    int status = 0;
    finish(session, &status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(sessionMembers(session), std::vector<std::string>());
}

TEST(Validate, SoundShaderPassesAndACrashDoesNotStopTheRun) {
    const Result result = validate({fixture("tint_crash_load"), fixture("tint_sound"), "--level",
                                    "2", "--seed", "3", "--json"});
    ASSERT_EQ(result.status, 1) << result.out;
    const Json report = Json::parse(result.out);
    ASSERT_EQ(report["modules"].size(), 2u);
    int passed = 0;
    for (const Json &check : report["modules"][1]["servers"][0]["checks"]) {
        EXPECT_NE(check["result"], "fail") << check.dump();
        passed += check["result"] == "pass";
    }
    EXPECT_EQ(passed, 7);  // no panel, no displacement

    // The sound module by itself gives 0, so the 1 above comes from the crashing one.
    const Result alone = validate({fixture("tint_sound"), "--level", "2", "--seed", "3"});
    EXPECT_EQ(alone.status, 0) << alone.out;
}

TEST(Validate, ADisplacementMayGrowItsBuffersOnItsFirstPass) {
    const Result result = validate({fixture("trail_sound"), "--level", "2", "--seed", "5"});
    EXPECT_EQ(result.status, 0) << result.out;
}

TEST(Validate, OneSeedGivesTheSameReport) {
    auto run = [] {
        Json report = Json::parse(
            validate({fixture("tint_round_trip"), "--level", "3", "--seed", "99", "--json"}).out);
        // Run times differ between two runs of the same seed, so they are taken out of the report
        // and of each module before comparing.
        report.erase("seconds");
        for (Json &module : report["modules"]) module.erase("seconds");
        return report;
    };
    EXPECT_EQ(run(), run());
}

TEST(Validate, OnlyRunsTheChecksNamed) {
    const Json report = Json::parse(
        validate({fixture("tint_round_trip"), "--only", "state", "--only", "activation", "--json"})
            .out);
    EXPECT_TRUE(report["modules"][0]["record"].is_null());
    std::vector<std::string> names;
    for (const Json &check : serverChecks(report)) names.push_back(check["check"]);
    // The order is the report's, not that of the arguments, which named state first.
    EXPECT_EQ(names, (std::vector<std::string>{"activation", "state"}));
}

TEST(Validate, BadArgumentsEndWithTheUsageStatus) {
    // Status 2 keeps a command line that cannot be run apart from 1, a run in which a check
    // failed. Levels 0 and 11 lie on either side of the accepted range.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {fixture("tint_sound"), "--level", "0"},
        {fixture("tint_sound"), "--level", "11"},
        {fixture("tint_sound"), "--seed", "-4"},
        {fixture("tint_sound"), "--only", "everything"},
        {fixture("tint_sound"), "--timeout", "soon"},
        {fixture("tint_sound"), "--memory-limit", "-1"},
        {fixture("tint_sound"), "--frobnicate"},
    };
    for (const auto &args : cases)
        EXPECT_EQ(validate(args).status, 2) << ::testing::PrintToString(args);
}

TEST(Validate, AFileThatIsNoModuleFailsTheRecord) {
    const Result result = validate({fixture("not_a_library"), "--json"});
    ASSERT_EQ(result.status, 1);
    const Json report = Json::parse(result.out);
    // A file that cannot be loaded counts as a failed check with status 1, not as a usage error,
    // and the report is still written, with an empty server list.
    EXPECT_EQ(report["modules"][0]["record"]["result"], "fail");
    EXPECT_TRUE(report["modules"][0]["servers"].empty());
}

}  // namespace
