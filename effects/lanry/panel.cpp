/*
 * Shows the shader's options and stores what the user entered. The controls are made first, then
 * filled from the instance, and read back into it only when runPanel returns non-zero. The stored
 * doubles are converted to whole numbers for display and back again on storing, so each pair of
 * conversions must stay matched.
 */
#include "lanry.h"
#include "zk/panelframe.h"

namespace zk {

namespace {

constexpr int kLeftColumn = 120;
constexpr int kRightColumn = 350;
constexpr int kSliderWidth = 200;

}  // namespace

int activateLanryInterface(int, GlobalLookup global, void *local, void *) {
    LanryInstance *lanry = static_cast<LanryInstance *>(local);
    PanelServices *services = nullptr;
    Panel panel = beginPanel(global, lanry, "Zelkor [Lanry] Shader 1.00", services);
    if (panel == nullptr) return 0;

    PanelControl *light = addPopup(services, panel, "Light", lanry->lights.names);
    PanelControl *absorb = addSlider(services, panel, "Light Absorb%", kSliderWidth, 0, 100);
    alignLabel(services, panel, absorb, kLeftColumn);
    PanelControl *size = addSlider(services, panel, "Absorb Size%", kSliderWidth, 0, 100);
    placeBeside(services, panel, absorb, size, kRightColumn);
    PanelControl *diffuse = addSlider(services, panel, "Light Diffuse", kSliderWidth, 0, 1000);
    alignLabel(services, panel, diffuse, kLeftColumn);
    PanelControl *toBase =
        addSlider(services, panel, "ligth effect to base", kSliderWidth, 0, 1000);
    placeBeside(services, panel, diffuse, toBase, kRightColumn);
    PanelControl *base = addControl(services, panel, "MiniRGBControl", typeIntTriple, "Base Color");

    setInteger(light, attrValue, lanry->lightIndex);
    // The limits given to shownInRange repeat those of the sliders above; change both together.
    setInteger(absorb, attrValue, shownInRange(percentShown(lanry->lightAbsorb), 0, 100));
    // The panel shows the complement of the stored threshold: an absorbStart of 0.7 is displayed
    // from 0.3, and complementStored turns the entry back.
    setInteger(size, attrValue, shownInRange(percentShown(1 - lanry->absorbStart), 0, 100));
    setInteger(diffuse, attrValue, shownInRange(percentShown(lanry->lightDiffuse), 0, 1000));
    setInteger(toBase, attrValue, shownInRange(percentShown(lanry->effectToBase), 0, 1000));
    int32_t rgb[3];
    for (int i = 0; i < 3; ++i) rgb[i] = shownInRange(channelShown(lanry->baseColor[i]), 0, 255);
    setIntTriple(base, rgb);

    // Accepting rewrites the settings from the whole numbers in the controls, so a value with a
    // finer fraction may change even if its control was not touched.
    if (runPanel(services, panel)) {
        lanry->lightIndex = static_cast<int32_t>(getInteger(light, attrValue));
        lanry->lightAbsorb = percentStored(static_cast<int32_t>(getInteger(absorb, attrValue)));
        lanry->absorbStart = complementStored(getInteger(size, attrValue));
        lanry->lightDiffuse = percentStored(static_cast<int32_t>(getInteger(diffuse, attrValue)));
        lanry->effectToBase = percentStored(static_cast<int32_t>(getInteger(toBase, attrValue)));
        getIntTriple(base, rgb);
        for (int i = 0; i < 3; ++i) lanry->baseColor[i] = channelStored(rgb[i]);
    }
    endPanel(services, panel);
    return 0;
}

}  // namespace zk
