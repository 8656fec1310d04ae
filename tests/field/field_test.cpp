// Field displacement: capture, analysis worked values, stored record, list
// and the paths where host data could push reads or writes out of bounds.
#include "field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "effect_host.h"
#include "field_pass.h"
#include "host_faults.h"
#include "zk/alloc.h"

namespace {

using zk::FieldInstance;
using zk::Vector3;
using zkhost::Encoding;
using zkhost::Object;
using zkhost::Vec3;

// Every mesh, instance and count override in these tests uses this one id, so each test replaces
// the host's object rather than adding a second.
constexpr ItemId kObject = 11;

// Corner i of a cube centred at the origin: bits of i choose +-1 per axis.
Object cube() {
    // Point i takes its signs from the bits of i: 5 is binary 101, so point 5 is (1, -1, 1). Every
    // coordinate is 1 or -1, which lets the normal test derive the expected normal from the rest
    // position alone.
    std::vector<Vec3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back(Vec3{i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
    // Wound so that (P2 - P1) x (Pm - P1) points outward.
    return testhost::object(
        kObject, points,
        {{4, 5, 7, 6}, {0, 2, 3, 1}, {1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}});
}

// A right triangle with unit legs and no separate deformed shape, for tests that need some valid
// mesh but do not look at its stretch.
Object triangle() {
    return testhost::object(kObject, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
}

// The code under test keeps its instance list, Deform count, allocation budget and service
// pointers at module level, so each test must begin and end with them in a known state. Tests may
// leave instances behind: whatever is still on the list is destroyed in TearDown.
class FieldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zk::setAllocationBudget(-1);
        zk::deformInstanceCount = 0;
    }
    void TearDown() override {
        // The budget is lifted first, so a test that stops while memory is rationed does not pass
        // its limit on. The loop below destroys the list's head until none is left, which relies
        // on fieldDestroy unlinking what it frees.
        zk::setAllocationBudget(-1);
        while (zk::fieldInstances) zk::fieldDestroy(zk::fieldInstances);
        zk::deformInstanceCount = 0;
        // These pointers outlive the fixture and its host, so they are cleared for the next test,
        // which builds a host of its own.
        zk::objectAccess = nullptr;
        zk::objectHelp = nullptr;
    }
    // Installs the mesh, creates a version 2 instance already bound to kObject and runs one full
    // pass, so the result is ready to inspect. The instance stays on the module's list; callers
    // destroy it themselves when they analyse several meshes in turn, or leave it to TearDown.
    FieldInstance *analyse(Object mesh) {
        host.setObject(std::move(mesh));
        auto *field = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
        fieldPass(host, field, kObject);
        return field;
    }
    // Must stay declared before `counts`, which is constructed from it; members are built in
    // declaration order and destroyed in reverse.
    testhost::EffectHost host;
    testhost::MisreportedCounts counts{host};
};

// Each corner lies on three faces whose outward normals are the axes with that corner's signs.
// Their normalised sum is therefore the rest position divided by sqrt(3), about 0.577 per axis.
TEST_F(FieldTest, UndeformedCubeHasUnitStretchAndCornerNormals) {
    // Normals are computed only while a Deform instance is counted, and no real one is created
    // here.
    zk::deformInstanceCount = 1;
    FieldInstance *f = analyse(cube());
    ASSERT_NE(zk::findFieldInstance(kObject), nullptr);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // Exact equality is intended: rest and deformed edges have the same length, so each factor
        // is exactly 1.0, and so are their product and the mean over three faces.
        EXPECT_EQ(f->pointStretch[k], 1.0);
        EXPECT_EQ(f->pointPolygonCount[k], 3);
        const Vector3 &r = f->restPositions[k];
        const double s = 1.0 / std::sqrt(3.0);
        EXPECT_NEAR(f->pointNormal[k].x, r.x * s, 1e-12);
        EXPECT_NEAR(f->pointNormal[k].y, r.y * s, 1e-12);
        EXPECT_NEAR(f->pointNormal[k].z, r.z * s, 1e-12);
    }
}

// Each mesh has one polygon, so every point carries that polygon's stretch unmixed. A polygon of m
// points contributes m - 1 ratios of deformed to rest length. The doubled triangle gives 2 * 2 =
// 4, because P2-P3 also grows from sqrt(2) to 2 * sqrt(2). The quad gives three factors of 1.1,
// about 1.331.
TEST_F(FieldTest, StretchIsTheProductOfTheOpenEdgeChain) {
    struct Case {
        const char *name;
        std::vector<Vec3> rest, deformed;
        std::vector<std::vector<int>> polygons;
        double stretch;
    } cases[] = {
        {"triangle with doubled edges",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
         {{0, 1, 2}},
         4.0},
        {"quad scaled by 1.1",
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
         {{0, 0, 0}, {1.1, 0, 0}, {1.1, 1.1, 0}, {0, 1.1, 0}},
         {{0, 1, 2, 3}},
         1.1 * 1.1 * 1.1},
        // P3 swings about P2: only the closing edge P3-P1 changes length.
        {"closing edge ignored",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 0, 0}, {1, 0, 0}, {1, std::sqrt(2.0), 0}},
         {{0, 1, 2}},
         1.0},
        // Coincident rest points P1 = P2: that edge has no ratio and adds no factor.
        {"zero-length rest edge",
         {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
         {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}},
         {{0, 1, 2}},
         2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FieldInstance *f = analyse(testhost::object(kObject, c.rest, c.polygons, c.deformed));
        for (size_t k = 0; k < c.rest.size(); ++k) {
            EXPECT_NEAR(f->pointStretch[k], c.stretch, 1e-12);
            // The brush is derived from edges as well, so a coincident pair of points must not
            // turn it into NaN or infinity through a division by a zero length.
            EXPECT_TRUE(std::isfinite(f->pointBrush[k].x) && std::isfinite(f->pointBrush[k].y) &&
                        std::isfinite(f->pointBrush[k].z));
        }
        zk::fieldDestroy(f);
    }
}

// The brush is split into shares along the two rest edges at P1: u along P1-Pm, v along P1-P2. The
// same shares are then applied to the deformed edges, so the direction follows the surface.
TEST_F(FieldTest, BrushIsCarriedByTheDeformedEdges) {
    // Rectangle P1 (0,0) P2 (0,2) P3 (3,2) Pm (3,0); sheared so that the
    // edge P1-Pm turns toward +y and P1-P2 toward +x.
    const Object m = testhost::object(kObject, {{0, 0, 0}, {0, 2, 0}, {3, 2, 0}, {3, 0, 0}},
                                      {{0, 1, 2, 3}}, {{0, 0, 0}, {1, 2, 0}, {4, 3, 0}, {3, 1, 0}});
    // Only the brush's direction counts, and the rest edge lengths 3 and 2 do not scale the
    // shares: (1,1,0) gives sqrt(0.5) for both.
    struct Case {
        Vector3 brush;
        double u, v;
    } cases[] = {{{1, 0, 0}, 1.0, 0.0}, {{1, 1, 0}, std::sqrt(0.5), std::sqrt(0.5)}};
    for (const Case &c : cases) {
        host.setObject(m);
        auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
        // The brush has to be set between creation and the pass, since the analysis at the end of
        // the pass reads it; that is why analyse() is not used here.
        f->brush = c.brush;
        fieldPass(host, f, kObject);
        EXPECT_NEAR(f->polygonBrushU[0], c.u, 1e-12);
        EXPECT_NEAR(f->polygonBrushV[0], c.v, 1e-12);
        // The deformed edges P1-Pm = (3,1) and P1-P2 = (1,2) enter at full length, and only the
        // sum is normalised. For u = 1, v = 0 this gives (3,1) / sqrt(10); for equal shares it is
        // proportional to (4,3), which gives (0.8, 0.6).
        Vector3 g{c.u * 3 + c.v * 1, c.u * 1 + c.v * 2, 0};
        double l = std::sqrt(g.x * g.x + g.y * g.y);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(f->pointBrush[k].x, g.x / l, 1e-12);
            EXPECT_NEAR(f->pointBrush[k].y, g.y / l, 1e-12);
        }
        zk::fieldDestroy(f);
    }
}

TEST_F(FieldTest, UnusedPointsAndFlatBrushStayZero) {
    // Point 3 belongs only to a two-point polygon; the default brush (0,1,0)
    // is normal to the triangle in the plane y = 0.
    zk::deformInstanceCount = 1;
    // The two-point polygon {0, 3} takes no part in the analysis, so point 3 ends up with a count
    // of 0. Its averages must then stay zero instead of being divided by that count.
    FieldInstance *f = analyse(testhost::object(
        kObject, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 5, 5}}, {{0, 2, 1}, {0, 3}}));
    EXPECT_EQ(f->pointPolygonCount[3], 0);
    EXPECT_EQ(f->pointStretch[3], 0.0);
    EXPECT_EQ(f->pointNormal[3].x + f->pointNormal[3].y + f->pointNormal[3].z, 0.0);
    EXPECT_EQ(f->pointBrush[3].y, 0.0);
    // Both shares of a brush perpendicular to the polygon are zero, so there is no direction to
    // normalise and the result must be an exact zero vector.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f->pointBrush[k].x, 0.0);
        EXPECT_EQ(f->pointBrush[k].y, 0.0);
        EXPECT_EQ(f->pointBrush[k].z, 0.0);
    }
    EXPECT_EQ(f->pointNormal[0].y, 1.0);  // (P2-P1) x (Pm-P1) of (0,2,1) is +y

    // Without a Deform instance the next pass clears the normals.
    zk::deformInstanceCount = 0;
    // Mesh and brush are unchanged since the first pass, so this also shows that reusing an
    // analysis does not let the old normals survive.
    fieldPass(host, f, kObject);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f->pointNormal[k].y, 0.0);
}

TEST_F(FieldTest, BuffersGrowOnlyAndTheLastPointTriggersTheAnalysis) {
    Object m = testhost::object(kObject, {}, {});
    // Each point's x is its own index, which later shows whether the last slot was overwritten.
    for (int i = 0; i < 100; ++i) m.points.push_back(Vec3{double(i), 0, 0});
    for (int j = 0; j < 50; ++j) m.polygons.push_back({0, 1, 2});
    host.setObject(m);
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    fieldPass(host, f, kObject);
    EXPECT_EQ(f->pointCapacity, 100);
    EXPECT_EQ(f->polygonCapacity, 50);
    EXPECT_NE(f->meshHandle, nullptr);
    EXPECT_EQ(f->pointsReceived, 100);

    // A 101st point in the same pass is ignored.
    DisplaceSample extra{{9, 9, 9}, {9, 9, 9}};
    // With 100 points received and a capacity of 100, storing this sample would write one element
    // past the end of the buffers.
    zk::fieldEvaluate(f, &extra);
    EXPECT_EQ(f->pointsReceived, 100);
    EXPECT_EQ(f->restPositions[99].x, 99.0);

    // A smaller object keeps the capacity; the 80th point analyses.
    testhost::MisreportedCounts::Counts fewer;
    // Only the announced point count changes; the object in the scene still has its 100 points.
    fewer.infoPoints = 80;
    counts.set(kObject, fewer);
    // Cleared by hand so that a handle seen later can only come from this pass. The pass is then
    // driven call by call, because the test has to look between the 79th and the 80th point.
    f->meshHandle = nullptr;
    zk::fieldBeginPass(f, kObject);
    EXPECT_EQ(f->pointCapacity, 100);
    EXPECT_EQ(f->pointCount, 80);
    DisplaceSample s{};
    for (int i = 0; i < 79; ++i) zk::fieldEvaluate(f, &s);
    EXPECT_EQ(f->meshHandle, nullptr);
    const DisplaceSample last{{1, 2, 3}, {4, 5, 6}};
    DisplaceSample delivered = last;
    zk::fieldEvaluate(f, &delivered);
    EXPECT_NE(f->meshHandle, nullptr);
    EXPECT_EQ(std::memcmp(&delivered, &last, sizeof last), 0);  // the point is not moved
}

// Host data that disagrees with itself must never take an access outside
// the buffers (the sanitizer build checks the accesses themselves).
TEST_F(FieldTest, InconsistentMeshDataStaysInsideTheBuffers) {
    struct Case {
        const char *name;
        // For the announced counts, -1 means the object's own number. The extra counts are added
        // to what the access service reports, so the second case announces 3 points and 1 polygon
        // but then claims 43 and 7.
        int infoPoints, infoPolygons, extraPoints, extraPolygons;
        std::vector<std::vector<int>> polygons;
        int countAtPoint0;
    } cases[] = {
        {"point index beyond the object", -1, -1, 0, 0, {{0, 1, 2}, {0, 1, 7}}, 1},
        {"access counts above info counts", 3, 1, 40, 6, {{0, 1, 2}}, 1},
        {"more points delivered than announced", 2, -1, 0, 0, {{0, 1, 2}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object m = triangle();
        m.polygons = c.polygons;
        counts.set(kObject, {c.infoPoints, c.infoPolygons, c.extraPoints, c.extraPolygons});
        FieldInstance *f = analyse(m);
        // The analysis must still have run. A polygon naming a point outside the announced count
        // is left out: {0, 1, 7} adds nothing to point 0, and with two points announced even {0,
        // 1, 2} is unusable, hence a count of 0.
        ASSERT_NE(f->meshHandle, nullptr);
        EXPECT_EQ(f->pointPolygonCount[0], c.countAtPoint0);
        zk::fieldDestroy(f);
    }
}

TEST_F(FieldTest, AllocationFailureLeavesNoRecordForTheShaders) {
    host.setObject(cube());
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    zk::setAllocationBudget(0);
    fieldPass(host, f, kObject);
    EXPECT_EQ(zk::findFieldInstance(kObject), nullptr);
    EXPECT_EQ(f->pointCapacity, 0);

    // Growing fails half-way: every buffer is dropped, nothing half-sized stays.
    zk::setAllocationBudget(-1);
    // The triangle first leaves buffers for three points and a valid record, so the cube's eight
    // points force a real growth with something to lose.
    host.setObject(triangle());
    fieldPass(host, f, kObject);
    ASSERT_NE(zk::findFieldInstance(kObject), nullptr);
    host.setObject(cube());
    // Three allocations succeed and the fourth fails. Keeping the new buffers beside old ones
    // would leave them with different sizes under one capacity, so all are expected to be gone,
    // the triangle's included.
    zk::setAllocationBudget(3);
    fieldPass(host, f, kObject);
    EXPECT_EQ(zk::findFieldInstance(kObject), nullptr);
    EXPECT_EQ(f->pointCapacity, 0);
    EXPECT_EQ(f->restPositions, nullptr);

    zk::setAllocationBudget(-1);
    // The same instance recovers once memory is back: point 7 again lies on three faces.
    fieldPass(host, f, kObject);
    EXPECT_NE(zk::findFieldInstance(kObject), nullptr);
    EXPECT_EQ(f->pointPolygonCount[7], 3);
}

// ---- reuse of the last analysis ---------------------------------------------

// A 3 x 3 grid of quads and triangles, deformed unevenly, with a pentagon
// and a two-point polygon; `infoPoints` is the point count the host
// announces (-1: the object's own).
struct Patch {
    Object object;
    int infoPoints = -1;
};

Patch patch() {
    Patch m;
    std::vector<Vec3> rest, deformed;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Points are stored row by row, so point 4 * j + i sits at column i, row j. Point 6
            // has i = 2, j = 1: its rest x is 2.1 and y is 1.2, and its deformed x is 2.6.
            rest.push_back(Vec3{i + 0.1 * j, j + 0.05 * i * i, 0.2 * std::sin(i + j)});
            deformed.push_back(Vec3{1.3 * i, j + 0.1 * i * j, 0.1 * i});
        }
    m.object = testhost::object(kObject, rest,
                                {{8, 9, 13, 12},
                                 {0, 1, 5, 4},
                                 {1, 2, 6},
                                 {1, 6, 5},
                                 {2, 3, 7, 6},
                                 {4, 5, 9, 8},
                                 {5, 6, 10, 9},
                                 {6, 7, 11, 10},
                                 {10, 14},
                                 {9, 10, 14, 13, 12}},
                                deformed);
    return m;
}

// Every result of an analysis, bit for bit (per-polygon results of the
// polygons it uses).
void expectSameAnalysis(const FieldInstance &a, const FieldInstance &b, const Patch &mesh) {
    // This must hold before anything is compared, as the count sets how many bytes memcmp reads
    // from both instances. memcmp is stricter than ==: it tells -0.0 from 0.0 and accepts NaNs of
    // equal bits.
    ASSERT_EQ(a.pointCount, b.pointCount);
    ASSERT_NE(a.meshHandle, nullptr);
    size_t n = static_cast<size_t>(a.pointCount);
    EXPECT_EQ(std::memcmp(a.pointStretch, b.pointStretch, n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.pointBrush, b.pointBrush, n * sizeof(Vector3)), 0);
    EXPECT_EQ(std::memcmp(a.pointNormal, b.pointNormal, n * sizeof(Vector3)), 0);
    EXPECT_EQ(std::memcmp(a.pointPolygonCount, b.pointPolygonCount, n * sizeof(int32_t)), 0);
    const std::vector<std::vector<int>> &polygons = mesh.object.polygons;
    for (size_t j = 0; j < polygons.size(); ++j) {
        // A polygon is compared only if it has at least three points and all its indices lie below
        // the announced count. The slots of others are not part of the result and may still hold
        // values from an earlier mesh in the reused instance.
        bool used = polygons[j].size() >= 3;
        for (int k : polygons[j]) used = used && k >= 0 && k < a.pointCount;
        if (!used) continue;
        SCOPED_TRACE(j);
        EXPECT_EQ(std::memcmp(&a.polygonBrush[j], &b.polygonBrush[j], sizeof(Vector3)), 0);
        EXPECT_EQ(std::memcmp(&a.polygonBrushU[j], &b.polygonBrushU[j], sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.polygonBrushV[j], &b.polygonBrushV[j], sizeof(double)), 0);
    }
}

// Puts `mesh` into the host's scene as a host whose mesh was edited.
void install(testhost::EffectHost &host, testhost::MisreportedCounts &counts, const Patch &mesh) {
    // The counts are set even for a patch that announces its own number, because -1 then replaces
    // an override left by an earlier case.
    testhost::MisreportedCounts::Counts announced;
    announced.infoPoints = mesh.infoPoints;
    counts.set(kObject, announced);
    host.setObject(mesh.object);
}

// Each case edits one input that the kept analysis depends on, or none. The sign case matters
// because -0.0 == 0.0, so a comparison by value would miss a change that bitwise equal results may
// expose. Erasing the first polygon moves all the others down one index, and announcing 12 points
// cuts off the top row, points 12 to 15.
TEST_F(FieldTest, AnalysisAfterAChangeEqualsAFreshOne) {
    struct Case {
        const char *name;
        void (*change)(Patch &m, Vector3 &brush);
    } cases[] = {
        {"nothing", [](Patch &, Vector3 &) {}},
        {"deformed points only", [](Patch &m, Vector3 &) { m.object.deformed[5][0] += 0.5; }},
        {"a rest point", [](Patch &m, Vector3 &) { m.object.points[6][2] += 0.25; }},
        {"a rest point by its sign alone",
         [](Patch &m, Vector3 &) { m.object.points[0][0] = -0.0; }},
        {"the brush",
         [](Patch &, Vector3 &b) {
             b = Vector3{1, 0.5, 0};
         }},
        {"one point of a polygon", [](Patch &m, Vector3 &) { m.object.polygons[5][2] = 10; }},
        {"a quad made a triangle",
         [](Patch &m, Vector3 &) {
             // The first three corners stay as they were, so only the number of corners reveals
             // the change.
             m.object.polygons[1] = {0, 1, 5};
         }},
        {"a polygon made a two-point one",
         [](Patch &m, Vector3 &) {
             // Point 3 belongs to no other polygon, so its stretch, brush and normal must return
             // to zero instead of keeping their earlier values.
             m.object.polygons[4] = {2, 3};
         }},
        {"a polygon more",
         [](Patch &m, Vector3 &) {
             m.object.polygons.push_back({12, 13, 9});
         }},
        {"a polygon less",
         [](Patch &m, Vector3 &) { m.object.polygons.erase(m.object.polygons.begin()); }},
        {"fewer points", [](Patch &m, Vector3 &) { m.infoPoints = 12; }},
    };
    // Normals are part of the analysis only while a Deform instance is counted, so every edit runs
    // once without them and once with them.
    for (int normals : {0, 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (normals ? ", with normals" : ""));
            zk::deformInstanceCount = normals;
            // Two separate patches are needed because the change edits `after` in place, while
            // `before` must stay intact for the first two passes.
            Patch before = patch(), after = patch();
            Vector3 brush{0.3, 0.9, 0.2};
            c.change(after, brush);
            // `reused` analyses `before` twice (the second time reusing the
            // first), then `after`; `fresh` analyses `after` only.
            install(host, counts, before);
            auto *reused = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
            reused->brush = Vector3{0.3, 0.9, 0.2};
            fieldPass(host, reused, kObject);
            fieldPass(host, reused, kObject);
            install(host, counts, after);
            reused->brush = brush;
            fieldPass(host, reused, kObject);
            auto *fresh = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
            fresh->brush = brush;
            fieldPass(host, fresh, kObject);
            expectSameAnalysis(*reused, *fresh, after);
            zk::fieldDestroy(fresh);
            zk::fieldDestroy(reused);
        }
    }
}

// Random meshes (polygons of two to six points, some corners beyond the
// points, coincident points) through a run of edits: the analysis that
// reuses its cache and the one made anew every time agree in every result
// and in every polygon the shaders read.
TEST_F(FieldTest, TheCacheChangesNothing) {
    // The fixed seed makes a failing trial repeatable, though the distributions may draw other
    // numbers under another standard library.
    std::mt19937 random(19);
    auto between = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(random); };
    auto real = [&] { return std::uniform_real_distribution<double>(-2, 2)(random); };
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        zk::deformInstanceCount = trial % 2;
        Patch m;
        const int points = between(4, 30);
        for (int k = 0; k < points; ++k) {
            // One point in four gets z = 0. The braces also fix the order of the draws, which
            // function arguments would not.
            m.object.points.push_back(Vec3{real(), real(), between(0, 3) ? real() : 0.0});
            m.object.deformed.push_back(Vec3{real(), real(), real()});
        }
        // Guarantees one coincident pair, and so a zero-length rest edge wherever a polygon joins
        // points 0 and 1.
        m.object.points[1] = m.object.points[0];
        for (int j = between(1, 25); j > 0; --j) {
            std::vector<int> polygon;
            // About one corner in 31 gets the index points + 3, which makes its whole polygon
            // unusable. Corners may also repeat within a polygon.
            for (int e = between(2, 6); e > 0; --e)
                polygon.push_back(between(0, 30) ? between(0, points - 1) : points + 3);
            m.object.polygons.push_back(polygon);
        }
        m.object = testhost::object(kObject, m.object.points, m.object.polygons, m.object.deformed);
        auto *reusing = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
        auto *anew = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
        for (int edit = 0; edit < 6; ++edit) {
            SCOPED_TRACE(edit);
            // Two of the five draws move only a deformed point, so a run mixes passes that can
            // reuse the cache with passes that must not.
            switch (between(0, 4)) {
                case 0:  // deformed points only: the cache is reused
                case 1:
                    m.object.deformed[between(0, points - 1)][0] += 0.25;
                    break;
                case 2:
                    m.object.points[between(0, points - 1)][1] -= 0.5;
                    break;
                case 3:
                    m.object.polygons[0].push_back(between(0, points - 1));
                    break;
                default:
                    // The brush lives in the instances, not in the mesh, so both must receive the
                    // same one or their results would differ for that reason alone.
                    reusing->brush = anew->brush = Vector3{real(), real(), real()};
            }
            install(host, counts, m);
            fieldPass(host, reusing, kObject);
            // Without its cache this instance has to analyse from scratch, although it keeps its
            // buffers from the previous edit.
            zk::releaseCache(*anew);
            fieldPass(host, anew, kObject);
            expectSameAnalysis(*reusing, *anew, m);
            ASSERT_TRUE(reusing->cache && anew->cache);
            // Asserted first because this count is the length of the record comparison below.
            ASSERT_EQ(reusing->cache->polygons, anew->cache->polygons);
            EXPECT_EQ(std::memcmp(reusing->cache->records, anew->cache->records,
                                  sizeof(zk::FieldPolygon) * anew->cache->polygons),
                      0);
        }
        zk::fieldDestroy(anew);
        zk::fieldDestroy(reusing);
    }
}

TEST_F(FieldTest, AnInterruptedPassStillCountsAsAChange) {
    // A pass that moves a rest point but stops short analyses nothing; the
    // next full pass delivers the point where the short one left it, and
    // must still not reuse what the move invalidated.
    Patch m = patch();
    install(host, counts, m);
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    fieldPass(host, f, kObject);
    zk::fieldBeginPass(f, kObject);
    DisplaceSample moved{{0.5, -1, 2}, {0.5, -1, 2}};
    zk::fieldEvaluate(f, &moved);
    // The mesh now agrees with what the short pass stored for point 0. The next full pass
    // therefore delivers a value equal to the stored one, and comparing points on arrival finds no
    // difference; the change has to be remembered from the interrupted pass.
    m.object.points[0] = m.object.deformed[0] = Vec3{0.5, -1, 2};
    install(host, counts, m);
    fieldPass(host, f, kObject);
    auto *fresh = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    fieldPass(host, fresh, kObject);
    expectSameAnalysis(*f, *fresh, m);
}

TEST_F(FieldTest, AnalysisWithoutMemoryForItsCacheLeavesNoRecord) {
    // The first pass makes the nine buffers and then the cache's blocks;
    // a budget that runs out among the latter leaves no record for the
    // shaders, and the next pass (memory again) analyses as a fresh one.
    zk::deformInstanceCount = 1;
    Patch m = patch();
    FieldInstance *fresh = analyse(m.object);
    // A budget of 9 covers the buffers and fails at the cache's first block; the larger ones fail
    // further in, up to nine blocks later.
    for (long budget : {9, 10, 11, 13, 15, 18}) {
        SCOPED_TRACE(budget);
        // Created before the budget is set, so the instance itself is not charged against it.
        auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
        zk::setAllocationBudget(budget);
        fieldPass(host, f, kObject);
        zk::setAllocationBudget(-1);
        // `fresh` is still on the list with a valid analysis of the same object, but the newest
        // instance decides, so the failed one hides it.
        EXPECT_EQ(zk::findFieldInstance(kObject), nullptr);
        EXPECT_EQ(f->pointCapacity, 0);
        fieldPass(host, f, kObject);
        expectSameAnalysis(*f, *fresh, m);
        zk::fieldDestroy(f);
    }
}

// ---- weights under a sample ------------------------------------------------

// Through the link a shader takes when a frame is prepared, the analysed
// polygons stand for the host's: every sample on every polygon (and past
// the mesh) weighs the same, bit for bit, as when the host is asked.
TEST_F(FieldTest, LinkedWeightsEqualTheHostsPolygons) {
    Patch m = patch();
    install(host, counts, m);
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    fieldPass(host, f, kObject);
    zk::FieldLink link{};
    zk::linkField(link);
    bool linked = false;
    ASSERT_EQ(zk::fieldOfSample(link, kObject, linked), f);
    ASSERT_TRUE(linked);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-0.5, 4);
    // Runs from -1 to the polygon count inclusive, so one index on either side of the mesh is
    // tried too.
    for (int32_t j = -1; j <= static_cast<int32_t>(m.object.polygons.size()); ++j) {
        SCOPED_TRACE(j);
        for (int i = 0; i < 200; ++i) {
            // The ranges reach past the patch on all sides, so samples fall both on and beside the
            // polygons; z is scaled down to stay near its shallow surface.
            const double p[3] = {coordinate(random), coordinate(random), coordinate(random) * 0.1};
            // Both start zeroed, so memcmp does not compare indeterminate values where an entry is
            // left unwritten.
            zk::PointWeights a{}, b{};
            const zk::SampleWeights fast = zk::sampleWeights(*f, true, j, p, a);
            ASSERT_EQ(fast, zk::sampleWeights(*f, false, j, p, b));
            // The outcomes must agree in every case, but weights are compared only when both calls
            // found some.
            if (fast == zk::kWeightsFound) {
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0);
            }
        }
    }
    // Whatever may change the record breaks the link until the next frame.
    zk::fieldBeginPass(f, kObject);
    // The record can still be found after the pass begins, but the flag drops, which sends the
    // caller back to the host's polygons.
    EXPECT_EQ(zk::fieldOfSample(link, kObject, linked), f);
    EXPECT_FALSE(linked);
    DisplaceSample moved{{0.5, -1, 2}, {0.5, -1, 2}};
    zk::fieldEvaluate(f, &moved);
    zk::linkField(link);
    EXPECT_EQ(link.field, nullptr);  // a rest point moved: the analysis no longer holds
    EXPECT_EQ(zk::fieldOfSample(link, kObject + 1, linked), nullptr);
}

TEST_F(FieldTest, MissingServicesLeaveTheObjectWithoutRecord) {
    host.setObject(cube());
    for (const char *global :
         {ZK_GLOBAL_OBJECT_INFO, ZK_GLOBAL_OBJECT_ACCESS, ZK_GLOBAL_OBJECT_HELP})
        host.withhold(global);
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    // The pass has to get through without these services; the instance survives, but no shader may
    // find a record in it.
    fieldPass(host, f, kObject);
    EXPECT_EQ(zk::findFieldInstance(kObject), nullptr);
}

// ---- stored record ---------------------------------------------------------

std::string savedRecord(FieldInstance *f, Encoding encoding) {
    testhost::Saved saved = testhost::save(zk::fieldSave, f, encoding);
    EXPECT_EQ(saved.writes.size(), 1u);
    // The expectation above does not stop the function, so an empty list of writes is handled here
    // instead of being indexed.
    return saved.writes.empty() ? std::string() : saved.writes[0];
}

// The starting brush has three distinct values, so a component that the load leaves alone can be
// recognised in the result.
Vector3 loadedBrush(const std::string &record, Vector3 before = {7, 8, 9}) {
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV1(nullptr));
    f->brush = before;
    zkhost::StateReader l(testhost::binary(record));
    zk::fieldLoad(f, l.stream());
    // Copied out first, because the instance is freed before the function returns.
    Vector3 b = f->brush;
    zk::fieldDestroy(f);
    return b;
}

TEST_F(FieldTest, SavesOneEightyByteTextRecordInBothEncodings) {
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV1(nullptr));
    for (Encoding encoding : {Encoding::Binary, Encoding::Text}) {
        std::string r = savedRecord(f, encoding);
        ASSERT_EQ(r.size(), 80u);
        EXPECT_STREQ(r.c_str(), " bv 0.000000 1.000000 0.000000");
    }
    // These values are exact in binary and need no more than two decimals, so they survive the
    // text form unchanged and can be compared exactly.
    f->brush = Vector3{0.5, -2, 3.25};
    Vector3 b = loadedBrush(savedRecord(f, Encoding::Binary));
    EXPECT_EQ(b.x, 0.5);
    EXPECT_EQ(b.y, -2.0);
    EXPECT_EQ(b.z, 3.25);
}

TEST_F(FieldTest, LoadReadsThreeNumbersAfterAnyWord) {
    struct Case {
        std::string record;
        Vector3 brush;
    } cases[] = {
        {"xy 1 2 3", {1, 2, 3}},
        {" bv 4", {4, 8, 9}},  // components not read keep their values
        {"", {7, 8, 9}},
        // All 80 bytes used, no terminator: the last number ends at the record's end.
        {" bv 1 2 " + std::string(72, '5'),
         {1, 2, std::strtod(std::string(72, '5').c_str(), nullptr)}},
    };
    // In the last case the prefix takes 8 bytes and the digits 72, exactly 80. The expected value
    // comes from those 72 digits alone, so reading beyond the record would show up as a different
    // number.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        Vector3 b = loadedBrush(c.record);
        EXPECT_EQ(b.x, c.brush.x);
        EXPECT_EQ(b.y, c.brush.y);
        EXPECT_EQ(b.z, c.brush.z);
    }
}

TEST_F(FieldTest, HugeBrushStillFitsAndReadsBack) {
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV1(nullptr));
    // In plain decimal notation the first value alone needs 309 digits, far more than the record
    // holds, and the last would round to zero at six decimals. The saved form must be short and
    // still restore each double exactly.
    f->brush = Vector3{-1.7976931348623157e308, 1e300, -2.2250738585072014e-308};
    std::string r = savedRecord(f, Encoding::Text);
    ASSERT_EQ(r.size(), 80u);
    EXPECT_NE(r.find('\0'), std::string::npos);
    Vector3 b = loadedBrush(r);
    EXPECT_EQ(b.x, f->brush.x);
    EXPECT_EQ(b.y, f->brush.y);
    EXPECT_EQ(b.z, f->brush.z);
}

// ---- instances and the module-wide list ------------------------------------

TEST_F(FieldTest, ListKeepsNewestFirstAcrossDestroy) {
    void *a = zk::fieldCreateV1(nullptr), *b = zk::fieldCreateV1(nullptr),
         *c = zk::fieldCreateV1(nullptr);
    // Creation puts new instances in front, giving c, b, a. Destroying c removes the head and
    // destroying a removes the tail, so both ends of the unlinking are covered.
    zk::fieldDestroy(c);
    EXPECT_EQ(zk::fieldInstances, b);
    EXPECT_EQ(zk::fieldInstances->next, a);
    EXPECT_EQ(zk::fieldInstances->next->next, nullptr);
    zk::fieldDestroy(a);
    EXPECT_EQ(zk::fieldInstances, b);
    EXPECT_EQ(zk::fieldInstances->next, nullptr);
}

TEST_F(FieldTest, FindReturnsTheNewestAnalysedRecordOfTheObject) {
    host.setObject(triangle());
    auto *v1 = static_cast<FieldInstance *>(zk::fieldCreateV1(nullptr));
    // Version 1 creation receives no object id, so the instance belongs to no object until its
    // first pass supplies one.
    EXPECT_EQ(v1->objectId, 0u);
    EXPECT_EQ(zk::findFieldInstance(kObject), nullptr);
    fieldPass(host, v1, kObject);
    EXPECT_EQ(zk::findFieldInstance(kObject), v1);
    auto *v2 = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    EXPECT_EQ(v2->objectId, kObject);
    // An older analysed record is not used as a substitute: v2 hides v1 as soon as it exists, even
    // before its own pass.
    EXPECT_EQ(zk::findFieldInstance(kObject), nullptr);  // newest not analysed yet
    fieldPass(host, v2, kObject);
    EXPECT_EQ(zk::findFieldInstance(kObject), v2);
}

TEST_F(FieldTest, CopyGivesTheDestinationBuffersOfItsOwn) {
    host.setObject(cube());
    auto *to = static_cast<FieldInstance *>(zk::fieldCreateV1(nullptr));
    auto *from = static_cast<FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
    from->brush = Vector3{1, 0, 0};
    fieldPass(host, from, kObject);
    // `from` was created last, so its own link points at `to`. Copying the whole record would make
    // `to` its own successor, and walking the list would not end.
    FieldInstance *link = to->next;
    zk::fieldCopyV2(from, to, nullptr);
    EXPECT_EQ(to->next, link);
    EXPECT_EQ(to->brush.x, 1.0);
    EXPECT_NE(to->pointStretch, from->pointStretch);
    EXPECT_EQ(to->pointCapacity, 8);
    // The source goes first, so a shared buffer would already be freed when the next line reads
    // it.
    zk::fieldDestroy(from);
    EXPECT_EQ(to->pointStretch[7], 1.0);
    // `to` started without an object id, so finding it here shows that the id and the analysed
    // state were copied too.
    EXPECT_EQ(zk::findFieldInstance(kObject), to);
}

TEST_F(FieldTest, DescribeShowsThePointCount) {
    auto *f = static_cast<FieldInstance *>(zk::fieldCreateV1(nullptr));
    EXPECT_STREQ(zk::fieldDescribe(f), "Zelkor Field point=0     ");
    f->pointCount = 482;
    EXPECT_STREQ(zk::fieldDescribe(f), "Zelkor Field point=482     ");
    EXPECT_EQ(zk::fieldFlags(f), 1u);
}

TEST_F(FieldTest, ActivationFillsTheLayoutOfItsVersion) {
    // An arbitrary pointer value that is only compared, not dereferenced.
    void *marker = reinterpret_cast<void *>(uintptr_t{0x5a5a});
    auto filled = [&](int version, int &status) {
        DisplacementHandlerTable t;
        // The byte pattern makes entries that activation does not write recognisable afterwards.
        // The marker goes in after the memset, which would otherwise overwrite it.
        std::memset(&t, 0x5a, sizeof t);
        t.reserved10 = marker;
        status = zk::activateFieldHandler(version, zkhost::Host::lookup(), &t, nullptr);
        return t;
    };
    int status;
    DisplacementHandlerTable v1 = filled(1, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v1.create.v1, &zk::fieldCreateV1);
    EXPECT_EQ(v1.copy.v1, &zk::fieldCopyV1);
    EXPECT_EQ(v1.prepareFrame, &zk::fieldBeginPass);
    EXPECT_EQ(v1.evaluate, &zk::fieldEvaluate);
    DisplacementHandlerTable untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    // Version 1 stops short of these entries, so they must keep the pattern. Comparing bytes
    // avoids reading the pattern as a function pointer.
    EXPECT_EQ(std::memcmp(&v1.describe, &untouched.describe, sizeof v1.describe), 0);
    EXPECT_EQ(std::memcmp(&v1.idle, &untouched.idle, sizeof v1.idle), 0);

    DisplacementHandlerTable v2 = filled(2, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v2.create.v2, &zk::fieldCreateV2);
    EXPECT_EQ(v2.copy.v2, &zk::fieldCopyV2);
    EXPECT_EQ(v2.describe, &zk::fieldDescribe);
    EXPECT_EQ(v2.reserved10, marker);
    EXPECT_EQ(v2.idle, &zk::fieldIdle);

    // The nearest numbers on either side of the supported versions: activation must report 1 and
    // leave the creation entry as it was.
    for (int bad : {0, 3}) {
        DisplacementHandlerTable t = filled(bad, status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::memcmp(&t.create, &untouched.create, sizeof t.create), 0);
    }
}

}  // namespace
