// Velvet shader: fur colour and sheen where the surface turns away from the
// viewer, diffuse absorption where it faces the viewer.
#ifndef ZK_VELVET_H
#define ZK_VELVET_H

#include <stdint.h>

#include "zk/host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"

namespace zk {

struct VelvetInstance {
    LightChoice choice;  // first, as the light list expects
    double furColor[3];
    char description[kDescriptionSize];
    double furStartSine;
    double furSpecular;
    double reservedValue;  // stored and loaded, never shown or used
    double replaceValue;
    int32_t useDiffuse;
    double absorbSize;
    double lightAbsorb;
    int32_t softLight;
    double minFurDensity;
    double furDiffuse;

    // Per-frame cache, written only by prepareFrame.
    double lightVector[3];
    int32_t lightType;
    double lightColor[3];
    // The chosen light's id for this frame; 0 when prepareFrame found no
    // valid light or a host global was missing, and evaluate then shades
    // nothing.
    ItemId lightId;
};

// The handler callbacks; the frame gives most of them.
extern const HandlerTable velvetCallbacks;

int velvetPrepareFrame(void *instance, int frame, double time);
void velvetEvaluate(void *instance, ShadeSample *sample);
unsigned int velvetFlags(void *instance);

int activateVelvetHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateVelvetInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &velvetSettings();

}  // namespace zk

#endif
