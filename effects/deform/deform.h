// The Deform shader: blends colour, diffuse level, transparency and normal
// toward user targets as the mesh under the sample stretches or compresses.
#ifndef ZK_DEFORM_H
#define ZK_DEFORM_H

#include <stdint.h>

#include "field.h"
#include "zk/host.h"
#include "zk/instance.h"

namespace zk {

// Settings are whole percentages (stretch ratio x 100) and 0..255 channels.
struct DeformInstance {
    char description[kDescriptionSize];
    int32_t colorEffect;
    int32_t morphColor[3];
    int32_t diffuseEffect;
    int32_t diffuseMorphTo;
    int32_t bumpEffect;
    int32_t transparentEffect;
    int32_t transparentMorphTo;
    FieldLink field;  // taken when a frame is prepared; not a setting
};

void *deformCreate(const char **errorText);
void deformDestroy(void *instance);
// The handler callbacks; the frame gives most of them.
extern const HandlerTable deformCallbacks;

int deformInit(void *instance);
int deformPrepareFrame(void *instance, int frame, double time);
void deformEvaluate(void *instance, ShadeSample *sample);
unsigned int deformFlags(void *instance);

// Blend factor of an effect set to `percent` (not 100) at stretch S:
// reaches 1 at S = percent / 100.
double deformBlend(double stretch, int32_t percent);

int activateDeformHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateDeformInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &deformSettings();

}  // namespace zk

#endif
