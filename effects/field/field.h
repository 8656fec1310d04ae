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

// What an analysis keeps for the next one: the work that depends only on
// the rest mesh and the brush (the polygons' point lists and rest normals
// as the host gave them, their brush coefficients, the rest lengths of
// their edge chains, which polygons each point belongs to).  The next
// analysis reuses it only while its inputs are bit for bit the same, so
// the results never differ from a fresh analysis.  A polygon's rest normal
// counts as one of those results: the host derives it from the polygon's
// rest points, which are checked.
struct FieldCache {
    // What the entries were made from.
    MeshHandle mesh;
    Vector3 brush;
    int32_t points;        // points the analysis walked
    int32_t polygons;      // polygons the analysis walked
    int32_t meshPolygons;  // the mesh's polygon count as the host reported it
    bool valid;            // false while an analysis runs, or when it had no memory
    bool restChanged;      // a pass delivered a rest position unlike the analysed one

    // Per polygon walked, one after another: 0 for a record the analysis
    // cannot use for its shape (none, no points, fewer than three), else the
    // point count followed by the point indices.
    uint16_t *shapes;
    size_t shapesCapacity;
    // Per polygon of three or more points inside the walked points, one
    // after another: the rest lengths of its open edge chain P1..Pm, then
    // for a triangle Pm-P1, for a quad P1-P3 and Pm-P1.
    double *restLengths;
    size_t lengthsCapacity;
    // Per point, the polygons listing it: pointPolygons from pointStart[k]
    // up to pointStart[k + 1], in polygon order.
    int32_t *pointStart;
    size_t pointStartCapacity;
    int32_t *pointPolygons;
    size_t cornersCapacity;
    // Per polygon walked: where its shape and rest lengths start, its rest
    // normal, whether the host was asked for it (the polygon is usable),
    // and this analysis' stretch and deformed normal.
    int32_t *shapeStart;
    int32_t *lengthStart;
    float *normals;  // three per polygon
    uint8_t *normalKnown;
    double *polygonStretch;
    Vector3 *deformedNormal;
    size_t polygonCapacity;
};

// Releases the cache of an instance (which then has none).
void releaseCache(FieldInstance &field);

// What the last analysis knows of a polygon of three or four points with
// the same point list as `polygon`, while still valid for the buffers: its
// rest normal as the host gave it and its corner spacings.  False when
// there is nothing.
bool cachedPolygon(const FieldInstance &field, int32_t polygonIndex, const PolygonRecord &polygon,
                   float normal[3], CornerSpacings &spacings);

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

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &fieldSettings();

}  // namespace zk

#endif
