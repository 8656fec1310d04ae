// The ORVEL options panel: three rows of paired controls, the tangent
// source, then three sliders.  Levels are shown as whole percentages.
#include "orvel.h"
#include "zk/panelframe.h"

namespace zk {

namespace {

// Runs the options dialog for one instance in a single pass: fetch the panel services, refresh the
// light list, create the controls, fill them from the instance, open the panel, and copy the
// values back if openPanel returns nonzero. Controls are known by their slot in c, so creating,
// filling and reading back must agree on the slot numbers. The entry point returns 0 on every
// path, so its result does not tell a failure from a normal close.
const char *const kModeNames[] = {"Direction",        "Rotation(X-Axis)", "Rotation(Y-Axis)",
                                  "Rotation(Z-Axis)", "Radiation",        nullptr};

void setVector(PanelControl *control, const Vector3 &v) {
    const double shown[3] = {v.x, v.y, v.z};
    setRealTriple(control, shown);
}

Vector3 getVector(PanelControl *control) {
    double typed[3];
    getRealTriple(control, typed);
    return Vector3{typed[0], typed[1], typed[2]};
}

int32_t getInt(PanelControl *control) {
    return static_cast<int32_t>(getInteger(control, attrValue));
}

}  // namespace

int activateOrvelInterface(int, GlobalLookup global, void *local, void *) {
    OrvelInstance *o = static_cast<OrvelInstance *>(local);
    if (!global) return 0;
    global(ZK_GLOBAL_INFO_MESSAGES, 0);
    PanelServices *services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    if (requirePanelServices(services) != 0) return 0;
    if (!o) return 0;
    buildLightList(o);
    Panel panel = services->createPanel("Zelkor [ORVEL] Shader Plugin 1.00", services);
    if (!panel) return 0;
    services->hostLookup = global;

    // An empty item table when the snapshot could not be built.
    static const char *const kNoLights[] = {nullptr};
    const char *const *lightNames = o->lights.names ? o->lights.names : kNoLights;

    // Zero-filled and used from slot 1, which is why the check below runs from 1 to 12 and passes
    // over slot 0.
    PanelControl *c[13] = {};
    c[1] = addPopup(services, panel, "Light", lightNames);
    c[2] = addSlider(services, panel, "Fur Specular Level", 200, 0, 100);
    // Either control may be null at this point, so placement is guarded and the failure itself is
    // left to the single check after the last control.
    if (c[1] && c[2]) placeBeside(services, panel, c[1], c[2], 310);
    c[3] = addSlider(services, panel, "Size", 220, 0, 100);
    c[4] = addSlider(services, panel, "Cross Specular Level", 200, 0, 100);
    if (c[3] && c[4]) placeBeside(services, panel, c[3], c[4], 310);
    c[5] = addControl(services, panel, "BoolControl", typeBoolean, "Use Specular Level");
    c[6] = addSlider(services, panel, "Replace Value", 200, 0, 100);
    if (c[5] && c[6]) placeBeside(services, panel, c[5], c[6], 310);
    // The popup's value is stored directly as mode, so the names must keep the order of OrvelMode:
    // entry 4, "Radiation", is kModeRadiation.
    c[7] = addPopup(services, panel, "Mode", kModeNames);
    if (c[7]) alignLabel(services, panel, c[7], 60);
    c[8] = addControl(services, panel, "FVecControl", typeRealTriple, "Center");
    if (c[8]) alignLabel(services, panel, c[8], 60);
    c[9] = addControl(services, panel, "FVecControl", typeRealTriple, "Brush");
    if (c[9]) alignLabel(services, panel, c[9], 60);
    c[10] = addSlider(services, panel, "Transparent Morph Level(Reflectivity value)", 200, 0, 500);
    if (c[10]) alignLabel(services, panel, c[10], 310);
    c[11] = addSlider(services, panel, "Diffuse Transport(Luminosity value)", 200, 0, 500);
    if (c[11]) alignLabel(services, panel, c[11], 310);
    c[12] = addSlider(services, panel, "Light color effect", 200, 0, 100);
    if (c[12]) alignLabel(services, panel, c[12], 310);

    for (int i = 1; i <= 12; ++i) {
        if (!c[i]) {
            // A control the panel could not make cannot show or return a value.
            services->destroyPanel(panel);
            return 0;
        }
    }

    // The limits repeat the slider ranges given at creation, so change both together. The control
    // holds an integer, so a stored level of 12.5 percent does not survive opening and accepting
    // the panel.
    setInteger(c[11], attrValue, shownInRange(percentShown(o->diffuseTransport), 0, 500));
    setInteger(c[12], attrValue, shownInRange(percentShown(o->lightColorEffect), 0, 100));
    setInteger(c[6], attrValue, shownInRange(percentShown(o->replaceValue), 0, 100));
    setVector(c[8], o->center);
    setVector(c[9], o->brush);
    setInteger(c[7], attrValue, o->mode);
    setInteger(c[3], attrValue, shownInRange(percentShown(o->size), 0, 100));
    setInteger(c[2], attrValue, shownInRange(percentShown(o->furSpecular), 0, 100));
    setInteger(c[4], attrValue, shownInRange(percentShown(o->crossSpecular), 0, 100));
    setInteger(c[1], attrValue, o->lightIndex);
    setInteger(c[10], attrValue, shownInRange(percentShown(o->transparentMorph), 0, 500));
    setInteger(c[5], attrValue, o->useSpecular);

    // On a zero return no field is written and the instance keeps its settings. The values must be
    // read before destroyPanel takes the controls away.
    if (services->openPanel(panel, ZK_PANEL_OPEN_FLAGS)) {
        o->diffuseTransport = percentStored(getInt(c[11]));
        o->lightColorEffect = percentStored(getInt(c[12]));
        o->replaceValue = percentStored(getInt(c[6]));
        o->center = getVector(c[8]);
        // Kept at the typed length: orvelEvaluate normalises the tangent after projecting it onto
        // the surface, so only the direction matters.
        o->brush = getVector(c[9]);
        o->mode = getInt(c[7]);
        // A width in quarter turns: 10 percent, stored as 0.1, spans a difference of about 9
        // degrees. At 0 the band gives no highlight at all.
        o->size = percentStored(getInt(c[3]));
        o->furSpecular = percentStored(getInt(c[2]));
        o->crossSpecular = percentStored(getInt(c[4]));
        o->lightIndex = getInt(c[1]);
        // Exactly 0 switches the morph off, both in orvelFlags and in orvelEvaluate.
        o->transparentMorph = percentStored(getInt(c[10]));
        o->useSpecular = getInt(c[5]);
    }
    services->destroyPanel(panel);
    return 0;
}

}  // namespace zk
