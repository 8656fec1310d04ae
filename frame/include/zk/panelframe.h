// What every options panel shares: the check that the panel services
// exist, the placement helpers and the value conversions.
#ifndef ZK_PANELFRAME_H
#define ZK_PANELFRAME_H

#include <stdint.h>

#include "zk/panel.h"

namespace zk {

// 0 when services is non-null; otherwise tells the user through
// "Info Messages" (when the host offers it) and returns 1.
int requirePanelServices(const PanelServices *services);

// The opening steps every interface activation shares: looks "Info
// Messages" and "LWPanelServices" up through the activation's `global`,
// tells the user when the services are missing, rebuilds the light list of
// `lightInstance` (a record starting with a LightChoice; null for a panel
// without a light popup), creates the panel and hands the services the
// host lookup.  Null when there is no panel to fill; `services` is set
// whenever the services exist.
Panel beginPanel(GlobalLookup global, void *lightInstance, const char *title,
                 PanelServices *&services);
// Opens the modal panel (flags 7): true when the user confirmed with OK.
bool runPanel(PanelServices *services, Panel panel);
void endPanel(PanelServices *services, Panel panel);

// Puts control on reference's row at x = column - width of its own label.
void placeBeside(PanelServices *services, Panel panel, PanelControl *reference,
                 PanelControl *control, int column);
// Puts control on reference's row at x = column.
void placeBesideAt(PanelServices *services, Panel panel, PanelControl *reference,
                   PanelControl *control, int column);
// Moves control to x = column - width of its own label, keeping its row.
void alignLabel(PanelServices *services, Panel panel, PanelControl *control, int column);

// Control creation and value transfer through zeroed PanelValue records.
PanelControl *addPopup(PanelServices *services, Panel panel, const char *label,
                       const char *const *items);
PanelControl *addSlider(PanelServices *services, Panel panel, const char *label, int width,
                        int minimum, int maximum);
PanelControl *addControl(PanelServices *services, Panel panel, const char *typeName, int descType,
                         const char *label);

void setInteger(PanelControl *control, int attribute, intptr_t value);
intptr_t getInteger(PanelControl *control, int attribute);
void setIntTriple(PanelControl *control, const int32_t rgb[3]);
void getIntTriple(PanelControl *control, int32_t rgb[3]);
void setReal(PanelControl *control, double value);
double getReal(PanelControl *control);
void setRealTriple(PanelControl *control, const double v[3]);
void getRealTriple(PanelControl *control, double v[3]);

// Stored fraction <-> whole percent shown; colour channel <-> 0..255.
// Truncation toward zero; NaN shows 0 and magnitudes beyond 32 bits
// saturate, so a corrupt stored value never overflows the conversion.
int32_t percentShown(double fraction);  // trunc(f x 100)
double percentStored(int32_t shown);    // shown x 0.01
int32_t channelShown(double channel);   // trunc(c x 255)
double channelStored(int32_t shown);    // shown x 0.00392156862745098

// A shown value kept within its control's ends.  Only older records or
// hand-edited states hold a setting beyond a slider's range; it shows at
// the nearer end, so OK without a touch writes back that end, a sound
// value, instead of whatever a control does with a value it cannot show.
int32_t shownInRange(int64_t shown, int32_t minimum, int32_t maximum);
// The fraction stored for a complement control, (100 - shown) x 0.01,
// worked in double so that no shown value can overflow the subtraction.
double complementStored(intptr_t shown);

}  // namespace zk

#endif
