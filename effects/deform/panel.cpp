// The Deform options panel: four rows of sliders (whole percentages, shown
// and stored unchanged) and the target colour beside the colour effect.
#include "deform.h"
#include "zk/panelframe.h"

namespace zk {

// Returns 0 on every path, so the result does not tell whether the settings changed. The settings
// are written only after the panel has been opened and accepted; every earlier exit leaves them as
// they were.
int activateDeformInterface(int, GlobalLookup global, void *local, void *) {
    DeformInstance *d = static_cast<DeformInstance *>(local);
    if (!global) return 0;
    global(ZK_GLOBAL_INFO_MESSAGES, 0);
    PanelServices *services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    if (requirePanelServices(services) != 0) return 0;
    if (!d) return 0;
    Panel panel = services->createPanel("Zelkor [Deform] Shader Plugin 1.00", services);
    if (!panel) return 0;
    services->hostLookup = global;

    // Each layout call tests its own controls, so a failed one does not stop the rest from being
    // added; a single check after the last control deals with any failure.
    PanelControl *color = addSlider(services, panel, "Color Effect%", 200, 0, 500);
    if (color) alignLabel(services, panel, color, 130);
    PanelControl *rgb = addControl(services, panel, "MiniRGBControl", typeIntTriple, "");
    if (color && rgb) placeBesideAt(services, panel, color, rgb, 210);
    PanelControl *diffuse = addSlider(services, panel, "Diffuse Effect%", 200, 0, 500);
    if (diffuse) alignLabel(services, panel, diffuse, 130);
    PanelControl *diffuseTo = addSlider(services, panel, "Morph to %", 200, 0, 100);
    if (diffuse && diffuseTo) placeBeside(services, panel, diffuse, diffuseTo, 300);
    PanelControl *transparent = addSlider(services, panel, "Transparent Effect%", 200, 0, 500);
    if (transparent) alignLabel(services, panel, transparent, 130);
    PanelControl *transparentTo = addSlider(services, panel, "Morph to %", 200, 0, 100);
    if (transparent && transparentTo) placeBeside(services, panel, transparent, transparentTo, 300);
    PanelControl *bump = addSlider(services, panel, "Bump Effect%", 200, 0, 500);
    if (bump) alignLabel(services, panel, bump, 130);

    // From here on the controls are used without further tests, so all seven must exist. This exit
    // comes before the common cleanup at the end and has to destroy the panel itself.
    if (!color || !rgb || !diffuse || !diffuseTo || !transparent || !transparentTo || !bump) {
        // A control the panel could not make cannot show or return a value.
        services->destroyPanel(panel);
        return 0;
    }

    // The limits given here repeat those the sliders were created with; a change to one range must
    // be made in both places.
    setInteger(color, attrValue, shownInRange(d->colorEffect, 0, 500));
    // The colour is prepared in a copy, so showing it does not alter the stored channels when the
    // panel is cancelled.
    int32_t shownColor[3];
    for (int i = 0; i < 3; ++i) shownColor[i] = shownInRange(d->morphColor[i], 0, 255);
    setIntTriple(rgb, shownColor);
    setInteger(diffuse, attrValue, shownInRange(d->diffuseEffect, 0, 500));
    setInteger(diffuseTo, attrValue, shownInRange(d->diffuseMorphTo, 0, 100));
    setInteger(transparent, attrValue, shownInRange(d->transparentEffect, 0, 500));
    setInteger(transparentTo, attrValue, shownInRange(d->transparentMorphTo, 0, 100));
    setInteger(bump, attrValue, shownInRange(d->bumpEffect, 0, 500));

    // On a zero result nothing is copied back, so a stored value outside its slider's range
    // survives a cancelled panel.
    if (services->openPanel(panel, ZK_PANEL_OPEN_FLAGS)) {
        // The values are read while the panel still exists. An effect set to exactly 100 is
        // switched off, since both deformEvaluate and deformFlags skip it.
        d->colorEffect = static_cast<int32_t>(getInteger(color, attrValue));
        getIntTriple(rgb, d->morphColor);
        d->diffuseEffect = static_cast<int32_t>(getInteger(diffuse, attrValue));
        d->diffuseMorphTo = static_cast<int32_t>(getInteger(diffuseTo, attrValue));
        d->transparentEffect = static_cast<int32_t>(getInteger(transparent, attrValue));
        d->transparentMorphTo = static_cast<int32_t>(getInteger(transparentTo, attrValue));
        d->bumpEffect = static_cast<int32_t>(getInteger(bump, attrValue));
    }
    services->destroyPanel(panel);
    return 0;
}

}  // namespace zk
