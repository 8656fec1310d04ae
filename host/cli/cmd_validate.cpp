// zkhost validate MODULE... [--level 1..10] [--seed N] [--json] [--only CHECK]...
// [--timeout SECONDS] [--memory-limit MB] [--junit FILE]: every module of this interface through
// every life cycle with random inputs, each module and server in a child process. Exit status 0
// when every check passed, 1 when one failed, 2 for bad arguments.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>

#include "command.h"
#include "validate.h"
#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkhost::cli {
namespace {

// Checks the arguments of validate, then either runs the checks as the parent and reports them, or
// does a single job as a child process when --child is set. Numbers arrive as text and go through
// parseUnsigned or strtod, so that each bad one gets its own message through usage. The child
// branch stands after this parsing because its job takes level, seed, checks and withheld names
// from the same values.
struct Options {
    std::vector<std::string> modules, only;
    std::string level, seed, timeout, memoryLimit, junit;
    bool json = false;
    std::string child, childServer;  // internal: a child process (Windows)
};

// Never returns, so code after a failed check can rely on the value being good.
[[noreturn]] void usage(const std::string &message) {
    throw UsageError(message + " (zkhost help validate)");
}

// Only digits pass, because strtoull alone would also take leading blanks and a sign, and turn
// "-1" into a huge number. On failure value may still have been changed.
bool parseUnsigned(const std::string &text, unsigned long long &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like one. "99999999999999999999" is above the 64-bit limit and is refused here.
    errno = 0;
    value = strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto o = std::make_shared<Options>();
    command.add_option("MODULE", o->modules, "module file or deliverable name")
        ->required()
        ->type_name("MODULE");
    command.add_option("--level", o->level, "strictness 1 (quick) to 10 (long); default 5")
        ->type_name("1..10");
    command.add_option("--seed", o->seed, "seed of the random inputs; default: a new one")
        ->type_name("N");
    command.add_flag("--json", o->json, "print JSON");
    std::string checks;
    // Help and the error for an unknown check both list checkNames(), so a new check shows up in
    // both.
    for (const std::string &name : validate::checkNames())
        checks += (checks.empty() ? "" : ", ") + name;
    command.add_option("--only", o->only, "run only this check (repeatable): " + checks)
        ->type_name("CHECK");
    command
        .add_option("--timeout", o->timeout,
                    "seconds a step may go without progress before it counts as a hang "
                    "(default 10, 0: no limit)")
        ->type_name("SECONDS");
    command
        .add_option("--memory-limit", o->memoryLimit,
                    "megabytes of address space each child may use (default " +
                        std::to_string(validate::kDefaultMemoryLimit) +
                        ", 0: no limit; not applied in an address-sanitizer build)")
        ->type_name("MB");
    command.add_option("--junit", o->junit, "also write the report as JUnit XML to FILE")
        ->type_name("FILE");
    command.add_option("--child", o->child)->group("");
    command.add_option("--child-server", o->childServer)->group("");
    return [&common, o]() -> int {
        validate::Options options;
        // Holds the default level: with no --level the test below stops at once and 5 remains.
        // Later options reuse the variable, each parsing into it before reading it.
        unsigned long long number = 5;
        if (!o->level.empty() && (!parseUnsigned(o->level, number) ||
                                  number < validate::kMinLevel || number > validate::kMaxLevel))
            usage("--level takes a whole number from 1 to 10, not \"" + o->level + "\"");
        options.level = static_cast<int>(number);
        if (o->seed.empty()) {
            options.seed = std::random_device()();
        } else {
            if (!parseUnsigned(o->seed, number))
                usage("--seed takes a whole number, not \"" + o->seed + "\"");
            options.seed = number;
        }
        for (const std::string &check : o->only)
            if (!validate::isCheckName(check)) {
                std::string names;
                for (const std::string &name : validate::checkNames())
                    names += (names.empty() ? "" : ", ") + name;
                usage("no check \"" + check + "\" (" + names + ")");
            }
        options.only = o->only;
        if (!o->timeout.empty()) {
            char *end = nullptr;
            // Text left after the number, as in "2.5s", is refused. The negated comparison also
            // catches "nan", for which every comparison is false, and the upper bound catches
            // "inf".
            options.timeout = strtod(o->timeout.c_str(), &end);
            if (*end != '\0' || !(options.timeout >= 0) || options.timeout > 1e6)
                usage("--timeout takes seconds, not \"" + o->timeout + "\"");
            // Lets a typed 10 be told from the default 10.
            options.timeoutGiven = true;
        }
        if (!o->memoryLimit.empty()) {
            // The bound of 2^30 also keeps the cast below within a 32-bit long.
            if (!parseUnsigned(o->memoryLimit, number) || number > (1ull << 30))
                usage("--memory-limit takes whole megabytes, not \"" + o->memoryLimit + "\"");
            options.memoryLimit = static_cast<long>(number);
            options.memoryLimitGiven = true;
        }
        options.withhold = common.withhold;

        if (!o->child.empty()) {
            validate::Job job;
            job.modulePath = o->modules.front();
            // Split at the first colon, so "a:b:c" gives class "a" and name "b:c". Without a colon
            // both stay empty.
            const size_t colon = o->childServer.find(':');
            if (colon != std::string::npos) {
                job.serverClass = o->childServer.substr(0, colon);
                job.serverName = o->childServer.substr(colon + 1);
            }
            job.level = options.level;
            job.seed = options.seed;
            job.checks = options.only;
            job.withhold = options.withhold;
            return validate::childMain(o->child, job);
        }

        // "-": the JUnit XML is the report on standard output.
        const bool junitOut = isStandardStream(o->junit);
        if (junitOut && o->json) usage("--json and --junit - both ask for standard output");
        // Tried before the run, so that an unwritable path is reported at once and not after a
        // long validation.
        if (!o->junit.empty() && !junitOut) checkWritable(o->junit, "JUnit report");
        options.modules = o->modules;
        options.modulesDir = common.modulesDir();
        // True for --modules only; a folder from the environment variable does not count as given.
        options.modulesDirGiven = !common.modules.empty();
        validate::Report report = validate::run(options);
        // Also serves "-", where the XML takes the place of the table below.
        if (!o->junit.empty()) writeOutput(o->junit, validate::toJUnit(report), "JUnit report");
        if (o->json)
            printJson(validate::toJson(report));
        else if (!junitOut)
            validate::printTable(report, stdout);
        // A failed check is a result, not an exception: the report is out before the status tells
        // of it.
        return report.passed() ? kExitSuccess : kExitFailure;
    };
}

}  // namespace

ZKHOST_COMMAND("validate", "check modules against the host interface in child processes", setup);

}  // namespace zkhost::cli
