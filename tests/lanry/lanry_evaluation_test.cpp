/*
 * Drives the handler's create, init, prepareFrame and evaluate within the test process and
 * compares the resulting sample with worked numbers. The fixture activates the handler for each
 * test, and reset() builds a scene and a new instance whose fields the tests then write directly.
 * prepareFrame has to run after such a change, as it turns the chosen light into the type and
 * vector kept in the instance.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>

#include "effect_host.h"
#include "host_faults.h"
#include "lanry.h"
#include "zk/alloc.h"
#include "zk/frame.h"

namespace {

using zk::LanryInstance;

const double kSin60 = sqrt(0.75), kCos60 = 0.5;

struct LanryEvaluation : testing::Test {
    testhost::EffectHost host;
    HandlerTable table = {};
    LanryInstance *lanry = nullptr;
    void SetUp() override {
        ASSERT_EQ(0, zk::activateLanryHandler(2, zkhost::Host::lookup(), &table, nullptr));
        reset();
    }
    void TearDown() override { table.destroy(lanry); }

    // A fresh scene and instance with its snapshot.
    void reset() {
        // Undoes any withhold() of an earlier case. The globals and lights have to be there before
        // the new instance takes its snapshot.
        host.offerAll();
        // The order matters: cases choose lights by index, from 0 for Sun to 3 for Spot. Position
        // and direction differ in each light, so taking the wrong one of the two shows up.
        host.lights() = {
            testhost::light("Sun", 7, ZK_LIGHT_DISTANT, {9, 9, 9}, {0, 0, -1}, {1, 1, 1}),
            testhost::light("Slant", 8, ZK_LIGHT_DISTANT, {0, 0, 0}, {kSin60, 0, -kCos60},
                            {1, 1, 1}),
            testhost::light("Bulb", 9, ZK_LIGHT_POINT, {0, 0, 10}, {5, 5, 5}, {1, 1, 1}),
            testhost::light("Spot", 10, ZK_LIGHT_SPOT, {3, 3, 3}, {0, -1, 0}, {1, 1, 1})};
        if (lanry != nullptr) table.destroy(lanry);
        const char *error = nullptr;
        lanry = static_cast<LanryInstance *>(table.create(&error));
        ASSERT_NE(nullptr, lanry);
        table.init(lanry);
    }

    // A sample at the origin facing +z, the viewer along `view` (unit).
    static ShadeSample sample(double diffuse, const double view[3]) {
        ShadeSample s;
        memset(&s, 0, sizeof s);
        s.normal[2] = 1;
        // Puts the viewer four units away, so the view vector is not of unit length. kGrazing
        // gives z = 4 x 0.25 = 1, and the cosine is 0.25 again only after dividing by the length
        // 4.
        for (int i = 0; i < 3; ++i) s.raySource[i] = 4 * view[i];
        s.color[0] = 1;
        s.diffuse = diffuse;
        s.specular = 0.3;
        return s;
    }
};

const double kAbove[3] = {0, 0, 1};
const double kGrazing[3] = {sqrt(1 - 0.0625), 0, 0.25};  // viewing cosine 0.25
const double kEdgeOn[3] = {1, 0, 0};                     // viewing cosine 0
const double kBehind[3] = {0, 0.6, -0.8};                // viewing cosine -0.8

TEST_F(LanryEvaluation, WorkedValues) {
    struct Case {
        const char *what;
        int light;
        double absorbStart, effectToBase;
        const double *view;
        double diffuseIn, diffuseOut;
        // The colours follow the g noted at the last case. At 60 degrees the cosine is 0.5, so g =
        // (1 - 0.25) x 0.2 = 0.15, red is 1 - 0.15 x 0.5 = 0.925 and green is 0.15 x 0.5 = 0.075.
        // With the light head-on g is 0 and the colour stays as it was.
        double red, green;  // colour out; blue follows green
    } cases[] = {
        {"head-on view, head-on light", 0, 0.5, 0, kAbove, 0.8, 0.4, 1, 0},
        {"light at 60 degrees", 1, 0.5, 0, kAbove, 0.8, 0.4, 0.925, 0.075},
        {"diffuse given back", 0, 0.5, 0.2, kAbove, 0.8, 0.45, 1, 0},
        {"grazing view gains diffuse", 0, 0.5, 0, kGrazing, 0.4, 0.5, 1, 0},
        {"grazing gain clamps at 1", 0, 0.5, 0, kGrazing, 0.8, 1, 1, 0},
        {"no absorb threshold, edge-on: NaN clamps to 0", 0, 0, 0, kEdgeOn, 0.8, 0, 1, 0},
        {"no absorb threshold, behind: infinity clamps to 1", 0, 0, 0, kBehind, 0.8, 1, 1, 0},
        // |L| = 10: g = 1 x (1 - 100) x 0.2 = -19.8, colour pushed away from grey.
        {"far point light", 2, 0.5, 0, kAbove, 0.8, 0.4, 1 + 19.8 * 0.5, -19.8 * 0.5},
    };
    for (const Case &c : cases) {
        lanry->choice.lightIndex = c.light;
        lanry->absorbStart = c.absorbStart;
        lanry->effectToBase = c.effectToBase;
        table.prepareFrame(lanry, 1, 0.0);
        ShadeSample s = sample(c.diffuseIn, c.view);
        table.evaluate(lanry, &s);
        EXPECT_NEAR(c.diffuseOut, s.diffuse, 1e-12) << c.what;
        EXPECT_NEAR(c.red, s.color[0], 1e-12) << c.what;
        EXPECT_NEAR(c.green, s.color[1], 1e-12) << c.what;
        EXPECT_EQ(s.color[1], s.color[2]) << c.what;
        EXPECT_EQ(0.3, s.specular) << c.what;
    }
}

TEST_F(LanryEvaluation, ViewerAtTheSurfaceEndsWithNoDiffuse) {
    table.prepareFrame(lanry, 1, 0.0);
    // The viewer stands on the sample's own point, so the view vector has length zero and gives no
    // cosine. The diffuse must still end as 0, not as NaN.
    const double none[3] = {0, 0, 0};
    ShadeSample s = sample(0.8, none);
    table.evaluate(lanry, &s);
    EXPECT_EQ(0.0, s.diffuse);
    EXPECT_EQ(1.0, s.color[0]);
    EXPECT_EQ(0.0, s.color[1]);
}

TEST_F(LanryEvaluation, PrepareFrameTakesDirectionOrPositionByType) {
    struct {
        int light;
        int type;
        double vector[3];
    } cases[] = {{0, ZK_LIGHT_DISTANT, {0, 0, -1}},
                 {2, ZK_LIGHT_POINT, {0, 0, 10}},
                 {3, ZK_LIGHT_SPOT, {0, -1, 0}}};
    for (auto &c : cases) {
        lanry->choice.lightIndex = c.light;
        testhost::ParamTimes params(host);
        EXPECT_EQ(0, table.prepareFrame(lanry, 12, 0.5));
        EXPECT_EQ(c.type, lanry->lightType);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.vector[i], lanry->lightVector[i]) << c.light;
        // Keeps the loop below from passing on an empty list. The times must be the 0.5 given to
        // prepareFrame.
        EXPECT_FALSE(params.times().empty());
        for (double t : params.times()) EXPECT_EQ(0.5, t);
    }
}

// (A chosen light outside the list is the shared suite's.)
TEST_F(LanryEvaluation, WithoutTheLightsGlobalsTheSampleIsLeftAlone) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
    } cases[] = {
        {"no snapshot at all", [&] { zk::freeLightList(lanry->choice.lights); }},
        {"item info missing", [&] { host.withhold(ZK_GLOBAL_ITEM_INFO); }},
        {"light info missing", [&] { host.withhold(ZK_GLOBAL_LIGHT_INFO); }},
    };
    for (const Case &c : cases) {
        reset();
        // This leaves a usable light in the instance, so the case also shows that a later frame
        // without the globals does not shade with the old one.
        ASSERT_EQ(0, table.prepareFrame(lanry, 1, 0.0));  // a good frame before
        c.arrange();
        EXPECT_EQ(0, table.prepareFrame(lanry, 2, 0.0)) << c.what;
        ShadeSample s = sample(0.8, kAbove), before = s;
        table.evaluate(lanry, &s);
        EXPECT_EQ(0, memcmp(&before, &s, sizeof s)) << c.what;
    }
}

}  // namespace
