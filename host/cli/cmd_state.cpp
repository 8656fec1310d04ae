// zkhost state MODULE SERVER [--load FILE] [--from E] [--to E]
// [--handler-version 1|2]: create, load, save, and write exactly the saved
// bytes in the state file form.
#include <stdio.h>

#include "command.h"
#include "zkhost/error.h"

namespace zkhost::cli {
namespace {

// CLI11 writes into these members, and the values set here are the defaults when an option is
// absent. An empty load means a fresh instance, in which case from has no effect.
struct Options {
    std::string module, server, load, from = "text", to = "text";
    int version = 2;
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
    // The order is create, then load if a file was given, then save. The module set is a local of
    // the whole run, so the module reference taken from it stays usable while an instance works
    // with it.
    return [&common, o] {
        Host host;
        common.prepare(host);
        ModuleSet set(common.modulesDir());
        const Module &module = set.get(o->module);
        std::optional<State> loaded;
        // The file is read and its encoding settled before an instance exists, so an unreadable
        // file ends the command before create is called.
        if (!o->load.empty()) loaded = readStateFile(o->load, parseEncoding(o->from));
        State saved;
        // The server's class decides which kind of instance is driven. The shader class is asked
        // first, so a name present in both classes is handled as a shader.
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
            throw Error(module.path() + ": no handler server \"" + o->server + "\"");
        }
        // No newline is added and the length comes from the data, so zero bytes in a binary state
        // are written too.
        fwrite(saved.data.data(), 1, saved.data.size(), stdout);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("state", "save a fresh or loaded instance's state to standard output", setup);

}  // namespace zkhost::cli
