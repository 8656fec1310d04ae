// zkhost options MODULE SERVER [--json]: every control of a server's
// options panel without a scene: type, exact label, range or items,
// default, the stored field it writes and the key that sets it in a
// scene's "options".
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "command.h"
#include "zkhost/error.h"
#include "zkhost/stored_fields.h"

namespace zkhost::cli {
namespace {

// Finds out what each control of a server's options panel stores by trying it. The callback opens
// the panel once untouched, which gives the list of controls and the baseline save. For each
// control, probe then picks a changed value, open applies it to a new instance, and written
// compares the two saves by field name. Everything is collected in one JSON object, and the text
// listing is printed from that same object, so both forms agree. An Error during a probe marks
// that one control's fields as unknown and the loop goes on.
struct Options {
    std::string module, server;
    bool json = false;
};

// The lights of the scene-less host: a popup that lists exactly these
// lists the scene's lights.
const char *const kLightNames[] = {"zk-options-light-1", "zk-options-light-2"};

// Ids count up from 1 in the order of kLightNames, the order in which listsLights expects a popup
// to show them.
Scene sceneWithLights() {
    Scene scene;
    ItemId id = 1;
    for (const char *name : kLightNames) {
        Light light;
        light.name = name;
        light.id = id++;
        scene.lights.push_back(light);
    }
    return scene;
}

// A fresh instance of the server, its panel opened by `user`, and its
// saved text state afterwards.  A user the panel refuses throws Error.
struct Opened {
    std::vector<ControlRecord> controls;
    std::string title;
    // Stays false when options() returns no panel; title and controls are then empty, but lines is
    // filled all the same.
    bool shown = false;
    std::vector<std::string> lines;
};

// Each call builds its own host and instance, so a probe does not start from values that an
// earlier probe set. That is what lets the caller put a difference between two saves down to the
// scripted action.
Opened open(const Common &common, const Module &module, const std::string &server,
            const ScriptedUser &user) {
    Host host(sceneWithLights());
    common.prepare(host);
    Opened opened;
    // Generic because the two instance types are separate classes that share the options and save
    // calls. The panel's contents are copied into opened, since instance and host end with this
    // function; the save comes last so that it holds what the panel changed.
    auto run = [&](auto &instance) {
        const PanelRecord *panel = instance.options(user);
        if (panel) {
            opened.shown = true;
            opened.title = panel->title;
            opened.controls = panel->controls;
        }
        opened.lines = instance.save(Encoding::Text).lines();
    };
    // Shaders are looked up first, so a name registered under both classes opens as a shader.
    if (module.find(ZK_CLASS_SHADER_HANDLER, server)) {
        ShaderInstance instance(host, module, server, 2);
        instance.create();
        run(instance);
    } else if (module.find(ZK_CLASS_DISPLACEMENT_HANDLER, server)) {
        DisplacementInstance instance(host, module, server, 2);
        instance.create(0);
        run(instance);
    } else {
        throw Error(module.path() + ": no handler server \"" + server + "\"" +
                    module.missingServerHint(
                        server, {ZK_CLASS_SHADER_HANDLER, ZK_CLASS_DISPLACEMENT_HANDLER}));
    }
    return opened;
}

// The match is exact in number and order: a popup that adds an entry of its own to the lights
// keeps its literal item list. Without "items" the value is null and fails the array test.
bool listsLights(const ControlRecord &c) {
    const Json &items = c.description.value("items", Json());
    if (!items.is_array() || items.size() != 2) return false;
    return items[0] == kLightNames[0] && items[1] == kLightNames[1];
}

// The key of a control in a scene's "options": its label, with "#n" when
// an earlier control carries the same label.
std::vector<std::string> keysOf(const std::vector<ControlRecord> &controls) {
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    std::map<std::string, int> total;
    // Totals are counted before any key is made, so that the first of several equal labels gets
    // its number too: labels A, B, A become A#1, B, A#2.
    for (const ControlRecord &c : controls) ++total[c.label];
    for (const ControlRecord &c : controls) {
        int n = ++seen[c.label];
        keys.push_back(total[c.label] > 1 ? c.label + "#" + std::to_string(n) : c.label);
    }
    return keys;
}

// Anything that is no number counts as 0, so probe can do its arithmetic without testing each
// element.
double numberOf(const Json &value) { return value.is_number() ? value.get<double>() : 0.0; }

// A value the control takes that differs from its default (a button is
// pressed instead); none when the control takes nothing we can try.
std::optional<UserAction> probe(const ControlRecord &c, const std::string &key) {
    const Json &d = c.description;
    const Json &value = c.valueAtOpen;
    if (c.typeName == "BoolButtonControl" || c.typeName == "ButtonControl")
        return UserAction{UserAction::Press, key, {}};
    UserValue v;
    if (value.is_array() && value.size() == 3) {
        const bool integers = value[0].is_number_integer();
        const double step[3] = {1, 2, 3};
        // Each component moves by a different step, which keeps the three apart in the stored
        // line. Integers wrap at 256: 255, 0, 10 becomes 0, 2, 13. Other numbers move by 0.25, 0.5
        // and 0.75. The first component decides which rule holds for all three.
        for (int i = 0; i < 3; ++i) {
            double n = numberOf(value[i]);
            v.numbers.push_back(integers ? fmod(n + step[i], 256.0) : n + step[i] * 0.25);
        }
    } else if (!value.is_number()) {
        // Strings, null and arrays of another length end here; the caller then reports the fields
        // as not known.
        return std::nullopt;
    } else if (c.typeName == "PopupControl") {
        // With fewer than two items there is no other choice to try. Otherwise the next item is
        // taken and the last wraps to the first: index 2 of 3 items goes to 0.
        size_t count = d.value("items", Json::array()).size();
        if (count < 2) return std::nullopt;
        v.numbers = {fmod(numberOf(value) + 1, static_cast<double>(count))};
    } else if (c.typeName == "BoolControl") {
        v.numbers = {numberOf(value) != 0 ? 0.0 : 1.0};
    } else if (d.value("type", "") == "typeRange") {
        // Neither an end nor 0, so that a scale between control and field shows.
        double low = numberOf(d["minimum"]), high = numberOf(d["maximum"]);
        double middle = floor((low + high) / 2);
        // A probe equal to the default would change nothing in the save. For 0 to 100 with default
        // 50 the middle is 50, so 51 is tried; with default 20 it stays 50.
        if (middle == numberOf(value)) middle += 1;
        v.numbers = {middle};
    } else {
        // No range is known here, so the step is small: integer 4 becomes 5, and 4.0 becomes 4.5.
        v.numbers = {numberOf(value) + (value.is_number_integer() ? 1 : 0.5)};
    }
    return UserAction{UserAction::Set, key, v};
}

// A probe value in the form of the control's default (integers stay integers).
Json valueJson(const UserValue &value, const Json &like) {
    Json numbers = Json::array();
    for (size_t i = 0; i < value.numbers.size(); ++i) {
        // An array default is matched element by element, while a scalar default sets the form for
        // every number.
        const Json &kind = like.is_array() && i < like.size() ? like[i] : like;
        numbers.push_back(kind.is_number_integer() ? Json(static_cast<long long>(value.numbers[i]))
                                                   : fromNumber(value.numbers[i]));
    }
    // A single number is returned bare, so that it looks like the scalar default it is shown
    // beside.
    return numbers.size() == 1 ? numbers[0] : numbers;
}

struct Written {
    std::vector<std::string> fields;  // records, in line order
    // Stays empty when several fields changed, when the one field spans several lines, or when
    // that field vanished from the save.
    std::string stored;               // the line the probe stored, for one line
};

// The fields whose lines differ between two saves, compared by name, so
// that lines a control adds or removes (an envelope) do not shift the rest.
Written written(const std::string &server, const std::vector<std::string> &before,
                const std::vector<std::string> &after) {
    auto byField = [&](const std::vector<std::string> &lines) {
        std::vector<std::string> names = storedFieldNames(server, lines);
        std::vector<std::pair<std::string, std::vector<std::string>>> fields;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string field =
                names[i].empty() ? "line " + std::to_string(i + 1) : storedRecord(names[i]);
            if (fields.empty() || fields.back().first != field) fields.push_back({field, {}});
            fields.back().second.push_back(lines[i]);
        }
        return fields;
    };
    auto old = byField(before), now = byField(after);
    // The map serves only to look up old lines by name; the vectors keep the line order that the
    // result follows.
    std::map<std::string, std::vector<std::string>> was(old.begin(), old.end());
    Written w;
    // For a field the baseline lacks, was[] yields an empty list. A group holds at least one line,
    // so the two differ and the added field is reported.
    for (const auto &field : now)
        if (was[field.first] != field.second) w.fields.push_back(field.first);
    // The pass above cannot see fields that are gone from the new save; they are added here, after
    // the changed ones.
    for (const auto &field : old)
        if (std::find_if(now.begin(), now.end(),
                         [&](const auto &f) { return f.first == field.first; }) == now.end())
            w.fields.push_back(field.first);
    if (w.fields.size() == 1)
        for (const auto &field : now)
            if (field.first == w.fields[0] && field.second.size() == 1) w.stored = field.second[0];
    return w;
}

// Dumping as JSON also escapes quotes and line breaks, so a label stays on one output line.
std::string inQuotes(const std::string &text) { return Json(text).dump(); }

// Arrays lose their brackets: [1,2,3] prints as 1,2,3. Strings keep their JSON quotes.
std::string shown(const Json &value) {
    if (value.is_array()) {
        std::string text;
        for (const Json &v : value) text += (text.empty() ? "" : ",") + v.dump();
        return text;
    }
    return value.dump();
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto o = std::make_shared<Options>();
    command.add_option("MODULE", o->module, "module file or deliverable name")->required();
    command.add_option("SERVER", o->server, "handler server name")->required();
    command.add_flag("--json", o->json, "print JSON");
    return [&common, o] {
        ModuleSet set(common.modulesDir());
        const Module &module = set.get(o->module);
        // The empty script changes no control, so these lines are the baseline for every probe
        // below. An Error here is not caught, so an unknown server ends the command, unlike a
        // refused probe.
        Opened fresh = open(common, module, o->server, ScriptedUser{});
        std::vector<std::string> keys = keysOf(fresh.controls);
        Json out = Json::object();
        out["module"] = module.path();
        out["server"] = o->server;
        out["title"] = fresh.shown ? Json(fresh.title) : Json(nullptr);
        out["controls"] = Json::array();
        for (size_t i = 0; i < fresh.controls.size(); ++i) {
            const ControlRecord &c = fresh.controls[i];
            Json control = {{"type", c.typeName},
                            {"label", c.label},
                            {"key", keys[i]},
                            {"default", c.valueAtOpen}};
            const Json &d = c.description;
            if (d.value("type", "") == "typeRange")
                control["range"] = Json::array({d["minimum"], d["maximum"]});
            // A plain string in place of the array marks a popup that follows the scene, and keeps
            // the made-up light names out of the output. The text listing tells the two apart with
            // is_string.
            if (d.contains("items"))
                control["items"] = listsLights(c) ? Json("lights") : d["items"];
            // An empty array means the probe left the save unchanged; null means that there was no
            // probe or that it was refused. The text listing words the two differently.
            control["fields"] = Json::array();
            if (std::optional<UserAction> action = probe(c, keys[i])) {
                // One action per user, so whatever changes belongs to this control alone.
                ScriptedUser user;
                user.actions.push_back(*action);
                try {
                    Opened after = open(common, module, o->server, user);
                    Written w = written(o->server, fresh.lines, after.lines);
                    control["fields"] = w.fields;
                    // How the value is stored shows in one example.
                    if (!w.stored.empty() && action->kind == UserAction::Set)
                        control["example"] = {{"value", valueJson(action->value, c.valueAtOpen)},
                                              {"stored", w.stored}};
                } catch (const Error &) {
                    // The control refuses the probe: what it writes stays unknown.
                    control["fields"] = nullptr;
                }
            } else {
                control["fields"] = nullptr;
            }
            out["controls"].push_back(control);
        }
        if (o->json) {
            printJson(out);
            return 0;
        }
        if (!fresh.shown) {
            printf("%s %s: no options panel\n", module.path().c_str(), o->server.c_str());
            return 0;
        }
        printf("%s %s: %s\n", module.path().c_str(), o->server.c_str(),
               inQuotes(fresh.title).c_str());
        for (const Json &c : out["controls"]) {
            std::string what;
            if (c.contains("range"))
                what = "range " + c["range"][0].dump() + " to " + c["range"][1].dump();
            else if (c.contains("items"))
                what = c["items"].is_string() ? "items: the scene's lights"
                                              : "items: " + shown(c["items"]);
            std::string fields;
            if (c["fields"].is_null()) {
                fields = "(not known)";
            } else if (c["fields"].empty()) {
                fields = "(nothing stored)";
            } else {
                for (const Json &f : c["fields"])
                    fields += (fields.empty() ? "" : ", ") + f.get<std::string>();
                if (c.contains("example"))
                    fields += " (" + shown(c["example"]["value"]) + " stores \"" +
                              c["example"]["stored"].get<std::string>() + "\")";
            }
            printf("\n  %s %s\n", inQuotes(c["label"]).c_str(),
                   c["type"].get<std::string>().c_str());
            if (!what.empty()) printf("    %s\n", what.c_str());
            printf("    default  %s\n", shown(c["default"]).c_str());
            printf("    writes   %s\n", fields.c_str());
            printf("    key      %s\n", inQuotes(c["key"]).c_str());
        }
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("options", "list a server's panel controls, their defaults and stored fields",
               setup);

}  // namespace zkhost::cli
