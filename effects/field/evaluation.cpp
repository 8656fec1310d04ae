// Field geometry capture (one pass over an object's points) and the
// deformation analysis that runs when the last point has arrived.
#include <math.h>
#include <string.h>

#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/lanes.h"

// The helpers of the analysis' loops, inlined so that the compiler
// schedules their roots and divisions with the work around them.
#define ZK_LOOP_HELPER inline __attribute__((always_inline))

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
    void *grown = block ? reallocate(block, needed * sizeof(T)) : allocate(needed * sizeof(T));
    if (!grown) return false;
    block = static_cast<T *>(grown);
    capacity = needed;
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

// 1 / m for the usual powers of two, where x * it equals x / m bit for
// bit; 0 otherwise.
double exactReciprocal(int32_t m) {
    switch (m) {
        case 1:
            return 1.0;
        case 2:
            return 0.5;
        case 4:
            return 0.25;
        case 8:
            return 0.125;
        case 16:
            return 0.0625;
        default:
            return 0.0;
    }
}

// Product of deformed-to-rest length ratios along the open chain P1..Pm,
// the rest lengths given; an edge of zero rest length has no ratio and
// contributes no factor.  Two edges at a time.
ZK_LOOP_HELPER double chainStretch(const Vector3 *def, const uint16_t *v, int m,
                                   const double *restLength) {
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

// The same without stored rest lengths.
double chainStretchFromRest(const Vector3 *rest, const Vector3 *def, const uint16_t *v, int m) {
    double s = 1.0;
    for (int e = 0; e + 1 < m; ++e) {
        double rl = length(sub(rest[v[e + 1]], rest[v[e]]));
        if (rl > 0.0) s = s * (length(sub(def[v[e + 1]], def[v[e]])) / rl);
    }
    return s;
}

// A polygon's deformed normal, unitCross(P2 - P1, Pm - P1) of the deformed
// points (zero unless wanted), and its brush carried along, g / |g| with
// g = U (Pm - P1) + V (P2 - P1) and |g| below 1e-6 counted as 1.  Their
// roots and divisions go in pairs.
ZK_LOOP_HELPER void deformedDirections(const Vector3 *def, const uint16_t *v, int m, double bu,
                                       double bv, bool normals, Vector3 &carried, Vector3 &c) {
    const Vector3 a = sub(def[v[m - 1]], def[v[0]]);
    const Vector3 b = sub(def[v[1]], def[v[0]]);
    const Vector3 g{bu * a.x + bv * b.x, bu * a.y + bv * b.y, bu * a.z + bv * b.z};
    const Vector3 n{b.y * a.z - b.z * a.y, b.z * a.x - b.x * a.z, b.x * a.y - b.y * a.x};
    const double q = n.x * n.x + n.y * n.y + n.z * n.z;
    const Lanes lengths = root(lanes(g.x * g.x + g.y * g.y + g.z * g.z, q));
    double gl = first(lengths);
    if (gl < 1e-6) gl = 1.0;
    const bool unit = q >= 1e-8;
    const Lanes xy = lanes(g.x, g.y) / lanes(gl, gl);
    const Lanes zs = lanes(g.z, 1.0) / lanes(gl, unit ? second(lengths) : 1.0);
    carried = Vector3{first(xy), second(xy), first(zs)};
    c = Vector3{0.0, 0.0, 0.0};
    if (normals) {
        const double scale = unit ? second(zs) : 1e10;
        c = Vector3{n.x * scale, n.y * scale, n.z * scale};
    }
}

// A point's sums over its m polygons turned into its results: the means
// of brush and stretch, and the unit normal.
ZK_LOOP_HELPER void finishPoint(Vector3 &pb, double &stretch, Vector3 &pn, int32_t m,
                                bool normals) {
    const double r = exactReciprocal(m);
    if (r != 0.0) {
        pb.x *= r;
        pb.y *= r;
        pb.z *= r;
        stretch *= r;
    } else {
        const Lanes dm = lanes(static_cast<double>(m), static_cast<double>(m));
        const Lanes xy = lanes(pb.x, pb.y) / dm;
        const Lanes zs = lanes(pb.z, stretch) / dm;
        pb = Vector3{first(xy), second(xy), first(zs)};
        stretch = second(zs);
    }
    if (normals) {
        const double nl = length(pn);
        if (nl != 0.0) {
            const Lanes xy = lanes(pn.x, pn.y) / lanes(nl, nl);
            pn = Vector3{first(xy), second(xy), pn.z / nl};
        }
    }
}

// What one analysis works with, as locals: nothing the loops write can
// alias them, so they stay in registers.
struct Analysis {
    const ObjectAccess *access;
    const ObjectHelp *help;
    MeshHandle mesh;
    int32_t points, polygons;
    Vector3 brush;
    bool normals;
    const Vector3 *rest, *def;
    double *brushU, *brushV;
    Vector3 *polygonBrush, *pointBrush, *pointNormal;
    int32_t *pointPolygonCount;
    double *pointStretch;
};

// Without a cache: each polygon's results added to its points as it goes.
void analyseDirectly(const Analysis &an) {
    for (int32_t k = 0; k < an.points; ++k) {
        an.pointBrush[k] = Vector3{0.0, 0.0, 0.0};
        an.pointNormal[k] = Vector3{0.0, 0.0, 0.0};
        an.pointPolygonCount[k] = 0;
        an.pointStretch[k] = 0.0;
    }
    for (int32_t j = 0; j < an.polygons; ++j) {
        const PolygonRecord *polygon = an.access->polygon(an.mesh, j);
        if (!usablePolygon(polygon, an.points)) continue;
        const int m = polygon->pointCount;
        const uint16_t *v = polygon->points;
        float nf[3] = {0.0f, 0.0f, 0.0f};
        an.help->polygonNormal(an.access, an.mesh, polygon, nf);
        brushCoefficients(an.rest, v, m, nf, an.brush, an.brushU[j], an.brushV[j]);
        const double s = chainStretchFromRest(an.rest, an.def, v, m);
        Vector3 carried, c;
        deformedDirections(an.def, v, m, an.brushU[j], an.brushV[j], an.normals, carried, c);
        an.polygonBrush[j] = carried;
        for (int e = 0; e < m; ++e) {
            const int k = v[e];
            an.pointBrush[k].x += carried.x;
            an.pointBrush[k].y += carried.y;
            an.pointBrush[k].z += carried.z;
            an.pointStretch[k] += s;
            an.pointPolygonCount[k] += 1;
            if (an.normals) {
                an.pointNormal[k].x += c.x;
                an.pointNormal[k].y += c.y;
                an.pointNormal[k].z += c.z;
            }
        }
    }
    for (int32_t k = 0; k < an.points; ++k) {
        if (an.pointPolygonCount[k] == 0) continue;
        finishPoint(an.pointBrush[k], an.pointStretch[k], an.pointNormal[k],
                    an.pointPolygonCount[k], an.normals);
    }
}

// The per-polygon blocks, grown together.
bool growPolygonArrays(FieldCache &cache, size_t polygons) {
    if (polygons <= cache.polygonCapacity) return true;
    void *block;
    if (!(block = reallocate(cache.shapeStart, polygons * sizeof(int32_t)))) return false;
    cache.shapeStart = static_cast<int32_t *>(block);
    if (!(block = reallocate(cache.lengthStart, polygons * sizeof(int32_t)))) return false;
    cache.lengthStart = static_cast<int32_t *>(block);
    if (!(block = reallocate(cache.normals, polygons * 3 * sizeof(float)))) return false;
    cache.normals = static_cast<float *>(block);
    if (!(block = reallocate(cache.normalKnown, polygons))) return false;
    cache.normalKnown = static_cast<uint8_t *>(block);
    if (!(block = reallocate(cache.polygonStretch, polygons * sizeof(double)))) return false;
    cache.polygonStretch = static_cast<double *>(block);
    if (!(block = reallocate(cache.deformedNormal, polygons * sizeof(Vector3)))) return false;
    cache.deformedNormal = static_cast<Vector3 *>(block);
    cache.polygonCapacity = polygons;
    return true;
}

// Sizes every cache block for the mesh as the host reports it now (one
// look at each polygon); false when memory runs out.
bool sizeCache(const Analysis &an, FieldCache &cache) {
    size_t shapes = 0, corners = 0;
    for (int32_t j = 0; j < an.polygons; ++j) {
        const int count = shapeCount(an.access->polygon(an.mesh, j));
        shapes += 1 + static_cast<size_t>(count);
        corners += static_cast<size_t>(count);
    }
    // Positions in the blocks are 32-bit.
    if (shapes > 0x7fffffff) return false;
    return growCache(cache.shapes, cache.shapesCapacity, shapes) &&
           growCache(cache.restLengths, cache.lengthsCapacity,
                     corners + static_cast<size_t>(an.polygons)) &&
           growCache(cache.pointPolygons, cache.cornersCapacity, corners) &&
           growCache(cache.pointStart, cache.pointStartCapacity,
                     static_cast<size_t>(an.points) + 1) &&
           growPolygonArrays(cache, static_cast<size_t>(an.polygons));
}

// Each polygon's own results (stretch, carried brush, deformed normal),
// with the cache's entries reused (`known`) or made anew.  When reusing,
// false at the first polygon whose point list differs from the cached
// one; the caller then walks again without.
bool walkPolygons(const Analysis &an, FieldCache &cache, bool known) {
    size_t shapeAt = 0, lengthAt = 0;
    for (int32_t j = 0; j < an.polygons; ++j) {
        const PolygonRecord *polygon = an.access->polygon(an.mesh, j);
        const int count = shapeCount(polygon);
        if (known) {
            if (!sameShape(cache.shapes + shapeAt, polygon, count)) return false;
        } else {
            cache.shapes[shapeAt] = static_cast<uint16_t>(count);
            for (int e = 0; e < count; ++e) cache.shapes[shapeAt + 1 + e] = polygon->points[e];
            cache.shapeStart[j] = static_cast<int32_t>(shapeAt);
            cache.normalKnown[j] = 0;
        }
        shapeAt += 1 + static_cast<size_t>(count);
        if (!usablePolygon(polygon, an.points)) continue;
        const int m = polygon->pointCount;
        const uint16_t *v = polygon->points;
        double *restLength = cache.restLengths + lengthAt;
        lengthAt += static_cast<size_t>(m - 1) + (m == 3 ? 1 : m == 4 ? 2 : 0);
        if (!known) {
            float *nf = cache.normals + 3 * j;
            nf[0] = nf[1] = nf[2] = 0.0f;
            an.help->polygonNormal(an.access, an.mesh, polygon, nf);
            cache.normalKnown[j] = 1;
            cache.lengthStart[j] = static_cast<int32_t>(restLength - cache.restLengths);
            brushCoefficients(an.rest, v, m, nf, an.brush, an.brushU[j], an.brushV[j]);
            for (int e = 0; e + 1 < m; ++e)
                restLength[e] = length(sub(an.rest[v[e + 1]], an.rest[v[e]]));
            // What the shaders' corner weights need besides the chain.
            if (m == 3) restLength[2] = length(sub(an.rest[v[2]], an.rest[v[0]]));
            if (m == 4) {
                restLength[3] = length(sub(an.rest[v[2]], an.rest[v[0]]));
                restLength[4] = length(sub(an.rest[v[3]], an.rest[v[0]]));
            }
        }
        cache.polygonStretch[j] = chainStretch(an.def, v, m, restLength);
        deformedDirections(an.def, v, m, an.brushU[j], an.brushV[j], an.normals, an.polygonBrush[j],
                           cache.deformedNormal[j]);
    }
    return true;
}

// For every point, the usable polygons that list it, in polygon order
// (a polygon listing it twice, twice), from the cached shapes.
void buildAdjacency(const Analysis &an, FieldCache &cache) {
    int32_t *start = cache.pointStart;
    for (int32_t k = 0; k <= an.points; ++k) start[k] = 0;
    auto usable = [&](const uint16_t *shape) {
        if (shape[0] < 3) return false;
        for (int e = 0; e < shape[0]; ++e)
            if (shape[1 + e] >= an.points) return false;
        return true;
    };
    for (int32_t j = 0; j < an.polygons; ++j) {
        const uint16_t *shape = cache.shapes + cache.shapeStart[j];
        if (!usable(shape)) continue;
        for (int e = 0; e < shape[0]; ++e) ++start[shape[1 + e] + 1];
    }
    for (int32_t k = 0; k < an.points; ++k) start[k + 1] += start[k];
    // The per-point counts serve as fill positions; the gather rewrites them.
    int32_t *fill = an.pointPolygonCount;
    for (int32_t k = 0; k < an.points; ++k) fill[k] = start[k];
    for (int32_t j = 0; j < an.polygons; ++j) {
        const uint16_t *shape = cache.shapes + cache.shapeStart[j];
        if (!usable(shape)) continue;
        for (int e = 0; e < shape[0]; ++e) cache.pointPolygons[fill[shape[1 + e]]++] = j;
    }
}

// Every point's results from its polygons' ones, summed in polygon order
// as a pass adding each polygon to its points would, and written once.
void gatherPoints(const Analysis &an, const FieldCache &cache) {
    const int32_t *start = cache.pointStart;
    const int32_t *polygonsOf = cache.pointPolygons;
    const double *stretchOf = cache.polygonStretch;
    const Vector3 *normalOf = cache.deformedNormal;
    const Vector3 *brushOf = an.polygonBrush;
    for (int32_t k = 0; k < an.points; ++k) {
        Vector3 pb{0.0, 0.0, 0.0}, pn{0.0, 0.0, 0.0};
        double stretch = 0.0;
        const int32_t begin = start[k], end = start[k + 1];
        for (int32_t i = begin; i < end; ++i) {
            const int32_t j = polygonsOf[i];
            pb.x += brushOf[j].x;
            pb.y += brushOf[j].y;
            pb.z += brushOf[j].z;
            stretch += stretchOf[j];
            if (an.normals) {
                pn.x += normalOf[j].x;
                pn.y += normalOf[j].y;
                pn.z += normalOf[j].z;
            }
        }
        const int32_t m = end - begin;
        if (m != 0) finishPoint(pb, stretch, pn, m, an.normals);
        an.pointBrush[k] = pb;
        an.pointNormal[k] = pn;
        an.pointPolygonCount[k] = m;
        an.pointStretch[k] = stretch;
    }
}

}  // namespace

void releaseCache(FieldInstance &field) {
    FieldCache *cache = field.cache;
    if (!cache) return;
    release(cache->shapes);
    release(cache->restLengths);
    release(cache->pointPolygons);
    release(cache->pointStart);
    release(cache->shapeStart);
    release(cache->lengthStart);
    release(cache->normals);
    release(cache->normalKnown);
    release(cache->polygonStretch);
    release(cache->deformedNormal);
    release(cache);
    field.cache = nullptr;
}

bool cachedPolygon(const FieldInstance &field, int32_t polygonIndex, const PolygonRecord &polygon,
                   float normal[3], CornerSpacings &spacings) {
    const FieldCache *cache = field.cache;
    if (!cache || !cache->valid || cache->restChanged || cache->mesh != field.meshHandle ||
        polygonIndex < 0 || polygonIndex >= cache->polygons || !cache->normalKnown[polygonIndex])
        return false;
    // The record may have changed since the analysis; what is known holds
    // only for the same point list.
    const int m = shapeCount(&polygon);
    if ((m != 3 && m != 4) ||
        !sameShape(cache->shapes + cache->shapeStart[polygonIndex], &polygon, m))
        return false;
    memcpy(normal, cache->normals + 3 * polygonIndex, 3 * sizeof(float));
    const double *lengths = cache->restLengths + cache->lengthStart[polygonIndex];
    spacings.edge[0] = lengths[0];
    spacings.edge[1] = lengths[1];
    if (m == 3) {
        spacings.closing = lengths[2];
    } else {
        spacings.edge[2] = lengths[2];
        spacings.diagonal = lengths[3];
        spacings.closing = lengths[4];
    }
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

    Analysis an;
    an.access = access;
    an.help = help;
    an.mesh = mesh;
    an.points = boundedCount(access->pointCount(mesh), field.pointCount);
    const int meshPolygons = access->polygonCount(mesh);
    an.polygons = boundedCount(meshPolygons, field.polygonCount);
    an.brush = field.brush;
    an.normals = deformInstanceCount != 0;
    an.rest = field.restPositions;
    an.def = field.deformedPositions;
    an.brushU = field.polygonBrushU;
    an.brushV = field.polygonBrushV;
    an.polygonBrush = field.polygonBrush;
    an.pointBrush = field.pointBrush;
    an.pointNormal = field.pointNormal;
    an.pointPolygonCount = field.pointPolygonCount;
    an.pointStretch = field.pointStretch;

    if (!field.cache)
        field.cache = static_cast<FieldCache *>(allocateZeroed(1, sizeof(FieldCache)));
    FieldCache *cache = field.cache;
    if (!cache) {
        analyseDirectly(an);
        return;
    }
    // The entries are reused while the mesh, its counts, the rest points
    // and the brush are those of the last analysis and every polygon's
    // point list is too; otherwise everything is made anew.
    const bool same = cache->valid && !cache->restChanged && cache->mesh == mesh &&
                      cache->points == an.points && cache->polygons == an.polygons &&
                      sameBits(cache->brush, an.brush);
    cache->valid = false;
    bool reused = same && walkPolygons(an, *cache, true);
    if (!reused) {
        if (!sizeCache(an, *cache)) {
            analyseDirectly(an);
            return;
        }
        walkPolygons(an, *cache, false);
        buildAdjacency(an, *cache);
    }
    gatherPoints(an, *cache);

    cache->mesh = mesh;
    cache->brush = an.brush;
    cache->points = an.points;
    cache->polygons = an.polygons;
    cache->meshPolygons = meshPolygons;
    cache->restChanged = false;
    cache->valid = true;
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
    if (m == 4 && (!objectHelp || !objectHelp->polygonNormal)) return kWeightsUnavailable;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    CornerSpacings spacings;
    const bool known = cachedPolygon(field, polygonIndex, *polygon, normal, spacings);
    if (m == 4 && !known) objectHelp->polygonNormal(access, field.meshHandle, polygon, normal);
    Vector3 p{position[0], position[1], position[2]};
    if (!polygonWeights(field.restPositions, polygon->points, m, p, normal, weights,
                        known ? &spacings : nullptr))
        return kWeightsUnavailable;
    return kWeightsFound;
}

}  // namespace zk
