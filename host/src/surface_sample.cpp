/*
 * Turns a ray's hit on a polygon into the sample a shader receives: positions and normal blended
 * from the corners by weight, the normals turned towards the ray, and the surface's base values
 * copied in. What depends only on the object can be worked out once and passed to each fill, which
 * otherwise computes it on the spot.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zkhost/scene.h"

namespace zkhost {
namespace {

// Row-vector form: a row vector times this matrix gives the world vector.
void rowTransform(const ObjectShape &o, double transform[9]) {
    // The indices are swapped to transpose the column-vector matrix: transform[1] is m[1][0].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) transform[3 * i + j] = o.linear.m[j][i];
}

// Normals go to world space by the inverse transpose of the object's matrix.
geom::Vec3 unitFacet(const ObjectShape &o, int polygon) {
    return normalize(o.normalMatrix * o.faceNormals[static_cast<size_t>(polygon)]);
}

}  // namespace

// These are copies, indexed by polygon like faceNormals, so they have to be made again whenever
// the shape's matrices or facets change.
SurfaceConstants surfaceConstants(const ObjectShape &shape) {
    SurfaceConstants k;
    rowTransform(shape, k.transform);
    k.unitFacets.reserve(shape.faceNormals.size());
    for (size_t p = 0; p < shape.faceNormals.size(); ++p)
        k.unitFacets.push_back(unitFacet(shape, static_cast<int>(p)));
    return k;
}

geom::Vec3 fillSurfaceSample(const ObjectShape &o, ItemId id, const Surface &surface, int polygon,
                             const int *corners, const double *w, int count, const geom::Vec3 &org,
                             const geom::Vec3 &dir, ShadeSample &s,
                             const SurfaceConstants *constants, const int *points) {
    using geom::Vec3;
    // corners holds places within the polygon, not point numbers. points, when given, holds the
    // point numbers directly and saves the lookup, but normals from a file are stored per corner
    // and still need corners.
    const std::vector<int> &poly = o.rest.polygons[static_cast<size_t>(polygon)];
    const bool fromFile = o.fileNormals();
    Vec3 rest, deformed, normal;
    for (int i = 0; i < count; ++i) {
        const int point = points ? points[i] : poly[static_cast<size_t>(corners[i])];
        rest = rest + o.rest.points[point] * w[i];
        deformed = deformed + o.deformed[point] * w[i];
        normal =
            normal + (fromFile ? o.rest.normals[polygon][corners[i]] : o.normals[point]) * w[i];
    }
    Vec3 ng =
        constants ? constants->unitFacets[static_cast<size_t>(polygon)] : unitFacet(o, polygon);
    Vec3 n = ng;
    if (o.smooth) {
        // normalize() with its length kept: a zero normal (length 0 there
        // too) gives way to the facet's.
        const Vec3 m = o.normalMatrix * normal;
        const double ml = length(m);
        // A length that is not a number fails both tests, so m passes through as it is instead of
        // being hidden by the facet normal.
        n = ml > 0 ? m * (1.0 / ml) : ml == 0 ? ng : m;
    }
    // Two-sided surfaces: both normals face the ray.
    if (dot(ng, dir) > 0) {
        // The facet alone decides, and both normals turn together. A smooth normal near the
        // outline can therefore still point away from the ray, which is why the cosine below is
        // clamped at 0.
        ng = -ng;
        n = -n;
    }
    auto put = [](const Vec3 &v, double a[3]) {
        a[0] = v.x;
        a[1] = v.y;
        a[2] = v.z;
    };
    // The object position comes from the rest points and the world position from the deformed
    // ones, so the first stays put on the surface while the object deforms.
    put(rest, s.objectPosition);
    put(o.toWorld(deformed), s.worldPosition);
    put(ng, s.geometricNormal);
    put(org, s.raySource);
    const Vec3 unitDir = normalize(dir);
    s.cosine = std::max(0.0, -dot(n, unitDir));
    if (constants)
        std::memcpy(s.objectTransform, constants->transform, sizeof s.objectTransform);
    else
        rowTransform(o, s.objectTransform);
    s.objectId = id;
    s.polygonIndex = polygon;
    put(n, s.normal);
    put(surface.color, s.color);
    s.luminosity = surface.luminosity;
    s.diffuse = surface.diffuse;
    s.specular = surface.specular;
    s.mirror = surface.mirror;
    s.transparency = surface.transparency;
    return unitDir;
}

}  // namespace zkhost
