// Soft Light shader: replaces the hard cosine fall-off of one light by a
// smoothed one and can tint the surface toward the light's colour.
#ifndef ZK_SOFTLIGHT_H
#define ZK_SOFTLIGHT_H

#include <stdint.h>

#include "zk/frame.h"
#include "zk/host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"
#include "zk/panel.h"

namespace zk {

const int kFalloffEntries = 256;

struct SoftLightInstance {
    LightChoice choice;                      // first, as the light list expects
    const EnvelopeService *envelopeService;  // as looked up by create; may be null
    EnvelopeHandle sizeEnvelope;             // null while the Light Size is constant
    double lightColor[3];
    double lightLevel;
    double lightSize;
    double colorLevel;
    char description[kDescriptionSize];
    double falloffTable[kFalloffEntries];
    int32_t lightFlags;
    double lightVector[3];
    int32_t lightType;
    // The chosen light's id for this frame; 0 when prepareFrame found no
    // valid light or a host global was missing, and evaluate then shades
    // nothing.
    ItemId lightId;
};

// Handed to the host's envelope editor; its first field is the panel
// services of the panel that opened the editor.
struct EnvelopeEditData {
    PanelServices *services;
    void *reserved[7];
};
extern EnvelopeEditData envelopeEditData;

void *softLightCreate(const char **errorText);
void softLightDestroy(void *instance);
int softLightCopy(void *from, void *to);
// The handler callbacks; the frame gives most of them.
extern const HandlerTable softLightCallbacks;

// The smoothing kernel: 21 taps of the cosine fall-off spread over
// lightSize quarter turns around the normalised light angle b.
double softLightKernel(double lightSize, double b);
void buildFalloffTable(double lightSize, double table[kFalloffEntries]);
// The table entry for the cosine e, always within 0..255; -1 for a NaN.
int falloffIndex(double e);

int softLightPrepareFrame(void *instance, int frame, double time);
void softLightEvaluate(void *instance, ShadeSample *sample);
unsigned int softLightFlags(void *instance);

// Releases the instance's envelope, if any, through its service.
void dropSizeEnvelope(SoftLightInstance *instance);

int activateSoftLightHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateSoftLightInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &softLightSettings();
void softLightEnvelopeButton(PanelControl *control, void *userData);

}  // namespace zk

#endif
