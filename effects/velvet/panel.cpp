// Velvet options panel.
#include "velvet.h"
#include "zk/lightlist.h"
#include "zk/panelframe.h"

namespace zk {

namespace {

// The popup's items when no snapshot could be taken (host globals missing).
const char *const kNoLights[] = {nullptr};

}  // namespace

// Loads the settings into controls, opens the panel and stores the controls back on acceptance.
// Missing arguments, unusable services and a failed createPanel all end early with 0, the same
// value a completed run returns.
int activateVelvetInterface(int, GlobalLookup global, void *local, void *) {
    VelvetInstance *v = static_cast<VelvetInstance *>(local);
    if (!global || !v) return 0;
    global(ZK_GLOBAL_INFO_MESSAGES, 0);
    PanelServices *services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    if (requirePanelServices(services)) return 0;
    // Must come before addPopup, which takes its items from the names gathered here.
    buildLightList(v->lights);
    Panel panel = services->createPanel("Zelkor [Velvet] Shader 1.00", services);
    if (!panel) return 0;
    // Set only once the panel exists, so a failed createPanel leaves the services' lookup
    // unchanged.
    services->hostLookup = global;

    const char *const *items = v->lights.names ? v->lights.names : kNoLights;
    PanelControl *light = addPopup(services, panel, "Light", items);
    PanelControl *soft = addControl(services, panel, "BoolControl", typeBoolean, "soft light");
    // The pixel arguments lay out two columns: labels on the left align at 150 and the paired
    // controls use 350, while the soft light toggle has its own offset of 250.
    placeBesideAt(services, panel, light, soft, 250);
    PanelControl *specular = addSlider(services, panel, "Fur Specular Level%", 200, 0, 100);
    alignLabel(services, panel, specular, 150);
    PanelControl *length = addSlider(services, panel, "Fur Length%", 200, 0, 100);
    placeBeside(services, panel, specular, length, 350);
    PanelControl *diffuse = addSlider(services, panel, "Fur Diffuse Level%", 200, 0, 100);
    alignLabel(services, panel, diffuse, 150);
    PanelControl *density = addSlider(services, panel, "Min Fur Density%", 200, 0, 100);
    placeBeside(services, panel, diffuse, density, 350);
    PanelControl *absorb = addSlider(services, panel, "Light Absorb%", 200, 0, 100);
    alignLabel(services, panel, absorb, 150);
    PanelControl *absorbSize = addSlider(services, panel, "Absorb Size%", 200, 0, 100);
    placeBeside(services, panel, absorb, absorbSize, 350);
    PanelControl *useDiffuse =
        addControl(services, panel, "BoolControl", typeBoolean, "use diffuse Level");
    PanelControl *replace = addSlider(services, panel, "Replace Value->", 200, 0, 100);
    placeBeside(services, panel, useDiffuse, replace, 350);
    PanelControl *color = addControl(services, panel, "MiniRGBControl", typeIntTriple, "Fur Color");

    setInteger(light, attrValue, v->lightIndex);
    setInteger(soft, attrValue, v->softLight);
    setInteger(specular, attrValue, shownInRange(percentShown(v->furSpecular), 0, 100));
    // Fur length is the complement of furStartSine: a start of 0.7 shows as length 30, and a
    // longer setting makes the fur begin closer to the part facing the viewer. Widening to 64 bits
    // keeps the subtraction from overflowing on an extreme stored value before shownInRange limits
    // it.
    setInteger(length, attrValue,
               shownInRange(100 - static_cast<int64_t>(percentShown(v->furStartSine)), 0, 100));
    setInteger(diffuse, attrValue, shownInRange(percentShown(v->furDiffuse), 0, 100));
    setInteger(density, attrValue, shownInRange(percentShown(v->minFurDensity), 0, 100));
    setInteger(absorb, attrValue, shownInRange(percentShown(v->lightAbsorb), 0, 100));
    setInteger(absorbSize, attrValue, shownInRange(percentShown(v->absorbSize), 0, 100));
    setInteger(useDiffuse, attrValue, v->useDiffuse);
    setInteger(replace, attrValue, shownInRange(percentShown(v->replaceValue), 0, 100));
    int32_t rgb[3];
    // Colour channels use the 0 to 255 scale of the integer control, unlike the percent settings
    // around them.
    for (int i = 0; i < 3; ++i) rgb[i] = shownInRange(channelShown(v->furColor[i]), 0, 255);
    setIntTriple(color, rgb);

    // Everything the user may change is written in this block alone, so cancelling keeps the old
    // settings. reservedValue has no control and is left untouched either way.
    if (services->openPanel(panel, ZK_PANEL_OPEN_FLAGS)) {
        v->lightIndex = static_cast<int32_t>(getInteger(light, attrValue));
        v->softLight = static_cast<int32_t>(getInteger(soft, attrValue));
        v->furSpecular = percentStored(static_cast<int32_t>(getInteger(specular, attrValue)));
        // Reverses the complement used for display, so length 30 goes back to a start of 0.7;
        // storing it with percentStored would flip the setting on each accepted panel.
        v->furStartSine = complementStored(getInteger(length, attrValue));
        v->furDiffuse = percentStored(static_cast<int32_t>(getInteger(diffuse, attrValue)));
        v->minFurDensity = percentStored(static_cast<int32_t>(getInteger(density, attrValue)));
        v->lightAbsorb = percentStored(static_cast<int32_t>(getInteger(absorb, attrValue)));
        v->absorbSize = percentStored(static_cast<int32_t>(getInteger(absorbSize, attrValue)));
        v->useDiffuse = static_cast<int32_t>(getInteger(useDiffuse, attrValue));
        v->replaceValue = percentStored(static_cast<int32_t>(getInteger(replace, attrValue)));
        // Reuses rgb, replacing the values shown at opening with the ones chosen, which
        // channelStored then converts back one channel at a time.
        getIntTriple(color, rgb);
        for (int i = 0; i < 3; ++i) v->furColor[i] = channelStored(rgb[i]);
    }
    // Shared by the accepted and cancelled paths, and placed after the last read because the
    // controls belong to this panel.
    services->destroyPanel(panel);
    return 0;
}

}  // namespace zk
