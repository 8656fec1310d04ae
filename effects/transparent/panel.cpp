// Transparent options panel.
#include "transparent.h"
#include "zk/lightlist.h"
#include "zk/panelframe.h"

namespace zk {

namespace {

// The popup's items when no snapshot could be taken (host globals missing).
const char *const kNoLights[] = {nullptr};

int32_t shown(PanelControl *control) {
    return static_cast<int32_t>(getInteger(control, attrValue));
}

}  // namespace

// Copies the settings into controls, runs the panel, and copies them back only if openPanel
// returns non-zero. Returns 0 on every path, so the caller cannot tell a cancelled or unopened
// panel from an accepted one.
int activateTransparentInterface(int, GlobalLookup global, void *local, void *) {
    TransparentInstance *t = static_cast<TransparentInstance *>(local);
    if (!global || !t) return 0;
    global(ZK_GLOBAL_INFO_MESSAGES, 0);
    PanelServices *services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    // A non-zero result means the services cannot be used, so this test has to come before the
    // first call through them.
    if (requirePanelServices(services)) return 0;
    // The list is built before the popup is added, because its names become the popup's items and
    // lightIndex selects among them.
    buildLightList(t->lights);
    Panel panel = services->createPanel("Zelkor [Transparent] Shader 1.00", services);
    if (!panel) return 0;
    services->hostLookup = global;

    // kNoLights holds just the terminating null, so the popup still gets a valid, empty item list.
    const char *const *items = t->lights.names ? t->lights.names : kNoLights;
    PanelControl *light = addPopup(services, panel, "Light", items);
    PanelControl *transport = addSlider(services, panel, "Diffuse Transport", 200, 0, 1000);
    placeBeside(services, panel, light, transport, 300);
    PanelControl *useDiffuse =
        addControl(services, panel, "BoolControl", typeBoolean, "Use Diffuse Level");
    PanelControl *replace = addSlider(services, panel, "Replace Value", 200, 0, 100);
    placeBeside(services, panel, useDiffuse, replace, 300);
    PanelControl *colorEffect = addSlider(services, panel, "Light color effect", 200, 0, 100);
    alignLabel(services, panel, colorEffect, 300);
    PanelControl *semi = addSlider(services, panel, "Semi Transparent Level", 200, 0, 100);
    alignLabel(services, panel, semi, 300);
    PanelControl *distance =
        addControl(services, panel, "FloatControl", typeRealEntry, "Max Transparent distance");
    alignLabel(services, panel, distance, 300);
    PanelControl *gradient =
        addControl(services, panel, "BoolControl", typeBoolean, "transparency by surface gradient");

    setInteger(light, attrValue, t->lightIndex);
    // The limits passed to shownInRange repeat those given to addSlider for the same control: 0 to
    // 1000 here, 0 to 100 for the other sliders. Change both together, along with the matching
    // percentStored call below.
    setInteger(transport, attrValue, shownInRange(percentShown(t->diffuseTransport), 0, 1000));
    setInteger(useDiffuse, attrValue, t->useDiffuse);
    setInteger(replace, attrValue, shownInRange(percentShown(t->replaceValue), 0, 100));
    setInteger(colorEffect, attrValue, shownInRange(percentShown(t->lightColorEffect), 0, 100));
    setInteger(semi, attrValue, shownInRange(percentShown(t->semiLevel), 0, 100));
    // The distance goes in and out as a plain real, with neither percent conversion nor range
    // limit.
    setReal(distance, t->maxDistance);
    setInteger(gradient, attrValue, t->byGradient);

    // The instance's settings are written only inside this block, so dismissing the panel leaves
    // them as they were.
    if (services->openPanel(panel, ZK_PANEL_OPEN_FLAGS)) {
        t->lightIndex = shown(light);
        t->diffuseTransport = percentStored(shown(transport));
        t->useDiffuse = shown(useDiffuse);
        t->replaceValue = percentStored(shown(replace));
        t->lightColorEffect = percentStored(shown(colorEffect));
        t->semiLevel = percentStored(shown(semi));
        t->maxDistance = getReal(distance);
        t->byGradient = shown(gradient);
    }
    // Runs whether or not the changes were accepted, and after the last control has been read.
    services->destroyPanel(panel);
    return 0;
}

}  // namespace zk
