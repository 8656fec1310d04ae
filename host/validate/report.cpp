// The report: a table per module and server for people, JSON for tools,
// and for every failure the command that repeats it.
#include <stdio.h>

#include "validate.h"

namespace zkhost::validate {
namespace {

// Leaves a word bare when it holds none of the listed characters and otherwise wraps it in single
// quotes. An empty word becomes '' because it would vanish from the command line if it were left
// bare.
std::string shellWord(const std::string &word) {
    if (!word.empty() && word.find_first_of(" \t\"'\\$`!*?[]{}()<>|&;#~") == std::string::npos)
        return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The %g form drops trailing zeros and keeps six significant digits: 30.0 gives 30 and 0.5 gives
// 0.5.
std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// Prints one line per check, and under a failure a second one with the command from
// repeatCommand(), its label column left blank so that the two line up.
void printCheck(FILE *out, const Report &report, const ModuleReport &module,
                const CheckResult &check, const char *indent) {
    const char *result = check.outcome == Outcome::Fail   ? "FAIL"
                         : check.outcome == Outcome::Pass ? "pass"
                                                          : "skip";
    fprintf(out, "%s%-14s %s  %s\n", indent, check.check.c_str(), result, check.detail.c_str());
    if (check.outcome == Outcome::Fail)
        fprintf(out, "%s%-14s       repeat: %s\n", indent, "",
                repeatCommand(report.options, module.module, check.check).c_str());
}

// The step, figures and repeat keys appear only when there is something to put in them, so a
// reader of the JSON has to treat them as optional.
Json checkJson(const Report &report, const ModuleReport &module, const CheckResult &check) {
    Json json = {
        {"check", check.check}, {"result", outcomeName(check.outcome)}, {"detail", check.detail}};
    if (!check.step.empty()) json["step"] = check.step;
    if (!check.figures.empty()) {
        Json figures = Json::object();
        for (const auto &figure : check.figures) figures[figure.first] = figure.second;
        json["figures"] = figures;
    }
    if (check.outcome == Outcome::Fail)
        json["repeat"] = repeatCommand(report.options, module.module, check.check);
    return json;
}

}  // namespace

// Level, seed and check are always spelled out, since they decide what is run; the directory and
// the limits are added only when the user gave them. No server is named, so the command runs the
// check on all servers of the module. Module glow at level 2 and seed 7 failing copy gives: zkhost
// validate glow --level 2 --seed 7 --only copy.
std::string repeatCommand(const Options &options, const std::string &module,
                          const std::string &check) {
    std::string command = "zkhost validate " + shellWord(module) + " --level " +
                          std::to_string(options.level) + " --seed " +
                          std::to_string(options.seed) + " --only " + check;
    if (options.modulesDirGiven) command += " --modules " + shellWord(options.modulesDir);
    if (options.timeoutGiven) command += " --timeout " + number(options.timeout);
    if (options.memoryLimitGiven)
        command += " --memory-limit " + std::to_string(options.memoryLimit);
    for (const std::string &global : options.withhold)
        command += " --withhold " + shellWord(global);
    return command;
}

void printTable(const Report &report, FILE *out) {
    const Options &o = report.options;
    fprintf(out, "zkhost validate: level %d, seed %llu, time limit %s s per step\n", o.level,
            static_cast<unsigned long long>(o.seed),
            o.timeout > 0 ? number(o.timeout).c_str() : "none");
    // Counts servers without checks too, although they get no heading below.
    int servers = 0;
    for (const ModuleReport &module : report.modules) {
        // When the module was given by its file, name and file are the same text and it is printed
        // once.
        if (module.file == module.module)
            fprintf(out, "\n%s  (%.1f s)\n", module.module.c_str(), module.seconds);
        else
            fprintf(out, "\n%s  %s  (%.1f s)\n", module.module.c_str(), module.file.c_str(),
                    module.seconds);
        // An empty check name marks a record result that run() cleared because it was neither
        // selected nor failed.
        if (!module.record.check.empty()) printCheck(out, report, module, module.record, "  ");
        for (const ServerReport &server : module.servers) {
            ++servers;
            if (server.checks.empty()) continue;
            fprintf(out, "  %s \"%s\"\n", server.className.c_str(), server.name.c_str());
            for (const CheckResult &check : server.checks)
                printCheck(out, report, module, check, "    ");
        }
    }
    fprintf(out, "\n%zu modules, %d servers: %d passed, %d failed, %d skipped (%.1f s)\n",
            report.modules.size(), servers, report.count(Outcome::Pass),
            report.count(Outcome::Fail), report.count(Outcome::Skip), report.seconds);
}

// Carries the same results as printTable(), but a server without checks is still listed here, with
// an empty array.
Json toJson(const Report &report) {
    const Options &o = report.options;
    Json json = Json::object();
    json["level"] = o.level;
    json["seed"] = o.seed;
    json["timeout"] = o.timeout;
    json["passed"] = report.passed();
    json["counts"] = {{"pass", report.count(Outcome::Pass)},
                      {"fail", report.count(Outcome::Fail)},
                      {"skip", report.count(Outcome::Skip)}};
    json["seconds"] = report.seconds;
    Json modules = Json::array();
    for (const ModuleReport &module : report.modules) {
        Json entry = {
            {"module", module.module}, {"file", module.file}, {"seconds", module.seconds}};
        // The key is present for each module and is null when the record result is not shown, so
        // tools can tell that from a pass.
        entry["record"] =
            module.record.check.empty() ? Json(nullptr) : checkJson(report, module, module.record);
        Json servers = Json::array();
        for (const ServerReport &server : module.servers) {
            Json checks = Json::array();
            for (const CheckResult &check : server.checks)
                checks.push_back(checkJson(report, module, check));
            servers.push_back(
                {{"class", server.className}, {"name", server.name}, {"checks", checks}});
        }
        entry["servers"] = servers;
        modules.push_back(entry);
    }
    json["modules"] = modules;
    return json;
}

}  // namespace zkhost::validate
