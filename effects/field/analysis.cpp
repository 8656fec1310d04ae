// The Field deformation analysis, run when the last point of a pass has
// arrived: per polygon its stretch, carried brush and deformed normal,
// then per point the means over its polygons.  What depends only on the
// rest mesh and the brush is kept for the next analysis (FieldCache) and
// reused while every input it came from is unchanged.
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
    int32_t captured;  // the record's point count: the shaders' bound on corners
    Vector3 brush;
    bool normals;
    const Vector3 *rest, *def;
    double *brushU, *brushV;
    Vector3 *polygonBrush, *pointBrush, *pointNormal;
    int32_t *pointPolygonCount;
    double *pointStretch;
};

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
    const size_t polygons = static_cast<size_t>(an.polygons);
    return growCache(cache.shapes, cache.shapesCapacity, shapes) &&
           growCache(cache.restLengths, cache.lengthsCapacity, corners + polygons) &&
           growCache(cache.pointPolygons, cache.cornersCapacity, corners) &&
           growCache(cache.pointStart, cache.pointStartCapacity,
                     static_cast<size_t>(an.points) + 1) &&
           growCache(cache.records, cache.recordsCapacity, polygons) &&
           growCache(cache.shapeStart, cache.shapeStartCapacity, polygons) &&
           growCache(cache.lengthStart, cache.lengthStartCapacity, polygons) &&
           growCache(cache.polygonStretch, cache.stretchCapacity, polygons) &&
           growCache(cache.deformedNormal, cache.deformedNormalCapacity, polygons);
}

// The rest lengths of a polygon's open edge chain P1..Pm, then for a
// triangle Pm-P1, for a quad P1-P3 and Pm-P1.
void restLengthsOf(const Vector3 *rest, const uint16_t *v, int m, double *restLength) {
    for (int e = 0; e + 1 < m; ++e) restLength[e] = length(sub(rest[v[e + 1]], rest[v[e]]));
    if (m == 3) restLength[2] = length(sub(rest[v[2]], rest[v[0]]));
    if (m == 4) {
        restLength[3] = length(sub(rest[v[2]], rest[v[0]]));
        restLength[4] = length(sub(rest[v[3]], rest[v[0]]));
    }
}

// What the shaders need of polygon j.  `lengths` and `normal` are the
// analysis' own for it, or null where it has none (then they are made
// here).
void describePolygon(const Analysis &an, const PolygonRecord *polygon, const double *lengths,
                     const float *normal, FieldPolygon &r) {
    memset(&r, 0, sizeof r);
    r.use = kPolygonMissing;
    if (!polygon || !polygon->points) return;
    const int m = polygon->pointCount;
    r.use = kPolygonOtherShape;
    if (m < 3 || m > 4) return;
    r.use = kPolygonOutside;
    for (int e = 0; e < m; ++e)
        if (polygon->points[e] >= an.captured) return;
    r.use = kPolygonUsable;
    r.pointCount = static_cast<uint8_t>(m);
    for (int e = 0; e < m; ++e) r.corners[e] = polygon->points[e];
    double own[5];
    if (!lengths) {
        restLengthsOf(an.rest, polygon->points, m, own);
        lengths = own;
    }
    r.spacings.edge[0] = lengths[0];
    r.spacings.edge[1] = lengths[1];
    if (m == 3) {
        r.spacings.closing = lengths[2];
    } else {
        r.spacings.edge[2] = lengths[2];
        r.spacings.diagonal = lengths[3];
        r.spacings.closing = lengths[4];
    }
    if (normal) {
        memcpy(r.normal, normal, sizeof r.normal);
    } else if (m == 4) {
        an.help->polygonNormal(an.access, an.mesh, polygon, r.normal);
    }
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
        }
        shapeAt += 1 + static_cast<size_t>(count);
        if (!usablePolygon(polygon, an.points)) {
            if (!known) describePolygon(an, polygon, nullptr, nullptr, cache.records[j]);
            continue;
        }
        const int m = polygon->pointCount;
        const uint16_t *v = polygon->points;
        double *restLength = cache.restLengths + lengthAt;
        lengthAt += static_cast<size_t>(m - 1) + (m == 3 ? 1 : m == 4 ? 2 : 0);
        if (!known) {
            float nf[3] = {0.0f, 0.0f, 0.0f};
            an.help->polygonNormal(an.access, an.mesh, polygon, nf);
            cache.lengthStart[j] = static_cast<int32_t>(restLength - cache.restLengths);
            brushCoefficients(an.rest, v, m, nf, an.brush, an.brushU[j], an.brushV[j]);
            restLengthsOf(an.rest, v, m, restLength);
            describePolygon(an, polygon, restLength, nf, cache.records[j]);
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
    forEachCacheBlock([](auto *&block, size_t &) { release(block); }, *cache);
    release(cache);
    field.cache = nullptr;
    fieldChanged();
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
    fieldChanged();

    Analysis an;
    an.access = access;
    an.help = help;
    an.mesh = mesh;
    an.points = boundedCount(access->pointCount(mesh), field.pointCount);
    const int meshPolygons = access->polygonCount(mesh);
    an.polygons = boundedCount(meshPolygons, field.polygonCount);
    an.captured = field.pointCount;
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
    // The entries are reused while the mesh, its counts, the rest points
    // and the brush are those of the last analysis and every polygon's
    // point list is too; otherwise everything is made anew.
    const bool same = cache && cache->valid && !cache->restChanged && cache->mesh == mesh &&
                      cache->points == an.points && cache->polygons == an.polygons &&
                      cache->captured == an.captured && sameBits(cache->brush, an.brush);
    if (cache) cache->valid = false;
    const bool reused = same && walkPolygons(an, *cache, true);
    if (!reused) {
        if (!cache || !sizeCache(an, *cache)) {
            // Without memory for its entries the analysis cannot run: the
            // record holds no capture, as when its buffers cannot grow,
            // until a later pass succeeds.
            dropCapture(field);
            return;
        }
        walkPolygons(an, *cache, false);
        buildAdjacency(an, *cache);
    }
    gatherPoints(an, *cache);

    cache->mesh = mesh;
    cache->brush = an.brush;
    cache->points = an.points;
    cache->captured = an.captured;
    cache->polygons = an.polygons;
    cache->meshPolygons = meshPolygons;
    cache->restChanged = false;
    cache->valid = true;
}

}  // namespace zk
