// Transparent shader: thin parts become see-through, and light falling on
// the back of the surface shows on its front.
#ifndef ZK_TRANSPARENT_H
#define ZK_TRANSPARENT_H

#include <stdint.h>

#include "zk/frame.h"
#include "zk/host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"

namespace zk {

struct TransparentInstance {
    LightChoice choice;  // first, as the light list expects
    double diffuseTransport;
    double replaceValue;
    double lightColorEffect;
    int32_t useDiffuse;
    char description[kDescriptionSize];
    double maxDistance;
    double semiLevel;
    int32_t byGradient;

    // Per-frame cache, written only by prepareFrame.
    double lightVector[3];
    int32_t lightType;
    int32_t rayTraceOptions;
    // The chosen light's id for this frame; 0 when prepareFrame found no
    // valid light or a host global was missing, and evaluate then shades
    // nothing.
    ItemId lightId;
};

// The handler callbacks; the frame gives most of them.
extern const HandlerTable transparentCallbacks;

int transparentPrepareFrame(void *instance, int frame, double time);
void transparentEvaluate(void *instance, ShadeSample *sample);
unsigned int transparentFlags(void *instance);

int activateTransparentHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateTransparentInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &transparentSettings();

}  // namespace zk

#endif
