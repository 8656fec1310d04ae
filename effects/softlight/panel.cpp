// Soft Light options panel and its envelope button.
#include "softlight.h"
#include "zk/lightlist.h"
#include "zk/panelframe.h"

namespace zk {

EnvelopeEditData envelopeEditData;

namespace {

// The popup's items when no snapshot could be taken (host globals missing).
const char *const kNoLights[] = {nullptr};

int32_t shown(PanelControl *control) {
    return static_cast<int32_t>(getInteger(control, attrValue));
}

}  // namespace

// Acts at once, whatever way the panel is closed later.
void softLightEnvelopeButton(PanelControl *control, void *userData) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(userData);
    if (!s) return;
    const EnvelopeService *service = s->envelopeService;
    if (!service) {
        // No envelope service: the Light Size stays a constant.
        setInteger(control, attrValue, 0);
        return;
    }
    if (!s->sizeEnvelope) {
        const char *error = nullptr;
        s->sizeEnvelope = service->create(&error);
        if (!s->sizeEnvelope) {
            setInteger(control, attrValue, 0);
            return;
        }
    }
    if (service->edit(s->sizeEnvelope, &envelopeEditData) == -1) {
        setInteger(control, attrValue, 0);
        dropSizeEnvelope(s);
    } else {
        setInteger(control, attrValue, 1);
    }
}

int activateSoftLightInterface(int, GlobalLookup global, void *local, void *) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(local);
    if (!global || !s) return 0;
    global(ZK_GLOBAL_INFO_MESSAGES, 0);
    PanelServices *services = static_cast<PanelServices *>(global(ZK_GLOBAL_PANEL_SERVICES, 0));
    if (requirePanelServices(services)) return 0;
    buildLightList(s->lights);
    envelopeEditData.services = services;
    Panel panel = services->createPanel("Zelkor [Soft Light] Shader 1.00", services);
    if (!panel) return 0;
    services->hostLookup = global;

    const char *const *items = s->lights.names ? s->lights.names : kNoLights;
    PanelControl *light = addPopup(services, panel, "Light", items);
    alignLabel(services, panel, light, 100);
    PanelControl *level = addSlider(services, panel, "Light Level", 200, 0, 100);
    placeBeside(services, panel, light, level, 300);
    PanelControl *size = addSlider(services, panel, "Light Size", 200, 0, 100);
    alignLabel(services, panel, size, 100);
    PanelControl *button = addControl(services, panel, "BoolButtonControl", typeBoolean, "E");
    setInteger(button, attrUserData, reinterpret_cast<intptr_t>(s));
    setInteger(button, attrEvent, reinterpret_cast<intptr_t>(&softLightEnvelopeButton));
    placeBeside(services, panel, size, button, 200);
    PanelControl *color = addSlider(services, panel, "Light Color", 200, 0, 100);
    placeBeside(services, panel, size, color, 300);

    if (s->sizeEnvelope) setInteger(button, attrValue, 1);
    setInteger(light, attrValue, s->lightIndex);
    setInteger(level, attrValue, shownInRange(percentShown(s->lightLevel), 0, 100));
    setInteger(size, attrValue, shownInRange(percentShown(s->lightSize), 0, 100));
    setInteger(color, attrValue, shownInRange(percentShown(s->colorLevel), 0, 100));

    if (services->openPanel(panel, ZK_PANEL_OPEN_FLAGS)) {
        s->lightIndex = shown(light);
        s->lightLevel = percentStored(shown(level));
        s->lightSize = percentStored(shown(size));
        s->colorLevel = percentStored(shown(color));
    }
    services->destroyPanel(panel);
    return 0;
}

}  // namespace zk
