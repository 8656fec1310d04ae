// zkhost state MODULE SERVER [--load FILE] [--from E] [--to E]
// [--handler-version 1|2] [--names]: create, load, save, and write exactly
// the saved bytes in the state file form, or each line with its field's name.
#include <stdio.h>

#include <algorithm>

#include "command.h"
#include "zkhost/error.h"
#include "zkhost/stored_fields.h"

namespace zkhost::cli {
namespace {

// Creates one handler instance, loads a state file into it if asked, and writes what it then saves
// to standard output. CLI11 fills Options and the lambda reads it; the initial values are the
// defaults for encodings and version. The user does not name the server's class: the lambda looks
// for a shader, then a displacement, and takes either through create, load and save in that order.
struct Options {
    std::string module, server, load, from = "text", to = "text";
    int version = 2;
    bool names = false;
};

CommandRun setup(CLI::App &command, const Common &common) {
    auto o = std::make_shared<Options>();
    command.add_option("MODULE", o->module, "module file or deliverable name")->required();
    command.add_option("SERVER", o->server, "server name")->required();
    command.add_option("--load", o->load, "state file to load after create (- for standard input)");
    command.add_option("--from", o->from, "encoding of the --load file (binary or text)")
        ->check(CLI::IsMember({"binary", "text"}));
    command.add_option("--to", o->to, "encoding of the saved state (binary or text)")
        ->check(CLI::IsMember({"binary", "text"}));
    command.add_option("--handler-version", o->version, "handler activation version")
        ->check(CLI::IsMember({1, 2}));
    command.add_flag("--names", o->names,
                     "print each text line with the name of the field it stores");
    return [&common, o] {
        // Names go beside the lines of the text form only.
        if (o->names && o->to != "text") throw UsageError("--names shows the text encoding only");
        Host host;
        // Comes before any instance exists, so that withheld globals are already missing when the
        // module's handler is created.
        common.prepare(host);
        ModuleSet set(common.modulesDir());
        // A reference obtained from set, which is declared before the instances and so outlives
        // them.
        const Module &module = set.get(o->module);
        std::optional<State> loaded;
        // Read before create, so a bad file ends the command with no instance made. The optional
        // keeps "no --load" apart from a state that is empty.
        if (!o->load.empty()) loaded = readStateFile(o->load, parseEncoding(o->from));
        State saved;
        // A name found under both classes is taken as a shader.
        if (module.find(ZK_CLASS_SHADER_HANDLER, o->server)) {
            ShaderInstance shader(host, module, o->server, o->version);
            shader.create();
            if (loaded) shader.load(*loaded);
            saved = shader.save(parseEncoding(o->to));
        } else if (module.find(ZK_CLASS_DISPLACEMENT_HANDLER, o->server)) {
            DisplacementInstance displacement(host, module, o->server, o->version);
            displacement.create(0);
            if (loaded) displacement.load(*loaded);
            saved = displacement.save(parseEncoding(o->to));
        } else {
            throw Error(module.path() + ": no handler server \"" + o->server + "\"" +
                        module.missingServerHint(
                            o->server, {ZK_CLASS_SHADER_HANDLER, ZK_CLASS_DISPLACEMENT_HANDLER}));
        }
        if (o->names) {
            std::vector<std::string> lines = saved.lines();
            std::vector<std::string> names = storedFieldNames(o->server, lines);
            size_t width = 0;
            // The longest line sets the column: with lines of 1 and 8 bytes the short one gets 7
            // blanks, then both get two more before the name.
            for (const std::string &line : lines) width = std::max(width, line.size());
            for (size_t i = 0; i < lines.size(); ++i)
                printf("%-*s  %s\n", static_cast<int>(width), lines[i].c_str(),
                       names[i].empty() ? "?" : names[i].c_str());
            return 0;
        }
        // Written by length, as binary state may hold zero bytes, and with no newline added.
        fwrite(saved.data.data(), 1, saved.data.size(), stdout);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("state", "save a fresh or loaded instance's state to standard output", setup);

}  // namespace zkhost::cli
