// The ORVEL shader: a directional, hair-like highlight of one chosen light
// along a surface tangent, with optional luminosity transport and a
// stretch-driven transparency morph.
#ifndef ZK_ORVEL_H
#define ZK_ORVEL_H

#include <stdint.h>

#include "field.h"
#include "zk/host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"
#include "zk/mesh.h"

namespace zk {

// Tangent sources used when the object carries no captured mesh.
enum OrvelMode {
    kModeDirection = 0,
    kModeRotationX = 1,
    kModeRotationY = 2,
    kModeRotationZ = 3,
    kModeRadiation = 4
};

struct OrvelInstance {
    LightChoice choice;  // first, as the light list expects
    Vector3 center;
    Vector3 brush;  // used as stored, not normalised
    double size;
    double furSpecular;
    double crossSpecular;
    int32_t mode;
    char description[kDescriptionSize];
    int32_t useSpecular;
    double transparentMorph;
    double replaceValue;
    double diffuseTransport;
    double lightColorEffect;
    FieldLink field;  // taken when a frame is prepared; not a setting
};

// The handler callbacks; the frame gives most of them.
extern const HandlerTable orvelCallbacks;

void orvelEvaluate(void *instance, ShadeSample *sample);
unsigned int orvelFlags(void *instance);

// The tangent of the settings' mode at an object-space position, before
// the object transform.
Vector3 orvelModeTangent(const OrvelInstance &orvel, const double objectPosition[3]);

int activateOrvelHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateOrvelInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &orvelSettings();

}  // namespace zk

#endif
