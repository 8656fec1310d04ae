// zkhost validate: runs any module of this host interface through every
// life cycle with random inputs and reports, per module and server, a list
// of named checks with pass, fail or skip and one line of detail.
//
//   zkhost::validate::Options options;
//   options.modules = {"zklanry"};
//   options.level = 5;
//   zkhost::validate::Report report = zkhost::validate::run(options);
//   zkhost::validate::printTable(report, stdout);
//
// Each module's record, and each of its handler servers, is checked in a
// child process of its own (fork on POSIX; on Windows the program re-runs
// itself with `validate --child`), so a module that crashes, hangs or exits
// is a finding and the run goes on with the next check.  A step that makes
// no progress for `timeout` seconds is a hang.
#ifndef ZKHOST_VALIDATE_H
#define ZKHOST_VALIDATE_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "zkhost/json.h"

namespace zkhost::validate {

// The checks in the order they run.  "record" is per module, the others
// per handler server.
const std::vector<std::string> &checkNames();
bool isCheckName(const std::string &name);

enum class Outcome { Pass, Fail, Skip };
const char *outcomeName(Outcome outcome);  // "pass", "fail", "skip"

struct CheckResult {
    std::string check;
    Outcome outcome = Outcome::Skip;
    std::string detail;  // one line
    std::string step;    // where a crash or hang happened; empty otherwise
    // What was tried: "records", "samples", "instances", ... (for reports).
    std::map<std::string, long long> figures;
};

struct ServerReport {
    std::string className, name;
    std::vector<CheckResult> checks;  // in check order
};

struct ModuleReport {
    std::string module;  // as given on the command line
    std::string file;    // the resolved module file
    CheckResult record;
    std::vector<ServerReport> servers;  // handler servers, in table order
    double seconds = 0;
};

constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 10;
constexpr double kDefaultTimeout = 10.0;
// Megabytes of address space per child (0: no limit).  Ample for any
// module's work, far below what a runaway allocation reaches.
constexpr long kDefaultMemoryLimit = 4096;

struct Options {
    std::vector<std::string> modules;
    std::string modulesDir;
    int level = 3;
    uint64_t seed = 1;
    std::vector<std::string> only;           // check names; empty: every check
    double timeout = kDefaultTimeout;        // seconds without progress in one step; 0: no limit
    long memoryLimit = kDefaultMemoryLimit;  // megabytes per child; 0: no limit
    std::vector<std::string> withhold;       // globals the host never offers
    // Windows: the zkhost executable that runs the children (empty: this
    // program).  Unused where children are forked.
    std::string program;
    // Given on the command line (repeat commands name them only then).
    bool modulesDirGiven = false, timeoutGiven = false, memoryLimitGiven = false;
};

struct Report {
    Options options;
    std::vector<ModuleReport> modules;
    double seconds = 0;

    bool passed() const;  // no check failed
    int count(Outcome outcome) const;
};

Report run(const Options &options);

// The command that repeats one check of one module with the same inputs.
std::string repeatCommand(const Options &options, const std::string &module,
                          const std::string &check);

void printTable(const Report &report, FILE *out);
Json toJson(const Report &report);
// JUnit XML: a test suite per module record and per handler server, a
// test case per check, the repeat command in every failure.
std::string toJUnit(const Report &report);

// One child's work.  An empty serverName is the module's record job.
struct Job {
    std::string modulePath;
    std::string serverClass, serverName;
    int level = 1;
    uint64_t seed = 0;
    std::vector<std::string> checks;  // in check order
    std::vector<std::string> withhold;
};

// The child side, for `zkhost validate --child CHANNEL`: runs one job and
// writes the results into the parent's channel.  Returns the process exit
// status.
int childMain(const std::string &channel, const Job &job);

}  // namespace zkhost::validate

#endif
