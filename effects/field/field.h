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

// Module-wide: changes whenever a Field record, its capture or its
// analysis may have changed (created, destroyed, copied, a pass begun, a
// rest point moved, an analysis run, a capture or cache dropped), so that
// a shader's link to a record stays good while it is unchanged.
extern uint32_t fieldGeneration;
inline void fieldChanged() { ++fieldGeneration; }

// How the shaders may use one polygon of the analysed mesh.
enum PolygonUse : uint8_t {
    kPolygonMissing,     // no record, or one without points
    kPolygonOtherShape,  // fewer than three or more than four points
    kPolygonOutside,     // a corner outside the captured points
    kPolygonUsable       // a triangle or quad inside the captured points
};

// What the shaders need of one polygon that does not depend on the sample:
// its corners, its rest corner spacings and the rest normal the host gave
// (quads).  Made by the analysis from the host's record of the polygon.
struct FieldPolygon {
    CornerSpacings spacings;
    uint16_t corners[4];
    float normal[3];
    uint8_t use;  // a PolygonUse
    uint8_t pointCount;
};

// What an analysis keeps for the next one: the work that depends only on
// the rest mesh and the brush (the polygons' point lists and rest normals
// as the host gave them, their brush coefficients, the rest lengths of
// their edge chains, which polygons each point belongs to).  The next
// analysis reuses it only while its inputs are bit for bit the same, so
// the results never differ from making it anew.  A polygon's rest normal
// counts as one of those inputs: the host derives it from the polygon's
// rest points, which are checked.
struct FieldCache {
    // What the entries were made from.
    MeshHandle mesh;
    Vector3 brush;
    int32_t points;        // points the analysis walked
    int32_t captured;      // the record's point count then
    int32_t polygons;      // polygons the analysis walked
    int32_t meshPolygons;  // the mesh's polygon count as the host reported it
    bool valid;            // false while an analysis runs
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
    // Per polygon walked: what the shaders need of it, where its shape
    // and rest lengths start, and this analysis' stretch and deformed
    // normal.
    FieldPolygon *records;
    size_t recordsCapacity;
    int32_t *shapeStart;
    size_t shapeStartCapacity;
    int32_t *lengthStart;
    size_t lengthStartCapacity;
    double *polygonStretch;
    size_t stretchCapacity;
    Vector3 *deformedNormal;
    size_t deformedNormalCapacity;
};

// The cache's blocks, listed once for growing and releasing them.
template <typename Visit>
void forEachCacheBlock(Visit &&visit, FieldCache &c) {
    visit(c.shapes, c.shapesCapacity);
    visit(c.restLengths, c.lengthsCapacity);
    visit(c.pointStart, c.pointStartCapacity);
    visit(c.pointPolygons, c.cornersCapacity);
    visit(c.records, c.recordsCapacity);
    visit(c.shapeStart, c.shapeStartCapacity);
    visit(c.lengthStart, c.lengthStartCapacity);
    visit(c.polygonStretch, c.stretchCapacity);
    visit(c.deformedNormal, c.deformedNormalCapacity);
}

// Releases the cache of an instance (which then has none).
void releaseCache(FieldInstance &field);

// The cache describes the record's buffers and mesh as they are now.
inline bool cacheCurrent(const FieldInstance &field) {
    const FieldCache *cache = field.cache;
    return cache && cache->valid && !cache->restChanged && cache->mesh == field.meshHandle;
}

// Geometry capture and analysis.
int fieldBeginPass(void *instance, ItemId object);
void fieldEvaluate(void *instance, DisplaceSample *sample);
// Grows the buffers to the counts; false (and every buffer released, the
// counts and mesh handle reset) when memory runs out.
bool reserveBuffers(FieldInstance &field);
// Releases every buffer and resets the capacities, counts and mesh handle:
// the instance then holds no capture.
void dropCapture(FieldInstance &field);
// The analysis; it reuses what its cache holds wherever that still holds,
// with the results of making everything anew (releaseCache first).
void computeDeformation(FieldInstance &field);

// The record of an object whose analysis has completed, newest first;
// null when there is none.
const FieldInstance *findFieldInstance(ItemId object);

// A shader instance's link to the newest Field record, taken when a frame
// is prepared: while nothing of the Field has changed since, a sample of
// that record's object finds it, and its polygons as the analysis made
// them, without a search and without asking the host.
struct FieldLink {
    const FieldInstance *field;  // null: no analysed record to link
    uint32_t generation;
};
void linkField(FieldLink &link);

// The record of a sample's object; `linked` tells whether it came through
// the link (its analysed polygons then stand for the host's).
inline const FieldInstance *fieldOfSample(const FieldLink &link, ItemId object, bool &linked) {
    const FieldInstance *field = link.field;
    linked = field && link.generation == fieldGeneration && field->objectId == object;
    return linked ? field : findFieldInstance(object);
}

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
// `linked`: the record came through a current link, so the analysed
// polygons are used; otherwise the host's record of the polygon is
// fetched now.
SampleWeights sampleWeights(const FieldInstance &field, bool linked, int32_t polygonIndex,
                            const double position[3], PointWeights &weights);

// Handler and interface activations of "ZK_field".
int activateFieldHandler(int version, GlobalLookup global, void *local, void *serverData);
int activateFieldInterface(int version, GlobalLookup global, void *local, void *serverData);

// The settings' table, which the tests take as their oracle.
struct Settings;
const Settings &fieldSettings();

}  // namespace zk

#endif
