// zkhost panel SCENE.json --object NAME (--shader K | --displacement)
// [--set LABEL=VALUE]... [--press LABEL]... [--ok | --cancel]: opens one
// instance's options panel with the scripted user and prints what it showed.
#include <optional>

#include "command.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"
#include "zkhost/session.h"

namespace zkhost::cli {
namespace {

// Works one instance's options panel from the command line and prints the outcome as JSON. The
// callback turns --set and --press into a ScriptedUser, loads the scene, starts the chosen shader
// or displacement and opens its panel with that user. The state is saved after options() returns,
// so it shows what the panel left behind. Messages are cleared between start and panel, so those
// from starting the instance are not listed. Malformed options throw UsageError before the scene
// is loaded; a missing object or instance throws Error afterwards.
struct Options {
    std::string scene, object;
    // -1 stands for an option not given; the callback treats any negative K the same way.
    int shader = -1;
    bool displacement = false, ok = false, cancel = false;
    // Each list keeps its own order, but not how the two were interleaved; userFrom recovers that
    // from parse_order.
    std::vector<std::string> sets, presses;
    std::string envelope;
};

// The panel belongs to one instance of the scene (its module may lack the
// interface server, the script may not fit): errors say which one.
template <typename Open>
const PanelRecord *inInstance(Open open, const std::string &where) {
    // Whatever kind of Error comes in, a plain Error goes out with the place in front. A null
    // panel is no error and passes through.
    try {
        return open();
    } catch (const Error &error) {
        throw Error(where + ": " + error.what());
    }
}

// --set and --press act in the order they were given.
ScriptedUser userFrom(const CLI::App &command, const Options &o) {
    ScriptedUser user;
    // parse_order names an option once per occurrence, so two counters pair the entries with their
    // values: --set A=1 --press B --set C=2 takes sets[0], presses[0], sets[1].
    size_t set = 0, press = 0;
    for (const CLI::Option *option : command.parse_order()) {
        if (option->get_name() == "--set" && set < o.sets.size()) {
            const std::string &text = o.sets[set++];
            // Splitting at the last "=" lets a label contain one: "a=b=3" sets "a=b" to 3. An "="
            // at position 0 would leave an empty label.
            size_t equals = text.rfind('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--set " + text + ": expected LABEL=VALUE");
            UserValue value;
            try {
                value = parseUserValue(text.substr(equals + 1));
            } catch (const Error &error) {
                throw UsageError("--set " + text + ": " + error.what());
            }
            user.actions.push_back({UserAction::Set, text.substr(0, equals), value});
        } else if (option->get_name() == "--press" && press < o.presses.size()) {
            user.actions.push_back({UserAction::Press, o.presses[press++], {}});
        }
    }
    // OK is the default, so cancel alone decides; the --ok flag serves to rule out giving both.
    user.ok = !o.cancel;
    return user;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto o = std::make_shared<Options>();
    command.add_option("SCENE", o->scene, "scene file (JSON; - for standard input)")->required();
    command.add_option("--object", o->object, "the object whose instance is edited")->required();
    auto *shader = command.add_option("--shader", o->shader, "the object's K-th shader, from 0");
    auto *displacement =
        command.add_flag("--displacement", o->displacement, "the object's displacement");
    shader->excludes(displacement);
    // One value per --set. Otherwise the list would also take the arguments that follow, and
    // userFrom could no longer pair values with occurrences.
    command.add_option("--set", o->sets, "set a control: LABEL=VALUE (VALUE n or a,b,c)")
        ->allow_extra_args(false);
    command.add_option("--press", o->presses, "press a button by its label")
        ->allow_extra_args(false);
    auto *ok = command.add_flag("--ok", o->ok, "close with OK (the default)");
    auto *cancel = command.add_flag("--cancel", o->cancel, "close with Cancel");
    ok->excludes(cancel);
    command.add_option("--envelope", o->envelope,
                       "the envelope editor's answer: KEYS (t:v,t:v,...) or remove");
    // The callback still needs the parsed command for parse_order and count, so the App must
    // outlive it.
    CLI::App *app = &command;
    return [&common, o, app] {
        // The command line is checked before any file is read.
        if (!o->displacement && o->shader < 0)
            throw UsageError("give --shader K or --displacement");
        ScriptedUser user = userFrom(*app, *o);
        std::optional<EnvelopeAnswer> envelope;
        // An empty --envelope is a mistake to report, not the option left out.
        if (app->count("--envelope") > 0) {
            try {
                envelope = parseEnvelopeAnswer(o->envelope);
            } catch (const Error &error) {
                throw UsageError(std::string("--envelope: ") + error.what());
            }
        }
        Host host(loadScene(o->scene));
        common.prepare(host);
        // The answer has to be in place before options() runs below.
        if (envelope) host.envelopes().script({*envelope});
        const Object *object = host.scene().object(o->object);
        if (!object)
            throw Error(inputName(o->scene) + ": no object \"" + o->object + "\"" +
                        didYouMean(o->object, namesOf(host.scene().objects)));
        std::string where = inputName(o->scene) + ": object \"" + o->object + "\"";
        ModuleSet modules(common.modulesDir());
        const PanelRecord *panel = nullptr;
        State state;
        // Declared outside the branches because panel is read after them, and the instance it came
        // from must still exist then.
        std::unique_ptr<ShaderInstance> shaderInstance;
        std::unique_ptr<DisplacementInstance> displacementInstance;
        if (o->displacement) {
            if (!object->displacement) throw Error(where + ": has no displacement");
            where += ": displacement";
            displacementInstance =
                startDisplacement(host, modules, *object->displacement, *object, where);
            host.clearMessages();
            panel = inInstance([&] { return displacementInstance->options(user); }, where);
            state = displacementInstance->save(Encoding::Text);
        } else {
            // The cast is sound because a negative K was refused above. With two shaders, 0 and 1
            // pass and 2 is an error.
            if (static_cast<size_t>(o->shader) >= object->shaders.size())
                throw Error(where + ": has no shader " + std::to_string(o->shader) + " (it has " +
                            std::to_string(object->shaders.size()) + ")");
            where += ": shader " + std::to_string(o->shader);
            shaderInstance = startShader(host, modules, object->shaders[o->shader], where);
            host.clearMessages();
            panel = inInstance([&] { return shaderInstance->options(user); }, where);
            state = shaderInstance->save(Encoding::Text);
        }
        Json out = Json::object();
        // An instance without a panel is a valid result: null title, no controls and ok false,
        // with messages and state still printed.
        out["title"] = panel ? Json(panel->title) : Json(nullptr);
        out["controls"] = Json::array();
        // Controls carry the values they had on opening; the effect of the actions shows in
        // "state".
        if (panel)
            for (const ControlRecord &c : panel->controls)
                out["controls"].push_back(controlJson(c, c.valueAtOpen));
        out["ok"] = panel ? panel->ok : false;
        out["messages"] = Json::array();
        for (const auto &message : host.messages())
            out["messages"].push_back(Json::array({message.first, message.second}));
        out["state"] = stateJson(state);
        printJson(out);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("panel", "open an instance's options panel with a scripted user", setup);

}  // namespace zkhost::cli
