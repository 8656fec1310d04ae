/*
 * Plays the host's side of a module's panels in memory: the module gets a table of service
 * functions with which it creates a panel, adds controls and opens it, while a scripted user
 * stands in for a person. The static callbacks find their host through the panel handle, or
 * through the list of live hosts when there is no panel yet. Opening runs the whole script before
 * it returns, applying values and calling the controls' events. Live state sits in the panel's
 * controls; records_ holds copies that outlast the panel. One open uses up the script, so it must
 * be set before each open that needs it.
 */
#include "zkhost/panel.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "live.h"
#include "zkhost/error.h"
#include "zkhost/names.h"

namespace zkhost {

// The module holds the address of `control`, and control.hostData points back here, so an object
// of this type must stay where it was allocated.
struct PanelHost::ControlImpl {
    PanelControl control;  // handed to the module
    PanelImpl *panel = nullptr;
    std::string typeName;
    std::string label;
    int valueKind = typeInteger;  // the PanelValue kind of attrValue
    int x = 0, y = 0;
    PanelValue value;
    // The module's callback address kept as an integer; zero means that operating the control
    // calls nothing.
    intptr_t event = 0;
    intptr_t userData = 0;
    // Pairs of attribute and new coordinate, one for each attrX or attrY write in order. The first
    // placement by addControl() is not among them.
    std::vector<std::pair<int, int>> moves;
    // The description as given, with its items copied.
    int descType = 0;
    // Own copies, so the popup check in apply() and the record do not depend on the module's table
    // after addControl() returns.
    std::vector<std::string> items;
    int rangeMin = 0, rangeMax = 0;
    Json description;
    // A plain copy of the struct: pointers inside it still lead to the module's memory.
    ControlDesc desc;
};

struct PanelHost::PanelImpl {
    PanelHost *owner = nullptr;
    // An index rather than a pointer, because it stays right when records_ grows.
    size_t record = 0;  // index into records_
    std::vector<std::unique_ptr<ControlImpl>> controls;
};

namespace {

// Null for a type outside the list; addControl() then records the bare number.
const char *typeName(int type) {
    switch (type) {
        case typeText:
            return "typeText";
        case typeInteger:
            return "typeInteger";
        case typeReal:
            return "typeReal";
        case typeRealEntry:
            return "typeRealEntry";
        case typeIntTriple:
            return "typeIntTriple";
        case typeRealTriple:
            return "typeRealTriple";
        case typeBoolean:
            return "typeBoolean";
        case typeChoice:
            return "typeChoice";
        case typeRange:
            return "typeRange";
        default:
            return nullptr;
    }
}

// The attrValue kind of each control type.  An unknown type name follows
// its description's kind, so that no module is handed a null control.
int valueKindFor(const std::string &name, int descType) {
    // A known name outranks the description: a MiniRGBControl holds an integer triple whatever
    // type its description gives.
    if (name == "MiniRGBControl") return typeIntTriple;
    if (name == "FVecControl") return typeRealTriple;
    if (name == "FloatControl") return typeReal;
    if (name == "PopupControl" || name == "MiniSliderControl" || name == "BoolControl" ||
        name == "BoolButtonControl")
        return typeInteger;
    if (descType == typeIntTriple || descType == typeRealTriple) return descType;
    // Both real types become typeReal, so apply() has a single real kind to test for.
    if (descType == typeRealEntry || descType == typeReal) return typeReal;
    return typeInteger;
}

// Goes by the value's own type, which a module may have set through setAttr(), and not by the
// control's valueKind. A type not listed is read as an integer.
Json valueJson(const PanelValue &value) {
    switch (value.type) {
        case typeIntTriple:
            return Json::array(
                {value.value.triple[0], value.value.triple[1], value.value.triple[2]});
        case typeRealTriple:
            return fromVec3(value.value.realTriple);
        case typeReal:
        case typeRealEntry:
            return fromNumber(value.value.real);
        case typeText:
            return value.value.text ? Json(value.value.text) : Json(nullptr);
        default:
            return static_cast<long long>(value.value.integer);
    }
}

PanelValue zeroValue(int kind) {
    PanelValue value;
    memset(&value, 0, sizeof value);
    value.type = kind;
    return value;
}

// Replaces the caller's whole record, type included, so nothing the module left in it survives.
void putInteger(PanelValue *value, intptr_t number) {
    memset(value, 0, sizeof *value);
    value->type = typeInteger;
    value->value.integer = number;
}

}  // namespace

// A snapshot of the control as it stands now. Both values start out equal; run() blanks the
// closing one and fills it in at the end.
ControlRecord PanelHost::recordOf(const ControlImpl &c) {
    ControlRecord record;
    record.typeName = c.typeName;
    record.label = c.label;
    record.labelWidth = textWidth(c.label.c_str());
    record.x = c.x;
    record.y = c.y;
    record.description = c.description;
    record.desc = c.desc;
    record.valueAtOpen = valueJson(c.value);
    record.valueAtClose = record.valueAtOpen;
    record.moves = c.moves;
    record.userData = c.userData;
    record.hasEvent = c.event != 0;
    return record;
}

ControlRecord PanelHost::inspect(const PanelControl *control) {
    // A null control, or one without host data, gives an empty record.
    if (!control || !control->hostData) return ControlRecord();
    return recordOf(*static_cast<const ControlImpl *>(control->hostData));
}

// Counts bytes, so a character of several bytes is as wide as that many letters. "abc" is 3 *
// kCharWidth; null is 0.
int textWidth(const char *text) { return text ? kCharWidth * static_cast<int>(strlen(text)) : 0; }

// Splits at commas and converts each part: "0.5" gives one number and "1,2,3" three, while "1,2"
// fails on the count and "1,,3" on its empty middle part.
UserValue parseUserValue(const std::string &text) {
    UserValue value;
    size_t start = 0;
    while (true) {
        size_t end = text.find(',', start);
        std::string part =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char *stop = nullptr;
        double number = strtod(part.c_str(), &stop);
        // strtod must use up the whole part, so "2x" stops at the x and is refused. An empty part
        // needs its own test, because there `stop` already points at the terminator.
        if (part.empty() || *stop != '\0')
            throw Error("value \"" + text + "\": expected a number or a,b,c");
        value.numbers.push_back(number);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (value.numbers.size() != 1 && value.numbers.size() != 3)
        throw Error("value \"" + text + "\": expected one number or three");
    return value;
}

UserValue userValueFromJson(const Json &json, const std::string &where) {
    UserValue value;
    if (json.is_array()) {
        // An array has to hold three numbers; a single number is written bare, not as an array of
        // one.
        if (json.size() != 3) throw Error(where + ": expected a number or an array of three");
        for (const Json &item : json) value.numbers.push_back(toNumber(item, where));
    } else {
        value.numbers.push_back(toNumber(json, where));
    }
    return value;
}

ScriptedUser &ScriptedUser::set(const std::string &label, double value) {
    // Actions run in the order they were added, and returning the object lets calls be chained.
    actions.push_back({UserAction::Set, label, {{value}}});
    return *this;
}

ScriptedUser &ScriptedUser::set(const std::string &label, double a, double b, double c) {
    actions.push_back({UserAction::Set, label, {{a, b, c}}});
    return *this;
}

ScriptedUser &ScriptedUser::press(const std::string &label) {
    // Carries no numbers, since run() skips apply() for a press and goes straight to the event.
    actions.push_back({UserAction::Press, label, {}});
    return *this;
}

PanelHost::PanelHost() {
    // Zeroed first, so entries that are not filled in below read as null.
    memset(&services_, 0, sizeof services_);
    memset(&drawFuncs_, 0, sizeof drawFuncs_);
    drawFuncs_.textWidth = &PanelHost::drawTextWidth;
    services_.createPanel = &PanelHost::createPanel;
    services_.destroyPanel = &PanelHost::destroyPanel;
    services_.openPanel = &PanelHost::openPanel;
    services_.addControl = &PanelHost::addControl;
    services_.drawFuncs = &drawFuncs_;
    // Comes last, so that createPanel() cannot find a host whose tables are still incomplete.
    Live<PanelHost>::add(this);
}

// From here on createPanel() no longer finds this host. Panels that were not destroyed are freed
// with live_.
PanelHost::~PanelHost() { Live<PanelHost>::remove(this); }

// Arms the next open only, replacing a script that was not used yet. The old error is dropped, so
// a later one belongs to this script.
void PanelHost::script(ScriptedUser user) {
    user_ = std::move(user);
    scripted_ = true;
    scriptError_.clear();
}

void PanelHost::clear() {
    records_.clear();
    scriptError_.clear();
}

Panel PanelHost::createPanel(const char *title, PanelServices *services) {
    // The host whose services the module was handed; else the newest.
    PanelHost *owner =
        Live<PanelHost>::find([&](PanelHost &host) { return host.services() == services; });
    if (!owner) owner = Live<PanelHost>::newest();
    if (!owner) return nullptr;
    auto panel = std::make_unique<PanelImpl>();
    panel->owner = owner;
    // Taken before the push below, so it is the position the new record will get.
    panel->record = owner->records_.size();
    PanelRecord record;
    record.title = title ? title : "";
    owner->records_.push_back(record);
    owner->live_.push_back(std::move(panel));
    // live_ keeps ownership. The handle stays good while live_ grows, because only the owning
    // pointers move, not the panel.
    return owner->live_.back().get();
}

// Frees the panel with its controls, which ends the life of each PanelControl that addControl()
// returned for it. The record stays, marked as destroyed.
void PanelHost::destroyPanel(Panel handle) {
    if (!handle) return;
    PanelImpl *panel = static_cast<PanelImpl *>(handle);
    PanelHost *owner = panel->owner;
    owner->records_[panel->record].destroyed = true;
    auto &live = owner->live_;
    live.erase(
        std::remove_if(live.begin(), live.end(),
                       [&](const std::unique_ptr<PanelImpl> &p) { return p.get() == panel; }),
        live.end());
}

PanelControl *PanelHost::addControl(Panel handle, const char *name, ControlDesc *desc,
                                    const char *label) {
    if (!handle) return nullptr;
    PanelImpl &panel = *static_cast<PanelImpl *>(handle);
    // Notes hostLookup as it stands when the module starts to fill the panel; later controls do
    // not overwrite it.
    if (panel.controls.empty())
        panel.owner->records_[panel.record].lookupAtFirstControl =
            panel.owner->services_.hostLookup;
    // Allocated on its own, so that &c.control, which the module keeps, survives growth of
    // panel.controls.
    auto control = std::make_unique<ControlImpl>();
    ControlImpl &c = *control;
    memset(&c.control, 0, sizeof c.control);
    c.control.getAttr = &PanelHost::getAttr;
    c.control.setAttr = &PanelHost::setAttr;
    c.control.hostData = &c;
    c.panel = &panel;
    c.typeName = name ? name : "";
    c.label = label ? label : "";
    c.descType = desc ? desc->type : 0;
    memset(&c.desc, 0, sizeof c.desc);
    if (desc) c.desc = *desc;
    c.description = Json::object();
    const char *kind = typeName(c.descType);
    // The type's name where it has one, else its number, and null when the module gave no
    // description.
    c.description["type"] = desc ? (kind ? Json(kind) : Json(c.descType)) : Json(nullptr);
    if (desc && desc->type == typeChoice) {
        Json items = Json::array();
        // The item table is null-terminated; a bound keeps a broken one from running away.
        for (int i = 0; desc->desc.choice.items && i < 4096 && desc->desc.choice.items[i]; ++i) {
            c.items.push_back(desc->desc.choice.items[i]);
            items.push_back(c.items.back());
        }
        c.description["items"] = items;
        c.description["style"] = desc->desc.choice.style;
    } else if (desc && desc->type == typeRange) {
        c.rangeMin = desc->desc.range.minimum;
        c.rangeMax = desc->desc.range.maximum;
        c.description["width"] = desc->desc.range.width;
        c.description["minimum"] = c.rangeMin;
        c.description["maximum"] = c.rangeMax;
    }
    // Fixed here for the control's life; apply() builds its values in this kind.
    c.valueKind = valueKindFor(c.typeName, c.descType);
    c.value = zeroValue(c.valueKind);
    c.x = kPanelLeft;
    c.y = kPanelTop;
    // One row below the lowest control, not below the latest. If the module has moved an earlier
    // control down to y = 200 and none is lower, the next one starts at 200 + kPanelRowHeight.
    for (const auto &other : panel.controls) c.y = std::max(c.y, other->y + kPanelRowHeight);
    panel.controls.push_back(std::move(control));
    return &c.control;
}

// The same measure as labelWidth in the records, so a layout the module computes agrees with what
// is recorded.
int PanelHost::drawTextWidth(Panel, const char *text) { return textWidth(text); }

void PanelHost::getAttr(PanelControl *handle, int attribute, PanelValue *value) {
    if (!handle || !value) return;
    ControlImpl &c = *static_cast<ControlImpl *>(handle->hostData);
    switch (attribute) {
        case attrX:
            putInteger(value, c.x);
            break;
        case attrY:
            putInteger(value, c.y);
            break;
        case attrValue:
            *value = c.value;
            break;
        case attrEvent:
            putInteger(value, c.event);
            break;
        case attrUserData:
            putInteger(value, c.userData);
            break;
        case attrLabel:
            memset(value, 0, sizeof *value);
            value->type = typeText;
            // Points into the control's own string, so the text is good only until the label is
            // set again or the panel is destroyed.
            value->value.text = c.label.c_str();
            break;
        default:
            break;  // unknown attributes leave the record as the module made it
    }
}

void PanelHost::setAttr(PanelControl *handle, int attribute, PanelValue *value) {
    if (!handle || !value) return;
    ControlImpl &c = *static_cast<ControlImpl *>(handle->hostData);
    switch (attribute) {
        case attrX:
            c.x = static_cast<int>(value->value.integer);
            // Logged even when the coordinate does not change.
            c.moves.emplace_back(attribute, c.x);
            break;
        case attrY:
            c.y = static_cast<int>(value->value.integer);
            c.moves.emplace_back(attribute, c.y);
            break;
        case attrValue:
            // Stored with the type the module gave it; a later apply() goes back to valueKind.
            c.value = *value;
            break;
        case attrEvent:
            c.event = value->value.integer;
            break;
        case attrUserData:
            c.userData = value->value.integer;
            break;
        case attrLabel:
            // Copied, with null taken as empty. Later script actions must use the new label, while
            // the record keeps the one shown at open.
            c.label = value->value.text ? value->value.text : "";
            break;
        default:
            break;
    }
}

// Does not return until the script has ended. A null handle gives 0, the same answer as a panel
// that was not accepted.
int PanelHost::openPanel(Panel handle, int flags) {
    if (!handle) return 0;
    PanelImpl &panel = *static_cast<PanelImpl *>(handle);
    return panel.owner->run(panel, flags);
}

PanelHost::ControlImpl *PanelHost::findControl(PanelImpl &panel, const std::string &label) {
    // Gathered afresh on each call, since an event may have renamed or added controls.
    std::vector<std::string> labels;
    for (const auto &c : panel.controls) labels.push_back(c->label);
    const size_t index = controlNamed(labels, label);
    return index == kNoControl ? nullptr : panel.controls[index].get();
}

// Finds a control by its label, or by "label#n" for the nth one with that label. With labels Gain,
// Mix, Gain, "Gain" gives index 0, "Gain#2" gives 2 and "Gain#3" gives kNoControl.
size_t controlNamed(const std::vector<std::string> &labels, const std::string &label) {
    std::string name = label;
    int wanted = 1;
    // A control whose label really reads "Gain#2" wins over the second "Gain", because an exact
    // match turns off the reading of the number.
    const bool exact = std::find(labels.begin(), labels.end(), label) != labels.end();
    size_t hash = label.rfind('#');
    if (!exact && hash != std::string::npos && hash + 1 < label.size() &&
        label.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        name = label.substr(0, hash);
        // More digits than a panel could have controls would overflow
        // atoi; such a number names no control.
        const std::string digits = label.substr(hash + 1);
        // `seen` is at least 1 when it is compared, so a wanted number of 0 matches nothing.
        wanted = digits.size() > 6 ? 0 : atoi(digits.c_str());
    }
    int seen = 0;
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == name && ++seen == wanted) return i;
    return kNoControl;
}

// Counterpart of controlNamed(). With labels Gain, Mix, Gain, index 1 gives "Mix" and index 2
// gives "Gain#2", as one equal label comes before it. The first of several gets "#1" too. An index
// past the end throws.
std::string nameOfControl(const std::vector<std::string> &labels, size_t index) {
    const std::string &label = labels.at(index);
    size_t before = 0, total = 0;
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == label) {
            ++total;
            if (i < index) ++before;
        }
    return total == 1 ? label : label + "#" + std::to_string(before + 1);
}

// The caller passes the value, since a record holds one from the open and one from the close.
Json controlJson(const ControlRecord &c, const Json &value) {
    return {{"type", c.typeName}, {"label", c.label}, {"labelWidth", c.labelWidth},
            {"x", c.x},           {"y", c.y},         {"description", c.description},
            {"value", value}};
}

// Puts a user's value into a control as the control itself would take it:
// sliders and colour channels stop at their ends, switches are 0 or 1, a
// popup offers only its items.
bool PanelHost::apply(ControlImpl &c, const UserValue &user) {
    const std::vector<double> &n = user.numbers;
    std::string where = "control \"" + c.label + "\"";
    // A control that stops at its ends takes any whole number (clamped
    // before conversion, so none overflows); the others refuse what their
    // 32-bit value cannot hold.
    auto integer = [&](double v, double low, double high, long long &out) {
        // NaN has to go before the clamp, which cannot order it. Infinity passes as whole, so it
        // can mean the end of a slider.
        if (isnan(v) || (!isinf(v) && v != floor(v))) {
            scriptError_ = where + ": " + fromNumber(v).dump() + " is not an integer";
            return false;
        }
        const double kept = std::clamp(v, low, high);
        // Tested after the clamp: 1e12 on a slider from 0 to 100 becomes 100, but on a control
        // without ends it is refused. The limit lies below 2147483647, so the result fits 32 bits.
        if (!(fabs(kept) <= 2e9)) {
            scriptError_ = where + ": " + fromNumber(v).dump() + " is out of range";
            return false;
        }
        out = static_cast<long long>(kept);
        return true;
    };
    // std::clamp requires low <= high, so a slider with a reversed range is treated as having no
    // ends.
    const bool slider = c.typeName == "MiniSliderControl" && c.rangeMin <= c.rangeMax;
    // Built apart and stored only at the end, so a refused value leaves the control as it was,
    // even when the third of three numbers fails.
    PanelValue value = zeroValue(c.valueKind);
    if (c.valueKind == typeIntTriple || c.valueKind == typeRealTriple) {
        if (n.size() != 3) {
            scriptError_ = where + " takes three numbers a,b,c";
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            if (c.valueKind == typeRealTriple) {
                value.value.realTriple[i] = n[i];
                continue;
            }
            long long channel;
            const bool rgb = c.typeName == "MiniRGBControl";
            // A colour channel given as 300 becomes 255 and one given as -5 becomes 0. Other
            // integer triples have no ends and meet only the 32-bit limit.
            if (!integer(n[i], rgb ? 0.0 : -HUGE_VAL, rgb ? 255.0 : HUGE_VAL, channel))
                return false;
            value.value.triple[i] = static_cast<int32_t>(channel);
        }
    } else {
        if (n.size() != 1) {
            scriptError_ = where + " takes one number";
            return false;
        }
        if (c.valueKind == typeReal) {
            value.value.real = n[0];
        } else {
            long long number;
            const double low = slider ? c.rangeMin : -HUGE_VAL;
            const double high = slider ? c.rangeMax : HUGE_VAL;
            if (!integer(n[0], low, high, number)) return false;
            if (c.typeName == "BoolControl" || c.typeName == "BoolButtonControl")
                number = number != 0;
            // Not clamped: with three items 0 to 2 are taken and 3 is refused. A popup without
            // copied items refuses every number.
            if (c.typeName == "PopupControl" &&
                (number < 0 || number >= static_cast<long long>(c.items.size()))) {
                scriptError_ = where + ": no item " + std::to_string(number) + " (the popup has " +
                               std::to_string(c.items.size()) + ")";
                return false;
            }
            value.value.integer = static_cast<intptr_t>(number);
        }
    }
    c.value = value;
    return true;
}

int PanelHost::run(PanelImpl &panel, int flags) {
    ScriptedUser user;
    // Taken out and disarmed before any event runs, so a panel opened from within an event does
    // not replay the same script.
    if (scripted_) {
        user = std::move(user_);
        scripted_ = false;
    }
    {
        // This reference ends with the block, because an event may create a panel and so move the
        // records.
        PanelRecord &record = records_[panel.record];
        record.opened = true;
        record.openFlags = flags;
        // A panel opened again shows only the controls of its latest open.
        record.controls.clear();
        for (const auto &c : panel.controls) {
            ControlRecord shown = recordOf(*c);
            // Stays null until the script has ended.
            shown.valueAtClose = Json();
            record.controls.push_back(shown);
        }
    }
    bool ok = user.ok;
    // Stops at the first action that fails; values set by earlier actions stay in their controls.
    for (const UserAction &action : user.actions) {
        ControlImpl *c = findControl(panel, action.label);
        if (!c) {
            // Suggested by the names a control answers to ("Label#2" for
            // a repeated one).
            std::vector<std::string> labels, names;
            for (const auto &control : panel.controls) labels.push_back(control->label);
            for (size_t i = 0; i < labels.size(); ++i) names.push_back(nameOfControl(labels, i));
            scriptError_ = "no control labelled \"" + action.label + "\" in panel \"" +
                           records_[panel.record].title + "\"" + didYouMean(action.label, names);
            ok = false;
            break;
        }
        // The value goes in before the event runs, so a handler that calls getAttr() reads the new
        // one.
        if (action.kind == UserAction::Set && !apply(*c, action.value)) {
            ok = false;
            break;
        }
        // Operating a control (setting it or pressing it) runs its event.
        if (c->event)
            reinterpret_cast<ControlEvent>(c->event)(&c->control,
                                                     reinterpret_cast<void *>(c->userData));
    }
    // Looked up again, as events may have made records_ grow.
    PanelRecord &record = records_[panel.record];
    // Matched by position. Controls that an event added after the snapshot have no entry in the
    // record, hence the second bound.
    for (size_t i = 0; i < panel.controls.size() && i < record.controls.size(); ++i)
        record.controls[i].valueAtClose = valueJson(panel.controls[i]->value);
    // Closing values are recorded whether or not the panel was accepted, and nothing is rolled
    // back on 0.
    record.ok = ok;
    return ok ? 1 : 0;
}

}  // namespace zkhost
