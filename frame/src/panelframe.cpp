/*
 * Wraps the host's panel services for building an options panel and moving values in and out of
 * its controls. A caller opens with beginPanel, adds and places controls, fills them with the
 * setters, calls runPanel, reads them with the getters and finishes with endPanel. Values travel
 * in a PanelValue tagged with their type. Setters and placement skip a null control and getters
 * give zero for it, so one control that could not be created does not stop the rest. The last
 * functions convert between stored fractions and the integers shown.
 */
#include "zk/panelframe.h"

#include <math.h>
#include <string.h>

#include "zk/frame.h"
#include "zk/lightlist.h"

namespace zk {

namespace {

// Zeroing the whole value first means that a getAttr which writes nothing reads back as zero or a
// null text.
PanelValue valueOf(int type) {
    PanelValue value;
    memset(&value, 0, sizeof value);
    value.type = type;
    return value;
}

// Without a text measuring function the width counts as 0, so labels are placed at the column
// itself.
int labelWidth(PanelServices *services, Panel panel, PanelControl *control) {
    PanelValue label = valueOf(typeText);
    control->getAttr(control, attrLabel, &label);
    if (services->drawFuncs == nullptr || services->drawFuncs->textWidth == nullptr) return 0;
    return services->drawFuncs->textWidth(panel,
                                          label.value.text != nullptr ? label.value.text : "");
}

void moveTo(PanelControl *control, int x, int y) {
    setInteger(control, attrX, x);
    setInteger(control, attrY, y);
}

// Drops the fraction toward zero, so -3.7 gives -3. NaN and out-of-range values are handled before
// the cast, because converting them to int32_t is undefined in C++.
int32_t truncated(double shown) {
    if (!(shown == shown)) return 0;
    if (shown >= 2147483647.0) return INT32_MAX;
    if (shown <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(shown);
}

}  // namespace

// Nonzero means the panel must not be opened. The message goes through lookupGlobal, so it needs
// moduleLookup to be set already.
int requirePanelServices(const PanelServices *services) {
    if (services != nullptr) return 0;
    const InfoMessages *messages =
        static_cast<const InfoMessages *>(lookupGlobal(ZK_GLOBAL_INFO_MESSAGES));
    // Without "Info Messages" the user cannot be told; the panel is still
    // refused.
    if (messages != nullptr && messages->infoMessage != nullptr)
        messages->infoMessage("Unable to activate global LWPanelServices",
                              "     please add plugin lwpanels.p");
    return 1;
}

// On success the caller owns the panel and passes it to endPanel; on null there is nothing to
// destroy. services is null as well when the host lacks them, but stays set when only createPanel
// failed.
Panel beginPanel(GlobalLookup global, void *lightInstance, const char *title,
                 PanelServices *&services) {
    services = nullptr;
    if (global != nullptr) {
        global(ZK_GLOBAL_INFO_MESSAGES, 0);  // looked up like every activation does; unused
        services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    }
    if (requirePanelServices(services) != 0) return nullptr;
    // Rebuilding frees the old tables, so a popup must take its names pointer after this call, not
    // before. The rebuild looks up its globals through moduleLookup rather than the global
    // argument.
    if (lightInstance != nullptr) buildLightList(lightInstance);
    Panel panel = services->createPanel(title, services);
    if (panel == nullptr) return nullptr;
    services->hostLookup = global;
    return panel;
}

// True when openPanel reports a nonzero result.
bool runPanel(PanelServices *services, Panel panel) {
    return services->openPanel(panel, ZK_PANEL_OPEN_FLAGS) != 0;
}

void endPanel(PanelServices *services, Panel panel) { services->destroyPanel(panel); }

// Puts control on the reference's row, shifted left by its label width: column 120 and a 45-wide
// label give x = 75. Controls with different labels thus share one alignment column.
void placeBeside(PanelServices *services, Panel panel, PanelControl *reference,
                 PanelControl *control, int column) {
    if (reference == nullptr || control == nullptr) return;
    int width = labelWidth(services, panel, control);
    moveTo(control, column - width, static_cast<int>(getInteger(reference, attrY)));
}

// Like placeBeside, but column is the control's x itself, with no allowance for the label.
void placeBesideAt(PanelServices *, Panel, PanelControl *reference, PanelControl *control,
                   int column) {
    if (reference == nullptr || control == nullptr) return;
    moveTo(control, column, static_cast<int>(getInteger(reference, attrY)));
}

// Applies the same label shift while the control keeps its own row.
void alignLabel(PanelServices *services, Panel panel, PanelControl *control, int column) {
    if (control == nullptr) return;
    int width = labelWidth(services, panel, control);
    moveTo(control, column - width, static_cast<int>(getInteger(control, attrY)));
}

PanelControl *addPopup(PanelServices *services, Panel panel, const char *label,
                       const char *const *items) {
    ControlDesc desc;
    memset(&desc, 0, sizeof desc);
    // A light list that was never built has no names table; the popup then
    // offers nothing rather than handing the panel a null table.
    static const char *const kNoItems[] = {nullptr};
    desc.type = typeChoice;
    // The table is passed on by pointer and ends with a null entry. kNoItems is static so that it
    // outlives this call.
    desc.desc.choice.items = items != nullptr ? items : kNoItems;
    desc.desc.choice.style = 3;
    return services->addControl(panel, "PopupControl", &desc, label);
}

PanelControl *addSlider(PanelServices *services, Panel panel, const char *label, int width,
                        int minimum, int maximum) {
    ControlDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = typeRange;
    desc.desc.range.width = width;
    desc.desc.range.minimum = minimum;
    desc.desc.range.maximum = maximum;
    return services->addControl(panel, "MiniSliderControl", &desc, label);
}

PanelControl *addControl(PanelServices *services, Panel panel, const char *typeName, int descType,
                         const char *label) {
    ControlDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = descType;
    return services->addControl(panel, typeName, &desc, label);
}

void setInteger(PanelControl *control, int attribute, intptr_t value) {
    if (control == nullptr) return;
    PanelValue v = valueOf(typeInteger);
    v.value.integer = value;
    control->setAttr(control, attribute, &v);
}

intptr_t getInteger(PanelControl *control, int attribute) {
    if (control == nullptr) return 0;
    PanelValue v = valueOf(typeInteger);
    control->getAttr(control, attribute, &v);
    return v.value.integer;
}

void setIntTriple(PanelControl *control, const int32_t rgb[3]) {
    if (control == nullptr) return;
    PanelValue v = valueOf(typeIntTriple);
    for (int i = 0; i < 3; ++i) v.value.triple[i] = rgb[i];
    control->setAttr(control, attrValue, &v);
}

// rgb is always written in full: a null control gives three zeros, so a caller cannot keep earlier
// values by skipping the check.
void getIntTriple(PanelControl *control, int32_t rgb[3]) {
    PanelValue v = valueOf(typeIntTriple);
    if (control != nullptr) control->getAttr(control, attrValue, &v);
    for (int i = 0; i < 3; ++i) rgb[i] = v.value.triple[i];
}

void setReal(PanelControl *control, double value) {
    if (control == nullptr) return;
    PanelValue v = valueOf(typeReal);
    v.value.real = value;
    control->setAttr(control, attrValue, &v);
}

double getReal(PanelControl *control) {
    PanelValue v = valueOf(typeReal);
    if (control != nullptr) control->getAttr(control, attrValue, &v);
    return v.value.real;
}

void setRealTriple(PanelControl *control, const double values[3]) {
    if (control == nullptr) return;
    PanelValue v = valueOf(typeRealTriple);
    for (int i = 0; i < 3; ++i) v.value.realTriple[i] = values[i];
    control->setAttr(control, attrValue, &v);
}

void getRealTriple(PanelControl *control, double values[3]) {
    PanelValue v = valueOf(typeRealTriple);
    if (control != nullptr) control->getAttr(control, attrValue, &v);
    for (int i = 0; i < 3; ++i) values[i] = v.value.realTriple[i];
}

// Truncates instead of rounding: 0.5 shows 50 and 0.999 shows 99. A stored value finer than one
// percent therefore changes if it is written back from the shown number.
int32_t percentShown(double fraction) { return truncated(fraction * 100.0); }

double percentStored(int32_t shown) { return shown * 0.01; }

// Channel 1.0 shows 255 and 0.5 shows 127, since 127.5 is truncated. Values above 1.0 are not
// limited to 255 here.
int32_t channelShown(double channel) { return truncated(channel * 255.0); }

// The factor is 1/255, the inverse of channelShown's scale.
double channelStored(int32_t shown) { return shown * 0.00392156862745098; }

// Takes 64 bits so the limits are applied before narrowing: 3000000000 with limits 0 and 100 gives
// 100 rather than a wrapped value. minimum must not exceed maximum.
int32_t shownInRange(int64_t shown, int32_t minimum, int32_t maximum) {
    if (shown < minimum) return minimum;
    if (shown > maximum) return maximum;
    return static_cast<int32_t>(shown);
}

// For every integer a host can hand back (below 2^53 in magnitude),
// 100.0 - shown is exact, so the result equals (100 - shown) x 0.01.
double complementStored(intptr_t shown) { return (100.0 - static_cast<double>(shown)) * 0.01; }

}  // namespace zk
