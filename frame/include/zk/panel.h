/*
 * The panel services ("LWPanelServices"): modal option panels and their
 * controls, offered by a host-side panel plug-in.  Operations stand at
 * agreed positions; unused positions are reserved slots.
 */
#ifndef ZK_PANEL_H
#define ZK_PANEL_H

#include "zk/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *Panel;

/* Value and description kinds. */
enum {
    typeText = 1,
    typeInteger = 2,
    typeReal = 3,
    typeRealEntry = 4,
    typeIntTriple = 5,
    typeRealTriple = 6,
    typeBoolean = 8,
    typeChoice = 9,
    typeRange = 15
};

/* Control attributes. */
enum {
    attrX = 0,
    attrY = 1,
    attrValue = 4,
    attrEvent = 14,
    attrLabel = 15,
    attrUserData = 16
};

/* A kind code followed by its payload; builders zero the whole record. */
typedef struct PanelValue {
    int type;
    union {
        intptr_t integer; /* pointer-sized: carries user data and callbacks too */
        const char *text;
        int32_t triple[3];
        double real;
        double realTriple[3];
    } value;
} PanelValue;

typedef struct ControlDesc {
    int type;
    union {
        struct {
            const char *const *items; /* null-terminated */
            int style;
        } choice;
        struct {
            int width;
            int minimum;
            int maximum;
        } range;
    } desc;
} ControlDesc;

typedef struct PanelControl PanelControl;

/* Called when the user operates a control that carries attrEvent. */
typedef void (*ControlEvent)(PanelControl *control, void *userData);

struct PanelControl {
    ReservedOp reserved1;
    void (*getAttr)(PanelControl *control, int attribute, PanelValue *value);
    void (*setAttr)(PanelControl *control, int attribute, PanelValue *value);
    void *hostData; /* the panel services' own */
};

typedef struct DrawFuncs {
    ReservedOp reserved1, reserved2, reserved3, reserved4, reserved5, reserved6;
    int (*textWidth)(Panel panel, const char *text);
} DrawFuncs;

typedef struct PanelServices PanelServices;

struct PanelServices {
    Panel (*createPanel)(const char *title, PanelServices *services);
    void (*destroyPanel)(Panel panel);
    int (*openPanel)(Panel panel, int flags); /* non-zero on OK */
    ReservedOp reserved4, reserved5, reserved6, reserved7, reserved8;
    PanelControl *(*addControl)(Panel panel, const char *typeName, ControlDesc *desc,
                                const char *label);
    ReservedOp reserved10;
    DrawFuncs *drawFuncs;
    void *reserved12;
    GlobalLookup hostLookup;
};

#define ZK_PANEL_OPEN_FLAGS 7

/* ---- Layout checks (see zk/host.h) ------------------------------------ */

/* The payload follows the kind code at the next multiple of 8. */
ZK_CHECK_SIZE(PanelValue, 32, 32);
ZK_CHECK_OFFSET(PanelValue, type, 0, 0);
ZK_CHECK_OFFSET(PanelValue, value, 8, 8);

ZK_CHECK_SIZE(ControlDesc, 16, 24);
ZK_CHECK_OFFSET(ControlDesc, type, 0, 0);
ZK_CHECK_OFFSET(ControlDesc, desc.choice.items, 4, 8);
ZK_CHECK_OFFSET(ControlDesc, desc.choice.style, 8, 16);
ZK_CHECK_OFFSET(ControlDesc, desc.range.width, 4, 8);
ZK_CHECK_OFFSET(ControlDesc, desc.range.minimum, 8, 12);
ZK_CHECK_OFFSET(ControlDesc, desc.range.maximum, 12, 16);

ZK_CHECK_SLOTS(PanelControl, 4);
ZK_CHECK_SLOT(PanelControl, reserved1, 1);
ZK_CHECK_SLOT(PanelControl, getAttr, 2);
ZK_CHECK_SLOT(PanelControl, setAttr, 3);
ZK_CHECK_SLOT(PanelControl, hostData, 4);

ZK_CHECK_SLOTS(DrawFuncs, 7);
ZK_CHECK_SLOT(DrawFuncs, reserved1, 1);
ZK_CHECK_SLOT(DrawFuncs, reserved2, 2);
ZK_CHECK_SLOT(DrawFuncs, reserved3, 3);
ZK_CHECK_SLOT(DrawFuncs, reserved4, 4);
ZK_CHECK_SLOT(DrawFuncs, reserved5, 5);
ZK_CHECK_SLOT(DrawFuncs, reserved6, 6);
ZK_CHECK_SLOT(DrawFuncs, textWidth, 7);

ZK_CHECK_SLOTS(PanelServices, 13);
ZK_CHECK_SLOT(PanelServices, createPanel, 1);
ZK_CHECK_SLOT(PanelServices, destroyPanel, 2);
ZK_CHECK_SLOT(PanelServices, openPanel, 3);
ZK_CHECK_SLOT(PanelServices, reserved4, 4);
ZK_CHECK_SLOT(PanelServices, reserved5, 5);
ZK_CHECK_SLOT(PanelServices, reserved6, 6);
ZK_CHECK_SLOT(PanelServices, reserved7, 7);
ZK_CHECK_SLOT(PanelServices, reserved8, 8);
ZK_CHECK_SLOT(PanelServices, addControl, 9);
ZK_CHECK_SLOT(PanelServices, reserved10, 10);
ZK_CHECK_SLOT(PanelServices, drawFuncs, 11);
ZK_CHECK_SLOT(PanelServices, reserved12, 12);
ZK_CHECK_SLOT(PanelServices, hostLookup, 13);

#ifdef __cplusplus
}
#endif

#endif
