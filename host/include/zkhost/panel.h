// The stand-in panel services ("LWPanelServices") with a scripted user.
//
// Layout rule: the first control of a panel goes to x = kPanelLeft,
// y = kPanelTop; each further control goes to x = kPanelLeft, one row
// (kPanelRowHeight pixels) below the lowest control so far, so a control the
// module moved onto an earlier row leaves no gap.  textWidth is
// kCharWidth pixels per byte of the text.
//
// When a module opens a panel, the scripted user records every control as
// it is shown, then performs its actions in order (set a value by label,
// press a button) and closes with OK or Cancel.  A label may name the n-th
// control carrying it as "LABEL#n" (n from 1), e.g. "Morph to %#2".
#ifndef ZKHOST_PANEL_H
#define ZKHOST_PANEL_H

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zk/panel.h"
#include "zkhost/json.h"

namespace zkhost {

constexpr int kPanelLeft = 10;
constexpr int kPanelTop = 10;
constexpr int kPanelRowHeight = 24;
constexpr int kCharWidth = 6;

// One number, or three for a triple control.
struct UserValue {
    std::vector<double> numbers;
};
// "5" or "1,2,3"; throws Error for anything else.
UserValue parseUserValue(const std::string &text);
// A JSON number or an array of three; throws Error "<where>: ...".
UserValue userValueFromJson(const Json &json, const std::string &where);

struct UserAction {
    enum Kind { Set, Press } kind;
    std::string label;
    UserValue value;  // Set only
};

struct ScriptedUser {
    std::vector<UserAction> actions;
    bool ok = true;  // close with OK, else Cancel

    ScriptedUser &set(const std::string &label, double value);
    ScriptedUser &set(const std::string &label, double a, double b, double c);
    ScriptedUser &press(const std::string &label);
};

struct ControlRecord {
    std::string typeName;
    std::string label;
    int labelWidth = 0;
    int x = 0, y = 0;  // when the panel opened
    Json description;  // e.g. {"type": "typeRange", "width": 200, "minimum": 0, "maximum": 100}
    // The description record as the module handed it (zeros if none); a
    // choice's item pointer is the module's own.
    ControlDesc desc = {};
    Json valueAtOpen;  // integer, [a, b, c], number or text
    Json valueAtClose;
    bool hasEvent = false;  // the module gave it an attrEvent by the time the panel opened
    // Every x or y the module set on the control, in order: (attribute, value).
    std::vector<std::pair<int, int>> moves;
    intptr_t userData = 0;  // what the module's event receives
};

struct PanelRecord {
    std::string title;
    std::vector<ControlRecord> controls;  // in the order they were added
    bool opened = false;
    int openFlags = 0;
    bool ok = false;
    bool destroyed = false;
    // The services' hostLookup when the first control was added (a module
    // hands the host's lookup over before it adds controls).
    GlobalLookup lookupAtFirstControl = nullptr;
};

// The text width rule of the panels.
int textWidth(const char *text);

constexpr size_t kNoControl = static_cast<size_t>(-1);
// The control a scripted user's label names among controls labelled
// `labels` (in the order added): "LABEL#n" is the n-th labelled LABEL (n
// from 1), unless a control carries that very label.  kNoControl for none.
size_t controlNamed(const std::vector<std::string> &labels, const std::string &label);
// The label that names the control at `index`: its own, or "LABEL#n" when
// others carry it too.
std::string nameOfControl(const std::vector<std::string> &labels, size_t index);

// A control as shown, with the value the caller reports.
Json controlJson(const ControlRecord &control, const Json &value);

class PanelHost {
  public:
    PanelHost();
    ~PanelHost();
    PanelHost(const PanelHost &) = delete;
    PanelHost &operator=(const PanelHost &) = delete;

    // The services table handed to modules.
    PanelServices *services() { return &services_; }

    // The user for the next panel opened; later panels get a user who only
    // presses OK.
    void script(ScriptedUser user);

    // Every panel created so far, oldest first.
    const std::vector<PanelRecord> &panels() const { return records_; }
    // What went wrong with the script (unknown label, bad value); empty if nothing.
    const std::string &scriptError() const { return scriptError_; }
    void clear();

    // A control of this host as it stands now, before or after its panel
    // opened (its value in both valueAtOpen and valueAtClose): for tests
    // that drive the services themselves.
    static ControlRecord inspect(const PanelControl *control);

    struct PanelImpl;
    struct ControlImpl;

  private:
    static Panel createPanel(const char *title, PanelServices *services);
    static void destroyPanel(Panel panel);
    static int openPanel(Panel panel, int flags);
    static PanelControl *addControl(Panel panel, const char *typeName, ControlDesc *desc,
                                    const char *label);
    static int drawTextWidth(Panel panel, const char *text);
    static void getAttr(PanelControl *control, int attribute, PanelValue *value);
    static void setAttr(PanelControl *control, int attribute, PanelValue *value);

    static ControlRecord recordOf(const ControlImpl &control);
    int run(PanelImpl &panel, int flags);
    ControlImpl *findControl(PanelImpl &panel, const std::string &label);
    bool apply(ControlImpl &control, const UserValue &value);

    PanelServices services_;
    DrawFuncs drawFuncs_;
    std::vector<PanelRecord> records_;
    std::vector<std::unique_ptr<PanelImpl>> live_;
    ScriptedUser user_;
    bool scripted_ = false;
    std::string scriptError_;
};

}  // namespace zkhost

#endif
