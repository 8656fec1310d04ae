// Lanry shader: reworks the diffuse level from the viewing and light
// angles and pulls the viewer-facing part toward a base colour.
#ifndef ZK_LANRY_H
#define ZK_LANRY_H

#include <stdint.h>

#include "zk/host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"

namespace zk {

struct LanryInstance {
    LightChoice choice;  // first, as the light list expects
    double baseColor[3];
    char description[kDescriptionSize];
    double absorbStart;   // viewing-cosine threshold, 1 - Absorb Size
    double lightAbsorb;   // share of diffuse absorbed where the viewer looks straight on
    double effectToBase;  // diffuse given back on the viewer-facing part
    double lightDiffuse;  // diffuse gain at or beyond the threshold

    // Per-frame cache, written only by prepareFrame.
    double lightVector[3];  // world position, or forward direction for distant and spot lights
    int32_t lightType;
    // Set by prepareFrame when it found a valid chosen light and both host
    // globals; evaluate shades nothing without it.
    int32_t haveLight;
};

// The handler callbacks; the frame gives most of them.
extern const HandlerTable lanryCallbacks;

int lanryPrepareFrame(void *instance, int frame, double time);
void lanryEvaluate(void *instance, ShadeSample *sample);
unsigned int lanryFlags(void *instance);

int activateLanryHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateLanryInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &lanrySettings();

}  // namespace zk

#endif
