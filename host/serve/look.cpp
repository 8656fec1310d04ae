/*
 * Replays panel edits on module instances and writes the outcome back into the scene's JSON.
 * slotPlaces numbers the instances, and LookModules and Look both index by that number, so the two
 * must be built from the same scene. An edit goes from set or press to perform, which runs the
 * whole list of actions again from the opening state through ModuleCalls and stores the result
 * only when nothing threw. close turns the result into the next opening state, and sceneJson saves
 * the instances whose state differs from the initial one.
 */
#include "look.h"

#include <algorithm>
#include <memory>

#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/session.h"

namespace zkserve {

using zkhost::Error;

namespace {

// Keeps the panel's order, so a position in the result is also the control's index.
std::vector<std::string> labelsOf(const Json &controls) {
    std::vector<std::string> labels;
    for (const Json &c : controls) labels.push_back(c["label"]);
    return labels;
}

}  // namespace

// The place in this list is the slot number. An object with a displacement and two shaders takes
// slots 0, 1 and 2, and the next object starts at 3. The shader index starts again at 0 for each
// surface, so it finds a shader only together with the surface name.
std::vector<SlotPlace> slotPlaces(const zkhost::Scene &scene) {
    std::vector<SlotPlace> places;
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const zkhost::Object &object = scene.objects[i];
        if (object.displacement) places.push_back({i, true, 0, *object.displacement, {}});
        for (size_t k = 0; k < object.shaders.size(); ++k)
            places.push_back({i, false, k, object.shaders[k], {}});
        for (const zkhost::NamedSurface &surface : object.surfaces)
            if (surface.ownShaders)
                for (size_t k = 0; k < surface.shaders.size(); ++k)
                    places.push_back({i, false, k, surface.shaders[k], surface.name});
    }
    return places;
}

// Does not read place.entry, which lets Look::where pass an empty one.
std::string slotWhere(const zkhost::Scene &scene, const SlotPlace &place) {
    const zkhost::Object &object = scene.objects[place.object];
    return scene.path + ": object \"" + object.name + "\": " +
           (place.surface.empty() ? std::string() : "surface \"" + place.surface + "\": ") +
           (place.displacement ? std::string("displacement")
                               : "shader " + std::to_string(place.shader));
}

// places_ is computed from the member scene_, since the parameter has been moved from by then.
// This relies on scene_ being declared before places_.
LookModules::LookModules(zkhost::Scene scene, const std::string &modulesDir,
                         std::vector<std::string> withhold)
    : scene_(std::move(scene)),
      modules_(modulesDir),
      withhold_(std::move(withhold)),
      places_(slotPlaces(scene_)) {}

const SlotPlace &LookModules::place(size_t slot) const {
    if (slot >= places_.size()) throw Error("no instance " + std::to_string(slot));
    return places_[slot];
}

// Runs the entry with the file's own state and options. The state is saved in the encoding the
// file used, or as Text when the file has none.
zkhost::State LookModules::open(size_t slot) {
    const SlotPlace &p = place(slot);
    zkhost::Host host(scene_);
    for (const std::string &name : withhold_) host.withhold(name);
    const zkhost::Encoding encoding =
        p.entry.state ? p.entry.state->encoding : zkhost::Encoding::Text;
    const std::string where = slotWhere(scene_, p);
    told("create, load and options");
    zkhost::State state;
    if (p.displacement) {
        auto instance =
            zkhost::startDisplacement(host, modules_, p.entry, scene_.objects[p.object], where);
        told("save");
        state = instance->save(encoding);
        // Told ahead of the closing brace, where the instance goes out of scope, so a crash in its
        // destruction is put down to this step.
        told("destroy");
    } else {
        auto instance = zkhost::startShader(host, modules_, p.entry, where);
        told("save");
        state = instance->save(encoding);
        told("destroy");
    }
    return state;
}

// Starts an instance from the given state, plays the actions, then saves and describes it. Nothing
// is kept between calls, so the caller must pass every action of the sitting each time.
PanelRun LookModules::run(size_t slot, const zkhost::State &state,
                          const std::vector<PageAction> &actions, bool ok) {
    const SlotPlace &p = place(slot);
    const std::string where = slotWhere(scene_, p);
    // A host of its own per run: its panels, envelopes and messages start
    // empty, and nothing of one run leaks into the next.
    zkhost::Host host(scene_);
    for (const std::string &name : withhold_) host.withhold(name);
    zkhost::ScriptedUser user;
    std::vector<zkhost::EnvelopeAnswer> answers;
    for (const PageAction &action : actions) {
        // Only actions that carry an envelope add an answer, so the answers stay in the order of
        // their presses.
        user.actions.push_back(action.action);
        if (action.envelope) answers.push_back(*action.envelope);
    }
    user.ok = ok;
    if (!answers.empty()) host.envelopes().script(answers);
    // A copy, because the entry in places_ must stay as the file gave it. The options are cleared
    // since the state already includes them; applied again, they could overwrite the user's edits.
    zkhost::InstanceEntry entry = p.entry;
    entry.state = state;
    entry.options.clear();
    PanelRun result;
    auto finish = [&](auto &instance) {
        // Drops what creating and loading reported, so the page sees only messages from the panel,
        // the save and the describe.
        host.clearMessages();
        const zkhost::PanelRecord *panel = nullptr;
        told("panel");
        try {
            panel = instance->options(user);
        } catch (const Error &error) {
            throw Error(where + ": " + error.what());
        }
        told("save");
        result.state = instance->save(state.encoding);
        told("describe");
        result.describe = instance->describe();
        Json view = Json::object();
        // Without a panel the title is null and the list of controls stays empty.
        view["title"] = panel ? Json(panel->title) : Json(nullptr);
        view["controls"] = Json::array();
        if (panel)
            for (const zkhost::ControlRecord &c : panel->controls) {
                Json control = zkhost::controlJson(c, c.valueAtClose);
                // Look::perform reads this flag to decide whether repeated sets may be merged.
                control["event"] = c.hasEvent;
                view["controls"].push_back(std::move(control));
            }
        view["messages"] = Json::array();
        for (const auto &message : host.messages())
            view["messages"].push_back(Json::array({message.first, message.second}));
        result.panel = view;
        told("destroy");
    };
    told("create and load");
    if (p.displacement) {
        auto instance =
            zkhost::startDisplacement(host, modules_, entry, host.scene().objects[p.object], where);
        finish(instance);
    } else {
        auto instance = zkhost::startShader(host, modules_, entry, where);
        finish(instance);
    }
    // Every answer given went to an edit the page asked for; one edit more
    // is the trial press of editorKeys.
    result.edited = host.envelopes().edits() > static_cast<int>(answers.size());
    // With two answers and three edits, edited is true. The keys are then those of the trial
    // press, because Look::editorKeys puts it last.
    result.editorKeys = host.envelopes().keysAtLastEdit();
    return result;
}

// Works in two passes. An error while opening an instance leaves the constructor, but an error
// while showing its panel is kept as that panel's text.
Look::Look(zkhost::Scene scene, ModuleCalls &calls) : scene_(std::move(scene)), calls_(calls) {
    for (SlotPlace &place : slotPlaces(scene_)) {
        Slot slot;
        // Taken before the push, so the id equals both the index in slots_ and the slot number
        // ModuleCalls expects.
        slot.id = slots_.size();
        slot.object = place.object;
        slot.displacement = place.displacement;
        slot.shader = place.shader;
        slot.surface = place.surface;
        slot.entry = std::move(place.entry);
        slot.encoding = slot.entry.state ? slot.entry.state->encoding : zkhost::Encoding::Text;
        // The opening state is the file's state with its options applied.
        slot.opening = calls_.open(slot.id);
        // The opening state already has these applied.
        slot.entry.options.clear();
        slots_.push_back(std::move(slot));
    }
    for (Slot &slot : slots_) {
        // Stays fixed from here on; sceneJson compares against it to find edited instances.
        slot.initial = slot.opening;
        slot.state = slot.opening;
        try {
            // Opens the panel with no actions and cancels it, just to get its controls and
            // description. The returned state is not used.
            Run result = run(slot, slot.opening, {}, false);
            slot.describe = result.describe;
            slot.panel = result.panel;
        } catch (const Error &error) {
            // An instance without a usable panel still renders; the page
            // says why it shows no panel.
            slot.panel = {{"title", nullptr},
                          {"controls", Json::array()},
                          {"messages", Json::array()},
                          {"error", error.what()}};
        }
    }
}

std::string Look::where(const Slot &slot) const {
    return slotWhere(scene_, {slot.object, slot.displacement, slot.shader, {}, slot.surface});
}

const Look::Slot &Look::slot(size_t id) const {
    if (id >= slots_.size()) throw Error("no instance " + std::to_string(id));
    return slots_[id];
}

Look::Run Look::run(const Slot &slot, const zkhost::State &state,
                    const std::vector<PageAction> &actions, bool ok) const {
    return calls_.run(slot.id, state, actions, ok);
}

Json Look::instances() const {
    Json list = Json::array();
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot &s = slots_[i];
        Json item = {{"id", i}, {"object", scene_.objects[s.object].name}};
        if (!s.surface.empty()) item["surface"] = s.surface;
        item["kind"] = s.displacement ? "displacement" : "shader";
        item["index"] = s.shader;
        item["module"] = s.entry.module;
        item["server"] = s.entry.server;
        list.push_back(item);
    }
    return list;
}

// Answers from the stored outcome of the last run, without calling the module.
Json Look::view(size_t id) const {
    const Slot &s = slot(id);
    Json view = s.panel;
    view["id"] = id;
    view["state"] = zkhost::stateJson(s.state);
    view["describe"] = s.describe;
    view["pending"] = s.actions.size();
    return view;
}

// The index refers to the panel as last run: with three controls, 0 to 2 are valid. A panel that
// failed to open has an empty list, so any index throws.
std::string Look::controlLabel(const Slot &slot, int control) const {
    const Json &controls = slot.panel["controls"];
    if (control < 0 || static_cast<size_t>(control) >= controls.size())
        throw Error(where(slot) + ": no control " + std::to_string(control));
    return zkhost::nameOfControl(labelsOf(controls), static_cast<size_t>(control));
}

void Look::perform(size_t id, PageAction action) {
    // Called for its range check alone, before slots_ is indexed for writing.
    slot(id);
    Slot &s = slots_[id];
    // Edits a copy, so a throw further down leaves the pending sitting as it was.
    std::vector<PageAction> actions = s.actions;
    // A value set again on a control without an event replaces the
    // earlier one: the outcome is the same, and a drag stays one action.
    if (action.action.kind == zkhost::UserAction::Set && !actions.empty()) {
        const PageAction &last = actions.back();
        const Json &controls = s.panel["controls"];
        // Stays true when no control carries the label. A control with an event must keep each
        // set, since each one calls the event on replay.
        bool plain = true;
        for (size_t i = 0; i < controls.size(); ++i)
            if (controlLabel(s, static_cast<int>(i)) == action.action.label)
                plain = !controls[i]["event"].get<bool>();
        // Only the directly preceding action can be replaced. Setting Size to 1, 2 and 3 in a row
        // leaves one action with 3, while Size, Color, Size keeps all three.
        if (plain && last.action.kind == zkhost::UserAction::Set &&
            last.action.label == action.action.label)
            actions.pop_back();
    }
    // The page cannot grow a panel's sitting without bound.
    if (actions.size() >= 10000) throw Error(where(s) + ": too many edits; Apply or Revert first");
    // A sitting holds at most 10000 actions. The merge came first, so repeating the last set still
    // works when the list is full.
    actions.push_back(std::move(action));
    // Starts from the opening state, not s.state, which already contains the earlier actions and
    // would take them twice.
    Run result = run(s, s.opening, actions, true);
    s.actions = std::move(actions);
    s.state = result.state;
    s.describe = result.describe;
    s.panel = result.panel;
    ++version_;
}

void Look::set(size_t id, int control, const zkhost::UserValue &value) {
    const Slot &s = slot(id);
    perform(id, {{zkhost::UserAction::Set, controlLabel(s, control), value}, std::nullopt});
}

void Look::press(size_t id, int control, std::optional<zkhost::EnvelopeAnswer> envelope) {
    const Slot &s = slot(id);
    perform(id, {{zkhost::UserAction::Press, controlLabel(s, control), {}}, std::move(envelope)});
}

std::optional<zkhost::EnvelopeKeys> Look::editorKeys(size_t id, int control) {
    const Slot &s = slot(id);
    std::vector<PageAction> actions = s.actions;
    // Carries no envelope answer, which is what makes the count of edits exceed the answers if the
    // control opens the editor.
    actions.push_back({{zkhost::UserAction::Press, controlLabel(s, control), {}}, std::nullopt});
    // A trial sitting, cancelled and thrown away: only what the editor was
    // shown counts.
    Run result = run(s, s.opening, actions, false);
    if (!result.edited) return std::nullopt;
    return result.editorKeys;
}

void Look::close(size_t id, bool ok) {
    slot(id);
    Slot &s = slots_[id];
    // With nothing pending, neither the state nor the version changes.
    if (s.actions.empty()) return;
    Run result = run(s, s.opening, s.actions, ok);
    if (ok) {
        // Updated on OK only, so after a Cancel savedOptions still reads the controls of the last
        // accepted sitting.
        s.closed = result.panel["controls"];
        for (const PageAction &action : s.actions)
            if (action.action.kind == zkhost::UserAction::Set &&
                std::find(s.setLabels.begin(), s.setLabels.end(), action.action.label) ==
                    s.setLabels.end())
                s.setLabels.push_back(action.action.label);
    }
    // Cleared only after the run, so a sitting whose replay throws stays pending.
    s.actions.clear();
    // Taken on Cancel too, as the module's saved state may still differ from the old opening.
    s.opening = result.state;
    s.state = result.state;
    s.describe = result.describe;
    // The panel as it opens now.
    s.panel = run(s, s.opening, {}, false).panel;
    ++version_;
}

// Returns null when the options must be dropped, and an empty object when there are none to write.
// Labels come in the order of the file, then closed sittings, then pending sets, without
// duplicates.
Json Look::savedOptions(const Slot &slot, const Json &written) const {
    std::vector<std::string> labels;
    if (written.is_object())
        for (const auto &item : written.items()) labels.push_back(item.key());
    auto add = [&](const std::string &label) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    };
    for (const std::string &label : slot.setLabels) add(label);
    for (const PageAction &action : slot.actions)
        if (action.action.kind == zkhost::UserAction::Set) add(action.action.label);
    if (labels.empty()) return Json::object();
    // A pending sitting is saved as if applied, as it renders.
    const Json &controls = !slot.actions.empty()   ? slot.panel["controls"]
                           : slot.closed.is_null() ? slot.panel["controls"]
                                                   : slot.closed;
    Json options = Json::object();
    std::vector<PageAction> script;
    try {
        for (const std::string &label : labels) {
            const size_t index = zkhost::controlNamed(labelsOf(controls), label);
            // A label the panel does not show cannot be checked, so the options are given up as a
            // whole.
            if (index == zkhost::kNoControl) return nullptr;
            // Takes the value the control closed with, which may differ from the one the page
            // sent.
            const Json &value = controls[index]["value"];
            script.push_back(
                {{zkhost::UserAction::Set, label, zkhost::userValueFromJson(value, label)},
                 std::nullopt});
            options[label] = value;
        }
        // Loading the file again: the state, then the options with OK.
        const zkhost::State loaded = run(slot, slot.state, script, true).state;
        // Setting the options on the state that already holds them has to change nothing, in
        // encoding or data. If Size reads 3 and setting it to 3 saves other data, the file would
        // not load back to this state.
        if (loaded.encoding != slot.state.encoding || loaded.data != slot.state.data)
            return nullptr;
    } catch (const Error &) {
        return nullptr;  // a value no option can carry (a text field, say)
    }
    return options;
}

// Starts from scene_.json, which setSceneKey, setObjectFile and addObject edit, so their changes
// are saved along with the instance states.
Json Look::sceneJson(std::vector<std::string> *folded) const {
    Json json = scene_.json;
    for (const Slot &s : slots_) {
        // Compares content, not history: an instance edited and then set back to the same data
        // counts as untouched.
        if (s.state.encoding == s.initial.encoding && s.state.data == s.initial.data) continue;
        Json &object = json["objects"][s.object];
        Json &entry = s.displacement      ? object["displacement"]
                      : s.surface.empty() ? object["shaders"][s.shader]
                                          : object["surfaces"][s.surface]["shaders"][s.shader];
        entry["state"] = zkhost::stateJson(s.state);
        // A null value stands for an entry without options, so savedOptions then starts with no
        // labels from the file.
        Json options = savedOptions(s, entry.contains("options") ? entry["options"] : Json());
        if (options.is_null()) {
            entry.erase("options");
            if (folded) folded->push_back(where(s));
        } else if (!options.empty()) {
            entry["options"] = std::move(options);
        }
    }
    return json;
}

}  // namespace zkserve
