// An effect's settings, described once.  One table per effect says for
// every setting where it lives in the instance record, where it stands in
// each stored form, how its panel control shows it and what a new instance
// holds; the frame walks that table for create's defaults, save, load of
// the current and the older stored form, copy, and the options panel.
// What no table can say (an envelope in place of a value, a record of
// another shape) stays with the effect, through hooks or its own code.
//
// Rows are built with the constexpr helpers below, one line a setting:
//
//   percent(ZK_SETTING(LanryInstance, lightAbsorb), "Light Absorb%", 200, 0, 100)
//       .align(120).stored(1, 1).initially(0.5),
#ifndef ZK_SETTINGS_H
#define ZK_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

#include "zk/host.h"
#include "zk/lightlist.h"
#include "zk/mesh.h"
#include "zk/panel.h"

namespace zk {

// What the record holds at a setting's offset.
enum class Member : uint8_t {
    None,        // a control without a setting of its own (a button)
    Real,        // double
    Integer,     // int32_t
    RealTriple,  // double[3] or Vector3
    IntTriple    // int32_t[3]
};

// The kind of a member, told by a null pointer of its type.
constexpr Member memberOf(const double *) { return Member::Real; }
constexpr Member memberOf(const int32_t *) { return Member::Integer; }
constexpr Member memberOf(const double (*)[3]) { return Member::RealTriple; }
constexpr Member memberOf(const Vector3 *) { return Member::RealTriple; }
constexpr Member memberOf(const int32_t (*)[3]) { return Member::IntTriple; }

// Where a setting lives: its offset in the record and what is there.
struct SettingField {
    uint16_t offset;
    Member member;
};

// ZK_SETTING(Record, member): the field of `member` (a nested member such
// as `choice.lightIndex` too), its kind taken from its declared type.
#define ZK_SETTING(Record, member)                                                 \
    ::zk::SettingField {                                                           \
        static_cast<uint16_t>(offsetof(Record, member)),                           \
            ::zk::memberOf(static_cast<ZK_MEMBER_TYPE(Record, member) *>(nullptr)) \
    }
#define ZK_MEMBER_TYPE(Record, member) decltype(static_cast<Record *>(nullptr)->member)

// How the current stored form writes a setting (each component of a
// triple): as a value (writeValue) or as an integer (writeInt).  The older
// forms hold every setting as values; an integer setting reads back
// truncated.
enum class Stored : uint8_t { Value, Integer };

// The panel control of a setting and its conversion between the stored
// and the shown value.  Shown integers are kept within the control's range
// (channels within 0..255) before they are shown; see shownInRange.  What
// each kind holds and does is its row of kControlKinds.
enum class Control : uint8_t {
    None,                 // stored, never shown
    Percent,              // slider, trunc(x 100) shown, shown x 0.01 stored
    ComplementOfPercent,  // slider, 100 - trunc(x 100) shown, (100 - shown) x 0.01 stored
    PercentOfComplement,  // slider, trunc((1 - x) 100) shown, (100 - shown) x 0.01 stored
    Whole,                // slider on an integer setting, unchanged both ways
    Channels,             // colour control on a real triple, trunc(c 255) shown, c / 255 stored
    WholeChannels,        // colour control on an integer triple, unchanged both ways
    Real,                 // real entry, unchanged both ways
    RealTriple,           // vector entry, unchanged both ways
    Popup,                // popup over `items`, the index unchanged both ways
    LightPopup,           // "Light" popup over the instance's light list
    Switch,               // on/off control, unchanged both ways
    Button                // a pressed/released button with an event; never written back
};

// Where a control goes once made.  A control that is not placed beside
// another starts a row; Beside and BesideAt put it on that row's first
// control's row.
enum class Place : uint8_t {
    AsMade,   // where the panel put it
    Align,    // label ending at `column`, the row kept
    Beside,   // label ending at `column`
    BesideAt  // at x = column
};

// The steps of a setting's stored form that no table can say: save writes
// the setting in its place; load gets what was read in its place and
// returns false when the rest of the record is out of reach (the settings
// behind keep their values).  Both apply to the current form only.
struct StoredHooks {
    void (*save)(const void *instance, const SaveStream *stream);
    bool (*load)(void *instance, const LoadStream *stream, double value);
};

// A button's behaviour: its event, handed the instance, and whether it
// shows pressed.
struct ButtonHooks {
    ControlEvent event;
    bool (*pressed)(const void *instance);
};

constexpr int8_t kNotStored = -1;

struct Setting {
    SettingField field;
    Stored encoding;
    int8_t current;  // its place in the current form, counted in settings; kNotStored
    int8_t older;    // its place in the older form; kNotStored
    bool trailing;   // current form: read only while the stream still holds data
    double initial[3];
    Control control;
    const char *label;
    int16_t width;  // sliders
    int32_t minimum, maximum;
    Place place;
    int16_t column;
    const char *const *items;  // Popup
    const StoredHooks *storedHooks;
    const ButtonHooks *buttonHooks;

    // Its places in the current form and, when given, in the older one.
    constexpr Setting stored(int currentPlace, int olderPlace = kNotStored) const {
        Setting s = *this;
        s.current = static_cast<int8_t>(currentPlace);
        s.older = static_cast<int8_t>(olderPlace);
        return s;
    }
    // A value appended to the current form after records were written
    // without it: those records end before it, and it keeps its value.
    constexpr Setting trailingValue() const {
        Setting s = *this;
        s.trailing = true;
        return s;
    }
    // An integer setting the current form writes as a value.
    constexpr Setting asValue() const {
        Setting s = *this;
        s.encoding = Stored::Value;
        return s;
    }
    constexpr Setting initially(double value) const { return initially(value, value, value); }
    constexpr Setting initially(double x, double y, double z) const {
        Setting s = *this;
        s.initial[0] = x;
        s.initial[1] = y;
        s.initial[2] = z;
        return s;
    }
    constexpr Setting align(int x) const { return placed(Place::Align, x); }
    constexpr Setting beside(int x) const { return placed(Place::Beside, x); }
    constexpr Setting besideAt(int x) const { return placed(Place::BesideAt, x); }
    constexpr Setting hooks(const StoredHooks &h) const {
        Setting s = *this;
        s.storedHooks = &h;
        return s;
    }
    constexpr Setting placed(Place p, int x) const {
        Setting s = *this;
        s.place = p;
        s.column = static_cast<int16_t>(x);
        return s;
    }
};

// One row of a table: a setting with its control.
constexpr Setting setting(SettingField field, Control control, const char *label, int width = 0,
                          int minimum = 0, int maximum = 0) {
    return Setting{field,
                   field.member == Member::Integer || field.member == Member::IntTriple
                       ? Stored::Integer
                       : Stored::Value,
                   kNotStored,
                   kNotStored,
                   false,
                   {0.0, 0.0, 0.0},
                   control,
                   label,
                   static_cast<int16_t>(width),
                   minimum,
                   maximum,
                   Place::AsMade,
                   0,
                   nullptr,
                   nullptr,
                   nullptr};
}

constexpr Setting percent(SettingField f, const char *label, int width, int minimum, int maximum) {
    return setting(f, Control::Percent, label, width, minimum, maximum);
}
constexpr Setting complementOfPercent(SettingField f, const char *label, int width, int minimum,
                                      int maximum) {
    return setting(f, Control::ComplementOfPercent, label, width, minimum, maximum);
}
constexpr Setting percentOfComplement(SettingField f, const char *label, int width, int minimum,
                                      int maximum) {
    return setting(f, Control::PercentOfComplement, label, width, minimum, maximum);
}
constexpr Setting whole(SettingField f, const char *label, int width, int minimum, int maximum) {
    return setting(f, Control::Whole, label, width, minimum, maximum);
}
constexpr Setting channels(SettingField f, const char *label) {
    return setting(f, Control::Channels, label);
}
constexpr Setting wholeChannels(SettingField f, const char *label) {
    return setting(f, Control::WholeChannels, label);
}
constexpr Setting realEntry(SettingField f, const char *label) {
    return setting(f, Control::Real, label);
}
constexpr Setting vectorEntry(SettingField f, const char *label) {
    return setting(f, Control::RealTriple, label);
}
constexpr Setting toggle(SettingField f, const char *label) {
    return setting(f, Control::Switch, label);
}
constexpr Setting popup(SettingField f, const char *label, const char *const *items) {
    Setting s = setting(f, Control::Popup, label);
    s.items = items;
    return s;
}
// The light choice: the records of shaders with a light popup start with a
// LightChoice, whose list the popup shows and whose index it sets.
constexpr Setting lightPopup(SettingField f) { return setting(f, Control::LightPopup, "Light"); }
constexpr Setting unshown(SettingField f) { return setting(f, Control::None, nullptr); }
constexpr Setting button(const char *label, const ButtonHooks &hooks) {
    Setting s = setting(SettingField{0, Member::None}, Control::Button, label);
    s.buttonHooks = &hooks;
    return s;
}

// The description a table makes, with the parts that belong to the whole
// effect.  `version` is the word the current form starts with (0: the
// record has no version word, and every record reads as the current form).
// A record whose first word is another number is of the older form: that
// word is its first value (firstWordIsValue) or is dropped.
struct Settings {
    const Setting *rows;
    int count;
    int32_t version;
    bool firstWordIsValue;
    const char *title;  // the options panel's
    // The effect's own step once the panel exists, before it opens.
    void (*beforeOpen)(PanelServices *services, void *instance);
};

constexpr int kMaxSettings = 24;

// True when the table is one a frame can walk: at most kMaxSettings rows,
// the places of each form numbered 0, 1, ... without gaps or repeats, a
// trailing value last and only in the current form, integers stored from
// integer settings, conversions that fit their settings, a light popup on
// the index of the LightChoice the record starts with.  Checked at
// compile time by every effect.
constexpr bool isPlaceValid(const Setting *rows, int count, bool older) {
    int places = 0;
    for (int i = 0; i < count; ++i)
        if ((older ? rows[i].older : rows[i].current) != kNotStored) ++places;
    for (int place = 0; place < places; ++place) {
        int found = 0;
        for (int i = 0; i < count; ++i)
            if ((older ? rows[i].older : rows[i].current) == place) ++found;
        if (found != 1) return false;
    }
    return true;
}

// The steps of the kinds of control (settings.cpp): make the control, show
// the setting in it, write what it shows back into the setting.
namespace steps {
using Make = PanelControl *(*)(PanelServices *services, Panel panel, const Setting &s,
                               void *instance);
using Show = void (*)(PanelControl *control, const Setting &s, const void *instance);
using Write = void (*)(PanelControl *control, const Setting &s, void *instance);

PanelControl *slider(PanelServices *, Panel, const Setting &, void *);
PanelControl *colour(PanelServices *, Panel, const Setting &, void *);
PanelControl *realEntry(PanelServices *, Panel, const Setting &, void *);
PanelControl *vectorEntry(PanelServices *, Panel, const Setting &, void *);
PanelControl *popup(PanelServices *, Panel, const Setting &, void *);
PanelControl *lightPopup(PanelServices *, Panel, const Setting &, void *);
PanelControl *toggle(PanelServices *, Panel, const Setting &, void *);
PanelControl *button(PanelServices *, Panel, const Setting &, void *);

void showPercent(PanelControl *, const Setting &, const void *);
void showComplementOfPercent(PanelControl *, const Setting &, const void *);
void showPercentOfComplement(PanelControl *, const Setting &, const void *);
void showWhole(PanelControl *, const Setting &, const void *);
void showChannels(PanelControl *, const Setting &, const void *);
void showWholeChannels(PanelControl *, const Setting &, const void *);
void showReal(PanelControl *, const Setting &, const void *);
void showRealTriple(PanelControl *, const Setting &, const void *);
void showIndex(PanelControl *, const Setting &, const void *);
void showPressed(PanelControl *, const Setting &, const void *);

void storePercent(PanelControl *, const Setting &, void *);
void storeComplement(PanelControl *, const Setting &, void *);
void storeInteger(PanelControl *, const Setting &, void *);
void storeChannels(PanelControl *, const Setting &, void *);
void storeWholeChannels(PanelControl *, const Setting &, void *);
void storeReal(PanelControl *, const Setting &, void *);
void storeRealTriple(PanelControl *, const Setting &, void *);
}  // namespace steps

// A kind of control: what its setting must hold and how it is shown.
struct ControlKind {
    Control control;  // the kind this row describes, rows in the order of Control
    bool shown;       // false: stored, never shown, on any member (and no steps)
    Member member;    // None: a button, which has no setting
    bool lightList;   // a popup over the list of the LightChoice the record starts with
    steps::Make make;
    steps::Show show;        // null: shows nothing
    steps::Write writeBack;  // null: writes nothing back
};

// The kinds of control, one row a kind.
inline constexpr ControlKind kControlKinds[] = {
    {Control::None, false, Member::None, false, nullptr, nullptr, nullptr},
    {Control::Percent, true, Member::Real, false, steps::slider, steps::showPercent,
     steps::storePercent},
    {Control::ComplementOfPercent, true, Member::Real, false, steps::slider,
     steps::showComplementOfPercent, steps::storeComplement},
    {Control::PercentOfComplement, true, Member::Real, false, steps::slider,
     steps::showPercentOfComplement, steps::storeComplement},
    {Control::Whole, true, Member::Integer, false, steps::slider, steps::showWhole,
     steps::storeInteger},
    {Control::Channels, true, Member::RealTriple, false, steps::colour, steps::showChannels,
     steps::storeChannels},
    {Control::WholeChannels, true, Member::IntTriple, false, steps::colour,
     steps::showWholeChannels, steps::storeWholeChannels},
    {Control::Real, true, Member::Real, false, steps::realEntry, steps::showReal, steps::storeReal},
    {Control::RealTriple, true, Member::RealTriple, false, steps::vectorEntry,
     steps::showRealTriple, steps::storeRealTriple},
    {Control::Popup, true, Member::Integer, false, steps::popup, steps::showIndex,
     steps::storeInteger},
    {Control::LightPopup, true, Member::Integer, true, steps::lightPopup, steps::showIndex,
     steps::storeInteger},
    {Control::Switch, true, Member::Integer, false, steps::toggle, steps::showIndex,
     steps::storeInteger},
    {Control::Button, true, Member::None, false, steps::button, steps::showPressed, nullptr},
};

constexpr bool kindsInOrder() {
    int row = 0;
    for (const ControlKind &kind : kControlKinds)
        if (static_cast<int>(kind.control) != row++) return false;
    return row == static_cast<int>(Control::Button) + 1;
}
static_assert(kindsInOrder(), "one row per kind of control, in the order of Control");

constexpr const ControlKind &kindOf(Control control) {
    return kControlKinds[static_cast<int>(control)];
}

constexpr bool fits(const Setting &s) {
    const ControlKind &kind = kindOf(s.control);
    const Member m = s.field.member;
    if (!kind.shown) return m != Member::None;
    if (m != kind.member) return false;
    // A control without a setting acts through its button hooks.
    if (m == Member::None && s.buttonHooks == nullptr) return false;
    // The popup shows the list of the LightChoice the record starts with.
    return !kind.lightList || s.field.offset == offsetof(LightChoice, lightIndex);
}

constexpr bool isValid(const Setting *rows, int count) {
    if (count > kMaxSettings) return false;
    int lastCurrent = -1;
    for (int i = 0; i < count; ++i)
        if (rows[i].current > lastCurrent) lastCurrent = rows[i].current;
    for (int i = 0; i < count; ++i) {
        const Setting &s = rows[i];
        if (!fits(s)) return false;
        const bool integer =
            s.field.member == Member::Integer || s.field.member == Member::IntTriple;
        if (s.encoding == Stored::Integer && !integer) return false;
        if (s.trailing && (s.current != lastCurrent || s.older != kNotStored ||
                           s.field.member != Member::Real || s.storedHooks != nullptr))
            return false;
        if (s.field.member == Member::None && (s.current != kNotStored || s.older != kNotStored))
            return false;
    }
    return isPlaceValid(rows, count, false) && isPlaceValid(rows, count, true);
}

template <size_t N>
constexpr Settings describeSettings(const Setting (&rows)[N], int32_t version,
                                    bool firstWordIsValue, const char *title,
                                    void (*beforeOpen)(PanelServices *, void *) = nullptr) {
    return Settings{rows, static_cast<int>(N), version, firstWordIsValue, title, beforeOpen};
}

// Every setting takes its initial value.
void applyDefaults(const Settings &settings, void *instance);
// The version word (when there is one), then the settings in their places.
void saveSettings(const Settings &settings, const void *instance, const SaveStream *stream);
// Reads the current form or, when the version word is another, the older
// one.  A setting outside the form read keeps its value.  A null instance
// or stream saves and loads nothing.
void loadSettings(const Settings &settings, void *instance, const LoadStream *stream);
// Copies every setting of `from` onto `to`; nothing else of either record.
void copySettings(const Settings &settings, const void *from, void *to);
// The options panel of `instance`: made, shown, and on OK written back
// (Cancel leaves the settings as they were).  Returns 0, as an interface
// activation does; a null instance, missing panel services or a control the
// panel cannot make show nothing.
int runSettingsPanel(const Settings &settings, GlobalLookup global, void *instance);

}  // namespace zk

#endif
