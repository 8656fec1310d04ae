// The renderer's core: generated meshes, deformers, OBJ reading, and the
// sample a hit produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "zkhost/geom/deform.h"
#include "zkhost/geom/mesh.h"
#include "zkrender/image.h"
#include "zkrender/renderer.h"
#include "zkrender/tracer.h"

using namespace zkrender;

namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 centroid(const Mesh &m, const std::vector<int> &poly) {
    Vec3 c;
    for (int i : poly) c = c + m.points[i];
    return c * (1.0 / static_cast<double>(poly.size()));
}

// Each directed edge appears once, and its reverse once: a closed surface
// whose polygons all turn the same way.
void expectClosedAndConsistent(const Mesh &m) {
    std::map<std::pair<int, int>, int> edges;
    for (const auto &poly : m.polygons)
        for (size_t i = 0; i < poly.size(); ++i) ++edges[{poly[i], poly[(i + 1) % poly.size()]}];
    for (const auto &[edge, count] : edges) {
        EXPECT_EQ(count, 1) << edge.first << "->" << edge.second;
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << "->" << edge.second;
    }
}

struct ShapeCase {
    const char *name;
    int resolution;
    size_t points, polygons, quads;
    bool closed;
};

}  // namespace

TEST(Shapes, CountsOrientationAndClosure) {
    const ShapeCase cases[] = {
        // 8 around, 4 rings: 2 fans of 8 triangles, 2 rows of 8 quads.
        {"sphere", 8, 1 + 3 * 8 + 1, 32, 16, true},
        {"plane", 3, 16, 9, 9, false},
        {"cube", 2, 6 * 9, 24, 24, false},
        // 8 around, 2 rows of side quads, two caps of 8 triangles each.
        {"cylinder", 8, 9 * 3 + 2 * 9, 16 + 16, 16, false},
        {"torus", 8, 8 * 4, 32, 32, true},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        std::string error;
        ASSERT_TRUE(makeShape(c.name, c.resolution, m, error)) << error;
        EXPECT_TRUE(validateMesh(m, error)) << error;
        EXPECT_EQ(m.points.size(), c.points);
        EXPECT_EQ(m.polygons.size(), c.polygons);
        size_t quads = 0;
        for (const auto &p : m.polygons) quads += p.size() == 4;
        EXPECT_EQ(quads, c.quads);
        if (c.closed) expectClosedAndConsistent(m);
        // Every polygon faces outward: away from the centre (the tube's
        // centre line for the torus, +Y for the plane).
        for (size_t p = 0; p < m.polygons.size(); ++p) {
            Vec3 n = polygonNormal(m.points, m.polygons[p]);
            Vec3 at = centroid(m, m.polygons[p]);
            Vec3 out = at;
            if (std::string(c.name) == "plane") out = {0, 1, 0};
            if (std::string(c.name) == "torus") {
                Vec3 ring = normalize(Vec3{at.x, 0, at.z});
                out = at - ring;
            }
            if (std::string(c.name) == "cylinder" && std::fabs(std::fabs(at.y) - 1) > 1e-9)
                out = {at.x, 0, at.z};
            ASSERT_GT(dot(n, out), 0) << "polygon " << p;
        }
    }
    Mesh m;
    std::string error;
    EXPECT_FALSE(makeShape("cone", 8, m, error));
    EXPECT_NE(error.find("cone"), std::string::npos);
}

TEST(Shapes, PointNormalsOfASphereAreRadial) {
    Mesh m = makeSphere(16);
    std::vector<Vec3> n = pointNormals(m.points, m.polygons);
    for (size_t i = 0; i < m.points.size(); ++i) EXPECT_GT(dot(n[i], m.points[i]), 0.99) << i;
}

TEST(Shapes, TriangulationNamesThePolygonNotTheTriangle) {
    // Convex polygons: a fan from the first point, turning the polygon's way.
    std::vector<Vec3> points;
    for (int i = 0; i < 6; ++i) points.push_back({std::cos(i * kPi / 3), std::sin(i * kPi / 3), 0});
    std::vector<std::vector<int>> polys = {{0, 1, 2}, {0, 2, 3, 4}, {1, 2, 3, 4, 5}};
    Triangulation t = triangulate(points, polys);
    EXPECT_EQ(t.polygonOf, (std::vector<int>{0, 1, 1, 2, 2, 2}));
    ASSERT_EQ(t.triangles.size(), 3 * t.polygonOf.size());
    EXPECT_EQ(std::vector<int>(t.triangles.begin() + 3, t.triangles.begin() + 9),
              (std::vector<int>{0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(std::vector<int>(t.corners.begin() + 3, t.corners.begin() + 9),
              (std::vector<int>{0, 1, 2, 0, 2, 3}));
}

namespace {

using Outline = std::vector<std::pair<double, double>>;

// Even-odd rule: the reference for what a polygon covers.
bool insideOutline(const Outline &o, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = o.size() - 1; i < o.size(); j = i++) {
        const auto &a = o[i], &b = o[j];
        if ((a.second > y) != (b.second > y) &&
            x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
            in = !in;
    }
    return in;
}

double distanceToOutline(const Outline &o, double x, double y) {
    double best = 1e300;
    for (size_t i = 0, j = o.size() - 1; i < o.size(); j = i++) {
        const double ax = o[j].first, ay = o[j].second, bx = o[i].first, by = o[i].second;
        const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        double s = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
        s = s < 0 ? 0 : (s > 1 ? 1 : s);
        best = std::min(best, std::hypot(x - ax - s * dx, y - ay - s * dy));
    }
    return best;
}

// A ring of n segments between radii 1 and 0.5, cut open at +X by a slit:
// outer circle counter-clockwise from the slit, across the slit, inner
// circle clockwise, back across; the slit's ends are each given twice.
Outline slitRing(int n) {
    Outline o;
    for (int i = 0; i <= n; ++i)
        o.push_back({std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n)});
    o.back() = o.front();
    for (int i = n; i >= 0; --i)
        o.push_back({0.5 * std::cos(2 * kPi * i / n), 0.5 * std::sin(2 * kPi * i / n)});
    o.back() = {0.5, 0};
    o[n + 1] = {0.5, 0};
    return o;
}

}  // namespace

// Rays straight at one polygon, in the plane z = 0 seen from +Z, on a grid:
// each hits where the outline covers the point and nowhere else, and lands
// on a triangle of that polygon turning its way.  Points close to an edge
// are left out (single-precision rays).
TEST(Shapes, ConcavePolygonsCoverExactlyTheirArea) {
    struct Case {
        const char *name;
        Outline outline;
    };
    const std::vector<Case> cases = {
        {"square", {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}},
        {"L-shape", {{-1, -1}, {1, -1}, {1, -0.4}, {-0.4, -0.4}, {-0.4, 1}, {-1, 1}}},
        {"comb",
         {{-1, -1},
          {1, -1},
          {1, 1},
          {0.6, 1},
          {0.6, -0.5},
          {0.2, -0.5},
          {0.2, 1},
          {-0.2, 1},
          {-0.2, -0.5},
          {-0.6, -0.5},
          {-0.6, 1},
          {-1, 1}}},
        {"ring with a slit", slitRing(32)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RenderScene scene;
        RenderObject o;
        o.name = c.name;
        std::vector<int> polygon;
        // The outline's points, a point of the file once per place, so that
        // the slit's two ends are shared corners as a modeller writes them.
        std::map<std::pair<double, double>, int> placed;
        for (const auto &p : c.outline) {
            auto it = placed.find(p);
            if (it == placed.end()) {
                it = placed.emplace(p, static_cast<int>(o.rest.points.size())).first;
                o.rest.points.push_back({p.first, p.second, 0});
            }
            polygon.push_back(it->second);
        }
        o.rest.polygons.push_back(polygon);
        scene.objects.push_back(o);
        prepareFrame(scene, 0);
        Tracer tracer;
        std::string error;
        ASSERT_TRUE(tracer.build(scene, error)) << error;
        for (int k = 0; k < static_cast<int>(tracer.triangleCount(0)); ++k) {
            const TriangleRecord &t = tracer.triangle(0, k);
            const Vec3 &a = o.rest.points[t.points[0]], &b = o.rest.points[t.points[1]],
                       &d = o.rest.points[t.points[2]];
            EXPECT_GE(cross(b - a, d - a).z, 0) << "triangle " << k << " turns back";
        }
        int wrong = 0, checked = 0;
        for (int i = 0; i < 101; ++i)
            for (int j = 0; j < 101; ++j) {
                const double x = -1.05 + 2.1 * i / 100, y = -1.05 + 2.1 * j / 100;
                if (distanceToOutline(c.outline, x, y) < 1e-3) continue;
                Hit hit;
                const bool hits = tracer.intersect({x, y, 5}, {0, 0, -1}, 0, 100, hit);
                wrong += hits != insideOutline(c.outline, x, y);
                ++checked;
            }
        EXPECT_EQ(wrong, 0) << "of " << checked << " rays";
    }
}

TEST(Obj, ReadsQuadsAsQuadsAndRejectsBadFiles) {
    std::string dir = ::testing::TempDir();
    std::string good = dir + "/zkrender_good.obj";
    std::ofstream(good) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
                           "f 1 2 3 4\nf 2 5 3\n";
    Mesh m;
    std::string error;
    ASSERT_TRUE(loadObj(good, m, error)) << error;
    ASSERT_EQ(m.polygons.size(), 2u);
    EXPECT_EQ(m.polygons[0], (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m.polygons[1], (std::vector<int>{1, 4, 2}));

    std::string bad = dir + "/zkrender_bad.obj";
    std::ofstream(bad) << "v 0 0 0\nv 1 0 0\nf 1 2 7\n";
    EXPECT_FALSE(loadObj(bad, m, error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_FALSE(loadObj(dir + "/zkrender_missing.obj", m, error));
    EXPECT_NE(error.find("zkrender_missing.obj"), std::string::npos) << error;
    std::string empty = dir + "/zkrender_empty.obj";
    std::ofstream(empty) << "# nothing\n";
    EXPECT_FALSE(loadObj(empty, m, error));
}

// Each polygon keeps the surface its file gives it, in the reader's polygon
// order: faces before any "usemtl" and primitives without a material have
// none, a name used again is the same surface, and a face the OBJ parser
// drops (two corners) shifts nothing.
TEST(MeshFiles, EachPolygonKeepsItsFilesSurface) {
    const std::string dir = ::testing::TempDir();
    const std::string obj = dir + "/zkrender_groups.obj";
    std::ofstream(obj) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                          "f 1 2 3\nusemtl Paint\nf 1 2 3 4\nf 1 2\n"
                          "usemtl\tFur extra\nf 1 3 4\nusemtl Paint\nf 2 3 4\n";
    // One triangle's points, shared by three primitives: a named material,
    // an unnamed one and none.
    const std::string gltf = dir + "/zkrender_groups.gltf";
    std::ofstream(gltf) << R"({"asset": {"version": "2.0"},
        "buffers": [{"byteLength": 36, "uri":
          "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
        "bufferViews": [{"buffer": 0, "byteLength": 36}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 0]}],
        "materials": [{"name": "Red"}, {}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0},
                                   {"attributes": {"POSITION": 0}, "material": 1},
                                   {"attributes": {"POSITION": 0}}]}]})";
    struct Case {
        std::string path;
        bool gltf;
        std::vector<std::string> surfaces;
        std::vector<int> surfaceOf;
    } cases[] = {
        {obj, false, {"Paint", "Fur"}, {-1, 0, 1, 0}},
        {gltf, true, {"Red", "material 1"}, {0, 1, -1}},
    };
    for (const Case &c : cases) {
        Mesh m;
        std::string error;
        ASSERT_TRUE(c.gltf ? loadGltf(c.path, m, error) : loadObj(c.path, m, error)) << error;
        EXPECT_EQ(m.surfaces, c.surfaces) << c.path;
        EXPECT_EQ(m.surfaceOf, c.surfaceOf) << c.path;
    }
    // Without names, nothing changes from a file read before surfaces were.
    const std::string plain = dir + "/zkrender_plain.obj";
    std::ofstream(plain) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl\nf 1 2 3\n";
    Mesh m;
    std::string error;
    ASSERT_TRUE(loadObj(plain, m, error)) << error;
    EXPECT_TRUE(m.surfaces.empty());
    EXPECT_TRUE(m.surfaceOf.empty());
}

TEST(Deformers, KeyedValuesHoldOutsideAndInterpolateBetween) {
    Keyed k{{1, 3}, {10, 30}};
    EXPECT_EQ(k.at(0), 10);
    EXPECT_EQ(k.at(2), 20);
    EXPECT_EQ(k.at(5), 30);
    EXPECT_EQ(Keyed::constant(4).at(100), 4);
}

TEST(Deformers, EachMovesPointsAsDescribed) {
    Deformer stretch;
    stretch.kind = DeformKind::Stretch;
    stretch.axis = 1;
    stretch.amount = Keyed{{0, 1}, {0, 1}};  // grows over the first second
    Vec3 p = deformPoint(stretch, {0.5, 2, 0.5}, 1);
    EXPECT_DOUBLE_EQ(p.y, 4);
    EXPECT_DOUBLE_EQ(p.x, 0.5);
    EXPECT_DOUBLE_EQ(deformPoint(stretch, {0.5, 2, 0.5}, 0).y, 2);

    Deformer twist;
    twist.kind = DeformKind::Twist;
    twist.axis = 1;
    twist.amount = Keyed::constant(90);  // degrees per unit
    Vec3 q = deformPoint(twist, {1, 1, 0}, 0);
    EXPECT_NEAR(q.x, 0, 1e-12);
    EXPECT_NEAR(q.z, -1, 1e-12);  // a right-handed quarter turn about Y at height 1
    EXPECT_DOUBLE_EQ(q.y, 1);
    Vec3 base = deformPoint(twist, {1, 0, 0}, 0);
    EXPECT_DOUBLE_EQ(base.x, 1);

    // A bend keeps lengths along the bent line: the axis becomes an arc of
    // radius 1 / curvature.
    Deformer bend;
    bend.kind = DeformKind::Bend;
    bend.axis = 1;
    bend.toward = 0;
    bend.amount = Keyed::constant(90);  // a quarter turn per unit
    Vec3 top = deformPoint(bend, {0, 1, 0}, 0);
    double r = 1 / (kPi / 2);
    EXPECT_NEAR(top.x, r, 1e-12);
    EXPECT_NEAR(top.y, r, 1e-12);
    Vec3 mid = deformPoint(bend, {0, 0.5, 0}, 0);
    EXPECT_NEAR(length(mid - Vec3{r, 0, 0}), r, 1e-12);

    // The wave travels: the shape at t + dt is the shape at t moved along
    // the axis by speed * wavelength * dt.
    Deformer wave;
    wave.kind = DeformKind::Wave;
    wave.axis = 0;
    wave.toward = 1;
    wave.amount = Keyed::constant(0.2);
    wave.wavelength = 2;
    wave.speed = 0.5;
    for (double s : {-0.7, 0.1, 0.9}) {
        double now = deformPoint(wave, {s, 0, 0}, 0).y;
        double later = deformPoint(wave, {s + 0.5 * 2 * 0.3, 0, 0}, 0.3).y;
        EXPECT_NEAR(now, later, 1e-12);
    }
    EXPECT_NEAR(deformPoint(wave, {0.5, 0, 0}, 0).y, 0.2, 1e-12);  // a crest
}

namespace {

// A 2 x 2 plane grid of one quad per unit, scaled, rotated to face +Z and
// moved; stretched along X by a deformer.
RenderScene planeScene() {
    RenderScene scene;
    RenderObject o;
    o.name = "plane";
    o.id = 0x42;
    o.rest = makePlane(2);
    Deformer d;
    d.kind = DeformKind::Stretch;
    d.axis = 0;
    d.amount = Keyed::constant(0.5);
    o.deformers.push_back(d);
    o.linear = rotation(0, kPi / 2);  // +Y turns to +Z
    o.translation = {0, 0, -3};
    scene.objects.push_back(o);
    scene.camera.position = {0, 0, 5};
    RenderLight l;
    l.id = 0x7;
    l.type = 0;
    l.direction = {0, 0, -1};
    scene.lights.push_back(l);
    prepareFrame(scene, 0);
    return scene;
}

}  // namespace

TEST(Samples, HitFillsPositionsNormalsAndPolygon) {
    RenderScene scene = planeScene();
    Tracer tracer;
    std::string error;
    ASSERT_TRUE(tracer.build(scene, error)) << error;
    Renderer renderer(scene, tracer);

    // World (0.3, -0.4, -3): deformed object point (0.3, 0, 0.4), rest point
    // (0.2, 0, 0.4): the quad at column 1, row 0 (u toward +X, v toward -Z),
    // inside the second of the two triangles its split makes.
    Vec3 org{0.3, -0.4, 5}, dir{0, 0, -1};
    Hit hit;
    ASSERT_TRUE(tracer.intersect(org, dir, 0, 100, hit));
    EXPECT_EQ(hit.triangle, 3);
    ShadeSample s;
    Renderer::Context ctx{};
    renderer.fillSample(hit, org, dir, ctx, s);
    EXPECT_NEAR(s.objectPosition[0], 0.2, 1e-6);
    EXPECT_NEAR(s.objectPosition[1], 0, 1e-9);
    EXPECT_NEAR(s.objectPosition[2], 0.4, 1e-6);
    EXPECT_NEAR(s.worldPosition[0], 0.3, 1e-6);
    EXPECT_NEAR(s.worldPosition[1], -0.4, 1e-6);
    EXPECT_NEAR(s.worldPosition[2], -3, 1e-6);
    EXPECT_EQ(s.polygonIndex, 1);
    EXPECT_EQ(s.objectId, 0x42u);
    for (const double *n : {s.normal, s.geometricNormal}) {
        EXPECT_NEAR(n[0], 0, 1e-9);
        EXPECT_NEAR(n[2], 1, 1e-9);
    }
    EXPECT_NEAR(s.cosine, 1, 1e-9);
    EXPECT_EQ(s.raySource[2], 5);
    // A row vector times objectTransform is the world vector: object +Y
    // (the plane's normal) turns to world +Z.
    const double *m = s.objectTransform;
    EXPECT_NEAR(m[3], 0, 1e-12);
    EXPECT_NEAR(m[4], 0, 1e-12);
    EXPECT_NEAR(m[5], 1, 1e-12);
    EXPECT_EQ(s.hostContext, &ctx);

    // Seen from behind, both normals turn to face the viewer.
    Vec3 back{0.3, -0.4, -8}, up{0, 0, 1};
    ASSERT_TRUE(tracer.intersect(back, up, 0, 100, hit));
    renderer.fillSample(hit, back, up, ctx, s);
    EXPECT_NEAR(s.normal[2], -1, 1e-9);
    EXPECT_NEAR(s.geometricNormal[2], -1, 1e-9);
}

TEST(Samples, IlluminateAndRayCastAnswerFromTheScene) {
    RenderScene scene = planeScene();
    // A small occluder above the plane's centre.
    RenderObject blocker;
    blocker.id = 0x43;
    blocker.rest = makeCube(1);
    blocker.linear = Mat3{};
    for (int i = 0; i < 3; ++i) blocker.linear.m[i][i] = 0.2;
    blocker.translation = {0, 0, -1};
    scene.objects.push_back(blocker);
    prepareFrame(scene, 0);
    Tracer tracer;
    std::string error;
    ASSERT_TRUE(tracer.build(scene, error)) << error;
    Renderer renderer(scene, tracer);

    Vec3 dir, color;
    EXPECT_EQ(renderer.illuminate(0x7, {0.9, 0, -2.999}, 0, dir, color), 1);
    EXPECT_EQ(dir.z, -1);
    EXPECT_EQ(color.x, 1);
    EXPECT_EQ(renderer.illuminate(0x7, {0, 0, -2.999}, 0, dir, color), 0);  // in the shadow
    EXPECT_EQ(color.x, 0);
    EXPECT_EQ(renderer.illuminate(0x99, {0.9, 0, -2.999}, 0, dir, color), 0);  // no such light
    scene.lights[0].shadows = false;
    EXPECT_EQ(renderer.illuminate(0x7, {0, 0, -2.999}, 0, dir, color), 1);

    EXPECT_NEAR(renderer.rayCast({0, 0, 0}, {0, 0, -2}), 0.8, 1e-5);  // cube's face at z = -0.8
    EXPECT_NEAR(renderer.rayCast({0.9, 0, 0}, {0, 0, -1}), 3, 1e-5);
    EXPECT_EQ(renderer.rayCast({0.9, 0, 0}, {0, 0, 1}), -1.0);
    EXPECT_EQ(renderer.rayCast({0.9, 0, 0}, {0, 0, 0}), -1.0);
}

TEST(Samples, ShadersSeeTheSampleAndTheirChangesReachThePicture) {
    RenderScene scene = planeScene();
    scene.objects[0].surface.color = {1, 1, 1};
    scene.ambient = 0;
    Tracer tracer;
    std::string error;
    ASSERT_TRUE(tracer.build(scene, error)) << error;
    Renderer renderer(scene, tracer);
    Vec3 plain = renderer.trace({0.5, 0, 5}, {0, 0, -1}, 0);
    EXPECT_NEAR(plain.x, 1, 1e-9);  // white, lit head-on

    int calls = 0;
    renderer.setShaderHook([&](int object, ShadeSample &s) {
        ++calls;
        EXPECT_EQ(object, 0);
        // Through the sample's own callbacks, as a module calls them.
        double d[3], c[3];
        EXPECT_EQ(s.illuminate(s.hostContext, 0x7, s.worldPosition, d, c), 1);
        double away[3] = {0, 0, 1};
        EXPECT_EQ(s.rayCast(s.hostContext, s.worldPosition, away), -1.0);
        s.color[1] = 0;
        s.luminosity = 0.5;
    });
    Vec3 shaded = renderer.trace({0.5, 0, 5}, {0, 0, -1}, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_NEAR(shaded.x, 1.5, 1e-9);
    EXPECT_NEAR(shaded.y, 0, 1e-9);
}

TEST(Samples, CameraRaysPassTheBackOfSingleSidedPolygons) {
    RenderScene scene = planeScene();
    scene.background = {0.25, 0.5, 0.75};
    scene.objects[0].surface.color = {1, 1, 1};
    Tracer tracer;
    std::string error;
    ASSERT_TRUE(tracer.build(scene, error)) << error;
    Renderer renderer(scene, tracer);
    Vec3 from{0.3, -0.4, -8}, up{0, 0, 1};
    EXPECT_EQ(renderer.trace(from, up, 0).x, 0.25);
    scene.objects[0].surface.doubleSided = true;
    EXPECT_NE(renderer.trace(from, up, 0).x, 0.25);
    // Shadows and rayCast see both sides.
    EXPECT_NEAR(renderer.rayCast(from, up), 5, 1e-5);
}

TEST(Samples, SupersamplesSpreadOverThePixel) {
    double dx, dy;
    samplePosition(0, 1, dx, dy);
    EXPECT_EQ(dx, 0.5);
    EXPECT_EQ(dy, 0.5);
    for (int k = 0; k < 4; ++k) {
        samplePosition(k, 4, dx, dy);
        EXPECT_GE(dx, 0);
        EXPECT_LT(dx, 1);
        EXPECT_GE(dy, 0);
        EXPECT_LT(dy, 1);
        EXPECT_NEAR(dx, (k + 0.5) / 4, 1e-12);
    }
}

// The encoder's file decodes to exactly the bytes it was given: small and
// odd sizes, and an image of noise large enough for many data chunks,
// whose checksums are verified too.
TEST(Png, WrittenImagesReadBackExactly) {
    struct Size {
        int width, height;
    } sizes[] = {{1, 1}, {3, 2}, {7, 5}, {300, 257}};
    unsigned seed = 12345;
    for (const Size &size : sizes) {
        std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
        for (size_t i = 0; i < rgb.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // Noise in the large image, a gradient in the small ones.
            rgb[i] = static_cast<uint8_t>(size.width > 100 ? seed >> 24 : i * 37);
        }
        std::string path = ::testing::TempDir() + "png_roundtrip.png";
        std::string error;
        ASSERT_TRUE(writePng(path, size.width, size.height, rgb, error)) << error;
        int w = 0, h = 0;
        std::vector<uint8_t> back;
        ASSERT_TRUE(readPng(path, w, h, back, error)) << error;
        EXPECT_EQ(w, size.width);
        EXPECT_EQ(h, size.height);
        EXPECT_TRUE(back == rgb) << size.width << "x" << size.height;

        // Every chunk's CRC covers its type and data.
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
        auto word = [&](size_t at) {
            return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
                   bytes[at + 2] << 8 | bytes[at + 3];
        };
        int chunks = 0;
        for (size_t at = 8; at + 12 <= bytes.size(); ++chunks) {
            uint32_t length = word(at);
            ASSERT_LE(at + 12 + length, bytes.size());
            uint32_t crc = 0xFFFFFFFFu;
            for (size_t i = at + 4; i < at + 8 + length; ++i) {
                crc ^= bytes[i];
                for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            }
            EXPECT_EQ(crc ^ 0xFFFFFFFFu, word(at + 8 + length)) << "chunk " << chunks;
            at += 12 + length;
        }
        EXPECT_GE(chunks, size.width > 100 ? 5 : 3);  // IHDR, IDAT..., IEND
    }
    std::string error;
    EXPECT_FALSE(writePng("/nonexistent-dir/x.png", 2, 2, std::vector<uint8_t>(12), error));
    EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos);
}

// The display bytes come from a table; it must give what the formula gives
// for every float in [0, 1], and for the values outside it.  The sanitizer
// build, many times slower, checks every 61st float (the same code).
TEST(Image, DisplayTableMatchesTheFormulaForEveryFloat) {
    const uint32_t one = 0x3F800000u;
#if defined(__SANITIZE_ADDRESS__)
    const uint32_t step = 61;
#else
    const uint32_t step = 1;
#endif
    const unsigned threads = 8;
    std::vector<long long> wrong(threads, 0), fell(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<float> values(4096);
            std::vector<uint8_t> bytes(values.size());
            const uint32_t first = one / threads * t,
                           last = t + 1 == threads ? one + 1 : one / threads * (t + 1);
            int previous = -1;
            for (uint32_t b = first; b < last;) {
                size_t n = 0;
                for (; n < values.size() && b < last; ++n, b += step)
                    std::memcpy(&values[n], &b, sizeof b);
                zkrender::toBytes(values.data(), n, bytes.data());
                for (size_t i = 0; i < n; ++i) {
                    const int want = zkrender::displayByte(values[i]);
                    wrong[t] += bytes[i] != want;
                    fell[t] += want < previous;
                    previous = want;
                }
            }
        });
    for (std::thread &w : workers) w.join();
    long long wrongs = 0, falls = 0;
    for (unsigned t = 0; t < threads; ++t) {
        wrongs += wrong[t];
        falls += fell[t];
    }
    EXPECT_EQ(wrongs, 0);
    EXPECT_EQ(falls, 0);  // the formula never falls: what the table relies on
    const float odd[] = {-0.0f, -1.0f, 2.0f, 1e30f, NAN, INFINITY, -INFINITY, 1e-45f};
    uint8_t got[8];
    zkrender::toBytes(odd, 8, got);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], zkrender::displayByte(odd[i])) << odd[i];
}
