// Transparent shader: thickness transparency, back-light transport, stored
// form and options panel.
#include "transparent.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "effect_host.h"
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

// Drives the transparent shader through its callbacks against a simulated host and checks what it
// leaves in a shading sample, which flags it reports and what its options panel writes back. The
// host and the instance t are shared by each test: SetUp installs two lights and creates and
// initialises t, and the test then changes settings, lights or withheld globals. Those changes
// must come before shade(), which prepares the frame and then evaluates one sample. Ray casts and
// illumination queries are recorded on the sample in call order, so tests can check both the
// result and how it was reached.
struct TransparentTest : testing::Test {
    EffectHost host;
    zk::TransparentInstance *t = nullptr;

    void SetUp() override {
        // Back light: travels along +z, into the back of a +z-facing surface.
        host.lights() = {
            testhost::light("Back", 0x201, ZK_LIGHT_DISTANT, {0, 0, -9}, {0, 0, 1}, {1, 1, 1}),
            testhost::light("Bulb", 0x202, ZK_LIGHT_POINT, {0, 0, -2}, {0, 0, 1}, {1, 1, 1})};
        host.scene().renderOptions = 7;  // ray-traced shadows, reflection and refraction
        t = static_cast<zk::TransparentInstance *>(zk::transparentCallbacks.create(nullptr));
        ASSERT_NE(t, nullptr);
        // After this the tests count on diffuseTransport 1, maxDistance 1, replaceValue 1 and
        // lightIndex 0, the last selecting the distant light "Back".
        zk::transparentCallbacks.init(t);
    }
    void TearDown() override { zk::transparentCallbacks.destroy(t); }

    // A sample at (1, 2, 0) with normal +z, seen from straight above.
    static void place(Sample &smp) {
        ShadeSample *s = smp.get();
        s->worldPosition[0] = 1;
        s->worldPosition[1] = 2;
        s->normal[2] = 1;
        s->raySource[0] = 1;
        s->raySource[1] = 2;
        s->raySource[2] = 4;
        // Set independently of the geometry: looking straight down the normal would give 1. The
        // 0.5 makes a gradient fade visible, since a factor of 1 would change nothing.
        s->cosine = 0.5;
        s->color[0] = 0.2;
        s->color[1] = 0.4;
        s->color[2] = 0.6;
        s->diffuse = 0.8;
        s->luminosity = 0.1;
        s->transparency = 0.3;
    }
    int open() { return zk::activateTransparentInterface(1, zkhost::Host::lookup(), t, nullptr); }
    // Preparing the frame comes first because evaluation does no lookups of its own; a global
    // withheld or a light moved after that step would not be tested as intended.
    void shade(Sample &smp) {
        zk::transparentPrepareFrame(t, 0, 0.0);
        zk::transparentEvaluate(t, smp.get());
    }
};

// Length of the colour set by place(), about 0.748. With a white light straight behind the surface
// and transport 1 it is the whole luminosity gain, so 0.1 rises to about 0.848 and stays below the
// clamp at 1.
const double kColourLength = sqrt(0.2 * 0.2 + 0.4 * 0.4 + 0.6 * 0.6);

TEST_F(TransparentTest, DefaultsOnlyAddBackLightToLuminosity) {
    Sample smp(host);
    place(smp);
    shade(smp);
    EXPECT_EQ(smp.count("rayCast"), 0);
    EXPECT_EQ(smp.s.transparency, 0.3);
    EXPECT_NEAR(smp.s.luminosity, 0.1 + kColourLength, 1e-12);
    EXPECT_EQ(smp.s.color[1], 0.4);
    ASSERT_EQ(smp.count("illuminate"), 1);
    EXPECT_EQ(smp.call(0)["light"], 0x201u);
    EXPECT_DOUBLE_EQ(smp.call(0)["position"][2].get<double>(), -0.001);  // just behind the surface
    EXPECT_EQ(zk::transparentFlags(t), 4u);
}

TEST_F(TransparentTest, ThicknessGivesTransparency) {
    t->semiLevel = 0.8;
    t->maxDistance = 1;
    // With transport off, the luminosity bit 4 drops out and the flags checked at the end are 64
    // alone.
    t->diffuseTransport = 0;
    struct Case {
        const char *name;
        double hit;
        uint32_t renderOptions;
        ItemId object;
        int casts;
        double transparency;
    } cases[] = {
        {"thin", 0.25, 7, 0, 1, 0.6},
        {"at the limit", 1.0, 7, 0, 1, 0.0},
        {"beyond", 3.0, 1, 0, 1, 0.0},
        {"no hit", -1.0, 4, 0, 1, 0.0},
        {"ray tracing off", 0.25, 0, 0, 0, 0.3},
        {"host's own object", 0.25, 7, zk::kHostObjectId, 0, 0.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.scene().renderOptions = c.renderOptions | 0x100;  // only the low bits count
        Sample smp(host);
        place(smp);
        smp.s.objectId = c.object;
        smp.context.rayCastScript = {c.hit};
        shade(smp);
        EXPECT_EQ(smp.count("rayCast"), c.casts);
        EXPECT_DOUBLE_EQ(smp.s.transparency, c.transparency);
        if (c.casts) {
            EXPECT_DOUBLE_EQ(smp.call(0)["position"][2].get<double>(), -0.001);
            EXPECT_EQ(smp.call(0)["direction"][2], -1.0);  // from the eye through the sample
        }
    }
    EXPECT_EQ(zk::transparentFlags(t), 64u);
}

TEST_F(TransparentTest, GradientFadesAnyTransparency) {
    t->diffuseTransport = 0;
    t->byGradient = 1;
    Sample smp(host);
    place(smp);
    shade(smp);
    EXPECT_DOUBLE_EQ(smp.s.transparency, 0.3 * 0.5);  // the surface's own, no ray cast
    EXPECT_EQ(zk::transparentFlags(t), 64u);

    t->byGradient = 2;  // only from loaded data: fades, but reports no bit by itself
    Sample again(host);
    place(again);
    shade(again);
    EXPECT_DOUBLE_EQ(again.s.transparency, 0.15);
    EXPECT_EQ(zk::transparentFlags(t), 0u);
}

// The light's own direction decides whether illumination is queried at all; the direction the
// query reports then scales the gain. A light along -z costs no call, while one at exactly right
// angles still gets its query, and a reported z of 0.5 adds half of kColourLength. A shadowed
// result or a negative reported z adds nothing.
TEST_F(TransparentTest, TransportFollowsTheSideTheLightIsOn) {
    struct Case {
        const char *name;
        double lightZ;
        int result;
        double reportedZ;
        int calls;
        double luminosity;
    } cases[] = {
        {"front light", -1, 1, -1, 0, 0.1},
        {"grazing passes", 0, 1, 0.5, 1, 0.1 + 0.5 * kColourLength},
        {"shadowed back", 1, 0, 1, 1, 0.1},
        {"reported from the front", 1, 1, -0.5, 1, 0.1},
        {"angle term clamped to 1", 1, 1, 3, 1, 0.1 + kColourLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The grazing case turns the light along x, so its direction keeps unit length instead of
        // becoming a zero vector.
        host.lights()[0].direction[0] = c.lightZ == 0 ? 1 : 0;
        host.lights()[0].direction[2] = c.lightZ;
        Sample smp(host);
        place(smp);
        smp.context.illuminateScript = {{c.result, {0, 0, c.reportedZ}, {1, 1, 1}}};
        shade(smp);
        EXPECT_EQ(smp.count("illuminate"), c.calls);
        EXPECT_NEAR(smp.s.luminosity, c.luminosity, 1e-12);
        EXPECT_EQ(smp.s.color[0], 0.2);
    }
}

// The black light adds nothing, so the drop from 1.5 to 1 can only come from the clamp, which
// therefore applies even when there is no gain.
TEST_F(TransparentTest, LuminosityIsClampedWheneverTransportRuns) {
    Sample smp(host);
    place(smp);
    smp.s.luminosity = 1.5;
    smp.context.illuminateScript = {
        testhost::reaches(1, {0, 0, 1}, {0, 0, 0})};  // black light: h = 0
    shade(smp);
    EXPECT_EQ(smp.s.luminosity, 1.0);
}

// Each channel becomes c + h * (light - c). The sample is pure red, so h equals the light's red
// here. With red 2, h is 2 and the channels become 1 + 2 * (2 - 1) = 3, 2 * 0.5 = 1 and 2 * 0.25 =
// 0.5; the colour is not clamped, unlike luminosity.
TEST_F(TransparentTest, ColourEffectTintsTowardTheLight) {
    t->lightColorEffect = 1;
    struct Case {
        double lightRed;
        double expected[3];
    } cases[] = {
        {1, {1, 0.5, 0.25}},  // h = 1: the light's colour exactly
        {2, {3, 1, 0.5}},     // h = 2: overshoots
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lightRed);
        Sample smp(host);
        place(smp);
        smp.s.color[0] = 1;
        smp.s.color[1] = 0;
        smp.s.color[2] = 0;
        smp.s.luminosity = 0;
        smp.context.illuminateScript = {testhost::reaches(1, {0, 0, 1}, {c.lightRed, 0.5, 0.25})};
        shade(smp);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(smp.s.color[i], c.expected[i], 1e-12);
    }
}

// The gain uses the sample's incoming diffuse of 0.8, not the 0.25 that replaces it: 0.1 + 0.748 *
// 0.8 * 0.5 is about 0.399. Replacing diffuse adds bit 8 to the luminosity bit 4.
TEST_F(TransparentTest, UseDiffuseReplacesAndScales) {
    t->useDiffuse = 1;
    t->replaceValue = 0.25;
    t->diffuseTransport = 0.5;
    Sample smp(host);
    place(smp);
    shade(smp);
    EXPECT_EQ(smp.s.diffuse, 0.25);
    EXPECT_NEAR(smp.s.luminosity, 0.1 + kColourLength * 0.8 * 0.5, 1e-12);
    EXPECT_EQ(zk::transparentFlags(t), 12u);
}

TEST_F(TransparentTest, PointLightVectorRunsFromTheLight) {
    t->choice.lightIndex = 1;  // bulb at (0, 0, -2), below and beside the sample
    // No illumination is scripted, so the answer comes from the host's own bulb. Its z component
    // is 1.999 / 2.9993, about 0.666, which brings the luminosity to about 0.599.
    Sample smp(host);
    place(smp);
    shade(smp);
    ASSERT_EQ(smp.count("illuminate"), 1);
    // The host reports the unit direction from the bulb to the point just
    // behind the surface, (1, 2, 1.999) normalised.
    double w = 1.999 / sqrt(1 + 4 + 1.999 * 1.999);
    EXPECT_NEAR(smp.s.luminosity, 0.1 + kColourLength * w, 1e-12);
}

TEST_F(TransparentTest, SampleLeftUnchangedWithoutLightOrViewingRay) {
    struct Case {
        const char *name;
        const char *withhold;
        int lightIndex;
        bool zeroRay;
    } cases[] = {
        {"item info missing", ZK_GLOBAL_ITEM_INFO, 0, false},
        {"light info missing", ZK_GLOBAL_LIGHT_INFO, 0, false},
        {"scene info 2 missing", ZK_GLOBAL_SCENE_INFO_2, 0, false},
        {"viewing ray of zero length", nullptr, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's withholding, so each case lacks one thing only.
        host.offerAll();
        if (c.withhold) host.withhold(c.withhold);
        t->choice.lightIndex = c.lightIndex;
        // Thickness, gradient and diffuse replacement are all switched on, so that a partly run
        // evaluation would show up as a changed sample.
        t->semiLevel = 0.5;
        t->byGradient = 1;
        t->useDiffuse = 1;
        Sample smp(host);
        place(smp);
        smp.context.rayCastScript = {0.5};
        // Moves the eye onto the sample point, leaving a viewing ray that has no direction to
        // normalise.
        if (c.zeroRay) memcpy(smp.s.raySource, smp.s.worldPosition, sizeof smp.s.raySource);
        ShadeSample before = smp.s;
        shade(smp);
        EXPECT_EQ(memcmp(&before, &smp.s, sizeof before), 0);
        EXPECT_TRUE(smp.context.calls.empty());
    }
}

// Dividing by a maxDistance of 0 would give NaN for a hit at 0 and an infinity for the other two;
// the exact comparison with 0 rules both out.
TEST_F(TransparentTest, ZeroMaxDistanceGivesNoTransparency) {
    t->semiLevel = 0.5;
    t->maxDistance = 0;
    t->diffuseTransport = 0;
    for (double hit : {-0.5, 0.0, 0.25}) {
        SCOPED_TRACE(hit);
        Sample smp(host);
        place(smp);
        smp.context.rayCastScript = {hit};
        shade(smp);
        EXPECT_EQ(smp.s.transparency, 0.0);
    }
}

TEST_F(TransparentTest, EvaluateLooksNothingUpAndAllocatesNothing) {
    t->semiLevel = 0.5;
    // Called directly rather than through shade(), so that the lookups made while preparing the
    // frame fall before the counts are taken.
    zk::transparentPrepareFrame(t, 0, 0.0);
    int lookups = host.totalLookups();
    long allocations = zk::allocationCount();
    Sample smp(host);
    place(smp);
    smp.context.rayCastScript = {0.5};
    zk::transparentEvaluate(t, smp.get());
    // Shows that evaluation got as far as casting its ray; an early return would satisfy the two
    // count checks below without proving anything.
    EXPECT_EQ(smp.count("rayCast"), 1);
    EXPECT_EQ(host.totalLookups(), lookups);
    EXPECT_EQ(zk::allocationCount(), allocations);
}

// ---- Stored form ----------------------------------------------------------

// ---- Options panel --------------------------------------------------------

TEST_F(TransparentTest, PanelWritesBackOnOkOnly) {
    const ScriptedUser edits = ScriptedUser()
                                   .set("Diffuse Transport", 1000)
                                   .set("Semi Transparent Level", 29)
                                   .set("Max Transparent distance", -3.5)
                                   .set("transparency by surface gradient", 1)
                                   .set("Light", 1);
    // The same edits run first with the panel cancelled, so the values checked next must still be
    // the initial ones.
    host.panels().script(testhost::cancelled(edits));
    open();
    EXPECT_EQ(t->diffuseTransport, 1.0);
    EXPECT_EQ(t->maxDistance, 1.0);
    EXPECT_EQ(t->choice.lightIndex, 0);

    host.panels().script(edits);
    open();
    // Percent controls are stored times 0.01, so 1000 becomes 10.
    EXPECT_EQ(t->diffuseTransport, 10.0);
    EXPECT_EQ(t->semiLevel, 29 * 0.01);
    EXPECT_EQ(t->maxDistance, -3.5);  // no limit on the distance
    EXPECT_EQ(t->byGradient, 1);
    EXPECT_EQ(t->choice.lightIndex, 1);
    EXPECT_EQ(t->replaceValue, 1.0);  // untouched controls give back the same value

    open();
    // The stored 29 * 0.01 times 100 falls just short of 29 in floating point, and the conversion
    // to a whole percent truncates it to 28.
    EXPECT_EQ(host.shown("Semi Transparent Level"), 28);
}

}  // namespace
