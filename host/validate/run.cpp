// The parent: a child per job, results read back from the channel, and a
// child that dies or hangs turned into a finding of the check it was in,
// after which a new child takes the remaining checks.
#include <string.h>

#include <algorithm>
#include <chrono>

#include "checks.h"
#include "isolation.h"
#include "validate.h"
#include "zkhost/error.h"
#include "zkhost/resolve.h"

namespace zkhost::validate {
namespace {

// What one child left in the channel. The flag done stays false when the child ended before
// writing its closing line.
struct ChildOutput {
    std::vector<CheckResult> results;
    std::vector<std::pair<std::string, std::string>> servers;
    bool done = false;
};

// Reads the results as one JSON object per line. The child may have died at any point, so each
// line is checked for shape before use and one that does not fit is passed over.
ChildOutput readResults(const Channel &channel) {
    ChildOutput output;
    // The length comes from memory the child can write, so it is capped at the buffer size to keep
    // the read inside it.
    const size_t length = std::min(static_cast<size_t>(channel.resultLength), kResultBytes);
    std::string text(channel.results, length);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line the child did not finish
        // With exceptions switched off, a line that is not JSON gives a discarded value, which the
        // is_object() test below then drops.
        Json line = Json::parse(text.substr(start, end - start), nullptr, false);
        start = end + 1;
        if (!line.is_object()) continue;
        if (line.contains("done")) output.done = true;
        if (line.contains("servers") && line["servers"].is_array()) {
            // Each server is a pair of class name and server name; entries of another form are
            // left out.
            for (const Json &server : line["servers"])
                if (server.is_array() && server.size() == 2 && server[0].is_string() &&
                    server[1].is_string())
                    output.servers.push_back(
                        {server[0].get<std::string>(), server[1].get<std::string>()});
        }
        if (line.contains("check") && line["check"].is_string()) {
            CheckResult result;
            result.check = line["check"].get<std::string>();
            // A missing result counts as a failure, and so does a word other than pass or skip, so
            // a garbled line cannot turn into a pass.
            const std::string outcome = line.value("result", std::string("fail"));
            result.outcome = outcome == "pass"   ? Outcome::Pass
                             : outcome == "skip" ? Outcome::Skip
                                                 : Outcome::Fail;
            result.detail = line.value("detail", std::string());
            if (line.contains("figures") && line["figures"].is_object())
                for (auto it = line["figures"].begin(); it != line["figures"].end(); ++it)
                    if (it.value().is_number_integer())
                        result.figures[it.key()] = it.value().get<long long>();
            output.results.push_back(result);
        }
    }
    return output;
}

// Reads a fixed-size channel field that may fill its buffer without a closing zero byte, hence the
// bounded length.
std::string text(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Where a child that did not finish ended, as a check's finding.
CheckResult ending(const std::string &check, const ChildEnd &end, const Channel &channel,
                   double timeout) {
    // The finding is built from two sources: how the process ended, from end, and what the child
    // last wrote into the channel, which outlives it.
    CheckResult result;
    result.check = check;
    result.outcome = Outcome::Fail;
    result.step = text(channel.step, sizeof channel.step);
    const std::string in = result.step.empty() ? std::string() : " in " + result.step;
    char number[64];
    switch (end.kind) {
        case ChildEnd::Hung:
            snprintf(number, sizeof number, "%g", timeout);
            result.detail = std::string("hung: no progress for ") + number + " s" + in;
            break;
        case ChildEnd::Crashed: {
            const std::string name = signalName(end.code);
            const uint64_t fault = channel.faultAddress;
            const std::string record = text(channel.recordName, sizeof channel.recordName);
            // The channel holds 1 for a write and 0 for a read; with another value the wording
            // stays neutral.
            const char *access = channel.access == 1   ? "wrote"
                                 : channel.access == 0 ? "read"
                                                       : "reached";
            // The fault address is compared with the guard ranges around the announced record, the
            // upper one first. Both tests need a record end, because without an announced record
            // there is nothing to measure from.
            if (channel.crashed && channel.recordEnd && fault >= channel.highStart &&
                fault < channel.highEnd) {
                // The distance is counted from the end of the record: with the end at 0x5000 and a
                // fault at 0x5008 the text says 8 bytes beyond it.
                snprintf(number, sizeof number, "%llu",
                         static_cast<unsigned long long>(fault - channel.recordEnd));
                result.detail = std::string(access) + " past the end of the " + record + " (" +
                                name + " " + number + " bytes beyond it)" + in;
            } else if (channel.crashed && channel.recordEnd && fault >= channel.lowStart &&
                       fault < channel.lowEnd) {
                result.detail = std::string(access) + " before the start of the " + record + " (" +
                                name + " in the guard page before it)" + in;
            } else if (channel.crashed) {
                snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(fault));
                result.detail = "crashed: " + name + " at address " + number + in;
            } else {
                // The child died of a signal but left no crash details in the channel, so only the
                // signal's name can be given.
                result.detail = "crashed: " + name + in;
            }
            break;
        }
        case ChildEnd::Exited:
            result.detail = "the process ended with exit status " + std::to_string(end.code) + in +
                            " (exit, abort or a sanitizer report; see standard error)";
            break;
        default:
            result.detail = "no child process: " + end.error;
            break;
    }
    return result;
}

// Position of a check in the table. A name that is not there gets the number of names and so sorts
// last.
int rank(const std::string &check) {
    const std::vector<std::string> &names = checkNames();
    return static_cast<int>(std::find(names.begin(), names.end(), check) - names.begin());
}

// Holds references and pointers only: the options and the channel belong to run() and must outlive
// it.
struct Runner {
    const Options &options;
    Channel *channel;
    std::string channelName;

    // Runs the job's checks, a new child after each that dies, until every
    // check has its result.
    std::vector<CheckResult> run(Job job,
                                 std::vector<std::pair<std::string, std::string>> *servers) {
        std::vector<CheckResult> results;
        std::vector<std::string> remaining = job.checks;
        // Each round either leaves the loop or takes at least one check off the list, so it ends
        // even if every child dies. For state, copy and panel with a child that passes state and
        // dies in copy, copy gets the finding and the next child starts with panel alone.
        while (!remaining.empty()) {
            job.checks = remaining;
            ChildEnd end = runChild(job, *channel, channelName, options);
            ChildOutput output = readResults(*channel);
            // Each child's list replaces the one before, so the caller sees that of the last
            // child.
            if (servers) *servers = output.servers;
            for (const CheckResult &result : output.results) {
                // A result counts only while its check is still open. Repeated results and results
                // for checks that were not asked for are dropped here.
                auto it = std::find(remaining.begin(), remaining.end(), result.check);
                if (it == remaining.end()) continue;
                remaining.erase(it);
                results.push_back(result);
            }
            if (output.done && end.kind == ChildEnd::Exited && end.code == 0) break;
            if (remaining.empty()) break;
            // If no process could be started, another try is not made and all open checks get the
            // same error.
            if (end.kind == ChildEnd::NotStarted) {
                for (const std::string &check : remaining)
                    results.push_back(ending(check, end, *channel, options.timeout));
                break;
            }
            // The channel names the check the child was in. It must be read before the next
            // runChild(), which uses the same channel.
            std::string current = text(channel->check, sizeof channel->check);
            auto it = std::find(remaining.begin(), remaining.end(), current);
            // The named check may be empty or already have its result; then the first open check
            // takes the finding. Something must be removed here, or the loop would start the same
            // job again.
            if (it == remaining.end()) it = remaining.begin();
            results.push_back(ending(*it, end, *channel, options.timeout));
            remaining.erase(it);
        }
        // A check that died is appended after those reported before it, and sorting brings the
        // results back into table order.
        std::sort(results.begin(), results.end(), [](const CheckResult &a, const CheckResult &b) {
            return rank(a.check) < rank(b.check);
        });
        return results;
    }
};

}  // namespace

const char *outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pass:
            return "pass";
        case Outcome::Fail:
            return "fail";
        default:
            return "skip";
    }
}

// Skipped checks do not count against the report, and one without results passes.
bool Report::passed() const { return count(Outcome::Fail) == 0; }

// Counts the module's record result only when it has a check name; a cleared one would otherwise
// add to the total of its default outcome.
int Report::count(Outcome outcome) const {
    int total = 0;
    for (const ModuleReport &module : modules) {
        if (!module.record.check.empty() && module.record.outcome == outcome) ++total;
        for (const ServerReport &server : module.servers)
            for (const CheckResult &check : server.checks)
                if (check.outcome == outcome) ++total;
    }
    return total;
}

// Takes the modules one by one. The first job of each runs the per-module checks and also brings
// back the server list, and then each server gets a job of its own with the selected checks.
Report run(const Options &options) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    Report report;
    report.options = options;
    // The module's checks always run (nothing else can run when they
    // fail); they are shown when selected, or when they failed.
    std::vector<std::string> moduleChecks, serverChecks;
    // Whether the record was asked for is only remembered here, because its check runs either way.
    bool recordSelected = false;
    for (const CheckEntry &check : checkTable()) {
        const bool selected =
            options.only.empty() ||
            std::find(options.only.begin(), options.only.end(), check.name) != options.only.end();
        if (check.perModule) {
            moduleChecks.push_back(check.name);
            recordSelected = recordSelected || selected;
        } else if (selected) {
            serverChecks.push_back(check.name);
        }
    }

    // One channel serves all children in turn, so jobs cannot run side by side without giving each
    // its own.
    std::string channelName;
    Channel *channel = createChannel(channelName);
    if (!channel) throw Error("no shared memory for the child processes");
    Runner runner{options, channel, channelName};

    for (const std::string &name : options.modules) {
        const Clock::time_point moduleStarted = Clock::now();
        ModuleReport module;
        module.module = name;
        module.file = resolveModule(name, options.modulesDir);

        // The same job is reused for the servers below, which fill in the class and name that stay
        // unset for the module's own checks.
        Job job;
        job.modulePath = module.file;
        job.level = options.level;
        job.seed = options.seed;
        job.withhold = options.withhold;
        job.checks = moduleChecks;
        std::vector<std::pair<std::string, std::string>> servers;
        std::vector<CheckResult> record = runner.run(job, &servers);
        if (!record.empty()) module.record = record.front();
        // The record is shown when asked for, and always when it failed:
        // nothing else can run then.
        if (!recordSelected && module.record.outcome != Outcome::Fail)
            module.record = CheckResult();

        for (const auto &server : servers) {
            ServerReport entry;
            entry.className = server.first;
            entry.name = server.second;
            // With only the record selected, no child is started for a server, but the server is
            // still listed in the report.
            if (!serverChecks.empty()) {
                job.serverClass = server.first;
                job.serverName = server.second;
                job.checks = serverChecks;
                entry.checks = runner.run(job, nullptr);
            }
            module.servers.push_back(entry);
        }
        module.seconds = std::chrono::duration<double>(Clock::now() - moduleStarted).count();
        report.modules.push_back(module);
    }
    releaseChannel(channel, channelName);
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return report;
}

}  // namespace zkhost::validate
