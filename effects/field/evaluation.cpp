// Field geometry capture (one pass over an object's points) and the
// deformation analysis that runs when the last point has arrived.
#include <math.h>
#include <string.h>

#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/lanes.h"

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
    const Vector3 rest{sample->objectPosition[0], sample->objectPosition[1],
                       sample->objectPosition[2]};
    // The cache holds only while every rest position is the analysed one.
    if (field->cache && memcmp(&field->restPositions[i], &rest, sizeof rest) != 0)
        field->cache->restChanged = true;
    field->restPositions[i] = rest;
    field->deformedPositions[i] = Vector3{sample->deformedPosition[0], sample->deformedPosition[1],
                                          sample->deformedPosition[2]};
    field->pointsReceived = i + 1;
    if (field->pointsReceived == field->pointCount) computeDeformation(*field);
}

namespace {

bool sameBits(const Vector3 &a, const Vector3 &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Grows a cache block to hold at least `needed` elements; false (block
// kept) when memory runs out.
template <typename T>
bool growCache(T *&block, size_t &capacity, size_t needed) {
    if (needed <= capacity) return true;
    size_t count = capacity ? capacity : 256;
    while (count < needed) count *= 2;
    void *grown = block ? reallocate(block, count * sizeof(T)) : allocate(count * sizeof(T));
    if (!grown) return false;
    block = static_cast<T *>(grown);
    capacity = count;
    return true;
}

bool growPolygonEntries(FieldCache &cache, int32_t polygons) {
    if (polygons <= cache.polygonCapacity) return true;
    size_t count = static_cast<size_t>(polygons);
    void *starts = reallocate(cache.shapeStart, count * sizeof(int32_t));
    if (!starts) return false;
    cache.shapeStart = static_cast<int32_t *>(starts);
    void *normals = reallocate(cache.normals, count * 3 * sizeof(float));
    if (!normals) return false;
    cache.normals = static_cast<float *>(normals);
    void *known = reallocate(cache.normalKnown, count);
    if (!known) return false;
    cache.normalKnown = static_cast<uint8_t *>(known);
    cache.polygonCapacity = polygons;
    return true;
}

// The shape entry of a polygon record: its point count when it has three
// or more points, else 0 (a record the analysis cannot use).
int shapeCount(const PolygonRecord *polygon) {
    if (!polygon || !polygon->points || polygon->pointCount < 3) return 0;
    return polygon->pointCount;
}

bool sameShape(const uint16_t *entry, const PolygonRecord *polygon, int count) {
    if (entry[0] != static_cast<uint16_t>(count)) return false;
    for (int e = 0; e < count; ++e)
        if (entry[1 + e] != polygon->points[e]) return false;
    return true;
}

// Brush coefficients of one polygon: cosines between the brush, projected
// into the rest polygon's plane (normal n), and the edges P1-Pm and P1-P2.
void brushCoefficients(const Vector3 *rest, const uint16_t *v, int m, const float nf[3],
                       const Vector3 &brush, double &u, double &w) {
    Vector3 n{nf[0], nf[1], nf[2]};
    Vector3 a = sub(rest[v[m - 1]], rest[v[0]]);
    Vector3 b = sub(rest[v[1]], rest[v[0]]);
    double along = dot(n, brush);
    Vector3 t{brush.x - n.x * along, brush.y - n.y * along, brush.z - n.z * along};
    double tl = length(t);
    u = 0.0;
    w = 0.0;
    if (tl >= 0.0001) {
        Vector3 unit{t.x / tl, t.y / tl, t.z / tl};
        // An edge of zero rest length has no direction: its cosine is 0.
        double al = length(a), bl = length(b);
        if (al > 0.0) u = dot(unit, a) / al;
        if (bl > 0.0) w = dot(unit, b) / bl;
    }
}

// 1 / m when that is exact (m a power of two), so that x * it equals x / m
// bit for bit; 0 otherwise.
double exactReciprocal(int32_t m) {
    if (m <= 0 || (m & (m - 1)) != 0 || m > (1 << 30)) return 0.0;
    return 1.0 / static_cast<double>(m);
}

// Product of deformed-to-rest length ratios along the open chain P1..Pm,
// the rest lengths given; an edge of zero rest length has no ratio and
// contributes no factor.  Two edges at a time.
double chainStretch(const Vector3 *def, const uint16_t *v, int m, const double *restLength) {
    double s = 1.0;
    int e = 0;
    for (; e + 2 < m; e += 2) {
        const Vector3 &p0 = def[v[e]], &p1 = def[v[e + 1]], &p2 = def[v[e + 2]];
        const Lanes dx = lanes(p1.x, p2.x) - lanes(p0.x, p1.x);
        const Lanes dy = lanes(p1.y, p2.y) - lanes(p0.y, p1.y);
        const Lanes dz = lanes(p1.z, p2.z) - lanes(p0.z, p1.z);
        const double r0 = restLength[e], r1 = restLength[e + 1];
        // An edge without ratio divides by 1 and its lane is dropped.
        const Lanes ratio =
            root(dx * dx + dy * dy + dz * dz) / lanes(r0 > 0.0 ? r0 : 1.0, r1 > 0.0 ? r1 : 1.0);
        if (r0 > 0.0) s = s * first(ratio);
        if (r1 > 0.0) s = s * second(ratio);
    }
    if (e + 1 < m && restLength[e] > 0.0)
        s = s * (length(sub(def[v[e + 1]], def[v[e]])) / restLength[e]);
    return s;
}

// The same without stored rest lengths (when the cache could not grow).
double chainStretchFromRest(const Vector3 *rest, const Vector3 *def, const uint16_t *v, int m) {
    double s = 1.0;
    for (int e = 0; e + 1 < m; ++e) {
        double rl = length(sub(rest[v[e + 1]], rest[v[e]]));
        if (rl > 0.0) s = s * (length(sub(def[v[e + 1]], def[v[e]])) / rl);
    }
    return s;
}

}  // namespace

void releaseCache(FieldInstance &field) {
    FieldCache *cache = field.cache;
    if (!cache) return;
    release(cache->shapes);
    release(cache->restLengths);
    release(cache->shapeStart);
    release(cache->normals);
    release(cache->normalKnown);
    release(cache);
    field.cache = nullptr;
}

bool cachedNormal(const FieldInstance &field, int32_t polygonIndex, const PolygonRecord &polygon,
                  float normal[3]) {
    const FieldCache *cache = field.cache;
    if (!cache || !cache->valid || cache->restChanged || cache->mesh != field.meshHandle ||
        polygonIndex < 0 || polygonIndex >= cache->polygons || !cache->normalKnown[polygonIndex])
        return false;
    // The record may have changed since the analysis; its normal is only
    // known for the same point list.
    if (!sameShape(cache->shapes + cache->shapeStart[polygonIndex], &polygon, shapeCount(&polygon)))
        return false;
    memcpy(normal, cache->normals + 3 * polygonIndex, 3 * sizeof(float));
    return true;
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
    const int meshPolygons = access->polygonCount(mesh);
    const int32_t polygons = boundedCount(meshPolygons, field.polygonCount);
    const Vector3 brush = field.brush;

    if (!field.cache)
        field.cache = static_cast<FieldCache *>(allocateZeroed(1, sizeof(FieldCache)));
    FieldCache *cache = field.cache;
    // Entries are reused while the rest points, the mesh and the brush are
    // those of the last analysis, and then per polygon while its shape is;
    // from the first polygon that differs on, everything is made anew.
    bool reuse = cache && cache->valid && !cache->restChanged && cache->mesh == mesh &&
                 cache->points == points && sameBits(cache->brush, brush);
    bool storing = cache && growPolygonEntries(*cache, polygons);
    if (cache) cache->valid = false;

    // Locals, so that the loops below keep them in registers: nothing the
    // loops write can alias them.
    const Vector3 *rest = field.restPositions;
    const Vector3 *def = field.deformedPositions;
    double *brushU = field.polygonBrushU;
    double *brushV = field.polygonBrushV;
    Vector3 *polygonBrush = field.polygonBrush;
    Vector3 *pointBrush = field.pointBrush;
    Vector3 *pointNormal = field.pointNormal;
    int32_t *pointPolygonCount = field.pointPolygonCount;
    double *pointStretch = field.pointStretch;

    for (int32_t k = 0; k < points; ++k) {
        pointBrush[k] = Vector3{0.0, 0.0, 0.0};
        pointNormal[k] = Vector3{0.0, 0.0, 0.0};
        pointPolygonCount[k] = 0;
        pointStretch[k] = 0.0;
    }

    const bool normals = deformInstanceCount != 0;
    size_t shapeAt = 0, lengthAt = 0;
    for (int32_t j = 0; j < polygons; ++j) {
        const PolygonRecord *polygon = access->polygon(mesh, j);
        const int count = shapeCount(polygon);
        const bool known =
            reuse && j < cache->polygons && sameShape(cache->shapes + shapeAt, polygon, count);
        if (!known) {
            reuse = false;
            if (storing)
                storing = growCache(cache->shapes, cache->shapesCapacity, shapeAt + 1 + count);
            if (storing) {
                cache->shapes[shapeAt] = static_cast<uint16_t>(count);
                if (count)
                    memcpy(cache->shapes + shapeAt + 1, polygon->points, count * sizeof(uint16_t));
                cache->normalKnown[j] = 0;
            }
        }
        if (storing) cache->shapeStart[j] = static_cast<int32_t>(shapeAt);
        shapeAt += 1 + static_cast<size_t>(count);
        if (!usablePolygon(polygon, points)) continue;
        const int m = polygon->pointCount;
        const uint16_t *v = polygon->points;

        // Rest lengths of the open chain, from the cache or made now.
        const double *restLength = nullptr;
        if (known) {
            restLength = cache->restLengths + lengthAt;
        } else {
            if (storing)
                storing = growCache(cache->restLengths, cache->lengthsCapacity,
                                    lengthAt + static_cast<size_t>(m - 1));
            float nf[3] = {0.0f, 0.0f, 0.0f};
            help->polygonNormal(access, mesh, polygon, nf);
            brushCoefficients(rest, v, m, nf, brush, brushU[j], brushV[j]);
            if (storing) {
                double *lengths = cache->restLengths + lengthAt;
                for (int e = 0; e + 1 < m; ++e)
                    lengths[e] = length(sub(rest[v[e + 1]], rest[v[e]]));
                memcpy(cache->normals + 3 * j, nf, sizeof nf);
                cache->normalKnown[j] = 1;
                restLength = lengths;
            }
        }
        lengthAt += static_cast<size_t>(m - 1);

        const double s = restLength ? chainStretch(def, v, m, restLength)
                                    : chainStretchFromRest(rest, def, v, m);
        const Vector3 a = sub(def[v[m - 1]], def[v[0]]);
        const Vector3 b = sub(def[v[1]], def[v[0]]);
        const double bu = brushU[j], bv = brushV[j];
        const Vector3 g{bu * a.x + bv * b.x, bu * a.y + bv * b.y, bu * a.z + bv * b.z};
        // The deformed normal, unitCross(b, a), and the carried brush g / |g|
        // (|g| below 1e-6 counts as 1), their roots and divisions in pairs.
        const Vector3 n{b.y * a.z - b.z * a.y, b.z * a.x - b.x * a.z, b.x * a.y - b.y * a.x};
        const double q = n.x * n.x + n.y * n.y + n.z * n.z;
        const Lanes lengths = root(lanes(g.x * g.x + g.y * g.y + g.z * g.z, q));
        double gl = first(lengths);
        if (gl < 1e-6) gl = 1.0;
        const bool unit = q >= 1e-8;
        const Lanes xy = lanes(g.x, g.y) / lanes(gl, gl);
        const Lanes zs = lanes(g.z, 1.0) / lanes(gl, unit ? second(lengths) : 1.0);
        const Vector3 carried{first(xy), second(xy), first(zs)};
        polygonBrush[j] = carried;
        Vector3 c{0.0, 0.0, 0.0};
        if (normals) {
            const double scale = unit ? second(zs) : 1e10;
            c = Vector3{n.x * scale, n.y * scale, n.z * scale};
        }
        for (int e = 0; e < m; ++e) {
            const int k = v[e];
            pointBrush[k].x += carried.x;
            pointBrush[k].y += carried.y;
            pointBrush[k].z += carried.z;
            pointStretch[k] += s;
            pointPolygonCount[k] += 1;
            if (normals) {
                pointNormal[k].x += c.x;
                pointNormal[k].y += c.y;
                pointNormal[k].z += c.z;
            }
        }
    }

    for (int32_t k = 0; k < points; ++k) {
        const int32_t m = pointPolygonCount[k];
        if (m == 0) continue;
        Vector3 &pb = pointBrush[k];
        const double r = exactReciprocal(m);
        if (r != 0.0) {
            pb.x *= r;
            pb.y *= r;
            pb.z *= r;
            pointStretch[k] *= r;
        } else {
            const Lanes dm = lanes(static_cast<double>(m), static_cast<double>(m));
            const Lanes xy = lanes(pb.x, pb.y) / dm;
            const Lanes zs = lanes(pb.z, pointStretch[k]) / dm;
            pb = Vector3{first(xy), second(xy), first(zs)};
            pointStretch[k] = second(zs);
        }
        if (normals) {
            Vector3 &pn = pointNormal[k];
            const double nl = length(pn);
            if (nl != 0.0) {
                const Lanes xy = lanes(pn.x, pn.y) / lanes(nl, nl);
                pn = Vector3{first(xy), second(xy), pn.z / nl};
            }
        }
    }

    if (cache) {
        cache->mesh = mesh;
        cache->brush = brush;
        cache->points = points;
        cache->polygons = polygons;
        cache->meshPolygons = meshPolygons;
        cache->restChanged = false;
        cache->valid = storing;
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
    // The mesh's polygon count as the last analysis heard it, while its
    // cache still describes the buffers and the mesh.
    const FieldCache *cache = field.cache;
    const int polygons =
        cache && cache->valid && !cache->restChanged && cache->mesh == field.meshHandle
            ? cache->meshPolygons
            : access->polygonCount(field.meshHandle);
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
    float normal[3] = {0.0f, 0.0f, 0.0f};
    if (m == 4) {
        if (!objectHelp || !objectHelp->polygonNormal) return kWeightsUnavailable;
        if (!cachedNormal(field, polygonIndex, *polygon, normal))
            objectHelp->polygonNormal(access, field.meshHandle, polygon, normal);
    }
    Vector3 p{position[0], position[1], position[2]};
    if (!polygonWeights(field.restPositions, polygon->points, m, p, normal, weights))
        return kWeightsUnavailable;
    return kWeightsFound;
}

}  // namespace zk
