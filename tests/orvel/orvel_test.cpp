// ORVEL shader: stored form (current, legacy, the appended replace value),
// flags, tangent modes, the highlight, luminosity transport and the
// transparency morph over a captured mesh.
#include "orvel.h"

#include <gtest/gtest.h>

#include "shading.h"
#include "zk/stream.h"

namespace {

using namespace shading;
using zk::OrvelInstance;
using zk::Vector3;
using zkhost::Encoding;

// Converts an angle in radians to the unit of the instance's `size`; dividing by it goes back. A
// quarter of size 0.1 is 0.025 / 0.63664, about 0.0393 radians.
constexpr double kPerQuarterTurn = 0.6366385484641095;

// Holds one initialised instance per test in `orvel`, plus any number of extra ones from fresh().
// The base fixture is set up before `orvel` is created and torn down after it is destroyed.
class OrvelTest : public ShadingTest {
  protected:
    void SetUp() override {
        ShadingTest::SetUp();
        orvel = static_cast<OrvelInstance *>(zk::orvelCallbacks.create(nullptr));
        zk::orvelCallbacks.init(orvel);
    }
    void TearDown() override {
        zk::orvelCallbacks.destroy(orvel);
        ShadingTest::TearDown();
    }
    // Creates an instance without calling init, unlike `orvel`. The fixture's destructor frees it,
    // so it survives a TearDown and SetUp in the middle of a test.
    OrvelInstance *fresh() {
        auto *o = static_cast<OrvelInstance *>(zk::orvelCallbacks.create(nullptr));
        others.push_back(o);
        return o;
    }
    testhost::Saved save(OrvelInstance *o, Encoding encoding) {
        return testhost::save(zk::orvelCallbacks.save, o, encoding);
    }
    void load(OrvelInstance *o, const zkhost::State &state) {
        zkhost::StateReader reader(state);
        zk::orvelCallbacks.load(o, reader.stream());
    }
    ~OrvelTest() override {
        for (auto *o : others) zk::orvelCallbacks.destroy(o);
    }
    OrvelInstance *orvel = nullptr;
    std::vector<OrvelInstance *> others;
};

// ---- settings -------------------------------------------------------------

// Replace Value was appended to the stored form after records were
// written without it: such a record (today's without its last value)
// leaves the instance's own Replace Value alone.
TEST_F(OrvelTest, RecordsWrittenBeforeReplaceValueKeepTheInstancesOwn) {
    orvel->replaceValue = 0.25;
    orvel->mode = 3;
    for (Encoding encoding : {Encoding::Binary, Encoding::Text}) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        testhost::Saved saved = save(orvel, encoding);
        zkhost::State older = saved.state;
        if (encoding == Encoding::Text) {
            std::vector<std::string> lines = older.lines();
            lines.pop_back();
            older = zkhost::State::fromLines(lines);
        } else {
            older.data.resize(older.data.size() - 4);  // one single
        }
        OrvelInstance *o = fresh();
        o->replaceValue = 0.7;
        load(o, older);
        EXPECT_EQ(o->replaceValue, 0.7);
        EXPECT_EQ(o->mode, 3);
    }
}

// Unlike the other shaders', ORVEL's load rebuilds the light list: the
// loaded index names a light of the scene as it is now.
TEST_F(OrvelTest, LoadTakesAFreshSnapshotOfTheLights) {
    for (Encoding encoding : {Encoding::Binary, Encoding::Text}) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        testhost::Saved saved = save(orvel, encoding);
        OrvelInstance *o = fresh();
        load(o, saved.state);
        EXPECT_EQ(o->choice.lights.count, 1);
    }
}

TEST_F(OrvelTest, FlagsFollowSpecularAndMorph) {
    struct Case {
        int useSpecular;
        double morph;
        unsigned flags;
    } cases[] = {{0, 0, 4}, {1, 0, 20}, {0, 0.5, 68}, {1, 5, 84}};
    for (const Case &c : cases) {
        orvel->useSpecular = c.useSpecular;
        orvel->transparentMorph = c.morph;
        EXPECT_EQ(zk::orvelFlags(orvel), c.flags);
    }
}

// ---- tangent --------------------------------------------------------------

TEST_F(OrvelTest, ModesGiveTheTangentAroundTheCenter) {
    orvel->center = Vector3{1, 1, 1};
    orvel->brush = Vector3{0.5, 2, -1};
    const double p[3] = {4, 5, 13};  // d = (3, 4, 12)
    // Lengths of d without its x part, 16 + 144 = 160, and without its y part, 9 + 144 = 153.
    // Modes 1, 2 and 3 are tangents around the x, y and z axes, so mode 3 gives (-4, 3, 0) / 5;
    // mode 4 is d / 13. Mode 0 and the unknown mode 9 return the brush without normalising it.
    const double rx = std::sqrt(160.0), ry = std::sqrt(153.0);
    struct Case {
        int mode;
        Vector3 t;
    } cases[] = {
        {0, {0.5, 2, -1}},   {1, {0, -12 / rx, 4 / rx}},           {2, {-12 / ry, 0, 3 / ry}},
        {3, {-0.8, 0.6, 0}}, {4, {3.0 / 13, 4.0 / 13, 12.0 / 13}}, {9, {0.5, 2, -1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        orvel->mode = c.mode;
        Vector3 t = zk::orvelModeTangent(*orvel, p);
        EXPECT_NEAR(t.x, c.t.x, 1e-15);
        EXPECT_NEAR(t.y, c.t.y, 1e-15);
        EXPECT_NEAR(t.z, c.t.z, 1e-15);
    }
    orvel->mode = 2;  // on the axis itself: the zero tangent, no division by zero
    // Here d is (0, 7, 0), so the length that mode 2 divides by is zero.
    const double onAxis[3] = {1, 8, 1};
    Vector3 t = zk::orvelModeTangent(*orvel, onAxis);
    EXPECT_EQ(t.x, 0.0);
    EXPECT_EQ(t.z, 0.0);
}

// ---- highlight ------------------------------------------------------------

// The light leans from the normal toward `tangent` by the angle whose
// difference from the view (straight down the normal) is `fraction` of the
// highlight's size.
void leanLight(Light &light, const double tangent[3], double fraction, double size) {
    const double a = fraction * size / kPerQuarterTurn;
    // Overwrites all three components before the cosine is added to z. The result has unit length
    // only if `tangent` is a unit vector with no z part; leaning toward x gives (sin a, 0, cos a).
    for (int c = 0; c < 3; ++c) light.direction[c] = std::sin(a) * tangent[c];
    light.direction[2] += std::cos(a);
}

TEST_F(OrvelTest, HighlightPeaksWhereViewAndLightMeetTheTangentAlike) {
    const double x[3] = {1, 0, 0};
    // Cosine of the light's lean at a quarter of the default size 0.1, about 0.99923.
    const double facing = std::cos(0.25 * 0.1 / kPerQuarterTurn);
    // The expected blend is (1 - fraction) times the cosine toward the light, so 0.75 * 0.99923 is
    // about 0.7494. With useSpecular it is also multiplied by 0.6, giving about 0.4497. Past the
    // full size it is zero, and the cross highlight case is held at 1, which leaves exactly the
    // light's colour.
    struct Case {
        const char *name;
        double fraction;  // of size
        int useSpecular;
        double cross;
        double blend;
    } cases[] = {
        {"quarter of the size", 0.25, 0, 0, 0.75 * facing},
        {"beyond the size", 1.01, 0, 0, 0.0},
        {"scaled by the specular level", 0.25, 1, 0, 0.75 * facing * 0.6},
        {"cross highlight pushes the blend past 1", 0.25, 0, 0.5, 1.0},
    };
    orvel->brush = Vector3{1, 0, 0};
    orvel->replaceValue = 0.2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        orvel->useSpecular = c.useSpecular;
        orvel->crossSpecular = c.cross;
        leanLight(light, x, c.fraction, orvel->size);
        ShadeSample s = sample(), before = s;
        zk::orvelEvaluate(orvel, &s);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(s.color[ch], c.blend * light.color[ch] + (1 - c.blend) * before.color[ch],
                        1e-12);
        // Evaluation overwrites the sample's specular with replaceValue, but only when useSpecular
        // is on.
        EXPECT_EQ(s.specular, c.useSpecular ? 0.2 : before.specular);
    }
}

TEST_F(OrvelTest, TangentIsCarriedIntoTheSampleFrameAsARowVector) {
    // Quarter turn about z: the row-vector product sends x to +y.
    orvel->brush = Vector3{1, 0, 0};
    const double y[3] = {0, 1, 0};
    leanLight(light, y, 0.25, orvel->size);
    ShadeSample s = sample(), before = s;
    // The row-vector product of (1,0,0) with this matrix is its first row, (0,1,0), the direction
    // the light leans to. Reading it as a column product would give (0,-1,0).
    const double turn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    std::memcpy(s.objectTransform, turn, sizeof turn);
    zk::orvelEvaluate(orvel, &s);
    const double blend = 0.75 * std::cos(0.025 / kPerQuarterTurn);
    EXPECT_NEAR(s.color[0], blend * light.color[0] + (1 - blend) * before.color[0], 1e-12);
}

TEST_F(OrvelTest, CapturedBrushReplacesTheSettingsTangent) {
    // The captured triangle carries the brush (1,0,0); the settings' own
    // tangent (0,1,0) through a zero transform would give none.
    capture(stretchedTriangle(1.0), Vector3{1, 0, 0});
    const double x[3] = {1, 0, 0};
    leanLight(light, x, 0.25, orvel->size);
    ShadeSample s = sample(), before = s;
    std::memset(s.objectTransform, 0, sizeof s.objectTransform);
    zk::orvelEvaluate(orvel, &s);
    const double blend = 0.75 * std::cos(0.025 / kPerQuarterTurn);
    EXPECT_NEAR(s.color[1], blend * light.color[1] + (1 - blend) * before.color[1], 1e-12);
}

// ---- light, luminosity ----------------------------------------------------

TEST_F(OrvelTest, UnlitSamplesOnlyLoseWhatTheOptionsTakeOver) {
    // With the default options an unlit sample comes back untouched, which is why `s` can be
    // reused for the second evaluation.
    light.reaches = false;
    ShadeSample s = sample(), before = s;
    zk::orvelEvaluate(orvel, &s);
    EXPECT_TRUE(same(s, before));
    orvel->diffuseTransport = 1;
    orvel->transparentMorph = 2;
    orvel->useSpecular = 1;
    orvel->replaceValue = 0.4;
    zk::orvelEvaluate(orvel, &s);
    EXPECT_EQ(s.luminosity, 0.0);
    EXPECT_EQ(s.mirror, 0.0);
    EXPECT_EQ(s.specular, 0.4);
    // The morph option clears mirror, but the transparency stays because this test captures no
    // mesh to take a stretch from.
    EXPECT_EQ(s.transparency, before.transparency);
}

TEST_F(OrvelTest, LuminosityTransportFollowsTheLightAngle) {
    // Luminosity is multiplied by the transport and by the cosine `nl`, with negative cosines
    // giving zero: 0.5 * 2 * 0.5 is 0.5. With transport 0 it is left alone and the colour effect
    // does nothing. With both set, the blend is 0.4 * 0.5 = 0.2.
    struct Case {
        double transport, colorEffect, nl, luminosity, blend;
    } cases[] = {
        {2, 0, 0.5, 0.5, 0}, {2, 0, -0.5, 0, 0}, {0, 0.4, 0.5, 0.5, 0}, {2, 0.4, 0.5, 0.5, 0.2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.transport << " " << c.nl);
        orvel->diffuseTransport = c.transport;
        orvel->lightColorEffect = c.colorEffect;
        // Far from the highlight: only the transported share can blend.
        orvel->brush = Vector3{1, 0, 0};
        // Keeps the direction at unit length: for a cosine of 0.5, x is about 0.866.
        light.direction[0] = std::sqrt(1 - c.nl * c.nl), light.direction[1] = 0;
        light.direction[2] = c.nl;
        ShadeSample s = sample(), before = s;
        zk::orvelEvaluate(orvel, &s);
        EXPECT_NEAR(s.luminosity, c.luminosity, 1e-15);
        EXPECT_NEAR(s.color[2], c.blend * light.color[2] + (1 - c.blend) * before.color[2], 1e-12);
    }
}

// ---- captured mesh ----------------------------------------------------------

TEST_F(OrvelTest, TransparencyMorphsWithTheStretch) {
    struct Case {
        double morph, stretch, transparency;
    } cases[] = {
        {2, 1.5, 0.5 * 0.3 + 0.5 * 0.1},  // half way between transparency and reflectivity
        {2, 3, 0.8},                      // reflectivity + 0.5
        {2, 5, 1.0},                      // clamped
        {2, 1, 0.1},                      // at rest: unchanged
        {1, 0.81, 0.0},                   // 0 / 0: not a number, clamped to 0
    };
    light.direction[0] = 1, light.direction[2] = 0;  // no highlight
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.morph << " " << c.stretch);
        // Stretch is an area ratio, so each edge grows by its square root: about 1.2247 for a
        // stretch of 1.5.
        capture(stretchedTriangle(std::sqrt(c.stretch)));
        orvel->transparentMorph = c.morph;
        ShadeSample s = sample();
        zk::orvelEvaluate(orvel, &s);
        EXPECT_NEAR(s.transparency, c.transparency, 1e-12);
        EXPECT_EQ(s.mirror, 0.0);
        // Gives the next case a new instance and fixture state. SetUp must follow even after the
        // last case, because gtest runs TearDown once more and would otherwise destroy `orvel`
        // twice.
        TearDown();
        SetUp();
    }
}

TEST_F(OrvelTest, PolygonsTheHostCannotDeliverLeaveTheSample) {
    capture(stretchedTriangle(2.0));
    // Each of these options changes the sample once shading starts, so an unchanged sample shows
    // that evaluation stopped before applying them.
    orvel->diffuseTransport = 1;
    orvel->useSpecular = 1;
    orvel->replaceValue = 0.9;
    orvel->transparentMorph = 2;
    for (int polygon : {3, -1, 1000}) {
        ShadeSample s = sample(), before = s;
        s.polygonIndex = polygon;
        // Gives the reference the same index, so that only changes made by the evaluation can
        // differ.
        before.polygonIndex = polygon;
        zk::orvelEvaluate(orvel, &s);
        EXPECT_TRUE(same(s, before));
    }
    // A pentagon is not shaded beyond the luminosity transport.
    light.direction[0] = std::sqrt(0.75), light.direction[2] = 0.5;
    ShadeSample s = sample(), before = s;
    s.polygonIndex = 1;
    zk::orvelEvaluate(orvel, &s);
    // Transport 1 times the cosine 0.5 halves the luminosity. Specular keeps its value although
    // useSpecular is on with replaceValue 0.9, so that replacement is skipped for this polygon.
    EXPECT_EQ(s.luminosity, 0.5 * before.luminosity);
    EXPECT_EQ(s.specular, before.specular);
    EXPECT_EQ(s.transparency, before.transparency);
}

}  // namespace
