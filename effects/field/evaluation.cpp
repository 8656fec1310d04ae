// Field geometry capture (one pass over an object's points) and the
// deformation analysis that runs when the last point has arrived.
#include <math.h>
#include <string.h>

#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"

namespace zk {

namespace {

template <typename T>
bool grow(T *&buffer, int32_t oldCount, int32_t count) {
    void *block;
    if (oldCount == 0 || !buffer) {
        block = allocateZeroed(static_cast<size_t>(count), sizeof(T));
    } else {
        block = reallocate(buffer, static_cast<size_t>(count) * sizeof(T));
    }
    if (!block) return false;
    buffer = static_cast<T *>(block);
    return true;
}

Vector3 sub(const Vector3 &a, const Vector3 &b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vector3 &a, const Vector3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(const Vector3 &a) { return sqrt(dot(a, a)); }

// The polygons and points the analysis may touch: what the mesh reports,
// but never more than the buffers were sized for.
int32_t boundedCount(int reported, int32_t announced) {
    if (reported < 0) return 0;
    return reported < announced ? reported : announced;
}

// A polygon of at least three points whose every corner lies inside the
// captured points.
bool usablePolygon(const PolygonRecord *polygon, int32_t pointCount) {
    if (!polygon || !polygon->points || polygon->pointCount < 3) return false;
    for (int e = 0; e < polygon->pointCount; ++e)
        if (polygon->points[e] >= pointCount) return false;
    return true;
}

}  // namespace

bool reserveBuffers(FieldInstance &field) {
    bool ok = true;
    if (field.pointCapacity < field.pointCount) {
        int32_t was = field.pointCapacity, count = field.pointCount;
        ok = grow(field.pointPolygonCount, was, count) && grow(field.pointStretch, was, count) &&
             grow(field.restPositions, was, count) && grow(field.deformedPositions, was, count) &&
             grow(field.pointBrush, was, count) && grow(field.pointNormal, was, count);
        if (ok) field.pointCapacity = count;
    }
    if (ok && field.polygonCapacity < field.polygonCount) {
        int32_t was = field.polygonCapacity, count = field.polygonCount;
        ok = grow(field.polygonBrushU, was, count) && grow(field.polygonBrushV, was, count) &&
             grow(field.polygonBrush, was, count);
        if (ok) field.polygonCapacity = count;
    }
    if (ok) return true;
    // Some buffers may have grown and others not: drop them all, so the
    // instance holds no capture and the shaders find no record for it
    // until a later pass succeeds.
    dropCapture(field);
    return false;
}

int fieldBeginPass(void *instance, ItemId object) {
    FieldInstance *field = static_cast<FieldInstance *>(instance);
    if (!field) return 0;
    field->objectId = object;
    field->pointsReceived = 0;
    const ObjectInfo *info = static_cast<const ObjectInfo *>(lookupGlobal(ZK_GLOBAL_OBJECT_INFO));
    if (!info || !info->pointCount || !info->polygonCount) {
        // Without the counts no point can be placed: the pass is ignored.
        field->pointCount = field->polygonCount = 0;
        return 0;
    }
    int points = info->pointCount(object), polygons = info->polygonCount(object);
    field->pointCount = points > 0 ? points : 0;
    field->polygonCount = polygons > 0 ? polygons : 0;
    reserveBuffers(*field);
    return 0;
}

void fieldEvaluate(void *instance, DisplaceSample *sample) {
    FieldInstance *field = static_cast<FieldInstance *>(instance);
    if (!field || !sample) return;
    int32_t i = field->pointsReceived;
    if (i >= field->pointCount || i >= field->pointCapacity) return;
    field->restPositions[i] =
        Vector3{sample->objectPosition[0], sample->objectPosition[1], sample->objectPosition[2]};
    field->deformedPositions[i] = Vector3{sample->deformedPosition[0], sample->deformedPosition[1],
                                          sample->deformedPosition[2]};
    field->pointsReceived = i + 1;
    if (field->pointsReceived == field->pointCount) computeDeformation(*field);
}

void computeDeformation(FieldInstance &field) {
    const void *messages = lookupGlobal(ZK_GLOBAL_INFO_MESSAGES);
    const ObjectInfo *info = static_cast<const ObjectInfo *>(lookupGlobal(ZK_GLOBAL_OBJECT_INFO));
    const ObjectAccess *access =
        static_cast<const ObjectAccess *>(lookupGlobal(ZK_GLOBAL_OBJECT_ACCESS));
    const ObjectHelp *help = static_cast<const ObjectHelp *>(lookupGlobal(ZK_GLOBAL_OBJECT_HELP));
    if (!messages || !info || !access || !help) return;
    objectAccess = access;
    objectHelp = help;

    if (!field.meshHandle) field.meshHandle = access->mesh(info->meshSource(field.objectId));
    MeshHandle mesh = field.meshHandle;
    if (!mesh) return;

    const int32_t points = boundedCount(access->pointCount(mesh), field.pointCount);
    const Vector3 *rest = field.restPositions;
    const Vector3 *def = field.deformedPositions;
    const Vector3 &brush = field.brush;

    // Brush coefficients: cosines between the brush, projected into the
    // rest polygon's plane, and the polygon's edges P1-Pm and P1-P2.
    int32_t polygons = boundedCount(access->polygonCount(mesh), field.polygonCount);
    for (int32_t j = 0; j < polygons; ++j) {
        const PolygonRecord *polygon = access->polygon(mesh, j);
        if (!usablePolygon(polygon, points)) continue;
        float nf[3] = {0.0f, 0.0f, 0.0f};
        help->polygonNormal(access, mesh, polygon, nf);
        Vector3 n{nf[0], nf[1], nf[2]};
        const int m = polygon->pointCount;
        const uint16_t *v = polygon->points;
        Vector3 a = sub(rest[v[m - 1]], rest[v[0]]);
        Vector3 b = sub(rest[v[1]], rest[v[0]]);
        double along = dot(n, brush);
        Vector3 t{brush.x - n.x * along, brush.y - n.y * along, brush.z - n.z * along};
        double tl = length(t);
        double u = 0.0, w = 0.0;
        if (tl >= 0.0001) {
            Vector3 unit{t.x / tl, t.y / tl, t.z / tl};
            // An edge of zero rest length has no direction: its cosine is 0.
            double al = length(a), bl = length(b);
            if (al > 0.0) u = dot(unit, a) / al;
            if (bl > 0.0) w = dot(unit, b) / bl;
        }
        field.polygonBrushU[j] = u;
        field.polygonBrushV[j] = w;
    }

    for (int32_t k = 0; k < points; ++k) {
        field.pointBrush[k] = Vector3{0.0, 0.0, 0.0};
        field.pointNormal[k] = Vector3{0.0, 0.0, 0.0};
        field.pointPolygonCount[k] = 0;
        field.pointStretch[k] = 0.0;
    }

    const bool normals = deformInstanceCount != 0;
    polygons = boundedCount(access->polygonCount(mesh), field.polygonCount);
    for (int32_t j = 0; j < polygons; ++j) {
        const PolygonRecord *polygon = access->polygon(mesh, j);
        if (!usablePolygon(polygon, points)) continue;
        const int m = polygon->pointCount;
        const uint16_t *v = polygon->points;
        // Product of deformed-to-rest length ratios along the open chain
        // P1..Pm.  An edge of zero rest length has no ratio and contributes
        // no factor.
        double s = 1.0;
        for (int e = 0; e + 1 < m; ++e) {
            double restLength = length(sub(rest[v[e + 1]], rest[v[e]]));
            if (restLength > 0.0) s = s * (length(sub(def[v[e + 1]], def[v[e]])) / restLength);
        }
        Vector3 a = sub(def[v[m - 1]], def[v[0]]);
        Vector3 b = sub(def[v[1]], def[v[0]]);
        Vector3 c{0.0, 0.0, 0.0};
        if (normals) unitCross(b, a, c);
        double bu = field.polygonBrushU[j], bv = field.polygonBrushV[j];
        Vector3 g{bu * a.x + bv * b.x, bu * a.y + bv * b.y, bu * a.z + bv * b.z};
        double gl = length(g);
        if (gl < 1e-6) gl = 1.0;
        Vector3 carried{g.x / gl, g.y / gl, g.z / gl};
        field.polygonBrush[j] = carried;
        for (int e = 0; e < m; ++e) {
            const int k = v[e];
            field.pointBrush[k].x += carried.x;
            field.pointBrush[k].y += carried.y;
            field.pointBrush[k].z += carried.z;
            field.pointStretch[k] += s;
            field.pointPolygonCount[k] += 1;
            if (normals) {
                field.pointNormal[k].x += c.x;
                field.pointNormal[k].y += c.y;
                field.pointNormal[k].z += c.z;
            }
        }
    }

    for (int32_t k = 0; k < points; ++k) {
        const int32_t m = field.pointPolygonCount[k];
        if (m == 0) continue;
        const double dm = static_cast<double>(m);
        field.pointBrush[k].x /= dm;
        field.pointBrush[k].y /= dm;
        field.pointBrush[k].z /= dm;
        field.pointStretch[k] /= dm;
        if (normals) {
            double nl = length(field.pointNormal[k]);
            if (nl != 0.0) {
                field.pointNormal[k].x /= nl;
                field.pointNormal[k].y /= nl;
                field.pointNormal[k].z /= nl;
            }
        }
    }
}

const FieldInstance *findFieldInstance(ItemId object) {
    for (const FieldInstance *field = fieldInstances; field; field = field->next) {
        if (field->objectId == object) return field->meshHandle ? field : nullptr;
    }
    return nullptr;
}

SampleWeights sampleWeights(const FieldInstance &field, int32_t polygonIndex,
                            const double position[3], PointWeights &weights) {
    const ObjectAccess *access = objectAccess;
    if (!access || !access->polygon || !access->polygonCount) return kWeightsUnavailable;
    if (polygonIndex < 0 || polygonIndex >= access->polygonCount(field.meshHandle))
        return kWeightsUnavailable;
    const PolygonRecord *polygon = access->polygon(field.meshHandle, polygonIndex);
    if (!polygon || !polygon->points) return kWeightsUnavailable;
    const int m = polygon->pointCount;
    if (m < 3 || m > 4) return kWeightsNotTriangleOrQuad;
    // The mesh may have changed since the last completed pass: a corner
    // outside the captured points cannot be interpolated.
    for (int e = 0; e < m; ++e)
        if (polygon->points[e] >= field.pointCount || polygon->points[e] >= field.pointCapacity)
            return kWeightsUnavailable;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    if (m == 4) {
        if (!objectHelp || !objectHelp->polygonNormal) return kWeightsUnavailable;
        objectHelp->polygonNormal(access, field.meshHandle, polygon, normal);
    }
    Vector3 p{position[0], position[1], position[2]};
    if (!polygonWeights(field.restPositions, polygon->points, m, p, normal, weights))
        return kWeightsUnavailable;
    return kWeightsFound;
}

}  // namespace zk
