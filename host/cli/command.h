// The commands of zkhost.  Each command lives in a source file of its own
// and registers itself with one line:
//
//   ZKHOST_COMMAND("name", "one-line help", setupFunction);
//
// The setup function adds the command's options to its CLI11 subcommand and
// returns what runs the command (its exit status).  The options every
// command shares (--withhold, --modules) are already there.
#ifndef ZKHOST_CLI_COMMAND_H
#define ZKHOST_CLI_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zkhost/host.h"
#include "zkhost/instance.h"
#include "zkhost/json.h"
#include "zkhost/module_set.h"

namespace zkhost::cli {

struct Common {
    std::vector<std::string> withhold;
    std::string modules;  // empty: the default folder

    // The modules folder: --modules, else the build tree's modules folder
    // beside the zkhost executable's folder.
    std::string modulesDir() const;
    // Applies --withhold to a host.
    void prepare(Host &host) const;
};

using CommandRun = std::function<int()>;
using CommandSetup = CommandRun (*)(CLI::App &command, const Common &common);

struct CommandEntry {
    const char *name;
    const char *help;
    CommandSetup setup;
    int usageStatus;  // the exit status for arguments the parser refuses
};
std::vector<CommandEntry> &commands();

struct CommandRegistration {
    CommandRegistration(const char *name, const char *help, CommandSetup setup,
                        int usageStatus = 1) {
        commands().push_back({name, help, setup, usageStatus});
    }
};

#define ZKHOST_COMMAND(name, help, setup) \
    static ::zkhost::cli::CommandRegistration registration_##setup(name, help, setup)
// A command whose exit statuses keep 1 for something else than bad arguments.
#define ZKHOST_COMMAND_WITH_USAGE_STATUS(name, help, setup, status) \
    static ::zkhost::cli::CommandRegistration registration_##setup(name, help, setup, status)

// Output: JSON documents indented, JSON lines compact; text that is no
// valid UTF-8 is replaced rather than refused.
void printJson(const Json &json, bool compact = false);

}  // namespace zkhost::cli

#endif
