// Velvet shader: stored form, shading and options panel.
#include "velvet.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "effect_host.h"
#include "host_faults.h"
#include "zk/alloc.h"

using testhost::EffectHost;
using testhost::floatWord;
using testhost::intWord;
using testhost::Sample;
using zkhost::Encoding;
using zkhost::kCharWidth;
using zkhost::kPanelLeft;
using zkhost::ScriptedUser;
using zkhost::StateReader;

namespace {

// Each test gets a fresh fixture, so light, setting and panel changes made by one test do not
// reach the next. The instance v is created through the plug-in's callback table and then driven
// by the same calls a host would make.
struct VelvetTest : testing::Test {
    EffectHost host;
    zk::VelvetInstance *v = nullptr;

    void SetUp() override {
        // Key light travels across the surface (at right angles to +z).
        host.lights() = {
            testhost::light("Key", 0x101, ZK_LIGHT_DISTANT, {0, 0, 9}, {1, 0, 0}, {1, 0.5, 0}),
            testhost::light("Lamp", 0x102, ZK_LIGHT_POINT, {0, 0, 4}, {0, 0, -1}, {1, 1, 1})};
        // create comes before init, and both run before any test body. Tests that make a second
        // instance call create alone, because load or copy then fills it.
        const char *error = nullptr;
        v = static_cast<zk::VelvetInstance *>(zk::velvetCallbacks.create(&error));
        ASSERT_NE(v, nullptr);
        zk::velvetCallbacks.init(v);
    }
    // Releases only v. A test that creates another instance must destroy it itself.
    void TearDown() override { zk::velvetCallbacks.destroy(v); }

    // A sample at the origin with normal +z, seen from `eye`.
    static void place(Sample &smp, double ex, double ey, double ez) {
        // The view direction comes from raySource relative to the origin. An eye at (0, 0, 5)
        // looks straight down the normal, so the sine of the viewing angle is 0; an eye at (0, -5,
        // 0) looks along the surface, so it is 1, the silhouette.
        ShadeSample *s = smp.get();
        s->normal[2] = 1;
        s->raySource[0] = ex;
        s->raySource[1] = ey;
        s->raySource[2] = ez;
        s->color[0] = 0.2;
        s->color[1] = 0.4;
        s->color[2] = 0.6;
        s->diffuse = 0.8;
        s->luminosity = 0.1;
    }
    // Runs a whole panel session: the scripted user answers inside the call, so on return the
    // edits are already stored or dropped. Any script must therefore be set before open().
    int open() { return zk::activateVelvetInterface(1, zkhost::Host::lookup(), v, nullptr); }
    // Prepares the frame before evaluating, so lights, withheld globals and settings must be
    // changed before this call to count for the sample.
    void shade(Sample &smp) {
        zk::velvetPrepareFrame(v, 0, 0.0);
        zk::velvetEvaluate(v, smp.get());
    }
};

// With the defaults, a face-on view lies in the absorption range and outside the fur range. Light
// Absorb, 0.5, is taken off the diffuse level and nothing else moves.
TEST_F(VelvetTest, FaceOnAbsorbsDiffuseAndKeepsColour) {
    Sample smp(host);
    place(smp, 0, 0, 5);
    shade(smp);
    EXPECT_DOUBLE_EQ(smp.s.diffuse, 0.8 - 0.5);
    EXPECT_EQ(smp.s.color[0], 0.2);
    EXPECT_EQ(smp.s.color[2], 0.6);
    EXPECT_EQ(smp.s.luminosity, 0.1);
    EXPECT_EQ(smp.count("illuminate"), 0);  // light at right angles: no shadow query
}

// At the silhouette the fur applies in full. The light is at right angles to the normal, so w = 0
// and the sheen 0.3 x (1 - w x w) keeps its whole 0.3. Sheen and fur diffuse cover 0.3 + 0.1 =
// 0.4, which leaves 0.6 of the surface colour and adds 0.4 to the luminosity.
TEST_F(VelvetTest, SilhouetteBlendsFurAndSheenAndGlows) {
    Sample smp(host);
    place(smp, 0, -5, 0);
    shade(smp);
    // 0.6 x colour + 0.3 x light colour + 0.1 x white fur
    EXPECT_NEAR(smp.s.color[0], 0.6 * 0.2 + 0.3 * 1 + 0.1, 1e-12);
    EXPECT_NEAR(smp.s.color[1], 0.6 * 0.4 + 0.3 * 0.5 + 0.1, 1e-12);
    // The key light has no blue, so the sheen adds nothing here: 0.36 + 0.1 = 0.46.
    EXPECT_NEAR(smp.s.color[2], 0.6 * 0.6 + 0.1, 1e-12);
    EXPECT_NEAR(smp.s.luminosity, 0.1 + 0.4, 1e-12);
    EXPECT_EQ(smp.s.diffuse, 0.8);
}

TEST_F(VelvetTest, ShadowQueryDecidesTheGlow) {
    // Clears the x part set in SetUp. Without this the light would be slanted and w would not be
    // exactly -1 or 1.
    host.lights()[0].direction[0] = 0;
    host.lights()[0].direction[2] = -1;  // straight onto the front
    // w is the light direction dotted with the normal, so lightZ = -1 strikes the front and 1
    // comes from behind. A hard light from behind is ruled out by its sign with no query, while a
    // soft light glows either way and never asks.
    struct Case {
        const char *name;
        int soft;
        int result;
        double lightZ;  // forward z of the light
        int calls;
        double glow;
    } cases[] = {
        // w = -1: no sheen, fur 0.1 of coverage glows when lit
        {"lit front", 0, 1, -1, 1, 0.1},
        {"shadowed front", 0, 0, -1, 1, 0.0},
        {"lit from behind", 0, 1, 1, 0, 0.0},
        {"soft light, behind", 1, 0, 1, 0, 0.1},
        {"soft light, shadowed front", 1, 0, -1, 0, 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.lights()[0].direction[2] = c.lightZ;
        v->softLight = c.soft;
        Sample smp(host);
        // Scripts the answer before shading. The soft and behind cases get one too, so a query
        // made by mistake would show up in the count below.
        smp.context.illuminateScript = {testhost::reaches(c.result, {0, 0, c.lightZ}, {1, 1, 1})};
        place(smp, 0, -5, 0);
        shade(smp);
        EXPECT_EQ(smp.count("illuminate"), c.calls);
        EXPECT_NEAR(smp.s.luminosity, 0.1 + c.glow, 1e-12);
        // The colour is blended whether or not the sample is lit.
        EXPECT_NE(smp.s.color[0], 0.2);
        if (c.calls) {
            EXPECT_EQ(smp.call(0)["light"], 0x101u);
            // The query point is lifted 0.001 off the surface at z = 0, on the side the light
            // comes from, so that the surface does not shadow itself.
            EXPECT_DOUBLE_EQ(smp.call(0)["position"][2].get<double>(), 0.001);
        }
    }
}

TEST_F(VelvetTest, UseDiffuseScalesFurAndReplacesDiffuse) {
    v->useDiffuse = 1;
    v->replaceValue = 0.7;
    v->minFurDensity = 0.05;
    Sample smp(host);
    place(smp, 0, -5, 0);
    // With useDiffuse on, the sheen and fur terms are multiplied by this zero. Coverage would be
    // 0, so minFurDensity 0.05 takes over with white fur: red becomes 0.95 x 0.2 + 0.05 = 0.24.
    // The diffuse level is read for this before replaceValue overwrites it.
    smp.s.diffuse = 0;  // fur terms vanish, coverage falls back to the minimum
    shade(smp);
    EXPECT_EQ(smp.s.diffuse, 0.7);
    EXPECT_NEAR(smp.s.color[0], 0.95 * 0.2 + 0.05, 1e-12);
    EXPECT_NEAR(smp.s.luminosity, 0.1 + 0.05, 1e-12);
    // useDiffuse adds the value 8 to the flags: 4 + 8 = 12. The flags follow the current setting,
    // so clearing it brings back 4.
    EXPECT_EQ(zk::velvetFlags(v), 12u);
    v->useDiffuse = 0;
    EXPECT_EQ(zk::velvetFlags(v), 4u);
}

TEST_F(VelvetTest, EdgesOfTheFurAndAbsorptionRanges) {
    // Fur Length 0: no fur branch ever, so no division by zero.
    v->furStartSine = 1;
    v->absorbSize = 0;  // and no absorption
    Sample smp(host);
    // The silhouette gives the largest sine possible, 1, which just equals furStartSine. The fur
    // range must therefore exclude its own start, or the length 1 - 1 = 0 would become a divisor.
    place(smp, 0, -5, 0);
    shade(smp);
    EXPECT_EQ(smp.s.color[0], 0.2);
    EXPECT_EQ(smp.s.diffuse, 0.8);
    EXPECT_EQ(smp.s.luminosity, 0.1);
}

TEST_F(VelvetTest, SampleLeftUnchangedWithoutLightOrViewingRay) {
    struct Case {
        const char *name;
        const char *withhold;
        int lightIndex;
        bool zeroRay;
    } cases[] = {
        {"item info missing", ZK_GLOBAL_ITEM_INFO, 0, false},
        {"light info missing", ZK_GLOBAL_LIGHT_INFO, 0, false},
        {"viewing ray of zero length", nullptr, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores what the round before withheld, so each case lacks one thing only.
        host.offerAll();
        if (c.withhold) host.withhold(c.withhold);
        v->choice.lightIndex = c.lightIndex;
        // Settings under which any shading path would change the sample.
        v->softLight = 1;
        v->useDiffuse = 1;
        v->minFurDensity = 0.2;
        Sample smp(host);
        place(smp, 0, -5, 0);
        if (c.zeroRay) memset(smp.s.raySource, 0, sizeof smp.s.raySource);
        ShadeSample before = smp.s;
        shade(smp);
        // Compares the whole structure, so a change to any field fails, not just to the ones
        // velvet is known to write.
        EXPECT_EQ(memcmp(&before, &smp.s, sizeof before), 0);
        EXPECT_TRUE(smp.context.calls.empty());
    }
}

// The vector from the lamp at (0, 0, 4) to the origin is (0, 0, -4), so w = -4 and the sheen is
// 0.3 x (1 - 16) = -4.5. That makes G = 1 + 4.5 - 0.1 = 5.4 and blue 5.4 x 0.6 - 4.5 + 0.1 =
// -1.16. Normalising the vector would change the look of stored scenes that use such lights.
TEST_F(VelvetTest, PointLightKeepsTheLengthOfItsVector) {
    v->choice.lightIndex = 1;  // lamp 4 above the sample, shining on it from the front
    v->softLight = 1;          // no shadow query: w = L.N = -4 stays unnormalised
    Sample smp(host);
    place(smp, 0, -5, 0);
    shade(smp);
    double F = 0.3 * (1 - 16);  // negative sheen raises G above 1 - A
    double G = 1 - F - 0.1;
    EXPECT_NEAR(smp.s.color[2], G * 0.6 + F * 1 + 0.1, 1e-12);
}

// ---- Options panel --------------------------------------------------------

TEST_F(VelvetTest, PanelWritesBackOnOkOnly) {
    const ScriptedUser edits = ScriptedUser()
                                   .set("Light", 1)
                                   .set("soft light", 1)
                                   .set("Fur Length%", 42)
                                   .set("Fur Specular Level%", 29)
                                   .set("use diffuse Level", 1)
                                   .set("Fur Color", 255, 33, 255);
    // Cancelling after the same edits must leave all settings as they were; the same script then
    // runs again with OK.
    host.panels().script(testhost::cancelled(edits));
    open();
    EXPECT_EQ(v->choice.lightIndex, 0);
    EXPECT_EQ(v->softLight, 0);
    EXPECT_EQ(v->furStartSine, 0.5);
    EXPECT_EQ(v->furColor[1], 1.0);

    host.panels().script(edits);
    open();
    EXPECT_EQ(v->choice.lightIndex, 1);
    EXPECT_EQ(v->softLight, 1);
    // The slider shows length while the instance stores where the fur starts, so 42 is stored as
    // (100 - 42) x 0.01. The comparisons are exact, so the expected values repeat the
    // multiplication.
    EXPECT_EQ(v->furStartSine, 58 * 0.01);
    EXPECT_EQ(v->furSpecular, 29 * 0.01);
    EXPECT_EQ(v->useDiffuse, 1);
    EXPECT_EQ(v->furColor[1], 33 * 0.00392156862745098);
    // This setting has no control, so OK must not disturb it.
    EXPECT_EQ(v->reservedValue, 0.0);

    // Truncation on the way back in: 42 shows as 43, 29 as 28, 33 as 32.
    open();
    // Length goes up where the others go down because it is a complement: 0.58 x 100 falls just
    // below 58, is cut to 57, and 100 - 57 = 43.
    EXPECT_EQ(host.shown("Fur Length%"), 43);
    EXPECT_EQ(host.shown("Fur Specular Level%"), 28);
    EXPECT_EQ(host.shown("Fur Color")[1], 32);
}

TEST_F(VelvetTest, PanelShowsStoredValuesBeyondTheSlidersAtTheirEnds) {
    // lengthShownFraction is the shown length over 100, from which the value stored by OK is
    // worked out: a start of -1e10 shows 100 and is stored as 1 - 1 = 0.
    struct {
        double startSine, lengthShownFraction;
        int32_t lengthShown;
    } cases[] = {{-1e10, 1.0, 100},
                 {1e10, 0.0, 0},
                 {HUGE_VAL, 0.0, 0},
                 {-HUGE_VAL, 1.0, 100},
                 {NAN, 1.0, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.startSine);
        v->furStartSine = c.startSine;
        // The negated value sends this slider past the opposite end in the same round. Only its
        // range is checked, which also covers NaN.
        v->furSpecular = -c.startSine;
        open();
        EXPECT_EQ(host.shown("Fur Length%"), c.lengthShown);
        const long long specular = host.shown("Fur Specular Level%").get<long long>();
        EXPECT_TRUE(specular >= 0 && specular <= 100) << specular;
        // OK without a touch: Fur Start Sine is the complement of the end shown.
        EXPECT_EQ(v->furStartSine, 1.0 - c.lengthShownFraction);
        EXPECT_TRUE(v->furSpecular >= 0.0 && v->furSpecular <= 1.0) << v->furSpecular;
    }
}

TEST_F(VelvetTest, LightListIsRebuiltBeforeThePanelIsRefused) {
    testhost::RefusedPanels refused(host);
    host.lights().push_back(
        testhost::light("Rim", 0x103, ZK_LIGHT_SPOT, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}));
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(v->choice.lights.count, 3);  // rebuilt before the panel was refused
    EXPECT_EQ(v->furStartSine, 0.5);
}

}  // namespace
