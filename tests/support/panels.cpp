/*
 * Plays a panel service in memory, so a module's dialog can be run and inspected without a screen.
 * The constructor fills the service table with the functions below, which turn the handles a
 * module passes back into the Panels and Control records behind them. A panel is created, given
 * controls, then opened: opening snapshots the values, runs the scripted edits through `user` and
 * returns the `confirm` answer. The records outlive the panel's destruction and go when the next
 * one is created.
 */
#include "support/panels.h"

#include <gtest/gtest.h>
#include <string.h>

#include "support/host.h"

namespace support {

namespace {

// services is the first member, so the pointer modules pass back is the panels'.
Panels *panelsOf(PanelServices *services) { return reinterpret_cast<Panels *>(services); }
Panels *panelsOf(Panel panel) { return static_cast<Panels *>(panel); }
Control *controlOf(PanelControl *control) { return static_cast<Control *>(control->hostData); }

Panel createPanel(const char *title, PanelServices *services) {
    Panels *p = panelsOf(services);
    // Failing leaves the title, the count and the previous panel's controls as they were.
    if (p->failCreate) return nullptr;
    p->title = title;
    ++p->created;
    p->controls.clear();
    return p;
}

void destroyPanel(Panel panel) { ++panelsOf(panel)->destroyed; }

int openPanel(Panel panel, int flags) {
    Panels *p = panelsOf(panel);
    p->openFlags = flags;
    // Taken before the edits run, so `shown` keeps what the module set while `value` holds what
    // the user left.
    for (auto &c : p->controls) c->shown = c->value;
    if (p->user) p->user(*p);
    return p->confirm ? 1 : 0;
}

void getAttr(PanelControl *control, int attribute, PanelValue *value) {
    Control *c = controlOf(control);
    switch (attribute) {
        case attrX:
            value->type = typeInteger;
            value->value.integer = c->x;
            break;
        case attrY:
            value->type = typeInteger;
            value->value.integer = c->y;
            break;
        case attrLabel:
            value->type = typeText;
            value->value.text = c->label.c_str();
            break;
        case attrValue: {
            int type = value->type;  // the caller says what it reads
            *value = c->value;
            // The copy above replaced the caller's type tag with the stored one, so it is put
            // back.
            value->type = type;
            break;
        }
        default:
            break;
    }
}

void setAttr(PanelControl *control, int attribute, PanelValue *value) {
    Control *c = controlOf(control);
    switch (attribute) {
        case attrX:
            c->x = static_cast<int>(value->value.integer);
            c->moves.emplace_back(attribute, c->x);
            break;
        case attrY:
            c->y = static_cast<int>(value->value.integer);
            c->moves.emplace_back(attribute, c->y);
            break;
        case attrValue:
            c->value = *value;
            break;
        case attrUserData:
            c->userData = value->value.integer;
            break;
        case attrEvent:
            c->event = value->value.integer;
            break;
        default:
            break;
    }
}

PanelControl *addControl(Panel panel, const char *typeName, ControlDesc *desc, const char *label) {
    Panels *p = panelsOf(panel);
    if (p->controls.empty()) p->lookupAtFirstAdd = p->services.hostLookup;
    if (p->checkLookupOnAdd) {
        EXPECT_EQ(p->services.hostLookup, Host::lookup)
            << "hostLookup set before the first control";
    }
    // Held by pointer because the module gets the address of `base`, and `hostData` holds that of
    // the Control; both must survive growth of the vector.
    auto c = std::make_unique<Control>();
    memset(&c->base, 0, sizeof c->base);
    memset(&c->value, 0, sizeof c->value);
    memset(&c->shown, 0, sizeof c->shown);
    c->base.getAttr = getAttr;
    c->base.setAttr = setAttr;
    c->base.hostData = c.get();
    c->type = typeName;
    c->label = label ? label : "";
    c->desc = *desc;
    if (desc->type == typeChoice && desc->desc.choice.items)
        for (const char *const *i = desc->desc.choice.items; *i; ++i) c->items.emplace_back(*i);
    // The size is read before the push, so it is this control's row: with `top` 0 the third
    // control gets y 60.
    c->y = p->top + 30 * static_cast<int>(p->controls.size());
    p->controls.push_back(std::move(c));
    return &p->controls.back()->base;
}

int textWidth(Panel panel, const char *text) {
    return panelsOf(panel)->charWidth * static_cast<int>(strlen(text));
}

}  // namespace

void Control::press() {
    // A failed ASSERT returns here, so a zero event is never called.
    ASSERT_NE(event, 0) << label << " has no event";
    reinterpret_cast<ControlEvent>(event)(&base, reinterpret_cast<void *>(userData));
}

Panels::Panels() {
    memset(&services, 0, sizeof services);
    memset(&draw, 0, sizeof draw);
    draw.textWidth = textWidth;
    services.createPanel = createPanel;
    services.destroyPanel = destroyPanel;
    services.openPanel = openPanel;
    services.addControl = addControl;
    services.drawFuncs = &draw;
}

Control *Panels::find(const std::string &label, int nth) {
    // `nth` drops only on a label match, because `&&` skips the decrement otherwise; nth 1 passes
    // over the first match and returns the second.
    for (auto &c : controls)
        if (c->label == label && nth-- == 0) return c.get();
    return nullptr;
}

Control &Panels::byLabel(const std::string &label, int nth) {
    if (Control *c = find(label, nth)) return *c;
    ADD_FAILURE() << "no control labelled \"" << label << "\"";
    // Static, so the returned reference stays valid; edits made to it persist into later misses.
    static Control none;
    return none;
}

Control &Panels::operator[](const std::string &label) { return byLabel(label); }

}  // namespace support
