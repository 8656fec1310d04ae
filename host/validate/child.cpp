// The child process: loads the module, redirects its allocations, runs the
// job's checks in order and writes each result into the channel.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <set>

#include "checks.h"
#include "heap.h"
#include "isolation.h"
#include "zkhost/error.h"
#include "zkhost/tables.h"

namespace zkhost::validate {
namespace {

// Runs one job in this process: childMain opens the channel, and runJob stores it here, loads and
// starts the module and redirects its allocation imports. It then either judges the record and
// unloads the module, or takes one server through the listed checks. Results leave as lines of
// JSON, closed by a done line. The reporting functions below write through this pointer and leave
// the channel alone while it is null. The lists that follow gather over the whole process, not per
// check.
Channel *channel = nullptr;

// Allocation functions the module's imports were redirected to count.
std::vector<std::string> counted;
// Host resources (envelopes) checks left behind, for the leak check.
std::vector<std::string> hostLeftovers;
// Writes into the host's tables, for the globals check; and the call
// running now, which the next comparison blames.
std::vector<std::string> tableWriters;
// Empty until a call is named, and again after each check that ran; writes found then are blamed
// on "the module".
std::string currentCall;

// An empty text means nothing was left. Threads are judged by the rise in their count, while
// processes are taken from `after` as they stand. With 3 threads before, 5 after and one process
// p, the text is "2 threads and 1 process (p)".
std::string residentsLeft(const Residents &before, const Residents &after) {
    std::string left;
    if (after.threads > before.threads)
        left = plural(after.threads - before.threads, "thread", "threads");
    if (!after.processes.empty()) {
        std::string names;
        for (const std::string &name : after.processes) names += (names.empty() ? "" : ", ") + name;
        left += (left.empty() ? "" : " and ") +
                plural(static_cast<long long>(after.processes.size()), "process", "processes") +
                " (" + names + ")";
    }
    return left;
}

// In bytes, without the terminator: a name of 127 bytes passes, one of 128 fails.
constexpr size_t kNameLimit = 127;

// Accepts ASCII from space to tilde, so any byte of a multi-byte UTF-8 character is refused. An
// empty text passes, which is why checkRecord tests for emptiness separately.
bool printable(const std::string &text) {
    for (unsigned char c : text)
        if (c < 32 || c > 126) return false;
    return true;
}

// The "figures" key is present only when a check recorded some, so a reader must not count on it.
Json resultJson(const CheckResult &result) {
    Json json = {{"check", result.check},
                 {"result", outcomeName(result.outcome)},
                 {"detail", result.detail}};
    if (!result.figures.empty()) {
        Json figures = Json::object();
        for (const auto &figure : result.figures) figures[figure.first] = figure.second;
        json["figures"] = figures;
    }
    return json;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Needs a module that has been started and whose imports are already redirected. Each `fail` jumps
// to the handler at the end, so the first finding is the one reported and the later tests may rely
// on the earlier ones having held.
CheckResult checkRecord(const Module &module, const std::string &name) {
    CheckResult result;
    result.check = name;
    const ModuleRecord &record = module.record();
    try {
        if (module.startupResult() != 4)
            fail(format("startup returned %d (4 expected)", module.startupResult()));
        if (!record.shutdown) fail("the record has no shutdown function");
        step("startup, called again");
        // The count is cumulative, so the difference covers the second startup call alone; the
        // first ran before the imports were redirected. If no import could be redirected, the
        // difference stays 0 and this test passes.
        const long before = heap::allocations();
        const int again = record.startup();
        if (again != module.startupResult())
            fail(format("startup returned %d, then %d", module.startupResult(), again));
        if (heap::allocations() > before)
            fail(format("startup allocated %ld blocks; it may allocate nothing",
                        heap::allocations() - before));
        const std::set<std::string> classes = {ZK_CLASS_SHADER_HANDLER, ZK_CLASS_SHADER_INTERFACE,
                                               ZK_CLASS_DISPLACEMENT_HANDLER,
                                               ZK_CLASS_DISPLACEMENT_INTERFACE};
        const std::vector<ServerInfo> &servers = module.servers();
        if (servers.empty()) fail("the server table is empty");
        // The key is class and name together: a handler and its interface share a name by design,
        // and only the same name within one class is a repeat.
        std::set<std::pair<std::string, std::string>> seen;
        for (size_t i = 0; i < servers.size(); ++i) {
            const ServerInfo &server = servers[i];
            // An unknown class name may be of any length, so the detail quotes at most its first
            // 60 bytes.
            if (!classes.count(server.className))
                fail(format("server %zu has the unknown class \"%s\"", i,
                            server.className.substr(0, 60).c_str()));
            if (server.serverName.empty()) fail(format("server %zu has an empty name", i));
            if (server.serverName.size() > kNameLimit || !printable(server.serverName))
                fail(format("server %zu's name is not printable text of at most %zu bytes", i,
                            kNameLimit));
            if (!seen.insert({server.className, server.serverName}).second)
                fail(format("server %zu repeats %s \"%s\"", i, server.className.c_str(),
                            server.serverName.c_str()));
        }
        // A pass of its own, after every entry has been judged, so a bad class or name is reported
        // before a missing partner. `handler` means something only when `face` is true.
        for (const ServerInfo &server : servers) {
            const bool face = server.className == ZK_CLASS_SHADER_INTERFACE ||
                              server.className == ZK_CLASS_DISPLACEMENT_INTERFACE;
            const char *handler = server.className == ZK_CLASS_SHADER_INTERFACE
                                      ? ZK_CLASS_SHADER_HANDLER
                                      : ZK_CLASS_DISPLACEMENT_HANDLER;
            if (face && !module.find(handler, server.serverName))
                fail(format("interface server \"%s\" has no %s of its name",
                            server.serverName.c_str(), handler));
        }
        result.outcome = Outcome::Pass;
        result.detail = format("sync word %s, system version %u, machine code %s, startup %d; ",
                               hexWord(record.syncWord).c_str(), record.systemVersion,
                               hexWord(record.machineCode).c_str(), module.startupResult()) +
                        plural(static_cast<long long>(servers.size()), "server", "servers");
    } catch (const Finding &finding) {
        result.outcome = Outcome::Fail;
        result.detail = finding.detail;
    }
    return result;
}

// What is left once every instance is gone: the module's blocks (by what
// they were allocated in) and the host resources checks left behind.  A
// block made in create outlives its instance; anything else left is what
// the module keeps for the process (the leak check's repeated life cycles
// hold it to a fixed amount).
void countLeftovers(CheckResult &result) {
    // With no function redirected the live count says nothing about the module, so the detail says
    // that instead of claiming that nothing was left.
    if (counted.empty()) {
        result.detail =
            "every instance destroyed; the module imports no allocation function "
            "the validator can count";
        return;
    }
    const long blocks = heap::liveBlocks();
    std::string where, fromCreate;
    long created = 0;
    for (const auto &entry : heap::liveByTag()) {
        const std::string text =
            format("%ld allocated in %s", entry.second.first, entry.first.c_str());
        where += (where.empty() ? "" : "; ") + text;
        // Tags read "check: callback", so the ending picks out blocks made in create under
        // whichever check. "state: create" has 13 characters and the suffix 8, so the comparison
        // starts at 5. The length test comes first because the subtraction would wrap for a
        // shorter tag.
        const std::string suffix = ": create";
        if (entry.first.size() >= suffix.size() &&
            entry.first.compare(entry.first.size() - suffix.size(), suffix.size(), suffix) == 0) {
            created += entry.second.first;
            fromCreate += (fromCreate.empty() ? "" : "; ") + text;
        }
    }
    // Either kind of leftover fails the check. With no create blocks, `fromCreate` holds just the
    // host resources, hence the two wordings. Blocks from other callbacks do not fail it; they are
    // listed as kept.
    if (created > 0 || !hostLeftovers.empty()) {
        for (const std::string &leftover : hostLeftovers)
            fromCreate += (fromCreate.empty() ? "" : "; ") + leftover;
        result.outcome = Outcome::Fail;
        result.detail = created > 0 ? format(
                                          "every instance destroyed, yet %ld blocks made by "
                                          "create are left: ",
                                          created) +
                                          fromCreate
                                    : "host resources left: " + fromCreate;
        return;
    }
    result.detail = format(
        "every instance destroyed, nothing of theirs left of %ld allocations "
        "counted (%s)",
        heap::allocations(), joined(counted).c_str());
    if (blocks > 0)
        result.detail +=
            "; " + plural(blocks, "block", "blocks") +
            format(" (%zu bytes) kept for the process: %s", heap::liveBytes(), where.c_str());
    result.figures["allocations"] = heap::allocations();
    result.figures["kept"] = blocks;
}

// Turns one check into one result. The judgements made after the check has run, heap incidents and
// leftovers, can only turn a pass into a failure, so a check's own finding keeps its detail.
CheckResult runCheck(const Module &module, const ServerInfo &server, const Job &job,
                     const std::string &name) {
    CheckResult result;
    result.check = name;
    beginCheck(name.c_str());
    const CheckEntry *entry = findCheck(name);
    // An unknown name always gets a reason and returns below, so `entry` is not null from there
    // on.
    std::string reason = !entry || entry->perModule ? "not a check of a server"
                         : entry->skip              ? entry->skip(module, server)
                                                    : std::string();
    if (!reason.empty()) {
        result.outcome = Outcome::Skip;
        result.detail = reason;
        return result;
    }
    // The returned list is dropped on purpose: incidents from earlier checks must not be blamed on
    // this one.
    heap::takeIncidents();
    const Residents before = entry->leftovers ? residents() : Residents();
    {
        // The block ends the host's life before incidents and leftovers are read, so whatever its
        // destruction sets off or frees is still counted.
        Host host;
        for (const std::string &global : job.withhold) host.withhold(global);
        // The seed depends on the job's seed, the server and the check's name, not on which checks
        // ran earlier, so a check run alone starts from the same seed as in a full job.
        CheckContext context{
            module, server, job,
            name,   host,   Rng(deriveSeed(job.seed, {server.className, server.serverName, name})),
            {},     {},     *entry};
        try {
            entry->run(context);
            result.outcome = Outcome::Pass;
            result.detail = context.detail;
        } catch (const Finding &finding) {
            result.outcome = Outcome::Fail;
            result.detail = finding.detail;
        } catch (const std::exception &error) {
            result.outcome = Outcome::Fail;
            result.detail = std::string("the validator stopped: ") + error.what();
        }
        // Copied outside the try, so a failed check still reports the figures it had gathered.
        result.figures = context.figures;
        // Settles the writes of the check's last call and clears the name, so the next check's
        // first comparison cannot blame that call.
        noteTableWrites("");
        if (host.envelopes().live() > 0)
            hostLeftovers.push_back(
                format("%d envelopes in %s", host.envelopes().live(), name.c_str()));
        host.makeCurrent();
    }
    std::vector<std::string> incidents = heap::takeIncidents();
    if (result.outcome == Outcome::Pass && !incidents.empty()) {
        result.outcome = Outcome::Fail;
        result.detail = incidents.front();
        // The first incident becomes the detail and the rest are counted: three incidents give
        // "(and 2 more)".
        if (incidents.size() > 1) result.detail += format(" (and %zu more)", incidents.size() - 1);
    }
    if (entry->leftovers && result.outcome == Outcome::Pass) {
        const std::string left = residentsLeft(before, residents());
        if (!left.empty()) {
            result.outcome = Outcome::Fail;
            result.detail = "every instance destroyed, yet the module left " + left + " running";
        } else {
            countLeftovers(result);
        }
    }
    return result;
}

}  // namespace

void noteTableWrites(const std::string &call) {
    // Slots are counted from 1: with 8-byte pointers, offset 64 is 64 / 8 + 1 = slot 9. The loop
    // must finish before `currentCall` changes, since these writes belong to the previous call.
    for (const TableWrite &write : tableWrites())
        tableWriters.push_back(format("%s wrote slot %zu of the host's \"%s\" table",
                                      currentCall.empty() ? "the module" : currentCall.c_str(),
                                      write.offset / sizeof(void *) + 1, write.global.c_str()));
    currentCall = call;
}

std::vector<std::string> takeTableWrites() {
    // Passing the current name back collects pending writes without changing which call is blamed
    // for later ones. The swap then empties the list, so each write is handed out once.
    noteTableWrites(currentCall);
    std::vector<std::string> writes;
    writes.swap(tableWriters);
    return writes;
}

void beginCheck(const char *name) {
    // Drops the words a previous check left, which would otherwise appear in this check's steps.
    note("%s", "");
    if (!channel) return;
    snprintf(channel->check, sizeof channel->check, "%s", name);
    channel->step[0] = '\0';
    ++channel->progress;
}

void step(const char *text, ...) {
    if (!channel) return;
    va_list arguments;
    va_start(arguments, text);
    vsnprintf(channel->step, sizeof channel->step, text, arguments);
    va_end(arguments);
    // Counts even when the text is the same as before, so repeating a step still shows as
    // progress.
    ++channel->progress;
}

void tick() {
    if (channel) ++channel->progress;
}

void emit(const std::string &line) {
    if (!channel) return;
    uint32_t used = channel->resultLength;
    // A line goes in whole or not at all, newline included. Were the buffer 100 bytes with 90
    // used, a line of 9 would just fit and one of 10 would be dropped.
    if (used + line.size() + 1 > kResultBytes) return;
    memcpy(channel->results + used, line.data(), line.size());
    channel->results[used + line.size()] = '\n';
    // Raised last, once the text and its newline are in place, so the length never covers a line
    // not yet written.
    channel->resultLength = used + static_cast<uint32_t>(line.size()) + 1;
}

// Holds one record at a time, each call replacing the one before. Addresses are stored as
// integers, and each end is one past the last byte.
void announceRecord(const GuardRegion &region, const void *record, size_t size, const char *name) {
    if (!channel) return;
    channel->recordStart = reinterpret_cast<uintptr_t>(record);
    channel->recordEnd = channel->recordStart + size;
    channel->lowStart = reinterpret_cast<uintptr_t>(region.low);
    channel->lowEnd = channel->lowStart + region.page;
    channel->highStart = reinterpret_cast<uintptr_t>(region.high);
    channel->highEnd = channel->highStart + region.page;
    snprintf(channel->recordName, sizeof channel->recordName, "%s", name);
}

// Returns 0 even when the module fails, as the verdict travels in the channel. An empty server
// name selects the record job, which needs at least one check name to report under.
int runJob(const Job &job, Channel &shared) {
    channel = &shared;
    // Writes into the host's tables are found by comparison, so that the
    // globals check can name them and the rest go on with intact tables.
    watchTables(true);
    const bool recordJob = job.serverName.empty();
    beginCheck(job.checks.empty() ? "" : job.checks.front().c_str());
    // Taken before loading, so threads the module starts while loading or in startup count against
    // it in the record job.
    const Residents before = residents();
    step("loading the module");
    std::unique_ptr<Module> module;
    try {
        // Loading and startup are separate calls so that each has its own step, and a crash or
        // hang shows which of them was running.
        module = std::make_unique<Module>(job.modulePath, Module::Unstarted{});
        step("startup");
        module->start();
    } catch (const std::exception &error) {
        CheckResult result;
        result.check = job.checks.front();
        result.outcome = Outcome::Fail;
        result.detail =
            recordJob ? error.what() : std::string("the module no longer loads: ") + error.what();
        emit(resultJson(result).dump());
        emit("{\"done\":true}");
        return 0;
    }
    // The record's address serves to find the module to redirect. Counting starts only here, after
    // the first startup.
    counted = heap::install(&module->record());

    if (recordJob) {
        CheckResult result = checkRecord(*module, job.checks.front());
        // Lists the handler servers and leaves out the interfaces. It goes out before shutdown, so
        // the list is already in the channel if shutdown crashes.
        Json servers = Json::array();
        for (const ServerInfo &server : module->servers())
            if (server.className == ZK_CLASS_SHADER_HANDLER ||
                server.className == ZK_CLASS_DISPLACEMENT_HANDLER)
                servers.push_back({server.className, server.serverName});
        emit(Json({{"servers", servers}}).dump());
        // Shutdown and unloading are steps of the record: the result goes
        // out once they are done, so a crash or hang in them fails it.
        step("shutdown");
        module->shutdown();
        step("unloading");
        // Servers and record are gone after this; `result` holds its own strings, so it can still
        // be reported.
        module.reset();
        const std::string left = residentsLeft(before, residents());
        if (result.outcome == Outcome::Pass && !left.empty()) {
            result.outcome = Outcome::Fail;
            result.detail = "after shutdown and unloading, the module left " + left + " running";
        }
        emit(resultJson(result).dump());
        emit("{\"done\":true}");
        return 0;
    }

    const ServerInfo *server = module->find(job.serverClass, job.serverName);
    for (const std::string &name : job.checks) {
        CheckResult result;
        if (!server) {
            result.check = name;
            result.outcome = Outcome::Fail;
            result.detail = "the module has no " + job.serverClass + " \"" + job.serverName + "\"";
        } else {
            result = runCheck(*module, *server, job, name);
        }
        // Sent as soon as each check ends, so earlier results stand if a later check takes the
        // process down.
        emit(resultJson(result).dump());
    }
    emit("{\"done\":true}");
    // Unloading is the record job's business; this child just ends.
    module.release();
    return 0;
}

// Status 3 means there was no channel to report to. The crash handlers go in before runJob because
// loading already runs the module's code.
int childMain(const std::string &name, const Job &job) {
    Channel *shared = openChannel(name);
    if (!shared) {
        fprintf(stderr, "zkhost validate: no channel \"%s\" to report to\n", name.c_str());
        return 3;
    }
    installCrashHandlers(*shared);
    return runJob(job, *shared);
}

}  // namespace zkhost::validate
