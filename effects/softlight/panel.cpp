// The Soft Light panel's envelope button and what it hands the editor.
#include "softlight.h"
#include "zk/panelframe.h"

namespace zk {

EnvelopeEditData envelopeEditData;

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

}  // namespace zk
