// The look-development session behind `zkhost serve`: every instance the
// scene attaches, its options panel as the module builds it, and the
// page user's edits made through the panel services.
//
// The page keeps an instance's panel open while the user works: each edit
// is appended to the instance's list of actions, and the panel is run
// afresh on the state it had when opened, the actions replayed as a user
// would perform them (value set, event called), then closed with OK and
// the state saved.  So many edits cost one OK, as one sitting in the host
// application's panel does, and a percentage that does not survive its
// round trip is truncated once, not at every drag.  Apply makes the
// result the new opening state; Revert closes the same actions with
// Cancel, which keeps what buttons did at once (an envelope made or
// removed) and drops the rest.
//
// Look keeps the session (states, open sittings) and calls no module code
// itself: every call goes through ModuleCalls, which the server answers in
// a module worker process (module_worker.h), so a module that crashes
// takes only that worker with it.  A sitting is replayed whole on every
// call, so a fresh worker needs nothing but the next request.
#ifndef ZKSERVE_LOOK_H
#define ZKSERVE_LOOK_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zkhost/envelope.h"
#include "zkhost/json.h"
#include "zkhost/module_set.h"
#include "zkhost/panel.h"
#include "zkhost/scene.h"

namespace zkserve {

using zkhost::Json;

// One operation of the page user on an open panel.
struct PageAction {
    zkhost::UserAction action;
    // The envelope editor's answer when the control opens it.
    std::optional<zkhost::EnvelopeAnswer> envelope;
};

// What one sitting of an instance's panel gives.
struct PanelRun {
    zkhost::State state;
    std::string describe;
    Json panel;           // title, controls, messages
    bool edited = false;  // the envelope editor opened once more than answered
    zkhost::EnvelopeKeys editorKeys;
};

// The module calls of the page, per instance (its number, as the page
// numbers them); each throws zkhost::Error naming the instance.
class ModuleCalls {
  public:
    virtual ~ModuleCalls() = default;
    // The file's state with its options applied (create, load, options, save).
    virtual zkhost::State open(size_t slot) = 0;
    // The instance from `state`, the panel opened with `actions` and closed
    // with OK or Cancel, then saved and described.
    virtual PanelRun run(size_t slot, const zkhost::State &state,
                         const std::vector<PageAction> &actions, bool ok) = 0;
};

// An instance of the scene: the objects in order, each one's displacement,
// its shaders, then the shaders of each of its surfaces that has its own.
struct SlotPlace {
    size_t object;  // index in the scene
    bool displacement;
    size_t shader;
    zkhost::InstanceEntry entry;
    std::string surface;  // the shader's surface; empty: the object's own
};
std::vector<SlotPlace> slotPlaces(const zkhost::Scene &scene);
// "<file>: object "<name>": shader N", as errors name an instance (with
// ": surface "<name>"" before the shader of a surface).
std::string slotWhere(const zkhost::Scene &scene, const SlotPlace &place);

// ModuleCalls in this process: what a module worker runs.
class LookModules : public ModuleCalls {
  public:
    LookModules(zkhost::Scene scene, const std::string &modulesDir,
                std::vector<std::string> withhold);
    zkhost::State open(size_t slot) override;
    PanelRun run(size_t slot, const zkhost::State &state, const std::vector<PageAction> &actions,
                 bool ok) override;
    // Told before each step, so that a crash can be named by its call.
    std::function<void(const char *)> step;

  private:
    const SlotPlace &place(size_t slot) const;
    void told(const char *what) const {
        if (step) step(what);
    }

    zkhost::Scene scene_;
    zkhost::ModuleSet modules_;
    std::vector<std::string> withhold_;
    std::vector<SlotPlace> places_;
};

class Look {
  public:
    // Opens every instance of the scene once to know its opening state;
    // throws zkhost::Error naming what fails.
    Look(zkhost::Scene scene, ModuleCalls &calls);

    size_t size() const { return slots_.size(); }
    // [{"id", "object", "kind": "shader"|"displacement", "index", "module", "server"}],
    // with "surface" after "object" for the shader of a surface.
    Json instances() const;
    // The instance's panel and its state now: {"id", "title", "controls":
    // [{"type", "label", "labelWidth", "x", "y", "description", "value",
    // "event"}], "messages", "state", "describe", "pending"}.
    Json view(size_t id) const;

    // Operates control `control` (its place in the panel, from 0): sets a
    // value, or presses it with the envelope editor's answer.  Throws
    // zkhost::Error (nothing changed) when the module's panel does not take
    // it.
    void set(size_t id, int control, const zkhost::UserValue &value);
    void press(size_t id, int control, std::optional<zkhost::EnvelopeAnswer> envelope);
    // What pressing the control would show in the envelope editor: the
    // keys, or nothing when the control opens no editor.
    std::optional<zkhost::EnvelopeKeys> editorKeys(size_t id, int control);
    // Apply (OK) or Revert (Cancel) the pending actions.
    void close(size_t id, bool ok);

    // The scene file as Save writes it, and as the page renders it (so
    // that the saved file renders as the page showed it): every key the
    // user wrote kept, an instance the page left as it was untouched, an
    // edited one with its new state and its options (the user's labels,
    // then the page's) at the values its controls closed with.  Those
    // options are kept only when loading them over the state stores that
    // state again; otherwise they are dropped (the state holds them) and
    // `folded`, when given, names the instance.
    Json sceneJson(std::vector<std::string> *folded = nullptr) const;
    // Replaces a key of the scene other than its objects (the page's camera,
    // lights and lighting set-ups), or removes it when `value` is null; the
    // caller has checked the scene it makes.
    void setSceneKey(const std::string &key, Json value) {
        if (value.is_null())
            scene_.json.erase(key);
        else
            scene_.json[key] = std::move(value);
    }
    // Points object `object` (its index) at another model file.
    void setObjectFile(size_t object, const std::string &file) {
        scene_.json["objects"][object]["geometry"]["file"] = file;
    }
    // Adds an object after the others (their instances keep their places).
    // The instances of an object come in scene order, so the others' keep
    // their slots.
    void addObject(Json object) { scene_.json["objects"].push_back(std::move(object)); }
    // Bumped whenever an instance's state changes.
    unsigned long long version() const { return version_; }

  private:
    struct Slot {
        size_t id;
        size_t object;  // index in the scene
        bool displacement;
        size_t shader;
        std::string surface;
        zkhost::InstanceEntry entry;
        zkhost::Encoding encoding;
        zkhost::State initial;  // the file's state with its options applied
        zkhost::State opening;  // the state the panel opened on
        std::vector<PageAction> actions;
        // The controls as the last sitting closed with OK left them (null
        // before the first), and the labels the page set in such sittings.
        Json closed;
        std::vector<std::string> setLabels;
        // The last run's outcome.
        zkhost::State state;
        std::string describe;
        Json panel;  // title, controls, messages
    };
    using Run = PanelRun;

    // The instance from `state`, the panel opened with `actions` and closed
    // with OK or Cancel; nothing of the session changes.
    Run run(const Slot &slot, const zkhost::State &state, const std::vector<PageAction> &actions,
            bool ok) const;
    // Runs with one more action; keeps it when the module takes it.
    void perform(size_t id, PageAction action);
    const Slot &slot(size_t id) const;
    std::string where(const Slot &slot) const;
    std::string controlLabel(const Slot &slot, int control) const;
    // The options Save writes for an edited instance, or null when they
    // would not load back to its state.
    Json savedOptions(const Slot &slot, const Json &written) const;

    zkhost::Scene scene_;
    ModuleCalls &calls_;
    std::vector<Slot> slots_;
    unsigned long long version_ = 1;
};

}  // namespace zkserve

#endif
