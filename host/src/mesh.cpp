/*
 * Builds simple shapes as polygon meshes, checks meshes for consistency and computes normals. Each
 * maker appends points and then polygons that index them, wound counter-clockwise seen from the
 * front or outside, which is the side the computed normals point to. Plane, cube and cylinder wall
 * share the grid helpers, while sphere and torus do their own index arithmetic. The normal
 * functions index points without checking, so a mesh from elsewhere has to pass validateMesh
 * first.
 */
#include "zkhost/geom/mesh.h"

#include <algorithm>
#include <cmath>

#include "zkhost/io.h"

namespace zkhost::geom {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Adds a grid of (rows + 1) x (cols + 1) points from f(u, v) with u, v in
// [0, 1]; returns the index of its first point.
template <class F>
int addGridPoints(Mesh &m, int rows, int cols, F f) {
    // Points are stored row by row with u running fastest, the order addGridQuads relies on. rows
    // and cols must be at least 1, since both are divisors below.
    int base = static_cast<int>(m.points.size());
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c)
            m.points.push_back(f(static_cast<double>(c) / cols, static_cast<double>(r) / rows));
    return base;
}

// Quads of a grid made by addGridPoints.  f(u, v) must be laid out so that
// increasing u then increasing v turns counter-clockwise seen from the front.
void addGridQuads(Mesh &m, int base, int rows, int cols) {
    // A row has one more point than it has quads. With base 0, rows 1 and cols 2 the stride is 3
    // and the quads are {0, 1, 4, 3} and {1, 2, 5, 4}.
    int stride = cols + 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int a = base + r * stride + c;
            m.polygons.push_back({a, a + 1, a + 1 + stride, a + stride});
        }
}

}  // namespace

Mesh makeSphere(int resolution) {
    int around = std::max(resolution, 3);
    // Two rings of faces are the least that leave a circle of points between the poles. Resolution
    // 3 gives around 3 and rings 2: five points and six triangles.
    int rings = std::max(around / 2, 2);
    Mesh m;
    m.points.push_back({0, 1, 0});  // north pole
    for (int r = 1; r < rings; ++r) {
        double theta = kPi * r / rings;
        for (int c = 0; c < around; ++c) {
            double phi = 2 * kPi * c / around;
            // The minus on z makes growing phi turn counter-clockwise seen from +Y, which the
            // winding of the faces below depends on.
            m.points.push_back({std::sin(theta) * std::cos(phi), std::cos(theta),
                                -std::sin(theta) * std::sin(phi)});
        }
    }
    int south = static_cast<int>(m.points.size());
    m.points.push_back({0, -1, 0});
    // Circles count from 1 because index 0 is the north pole. The remainder joins the last column
    // to the first: with around 8, at(2, 8) is 1 + 8 + 0 = 9, the same as at(2, 0).
    auto at = [&](int ring, int c) { return 1 + (ring - 1) * around + (c % around); };
    for (int c = 0; c < around; ++c) m.polygons.push_back({0, at(1, c), at(1, c + 1)});
    // Quads between neighbouring circles; with rings 2 there is a single circle and this loop adds
    // nothing.
    for (int r = 1; r + 1 < rings; ++r)
        for (int c = 0; c < around; ++c)
            m.polygons.push_back({at(r, c), at(r + 1, c), at(r + 1, c + 1), at(r, c + 1)});
    for (int c = 0; c < around; ++c)
        m.polygons.push_back({at(rings - 1, c), south, at(rings - 1, c + 1)});
    return m;
}

Mesh makePlane(int resolution) {
    // Zero or a negative resolution would make the grid helper divide by zero or add no points.
    int n = std::max(resolution, 1);
    Mesh m;
    // u along +X, v along -Z: counter-clockwise seen from +Y.
    int base = addGridPoints(m, n, n, [](double u, double v) {
        return Vec3{2 * u - 1, 0, 1 - 2 * v};
    });
    addGridQuads(m, base, n, n);
    return m;
}

Mesh makeCube(int resolution) {
    int n = std::max(resolution, 1);
    Mesh m;
    // Each face: outward axis, and two in-plane axes a, b with a x b = outward.
    struct Face {
        Vec3 out, a, b;
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    // Every face gets its own points, so the cube's edges and corners are repeated: n = 1 gives 24
    // points for 6 quads. pointNormals therefore does not average across an edge, and the faces
    // stay flat.
    for (const Face &f : faces) {
        int base = addGridPoints(m, n, n, [&](double u, double v) {
            return f.out + f.a * (2 * u - 1) + f.b * (2 * v - 1);
        });
        addGridQuads(m, base, n, n);
    }
    return m;
}

Mesh makeCylinder(int resolution) {
    int around = std::max(resolution, 3);
    // Resolution 16 gives 4 rows up the wall; anything below 8 gives one.
    int rows = std::max(around / 4, 1);
    Mesh m;
    // u around (counter-clockwise seen from +Y is -sin for z), v up.
    int base = addGridPoints(m, rows, around, [&](double u, double v) {
        double phi = 2 * kPi * u;
        return Vec3{std::cos(phi), 2 * v - 1, -std::sin(phi)};
    });
    // The column at u = 1 lies on the one at u = 0, up to rounding, but has its own points. Each
    // row so has around + 1 points, and the wall's quads need no wrapping index.
    addGridQuads(m, base, rows, around);
    // Caps with points of their own, so the rim keeps a sharp edge.
    for (int side = 0; side < 2; ++side) {
        double y = side == 0 ? 1 : -1;
        int centre = static_cast<int>(m.points.size());
        m.points.push_back({0, y, 0});
        for (int c = 0; c < around; ++c) {
            double phi = 2 * kPi * c / around;
            m.points.push_back({std::cos(phi), y, -std::sin(phi)});
        }
        for (int c = 0; c < around; ++c) {
            // The remainder closes the fan by joining the last rim point to the first.
            int p = centre + 1 + c, q = centre + 1 + (c + 1) % around;
            // Seen from below the rim runs clockwise, so the lower cap swaps p and q to face
            // outwards.
            if (side == 0)
                m.polygons.push_back({centre, p, q});
            else
                m.polygons.push_back({centre, q, p});
        }
    }
    return m;
}

Mesh makeTorus(int resolution) {
    int around = std::max(resolution, 3);
    int tube = std::max(around / 2, 3);
    // The tube's centre line has radius 1, so the torus reaches 1.35 from the axis, leaves a hole
    // of radius 0.65 and spans y from -0.35 to 0.35.
    const double ring = 1.0, radius = 0.35;
    Mesh m;
    for (int i = 0; i < around; ++i) {
        double phi = 2 * kPi * i / around;
        for (int j = 0; j < tube; ++j) {
            double theta = 2 * kPi * j / tube;
            double rr = ring + radius * std::cos(theta);
            m.points.push_back({rr * std::cos(phi), radius * std::sin(theta), -rr * std::sin(phi)});
        }
    }
    // Both directions wrap, so no point is repeated. Resolution 8 gives around 8 and tube 4, hence
    // 32 points and 32 quads, and at(8, 4) is point 0 again.
    auto at = [&](int i, int j) { return (i % around) * tube + (j % tube); };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j)
            m.polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    return m;
}

// Names must match exactly, case included. An unknown one fills `error` and leaves `out` as it
// was; on success `error` is not touched.
bool makeShape(const std::string &name, int resolution, Mesh &out, std::string &error) {
    if (name == "sphere")
        out = makeSphere(resolution);
    else if (name == "plane")
        out = makePlane(resolution);
    else if (name == "cube")
        out = makeCube(resolution);
    else if (name == "cylinder")
        out = makeCylinder(resolution);
    else if (name == "torus")
        out = makeTorus(resolution);
    else {
        error = "unknown shape \"" + brief(name) + "\" (sphere, plane, cube, cylinder or torus)";
        return false;
    }
    return true;
}

// Stops at the first problem and describes it in `error`, counting polygons and points from 0. A
// mesh without points or polygons passes.
bool validateMesh(const Mesh &mesh, std::string &error) {
    int n = static_cast<int>(mesh.points.size());
    for (size_t p = 0; p < mesh.polygons.size(); ++p) {
        const auto &poly = mesh.polygons[p];
        if (poly.size() < 3) {
            error = "polygon " + std::to_string(p) + " has fewer than three points";
            return false;
        }
        for (int i : poly)
            if (i < 0 || i >= n) {
                error = "polygon " + std::to_string(p) + " names point " + std::to_string(i) +
                        ", which does not exist";
                return false;
            }
    }
    // Normals are optional, but once given there must be one for each corner of each polygon, in
    // lists shaped like the polygons.
    if (!mesh.normals.empty()) {
        if (mesh.normals.size() != mesh.polygons.size()) {
            error = "the normals are given for " + std::to_string(mesh.normals.size()) + " of " +
                    std::to_string(mesh.polygons.size()) + " polygons";
            return false;
        }
        for (size_t p = 0; p < mesh.polygons.size(); ++p)
            if (mesh.normals[p].size() != mesh.polygons[p].size()) {
                error = "polygon " + std::to_string(p) + " has " +
                        std::to_string(mesh.normals[p].size()) + " normals for " +
                        std::to_string(mesh.polygons[p].size()) + " points";
                return false;
            }
    }
    if (!mesh.surfaceOf.empty() && mesh.surfaceOf.size() != mesh.polygons.size()) {
        error = "the surfaces are given for " + std::to_string(mesh.surfaceOf.size()) + " of " +
                std::to_string(mesh.polygons.size()) + " polygons";
        return false;
    }
    // -1 is accepted besides real indices, so with an empty surface list it is the only value that
    // passes.
    for (size_t p = 0; p < mesh.surfaceOf.size(); ++p)
        if (mesh.surfaceOf[p] < -1 || mesh.surfaceOf[p] >= static_cast<int>(mesh.surfaces.size())) {
            error = "polygon " + std::to_string(p) + " names surface " +
                    std::to_string(mesh.surfaceOf[p]) + ", which does not exist";
            return false;
        }
    for (size_t p = 0; p < mesh.points.size(); ++p) {
        const Vec3 &v = mesh.points[p];
        // Written as a negated <= because NaN fails every comparison: it is refused here, while a
        // test with > would let it through.
        if (!(std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate &&
              std::fabs(v.z) <= kMaxCoordinate)) {
            error = "point " + std::to_string(p) +
                    " has a coordinate that is not a finite number within +-1e15";
            return false;
        }
    }
    return true;
}

namespace {
// Twice the area vector of a polygon (Newell).
Vec3 newell(const std::vector<Vec3> &points, const std::vector<int> &polygon) {
    Vec3 n;
    size_t k = polygon.size();
    // Sums over the edges, with the remainder adding the closing one from last point to first. The
    // unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) gives n.z = 2, twice its area, positive
    // because it runs counter-clockwise seen from +Z.
    for (size_t i = 0; i < k; ++i) {
        const Vec3 &a = points[polygon[i]];
        const Vec3 &b = points[polygon[(i + 1) % k]];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}
}  // namespace

Vec3 polygonNormal(const std::vector<Vec3> &points, const std::vector<int> &polygon) {
    return normalize(newell(points, polygon));
}

std::vector<Vec3> pointNormals(const std::vector<Vec3> &points,
                               const std::vector<std::vector<int>> &polygons) {
    std::vector<Vec3> normals(points.size());
    for (const auto &poly : polygons) {
        Vec3 n = newell(points, poly);
        // The vector is added before normalizing, so its length acts as a weight: a polygon of
        // area 4 pulls the shared normal four times as hard as one of area 1.
        for (int i : poly) normals[i] = normals[i] + n;
    }
    for (Vec3 &n : normals) n = normalize(n);
    return normals;
}

}  // namespace zkhost::geom
