// The Field's options panel: the brush direction, edited as typed.
#include "field.h"
#include "zk/panelframe.h"

namespace zk {

// Shows the brush in a single three-number control and writes it back only when openPanel returns
// non-zero. Each path returns 0, so the caller cannot tell an edit from a panel that never opened.
int activateFieldInterface(int, GlobalLookup global, void *local, void *) {
    FieldInstance *field = static_cast<FieldInstance *>(local);
    if (!global) return 0;
    global(ZK_GLOBAL_INFO_MESSAGES, 0);
    PanelServices *services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    if (requirePanelServices(services) != 0) return 0;
    if (!field) return 0;
    Panel panel = services->createPanel("Zelkor Field", services);
    if (!panel) return 0;
    services->hostLookup = global;

    PanelControl *brush = addControl(services, panel, "FVecControl", typeRealTriple, " Brush");
    if (brush) {
        const double shown[3] = {field->brush.x, field->brush.y, field->brush.z};
        setRealTriple(brush, shown);
    }
    // If the control could not be made, the panel still opens but the brush keeps its value, since
    // there is nothing to read back.
    if (services->openPanel(panel, ZK_PANEL_OPEN_FLAGS) && brush) {
        double typed[3];
        getRealTriple(brush, typed);
        field->brush = Vector3{typed[0], typed[1], typed[2]};
    }
    services->destroyPanel(panel);
    return 0;
}

}  // namespace zk
