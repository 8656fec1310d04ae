// Deform shader: blend factors, flags, stored form, instance count and
// shading over a captured mesh.
#include "deform.h"

#include <gtest/gtest.h>

#include "shading.h"
#include "zk/stream.h"

namespace {

using namespace shading;
using zk::DeformInstance;

TEST(DeformBlend, ReachesOneAtTheSetStretch) {
    struct Case {
        double stretch;
        int percent;
        double k;
    } cases[] = {{1.25, 150, 0.5}, {2.0, 150, 2.0}, {0.8, 60, 0.5}, {1.2, 60, -0.5},
                 {1.5, 150, 1.0},  {0.25, 0, 0.75}, {1.0, 300, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stretch << " at " << c.percent);
        EXPECT_NEAR(zk::deformBlend(c.stretch, c.percent), c.k, 1e-12);
    }
}

class DeformTest : public ShadingTest {
  protected:
    void SetUp() override {
        ShadingTest::SetUp();
        deform = static_cast<DeformInstance *>(zk::deformCreate(nullptr));
    }
    void TearDown() override {
        zk::deformDestroy(deform);
        ShadingTest::TearDown();
    }
    DeformInstance *deform = nullptr;
};

TEST_F(DeformTest, FlagsAnnounceTheEffectsThatAreOn) {
    EXPECT_EQ(zk::deformFlags(deform), 0u);
    deform->transparentEffect = 0;
    EXPECT_EQ(zk::deformFlags(deform), 64u);
    deform->colorEffect = 150;
    deform->diffuseEffect = 99;
    deform->bumpEffect = 500;
    EXPECT_EQ(zk::deformFlags(deform), 75u);
}

TEST_F(DeformTest, LoadsItsWholeNumbersTruncated) {
    // Every field distinct, bump effect last; reals truncate toward zero,
    // nothing is clamped, and a value beyond int range reads as 0.
    zkhost::StateWriter text(zkhost::Encoding::Text);
    const SaveStream &textOut = *text.stream();
    const double stored[9] = {250.7, 1, 2, 3, -0.5, 600, 7, 8, 1e20};
    for (double v : stored) zk::writeValue(&textOut, v);
    zkhost::StateReader l(text.state());
    const LoadStream &textIn = *l.stream();
    DeformInstance *d = static_cast<DeformInstance *>(zk::deformCreate(nullptr));
    zk::deformCallbacks.load(d, &textIn);
    EXPECT_EQ(d->colorEffect, 250);
    EXPECT_EQ(d->morphColor[0], 1);
    EXPECT_EQ(d->morphColor[2], 3);
    EXPECT_EQ(d->diffuseEffect, 0);
    EXPECT_EQ(d->diffuseMorphTo, 600);
    EXPECT_EQ(d->transparentEffect, 7);
    EXPECT_EQ(d->transparentMorphTo, 8);
    EXPECT_EQ(d->bumpEffect, 0);
    zk::deformDestroy(d);
}

TEST_F(DeformTest, CountsLiveInstancesAndReportsMissingMemory) {
    const int32_t before = zk::deformInstanceCount;
    void *a = zk::deformCreate(nullptr), *b = zk::deformCreate(nullptr);
    void *c = zk::deformCreate(nullptr);
    zk::deformDestroy(b);
    EXPECT_EQ(zk::deformInstanceCount, before + 2);
    zk::setAllocationBudget(0);
    const char *error = nullptr;
    EXPECT_EQ(zk::deformCreate(&error), nullptr);
    EXPECT_STREQ(error, "No memory for new Deform shader.");
    EXPECT_EQ(zk::deformInstanceCount, before + 2);
    zk::setAllocationBudget(-1);
    zk::deformDestroy(a);
    zk::deformDestroy(c);
    EXPECT_EQ(zk::deformInstanceCount, before);
}

TEST_F(DeformTest, CopyAndDescribe) {
    deform->colorEffect = 150;
    deform->morphColor[1] = 200;
    DeformInstance *d = static_cast<DeformInstance *>(zk::deformCreate(nullptr));
    zk::deformCallbacks.copy(deform, d);
    EXPECT_EQ(std::memcmp(d, deform, sizeof *d), 0);
    const char *text = zk::deformCallbacks.describe(d);
    EXPECT_EQ(text, d->description);
    EXPECT_STREQ(text, "Zelkor Deform Shader     ");
    zk::deformDestroy(d);
}

TEST_F(DeformTest, BlendsTowardTheTargetsAsTheMeshStretches) {
    struct Case {
        const char *name;
        double stretch;  // of the captured triangle
        int effect;      // all four effects set to this
        double k;        // expected blend of colour, diffuse and transparency
    } cases[] = {
        {"half way", 1.25, 150, 0.5},
        {"beyond the set stretch", 2.0, 150, 1.0},
        {"compressed toward a lower percentage", 0.8, 60, 0.5},
        {"stretched away from a lower percentage", 1.2, 60, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture(stretchedTriangle(std::sqrt(c.stretch)));
        deform->colorEffect = deform->diffuseEffect = deform->transparentEffect = c.effect;
        deform->morphColor[0] = 255, deform->morphColor[1] = 0, deform->morphColor[2] = 51;
        deform->diffuseMorphTo = 20;
        deform->transparentMorphTo = 90;
        ShadeSample s = sample(), before = s;
        zk::deformEvaluate(deform, &s);
        EXPECT_NEAR(s.color[0], (1 - c.k) * before.color[0] + c.k * 1.0, 1e-12);
        EXPECT_NEAR(s.color[1], (1 - c.k) * before.color[1], 1e-12);
        EXPECT_NEAR(s.color[2], (1 - c.k) * before.color[2] + c.k * 0.2, 1e-12);
        EXPECT_NEAR(s.diffuse, (1 - c.k) * before.diffuse + c.k * 0.2, 1e-12);
        EXPECT_NEAR(s.transparency, (1 - c.k) * before.transparency + c.k * 0.9, 1e-12);
        EXPECT_EQ(std::memcmp(s.normal, before.normal, sizeof s.normal), 0);
        TearDown();
        SetUp();
    }
}

TEST_F(DeformTest, BumpShowsTheMeshNormalUntilTheStretchIsReached) {
    deform->bumpEffect = 150;
    const double tilted[3] = {0.6, 0, 0.8};
    // Undeformed: the smooth point normal, turned to the geometric side.
    capture(stretchedTriangle(1.0));
    ShadeSample s = sample();
    std::memcpy(s.normal, tilted, sizeof tilted);
    s.geometricNormal[2] = -1;
    zk::deformEvaluate(deform, &s);
    EXPECT_EQ(s.normal[0], 0.0);
    EXPECT_EQ(s.normal[2], -1.0);
    // Half way: the normalised mean of the host's normal and the mesh normal.
    capture(stretchedTriangle(std::sqrt(1.25)));
    s = sample();
    std::memcpy(s.normal, tilted, sizeof tilted);
    zk::deformEvaluate(deform, &s);
    const double m[3] = {0.3, 0, 0.9}, l = std::sqrt(0.09 + 0.81);
    EXPECT_NEAR(s.normal[0], m[0] / l, 1e-12);
    EXPECT_NEAR(s.normal[2], m[2] / l, 1e-12);
}

TEST_F(DeformTest, ZeroMeshNormalKeepsTheHostNormal) {
    // Normals are not computed while no Deform instance exists.
    zk::deformInstanceCount = 0;
    capture(stretchedTriangle(std::sqrt(1.25)));
    zk::deformInstanceCount = 1;
    deform->bumpEffect = 150;
    deform->colorEffect = 150;
    ShadeSample s = sample(), before = s;
    zk::deformEvaluate(deform, &s);
    EXPECT_EQ(std::memcmp(s.normal, before.normal, sizeof s.normal), 0);
    EXPECT_NEAR(s.color[0], 0.5 * before.color[0], 1e-12);  // the colour effect still runs
}

TEST_F(DeformTest, QuadsAreSplitByTheNormalOfTheRecordTheHostDeliversNow) {
    // Two unit quads side by side, the right one stretched along x, so the
    // stretch under a sample depends on the half of the left quad it falls
    // in: above its diagonal P1-P3 the corners are points 0, 4 and 3.
    capture(testhost::object(kObject,
                             {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                             {{0, 1, 4, 3}, {1, 2, 5, 4}},
                             {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {0, 1, 0}, {1, 1, 0}, {3, 1, 0}}));
    deform->colorEffect = 300;
    ShadeSample s = sample();
    s.objectPosition[0] = 0.3, s.objectPosition[1] = 0.7;
    ShadeSample shaded = s;
    zk::deformEvaluate(deform, &shaded);
    // The same quad wound the other way round, without a new pass: its
    // normal flips with the winding, so the sample keeps its half.
    host.object(kObject).polygons[0] = {0, 3, 4, 1};
    host.objects().rebuild(kObject);
    ShadeSample rewound = s;
    zk::deformEvaluate(deform, &rewound);
    EXPECT_TRUE(same(rewound, shaded));
}

TEST_F(DeformTest, WeightsFollowTheRestPointsAPassLeftBehind) {
    // Two triangles, the second stretched, so that the stretch under a
    // sample in the first depends on its weights.  A pass that stops short
    // has moved a corner of the first: what the last analysis knew of the
    // polygon no longer holds, and the sample must shade as if the shader
    // had never seen it.
    zk::FieldInstance *field = capture(
        testhost::object(kObject, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                         {{0, 1, 2}, {1, 3, 2}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.2, 1.2, 0}}));
    deform->colorEffect = 300;
    zk::fieldBeginPass(field, kObject);
    DisplaceSample moved{{0.2, -0.1, 0}, {0.2, -0.1, 0}};
    zk::fieldEvaluate(field, &moved);
    ShadeSample s = sample(), after = s;
    zk::deformEvaluate(deform, &after);
    zk::releaseCache(*field);
    ShadeSample uncached = s;
    zk::deformEvaluate(deform, &uncached);
    EXPECT_TRUE(same(after, uncached));
}

TEST_F(DeformTest, SamplesWithoutUsableGeometryAreLeftAlone) {
    deform->colorEffect = deform->diffuseEffect = deform->transparentEffect = 150;
    deform->bumpEffect = 150;
    struct Case {
        const char *name;
        ItemId object;
        int polygon;
    } cases[] = {{"object without Field", kObject + 1, 0},
                 {"five-point polygon", kObject, 1},
                 {"two-point polygon", kObject, 2},
                 {"polygon index outside the mesh", kObject, 3},
                 {"negative polygon index", kObject, -1}};
    capture(stretchedTriangle(2.0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShadeSample s = sample();
        s.objectId = c.object;
        s.polygonIndex = c.polygon;
        ShadeSample before = s;
        zk::deformEvaluate(deform, &s);
        EXPECT_TRUE(same(s, before));
    }
    // The mesh changed since the pass: a corner beyond the captured points.
    host.object(kObject).polygons[0] = {0, 1, 40};
    host.objects().rebuild(kObject);
    ShadeSample s = sample(), before = s;
    zk::deformEvaluate(deform, &s);
    EXPECT_TRUE(same(s, before));
    // Coincident corners: every sub-triangle area is zero.
    host.object(kObject).polygons[0] = {1, 1, 1};
    host.objects().rebuild(kObject);
    s = before;
    zk::deformEvaluate(deform, &s);
    EXPECT_TRUE(same(s, before));
}

}  // namespace
