// The commands of zkhost.  Each command lives in a source file of its own
// and registers itself with one line:
//
//   ZKHOST_COMMAND("name", "one-line help", setupFunction);
//
// The setup function adds the command's options to its CLI11 subcommand and
// returns what runs the command (its exit status).  The options every
// command shares (--modules, --withhold, --quiet) belong to the main
// program and may stand before or after the command.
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

// Exit statuses (README "zkhost"): a bad command line is told apart from a
// failure while running, so scripts can tell a typo from a bad file.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The environment variable naming the modules folder.
constexpr const char *kModulesVariable = "ZKHOST_MODULES";

struct Common {
    std::vector<std::string> withhold;
    std::string modules;  // empty: the default folder
    bool quiet = false;

    // The modules folder: --modules, else $ZKHOST_MODULES, else the first
    // that exists of the installed layout (<prefix>/bin/zkhost beside
    // <prefix>/lib/zelkor), the build tree (<build>/host/zkhost beside
    // <build>/modules) and zkhost's own folder.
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
};
std::vector<CommandEntry> &commands();

struct CommandRegistration {
    CommandRegistration(const char *name, const char *help, CommandSetup setup) {
        commands().push_back({name, help, setup});
    }
};

#define ZKHOST_COMMAND(name, help, setup) \
    static ::zkhost::cli::CommandRegistration registration_##setup(name, help, setup)

// Output: JSON documents indented, JSON lines compact; text that is no
// valid UTF-8 is replaced rather than refused.
void printJson(const Json &json, bool compact = false);

}  // namespace zkhost::cli

#endif
