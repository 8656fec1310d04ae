// zkhost: the command-line host.  Loads modules and drives them the way the
// host application would; see README "zkhost" for every command.
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "platform.h"
#include "zkhost/error.h"

namespace zkhost::cli {

std::vector<CommandEntry> &commands() {
    static std::vector<CommandEntry> table;
    return table;
}

std::string Common::modulesDir() const {
    if (!modules.empty()) return modules;
    // zkhost sits in <build>/host; the modules land in <build>/modules.
    const std::string exe = platform::executablePath();
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos)
        return platform::canonicalPath(exe.substr(0, slash) + "/../modules");
    return ZK_MODULE_DIR;
}

void Common::prepare(Host &host) const {
    for (const std::string &name : withhold) host.withhold(name);
}

void printJson(const Json &json, bool compact) {
    std::string text = compact ? json.dump(-1, ' ', false, Json::error_handler_t::replace)
                               : json.dump(2, ' ', false, Json::error_handler_t::replace);
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
}

}  // namespace zkhost::cli

int main(int argc, char **argv) {
    using namespace zkhost::cli;
    CLI::App app{"zkhost: loads, tests and previews Zelkor plug-in modules", "zkhost"};
    app.require_subcommand(1);
    // CLI11 reads "/name" as an option on Windows; here it is a file path,
    // and the command line is the same contract on every platform.
    app.allow_windows_style_options(false);
    Common common;
    CommandRun run;
    for (const CommandEntry &entry : commands()) {
        CLI::App *command = app.add_subcommand(entry.name, entry.help);
        command->add_option("--withhold", common.withhold,
                            "answer null for this global (repeatable)");
        command->add_option("--modules", common.modules, "folder of the module files");
        CommandRun body = entry.setup(*command, common);
        command->callback([&run, body] { run = body; });
    }
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (const CommandEntry &entry : commands()) {
            known = known || entry.name == std::string(argv[1]);
            names += std::string(names.empty() ? "" : ", ") + entry.name;
        }
        if (!known) {
            fprintf(stderr, "zkhost: unknown command \"%s\" (%s)\n", argv[1], names.c_str());
            return 1;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        fprintf(stderr, "zkhost: %s\n", error.what());
        for (const CommandEntry &entry : commands())
            if (argc > 1 && entry.name == std::string(argv[1])) return entry.usageStatus;
        return 1;
    }
    try {
        int status = run ? run() : 1;
        fflush(stdout);
        return status;
    } catch (const std::exception &error) {
        fflush(stdout);
        fprintf(stderr, "zkhost: %s\n", error.what());
        return 1;
    }
}
