/*
 * Drives an effect's settings from a table of rows, so that defaults, the stored record, copying
 * and the panel all follow one description of the instance. Rows locate their fields by byte
 * offset, so the table and the instance layout must agree. Saving and loading walk rows by place
 * number rather than table order, and loading can switch to a second numbering for older records.
 * The panel makes and places its controls, fills them from the instance, and writes them back only
 * when runPanel returns true.
 */
#include "zk/settings.h"

#include <string.h>

#include "zk/lightlist.h"
#include "zk/panelframe.h"
#include "zk/stream.h"

namespace zk {

// Component c of a Vector3 is found at c * sizeof(double) past its offset, which holds only if the
// struct has no padding.
static_assert(sizeof(Vector3) == 3 * sizeof(double), "a Vector3 setting is three doubles");

namespace {

constexpr int32_t kChannelMaximum = 255;

int components(Member member) {
    switch (member) {
        case Member::Real:
        case Member::Integer:
            return 1;
        case Member::RealTriple:
        case Member::IntTriple:
            return 3;
        // Zero components makes the loops over a row's components, and the copy, pass over a row
        // that has no field.
        case Member::None:
            break;
    }
    return 0;
}

bool isInteger(Member member) { return member == Member::Integer || member == Member::IntTriple; }

size_t componentSize(Member member) { return isInteger(member) ? sizeof(int32_t) : sizeof(double); }

// Components are reached through memcpy at their offsets, so a Vector3 and
// a double[3] are the same to the frame.
char *at(void *instance, const Setting &s, int component) {
    // With 8-byte doubles, component 2 of a field at offset 16 lies at 32 in a RealTriple but at
    // 24 in an IntTriple.
    return static_cast<char *>(instance) + s.field.offset +
           static_cast<size_t>(component) * componentSize(s.field.member);
}
const char *at(const void *instance, const Setting &s, int component) {
    return static_cast<const char *>(instance) + s.field.offset +
           static_cast<size_t>(component) * componentSize(s.field.member);
}

double realAt(const void *instance, const Setting &s, int component) {
    double value;
    memcpy(&value, at(instance, s, component), sizeof value);
    return value;
}
int32_t intAt(const void *instance, const Setting &s, int component) {
    int32_t value;
    memcpy(&value, at(instance, s, component), sizeof value);
    return value;
}
void setRealAt(void *instance, const Setting &s, int component, double value) {
    memcpy(at(instance, s, component), &value, sizeof value);
}
void setIntAt(void *instance, const Setting &s, int component, int32_t value) {
    memcpy(at(instance, s, component), &value, sizeof value);
}

// The row at `place` of the current or the older form; null past the last.
const Setting *atPlace(const Settings &settings, int place, bool older) {
    // Callers count places up from 0 and stop at the first null, so a gap in the numbering hides
    // the rows after it, and a row with a negative place is not stored in that form. If two rows
    // share a place, the earlier one in the table is used.
    for (int i = 0; i < settings.count; ++i) {
        const Setting &s = settings.rows[i];
        if ((older ? s.older : s.current) == place) return &s;
    }
    return nullptr;
}

}  // namespace

void applyDefaults(const Settings &settings, void *instance) {
    for (int i = 0; i < settings.count; ++i) {
        const Setting &s = settings.rows[i];
        for (int c = 0; c < components(s.field.member); ++c) {
            // The initial value is cast for an integer field, so a fraction in the table would be
            // dropped.
            if (isInteger(s.field.member))
                setIntAt(instance, s, c, static_cast<int32_t>(s.initial[c]));
            else
                setRealAt(instance, s, c, s.initial[c]);
        }
    }
}

// Writes the version word first, unless the version is 0, then the rows in order of their current
// place. loadSettings must consume items in exactly this order and encoding, so a change to either
// needs a new version.
void saveSettings(const Settings &settings, const void *instance, const SaveStream *stream) {
    if (instance == nullptr || stream == nullptr) return;
    if (settings.version != 0) writeInt(stream, settings.version);
    for (int place = 0; const Setting *s = atPlace(settings, place, false); ++place) {
        // A save hook replaces the whole row and runs once. On loading, the loader itself reads a
        // value before calling the load hook, so the hook's output must begin with something
        // readValue can read.
        if (s->storedHooks != nullptr && s->storedHooks->save != nullptr) {
            s->storedHooks->save(instance, stream);
            continue;
        }
        for (int c = 0; c < components(s->field.member); ++c) {
            // Stored::Integer suits integer members only: intAt copies four bytes and converts
            // nothing, so a real member would yield part of its bit pattern.
            if (s->encoding == Stored::Integer)
                writeInt(stream, intAt(instance, *s, c));
            else if (isInteger(s->field.member))
                writeValue(stream, static_cast<double>(intAt(instance, *s, c)));
            else
                writeValue(stream, realAt(instance, *s, c));
        }
    }
}

void loadSettings(const Settings &settings, void *instance, const LoadStream *stream) {
    if (instance == nullptr || stream == nullptr) return;
    // Any word other than the current version selects the older numbering, even a higher one. A
    // table with version 0 has no such word and is never treated as older.
    const bool older = settings.version != 0 && readInt(stream) != settings.version;
    // In an older record written before the version word existed, the word
    // just read in its place is the first value.
    bool firstWord = older && settings.firstWordIsValue;
    for (int place = 0; const Setting *s = atPlace(settings, place, older); ++place) {
        for (int c = 0; c < components(s->field.member); ++c) {
            const bool integer = isInteger(s->field.member);
            // Only the current form stores true integers; in an older record the same row is read
            // as a real below and truncated.
            if (!older && s->encoding == Stored::Integer) {
                setIntAt(instance, *s, c, readInt(stream));
                continue;
            }
            double value = 0.0;
            // For example, a binary record that starts with 0.5 gives the word 1056964608, which
            // is no match for a version of 2; its bits are then taken as 0.5 again. This works
            // because nothing calls readInt between the version check and here.
            if (firstWord) {
                value = readLegacyFirst(stream);
                firstWord = false;
            } else if (!older && s->trailing) {
                // Running out of data ends the load and leaves this row and those at later places
                // untouched, so they keep whatever the caller set beforehand. Trailing rows
                // therefore belong at the last places. The flag has no effect on a row stored as
                // Stored::Integer, which is handled above.
                if (!readOptionalValue(stream, value)) return;
            } else {
                value = readValue(stream);
            }
            // The hook receives the value already read and may read more from the stream itself.
            // It runs once per component, and returning false abandons the rest of the record.
            if (!older && s->storedHooks != nullptr && s->storedHooks->load != nullptr) {
                if (!s->storedHooks->load(instance, stream, value)) return;
            } else if (integer) {
                setIntAt(instance, *s, c, truncateToInt(value));
            } else {
                setRealAt(instance, *s, c, value);
            }
        }
    }
}

// Copies just the fields the table names; anything else in the target instance, such as a pointer
// it owns, stays its own. Equal pointers are turned away because memcpy must not be given
// overlapping blocks.
void copySettings(const Settings &settings, const void *from, void *to) {
    if (from == nullptr || to == nullptr || from == to) return;
    for (int i = 0; i < settings.count; ++i) {
        const Setting &s = settings.rows[i];
        const int count = components(s.field.member);
        if (count > 0)
            memcpy(at(to, s, 0), at(from, s, 0),
                   static_cast<size_t>(count) * componentSize(s.field.member));
    }
}

namespace {

void showShownInt(PanelControl *control, const Setting &s, int64_t shown) {
    setInteger(control, attrValue, shownInRange(shown, s.minimum, s.maximum));
}

void showRgb(PanelControl *control, const int64_t (&shown)[3]) {
    int32_t rgb[3];
    for (int i = 0; i < 3; ++i) rgb[i] = shownInRange(shown[i], 0, kChannelMaximum);
    setIntTriple(control, rgb);
}

// rowStart remembers the control that opened the current row of the panel. AsMade and Align begin
// a new row, while Beside and BesideAt position against rowStart without moving it, so several
// controls can hang off one start. A table must therefore put an AsMade or Align row before its
// first Beside row. The control may be null when making it failed.
void placeControl(PanelServices *services, Panel panel, const Setting &s, PanelControl *control,
                  PanelControl *&rowStart) {
    switch (s.place) {
        case Place::AsMade:
            rowStart = control;
            break;
        case Place::Align:
            alignLabel(services, panel, control, s.column);
            rowStart = control;
            break;
        case Place::Beside:
            placeBeside(services, panel, rowStart, control, s.column);
            break;
        case Place::BesideAt:
            placeBesideAt(services, panel, rowStart, control, s.column);
            break;
    }
}

}  // namespace

namespace steps {

PanelControl *slider(PanelServices *services, Panel panel, const Setting &s, void *) {
    return addSlider(services, panel, s.label, s.width, s.minimum, s.maximum);
}
PanelControl *colour(PanelServices *services, Panel panel, const Setting &s, void *) {
    return addControl(services, panel, "MiniRGBControl", typeIntTriple, s.label);
}
PanelControl *realEntry(PanelServices *services, Panel panel, const Setting &s, void *) {
    return addControl(services, panel, "FloatControl", typeRealEntry, s.label);
}
PanelControl *vectorEntry(PanelServices *services, Panel panel, const Setting &s, void *) {
    return addControl(services, panel, "FVecControl", typeRealTriple, s.label);
}
PanelControl *popup(PanelServices *services, Panel panel, const Setting &s, void *) {
    return addPopup(services, panel, s.label, s.items);
}
// The names come from the instance and not from the row, so the instance must be laid out as a
// LightChoice with its list filled before this runs.
PanelControl *lightPopup(PanelServices *services, Panel panel, const Setting &s, void *instance) {
    return addPopup(services, panel, s.label, static_cast<LightChoice *>(instance)->lights.names);
}
PanelControl *toggle(PanelServices *services, Panel panel, const Setting &s, void *) {
    return addControl(services, panel, "BoolControl", typeBoolean, s.label);
}
PanelControl *button(PanelServices *services, Panel panel, const Setting &s, void *instance) {
    PanelControl *control = addControl(services, panel, "BoolButtonControl", typeBoolean, s.label);
    // Attributes carry integers, so both pointers travel as intptr_t. The row must supply
    // buttonHooks, and the instance must stay alive while the panel can raise the event.
    setInteger(control, attrUserData, reinterpret_cast<intptr_t>(instance));
    setInteger(control, attrEvent, reinterpret_cast<intptr_t>(s.buttonHooks->event));
    return control;
}

void showPercent(PanelControl *control, const Setting &s, const void *instance) {
    showShownInt(control, s, percentShown(realAt(instance, s, 0)));
}
void showComplementOfPercent(PanelControl *control, const Setting &s, const void *instance) {
    // Widening to 64 bits first keeps 100 minus a hugely negative percentage from overflowing. The
    // subtraction follows the conversion to a whole percent here but precedes it in
    // showPercentOfComplement, so the two may round differently and are not interchangeable.
    showShownInt(control, s, 100 - static_cast<int64_t>(percentShown(realAt(instance, s, 0))));
}
void showPercentOfComplement(PanelControl *control, const Setting &s, const void *instance) {
    showShownInt(control, s, percentShown(1 - realAt(instance, s, 0)));
}
void showWhole(PanelControl *control, const Setting &s, const void *instance) {
    showShownInt(control, s, intAt(instance, s, 0));
}
void showChannels(PanelControl *control, const Setting &s, const void *instance) {
    int64_t shown[3];
    for (int i = 0; i < 3; ++i) shown[i] = channelShown(realAt(instance, s, i));
    showRgb(control, shown);
}
void showWholeChannels(PanelControl *control, const Setting &s, const void *instance) {
    int64_t shown[3];
    for (int i = 0; i < 3; ++i) shown[i] = intAt(instance, s, i);
    showRgb(control, shown);
}
void showReal(PanelControl *control, const Setting &s, const void *instance) {
    setReal(control, realAt(instance, s, 0));
}
void showRealTriple(PanelControl *control, const Setting &s, const void *instance) {
    double triple[3];
    for (int i = 0; i < 3; ++i) triple[i] = realAt(instance, s, i);
    setRealTriple(control, triple);
}
void showIndex(PanelControl *control, const Setting &s, const void *instance) {
    // Unlike showWhole, no minimum and maximum are applied: the stored index goes to the control
    // unchanged.
    setInteger(control, attrValue, intAt(instance, s, 0));
}
void showPressed(PanelControl *control, const Setting &s, const void *instance) {
    // When not pressed, the control is left in the state it was made in.
    if (s.buttonHooks->pressed(instance)) setInteger(control, attrValue, 1);
}

void storePercent(PanelControl *control, const Setting &s, void *instance) {
    setRealAt(instance, s, 0, percentStored(static_cast<int32_t>(getInteger(control, attrValue))));
}
void storeComplement(PanelControl *control, const Setting &s, void *instance) {
    setRealAt(instance, s, 0, complementStored(getInteger(control, attrValue)));
}
void storeInteger(PanelControl *control, const Setting &s, void *instance) {
    setIntAt(instance, s, 0, static_cast<int32_t>(getInteger(control, attrValue)));
}
void storeChannels(PanelControl *control, const Setting &s, void *instance) {
    int32_t rgb[3];
    getIntTriple(control, rgb);
    for (int i = 0; i < 3; ++i) setRealAt(instance, s, i, channelStored(rgb[i]));
}
void storeWholeChannels(PanelControl *control, const Setting &s, void *instance) {
    int32_t rgb[3];
    getIntTriple(control, rgb);
    for (int i = 0; i < 3; ++i) setIntAt(instance, s, i, rgb[i]);
}
void storeReal(PanelControl *control, const Setting &s, void *instance) {
    setRealAt(instance, s, 0, getReal(control));
}
void storeRealTriple(PanelControl *control, const Setting &s, void *instance) {
    double triple[3];
    getRealTriple(control, triple);
    for (int i = 0; i < 3; ++i) setRealAt(instance, s, i, triple[i]);
}

}  // namespace steps

// Returns 0 on every path, so the result does not tell a caller whether the panel opened or was
// accepted.
int runSettingsPanel(const Settings &settings, GlobalLookup global, void *instance) {
    if (instance == nullptr) return 0;
    bool lights = false;
    for (int i = 0; i < settings.count; ++i)
        if (kindOf(settings.rows[i].control).lightList) lights = true;
    PanelServices *services = nullptr;
    // The instance is handed over only when a row needs the light list, since otherwise it need
    // not be a LightChoice.
    Panel panel = beginPanel(global, lights ? instance : nullptr, settings.title, services);
    if (panel == nullptr) return 0;

    // Each control is placed as soon as it is made: where the panel puts
    // the next one may depend on where this one went.
    PanelControl *controls[kMaxSettings] = {};
    PanelControl *rowStart = nullptr;
    bool complete = true;
    // The row index also indexes controls, so a table may hold at most kMaxSettings rows.
    for (int i = 0; i < settings.count; ++i) {
        const Setting &s = settings.rows[i];
        // Rows without a control keep a null entry, which the show and write-back loops skip.
        if (!kindOf(s.control).shown) continue;
        controls[i] = kindOf(s.control).make(services, panel, s, instance);
        if (controls[i] == nullptr) complete = false;
        placeControl(services, panel, s, controls[i], rowStart);
    }
    // A control the panel could not make can neither show nor return a
    // value, so such a panel is not opened.
    if (complete) {
        for (int i = 0; i < settings.count; ++i) {
            const steps::Show show = kindOf(settings.rows[i].control).show;
            if (controls[i] != nullptr && show != nullptr)
                show(controls[i], settings.rows[i], instance);
        }
        // Runs after the controls have been filled and before the user sees them.
        if (settings.beforeOpen != nullptr) settings.beforeOpen(services, instance);
        if (runPanel(services, panel)) {
            // Untouched controls are written back too. A real shown as a whole percent, say 0.333,
            // returns as whatever that whole number stores to, losing the finer part.
            for (int i = 0; i < settings.count; ++i) {
                const steps::Write writeBack = kindOf(settings.rows[i].control).writeBack;
                if (controls[i] != nullptr && writeBack != nullptr)
                    writeBack(controls[i], settings.rows[i], instance);
            }
        }
    }
    // Reached whether the panel was accepted, dismissed or never opened, so each successful
    // beginPanel is matched by one endPanel.
    endPanel(services, panel);
    return 0;
}

}  // namespace zk
