// zkhost: the command-line host.  Loads modules and drives them the way the
// host application would; see README "zkhost" for every command.
//
// The command line is looked over before CLI11 parses it, so that help and
// version win over missing arguments, and an unknown command or option is
// named (with the nearest known one) rather than reported as whatever
// requirement it left unmet.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <new>

#include "command.h"
#include "platform.h"
#include "zkhost/error.h"
#include "zkhost/names.h"

namespace zkhost::cli {

// The table is a local static because registrations run from static objects in several source
// files, whose order of construction is not fixed. The first call builds it, whoever makes that
// call.
std::vector<CommandEntry> &commands() {
    static std::vector<CommandEntry> table;
    return table;
}

namespace {

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool isFolder(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string Common::modulesDir() const {
    if (!modules.empty()) return modules;
    // A variable that is set but empty is treated as unset.
    if (const char *variable = getenv(kModulesVariable); variable && *variable) return variable;
    const std::string exe = platform::executablePath();
    const size_t slash = exe.rfind('/');
    // Without a slash there is no folder to search from, as when the program's path is not known,
    // so the folder fixed at build time is used.
    if (slash == std::string::npos) return ZK_MODULE_DIR;
    const std::string folder = exe.substr(0, slash);
    std::vector<std::string> candidates;
#ifdef ZK_MODULES_FROM_BIN
    // The two strings are joined by the compiler, so the macro must expand to a string literal.
    candidates.push_back(folder + "/" ZK_MODULES_FROM_BIN);
#endif
    candidates.push_back(folder + "/../modules");
    // The first folder that exists wins, so the installed layout has to be pushed before the build
    // tree.
    for (const std::string &candidate : candidates)
        if (isFolder(candidate)) return platform::canonicalPath(candidate);
    return folder;  // a copied zkhost with its modules beside it
}

// The commands call this right after making their Host, before they ask for a module, so the names
// are withheld from the start.
void Common::prepare(Host &host) const {
    for (const std::string &name : withhold) host.withhold(name);
}

void printJson(const Json &json, bool compact) {
    // The replace handler matters: by default dump throws on invalid UTF-8. An indent of -1 puts
    // the document on one line, and with the newline below repeated compact calls form JSON lines.
    std::string text = compact ? json.dump(-1, ' ', false, Json::error_handler_t::replace)
                               : json.dump(2, ' ', false, Json::error_handler_t::replace);
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
}

namespace {

const char *const kSummary = "loads, tests and previews Zelkor plug-in modules";

// CLI11's help for a command does not list the main program's options, so this text is added to it
// by hand. An option added in main needs a line here as well.
std::string globalOptionsText() {
    return "Global options (before or after the command):\n"
           "  --modules DIR    folder of the module files (default: $ZKHOST_MODULES, else\n"
           "                   ../lib/zelkor or ../modules beside zkhost, else zkhost's folder)\n"
           "  --withhold NAME  the host answers null for this global (repeatable)\n"
           "  -q, --quiet      no progress bar\n"
           "  -h, --help       show this help, or a command's with the command\n"
           "  --version        show the version\n";
}

std::string usageText() {
    std::string text = std::string("Usage: zkhost [OPTIONS] COMMAND [ARGUMENTS]\n") + "zkhost " +
                       kSummary + ".\n\nCommands:\n";
    for (const CommandEntry &entry : commands()) {
        std::string name = entry.name;
        // Pads to 12 columns but leaves at least two spaces: "render" grows from 6 to 12, while an
        // 11-letter name would grow to 13.
        name.resize(std::max<size_t>(name.size() + 2, 12), ' ');
        text += "  " + name + entry.help + "\n";
    }
    text += "  help        show a command's arguments and options: zkhost help COMMAND\n\n";
    text += globalOptionsText();
    text +=
        "\nA file argument given as - is standard input (read) or standard output (written).\n"
        "MODULE is a module file's path, an existing file, or a deliverable's name\n"
        "(zklanry) looked up in the modules folder.\n"
        "\nExit status:\n"
        "  0  success\n"
        "  1  the command failed: a missing or malformed file, a module that\n"
        "     refuses or is no module, an unknown server or object, a write error,\n"
        "     a check of zkhost validate that failed\n"
        "  2  the command line is wrong: unknown command or option, a missing or\n"
        "     malformed argument\n"
        "\nEnvironment:\n"
        "  ZKHOST_MODULES  the modules folder when --modules is not given\n";
    return text;
}

std::string commandHelp(const CLI::App &command) {
    // Trailing newlines are removed first so that exactly one blank line separates the two parts.
    std::string text = command.help("zkhost");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text + "\n\n" + globalOptionsText();
}

std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const CommandEntry &entry : commands()) names.push_back(entry.name);
    // The word help is handled in main and is not in the table, so it is added here for the lists
    // and suggestions.
    names.push_back("help");
    return names;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Gives an empty string when there is no near name, so callers can append the result without a
// test.
std::string suggestion(const std::string &nearest) {
    return nearest.empty() ? "" : " (did you mean \"" + nearest + "\"?)";
}

// CLI11 stores names without their dashes; they are put back so that a suggestion can be typed as
// shown. Positional arguments have neither kind of name and so drop out.
std::vector<std::string> optionNames(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string &name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// Thrown by the look over the command line and caught in main, which prints it with the usage
// status. It is separate from UsageError, which a command throws while it runs.
struct UsageProblem {
    std::string message;
};

CLI::App *subcommand(CLI::App &app, const std::string &name) {
    // The filter that accepts everything is needed: without one, CLI11 returns only the
    // subcommands already parsed, and nothing has been parsed yet.
    for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
        if (command->get_name() == name) return command;
    return nullptr;
}

// Lets a negative number such as "-5" pass as a word and not as an unknown option. The last test
// refuses an empty string, where strtod converts nothing.
bool isNumber(const std::string &arg) {
    char *end = nullptr;
    strtod(arg.c_str(), &end);
    return end && *end == '\0' && end != arg.c_str();
}

// What the command line asks for, looked over before CLI11 parses it.
struct Survey {
    bool help = false, version = false;
    CLI::App *command = nullptr;     // the command named, if known
    std::string commandName;         // the first word that is no option
    std::vector<std::string> words;  // every word that is no option, in order
};

Survey survey(CLI::App &app, int argc, char **argv) {
    Survey s;
    // Help and version first: they win over whatever else is on the line.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string arg = argv[i];
        s.help = s.help || arg == "--help" || arg == "-h";
        s.version = s.version || arg == "--version";
    }
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg == "-" || arg.size() < 2 || arg[0] != '-' || isNumber(arg)) {
            if (s.words.empty()) {
                s.commandName = arg;
                s.command = subcommand(app, arg);
            }
            s.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        const size_t equals = arg.find('=');
        const std::string name = isLong ? arg.substr(0, equals) : arg.substr(0, 2);
        if (name == "--help" || name == "-h" || name == "--version") continue;
        const CLI::Option *option = app.get_option_no_throw(name);
        if (!option && s.command) option = s.command->get_option_no_throw(name);
        if (!option) {
            if (s.help || s.version) continue;
            std::string where = s.command ? s.commandName + ": " : "";
            if (!s.command && s.words.empty()) {
                // A command's option given before it: name the command the
                // line goes on to use, else the first that has the option.
                CLI::App *owner = nullptr;
                for (int j = i + 1; j < argc && !owner; ++j) {
                    CLI::App *later = subcommand(app, argv[j]);
                    if (later && later->get_option_no_throw(name)) owner = later;
                }
                for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
                    if (!owner && command->get_option_no_throw(name)) owner = command;
                if (owner)
                    throw UsageProblem{"\"" + name + "\" is an option of \"" + owner->get_name() +
                                       "\": give it after the command"};
            }
            std::vector<std::string> names = optionNames(app);
            if (s.command) {
                std::vector<std::string> own = optionNames(*s.command);
                names.insert(names.end(), own.begin(), own.end());
            }
            names.push_back("--help");
            names.push_back("--version");
            throw UsageProblem{where + "unknown option \"" + name + "\"" +
                               suggestion(nearestName(name, names))};
        }
        const bool attached = isLong ? equals != std::string::npos : arg.size() > 2;
        if (option->get_items_expected_min() > 0 && !attached) ++i;  // its value
    }
    return s;
}

// A name --withhold takes is one the host offers: a slip would otherwise
// withhold nothing and look like a module that ignores the global.
void checkWithheld(const std::vector<std::string> &names) {
    const std::vector<std::string> &offered = Host::offeredGlobals();
    for (const std::string &name : names) {
        if (std::find(offered.begin(), offered.end(), name) != offered.end()) continue;
        std::string tail = didYouMean(name, offered);
        if (tail.empty()) {
            tail = "; the globals are ";
            for (size_t i = 0; i < offered.size(); ++i)
                tail += (i ? ", \"" : "\"") + offered[i] + "\"";
        }
        throw UsageProblem{"--withhold: no global \"" + name + "\"" + tail};
    }
}

// Returns a command or throws, never null, so callers may use the result directly.
CLI::App *findCommand(CLI::App &app, const std::string &name) {
    CLI::App *command = subcommand(app, name);
    if (!command)
        throw UsageProblem{"unknown command \"" + name + "\"" +
                           suggestion(nearestName(name, commandNames())) + "; the commands are " +
                           joined(commandNames())};
    return command;
}

}  // namespace
}  // namespace zkhost::cli

int main(int argc, char **argv) {
    using namespace zkhost::cli;
#ifdef SIGXFSZ
    // Past a file-size limit (ulimit -f) a write then fails with EFBIG
    // instead of killing zkhost, so that the output's temporary is removed.
    signal(SIGXFSZ, SIG_IGN);
#endif
    CLI::App app{std::string("zkhost ") + kSummary, "zkhost"};
    app.set_help_flag();  // help is handled before parsing (survey)
    // CLI11 reads "/name" as an option on Windows; here it is a file path,
    // and the command line is the same contract on every platform.
    app.allow_windows_style_options(false);
    // The shared options are the main program's; fallthrough lets them
    // follow the command too.
    app.fallthrough();
    Common common;
    app.add_option("--modules", common.modules, "folder of the module files");
    app.add_option("--withhold", common.withhold, "answer null for this global (repeatable)")
        ->allow_extra_args(false);
    app.add_flag("-q,--quiet", common.quiet, "no progress bar");
    CommandRun run;
    for (const CommandEntry &entry : commands()) {
        CLI::App *command = app.add_subcommand(entry.name, entry.help);
        CommandRun body = entry.setup(*command, common);
        command->callback([&run, body] { run = body; });
    }

    std::string commandName;
    try {
        if (argc <= 1) {
            fputs(usageText().c_str(), stderr);
            return kExitUsage;
        }
        Survey s = survey(app, argc, argv);
        if (s.version) {
            printf("zkhost %s\n", ZK_VERSION);
            return kExitSuccess;
        }
        if (s.commandName == "help") {
            if (s.words.size() > 2) throw UsageProblem{"help: give one command"};
            if (s.words.size() < 2) {
                fputs(usageText().c_str(), stdout);
            } else {
                fputs(commandHelp(*findCommand(app, s.words[1])).c_str(), stdout);
            }
            return kExitSuccess;
        }
        if (s.help) {
            if (s.commandName.empty())
                fputs(usageText().c_str(), stdout);
            else
                fputs(commandHelp(*findCommand(app, s.commandName)).c_str(), stdout);
            return kExitSuccess;
        }
        if (s.commandName.empty())
            throw UsageProblem{"no command given; the commands are " + joined(commandNames()) +
                               " (zkhost --help)"};
        findCommand(app, s.commandName);
        commandName = s.commandName;
        app.parse(argc, argv);
        checkWithheld(common.withhold);
    } catch (const UsageProblem &problem) {
        fprintf(stderr, "zkhost: %s\n", problem.message.c_str());
        return kExitUsage;
    } catch (const CLI::ParseError &error) {
        fprintf(stderr, "zkhost: %s%s (zkhost help %s)\n",
                commandName.empty() ? "" : (commandName + ": ").c_str(), error.what(),
                commandName.c_str());
        return kExitUsage;
    }
    try {
        int status = run ? run() : kExitFailure;
        fflush(stdout);
        return status;
    } catch (const zkhost::UsageError &error) {
        fflush(stdout);
        fprintf(stderr, "zkhost: %s: %s\n", commandName.c_str(), error.what());
        return kExitUsage;
    } catch (const std::bad_alloc &) {
        // Readers name the file they were reading; what is left is the
        // command's own work.
        fflush(stdout);
        fprintf(stderr, "zkhost: %s: out of memory\n", commandName.c_str());
        return kExitFailure;
    } catch (const std::exception &error) {
        fflush(stdout);
        fprintf(stderr, "zkhost: %s\n", error.what());
        return kExitFailure;
    }
}
