// The corner weights of a shaded sample on the polygon under it, from the
// analysed polygons or from the host's record of the polygon.
#include <string.h>

#include "field.h"

namespace zk {

namespace {

SampleWeights weightsOf(const FieldInstance &field, const FieldPolygon &r, const double position[3],
                        PointWeights &weights) {
    switch (r.use) {
        case kPolygonUsable:
            break;
        case kPolygonOtherShape:
            return kWeightsNotTriangleOrQuad;
        default:
            return kWeightsUnavailable;
    }
    const Vector3 p{position[0], position[1], position[2]};
    return polygonWeights(field.restPositions, r.corners, r.pointCount, p, r.normal, weights,
                          &r.spacings)
               ? kWeightsFound
               : kWeightsUnavailable;
}

// What the last analysis made of a polygon of three or four points with
// the same point list as `polygon`, while the cache still describes the
// buffers and the mesh.  Null when there is nothing.
const FieldPolygon *analysedPolygon(const FieldInstance &field, int32_t polygonIndex,
                                    const PolygonRecord &polygon) {
    if (!cacheCurrent(field) || polygonIndex < 0 || polygonIndex >= field.cache->polygons)
        return nullptr;
    const FieldPolygon &r = field.cache->records[polygonIndex];
    // The record may have changed since the analysis; what is known holds
    // only for the same point list.
    if (r.use != kPolygonUsable || polygon.pointCount != r.pointCount) return nullptr;
    for (int e = 0; e < r.pointCount; ++e)
        if (polygon.points[e] != r.corners[e]) return nullptr;
    return &r;
}

}  // namespace

SampleWeights sampleWeights(const FieldInstance &field, bool linked, int32_t polygonIndex,
                            const double position[3], PointWeights &weights) {
    // Through a current link the analysed polygons stand for the host's.
    if (linked && polygonIndex >= 0 && polygonIndex < field.cache->polygons)
        return weightsOf(field, field.cache->records[polygonIndex], position, weights);

    const ObjectAccess *access = objectAccess;
    if (!access || !access->polygon || !access->polygonCount) return kWeightsUnavailable;
    // The mesh's polygon count as the last analysis heard it, while its
    // cache still describes the buffers and the mesh.
    const int polygons =
        cacheCurrent(field) ? field.cache->meshPolygons : access->polygonCount(field.meshHandle);
    if (polygonIndex < 0 || polygonIndex >= polygons) return kWeightsUnavailable;
    const PolygonRecord *polygon = access->polygon(field.meshHandle, polygonIndex);
    if (!polygon || !polygon->points) return kWeightsUnavailable;
    const int m = polygon->pointCount;
    if (m < 3 || m > 4) return kWeightsNotTriangleOrQuad;
    // The mesh may have changed since the last completed pass: a corner
    // outside the captured points cannot be interpolated.
    for (int e = 0; e < m; ++e)
        if (polygon->points[e] >= field.pointCount || polygon->points[e] >= field.pointCapacity)
            return kWeightsUnavailable;
    if (m == 4 && (!objectHelp || !objectHelp->polygonNormal)) return kWeightsUnavailable;
    const FieldPolygon *known = analysedPolygon(field, polygonIndex, *polygon);
    if (known) return weightsOf(field, *known, position, weights);
    float normal[3] = {0.0f, 0.0f, 0.0f};
    if (m == 4) objectHelp->polygonNormal(access, field.meshHandle, polygon, normal);
    const Vector3 p{position[0], position[1], position[2]};
    if (!polygonWeights(field.restPositions, polygon->points, m, p, normal, weights))
        return kWeightsUnavailable;
    return kWeightsFound;
}

}  // namespace zk
