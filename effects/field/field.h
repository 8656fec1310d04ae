// The Field displacement: records an object's rest and deformed points on
// every pass and derives per-point stretch, carried brush directions and
// normals, which the ORVEL and Deform shaders of the same module read.
//
// The instance record's layout is in fieldrecord.h, which the host reads too.
#ifndef ZK_FIELD_H
#define ZK_FIELD_H

#include <stdint.h>

#include "fieldrecord.h"
#include "zk/host.h"
#include "zk/instance.h"
#include "zk/mesh.h"

namespace zk {

// Module-wide state, shared by the Field instances and the shaders.
extern FieldInstance *fieldInstances;  // newest first
extern const ObjectAccess *objectAccess;
extern const ObjectHelp *objectHelp;
// Live Deform instances; per-point normals are computed only while non-zero.
extern int32_t deformInstanceCount;
extern char fieldDescription[kDescriptionSize];

constexpr int kFieldRecordSize = 80;

// Settings and life cycle.
void *fieldCreateV1(const char **errorText);
void *fieldCreateV2(const char **errorText, ItemId object);
void fieldDestroy(void *instance);
int fieldCopyV1(void *from, void *to);
int fieldCopyV2(void *from, void *to, void *unused);
int fieldLoad(void *instance, const LoadStream *stream);
int fieldSave(void *instance, const SaveStream *stream);
unsigned int fieldFlags(void *instance);
const char *fieldDescribe(void *instance);
void fieldIdle(void *instance);

// Geometry capture and analysis.
int fieldBeginPass(void *instance, ItemId object);
void fieldEvaluate(void *instance, DisplaceSample *sample);
// Grows the buffers to the counts; false (and every buffer released, the
// counts and mesh handle reset) when memory runs out.
bool reserveBuffers(FieldInstance &field);
// Releases every buffer and resets the capacities, counts and mesh handle:
// the instance then holds no capture.
void dropCapture(FieldInstance &field);
void computeDeformation(FieldInstance &field);

// The record of an object whose analysis has completed, newest first;
// null when there is none.
const FieldInstance *findFieldInstance(ItemId object);

// What a shader needs of the polygon under a sample: its corner weights on
// the captured rest mesh.
enum SampleWeights {
    kWeightsFound,
    kWeightsNotTriangleOrQuad,  // a polygon of other than 3 or 4 points
    // No usable polygon: the host delivers none (null, index outside the
    // mesh), a corner lies outside the captured points, or the weights are
    // not finite.
    kWeightsUnavailable
};
SampleWeights sampleWeights(const FieldInstance &field, int32_t polygonIndex,
                            const double position[3], PointWeights &weights);

// Handler and interface activations of "ZK_field".
int activateFieldHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateFieldInterface(int version, GlobalLookup global, void *local, void *serverData);

}  // namespace zk

#endif
