// Soft Light shader: fall-off table, weighting, the Light Size envelope's
// ownership and stored form, and the options panel with its envelope button.
#include "softlight.h"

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
using zkhost::EnvelopeAnswer;
using zkhost::EnvelopeKeys;
using zkhost::kCharWidth;
using zkhost::ScriptedUser;
using zkhost::StateReader;

namespace {

const double kPi = 3.14159265358979323846;

// The two ways a host leaves an instance without an envelope.
struct NoEnvelope {
    // Label for SCOPED_TRACE, so a failure names the case.
    const char *name;
    // Hides ZK_GLOBAL_ENVELOPE before the instance is created, which then holds a null
    // envelopeService.
    bool withhold;
    // The service is offered and kept by the instance, but its create call gives no envelope.
    bool createFails;
} const kNoEnvelope[] = {{"no envelope service", true, false},
                         {"create gives nothing", false, true}};

// Scene and instance shared by the tests below. Light 0 is a distant sun shining straight down on
// the +z surface, light 1 a bulb 10 above the origin. A fresh instance points at light 0, so most
// tests change only the sun. TearDown destroys s: a test that destroys it early must set it to
// null, which softLightDestroy accepts.
struct SoftLightTest : testing::Test {
    EffectHost host;
    testhost::EnvelopeFaults envelopes{host};  // before any instance keeps the service
    zk::SoftLightInstance *s = nullptr;

    // The lights go in before make(), so the instance is created and initialised against a full
    // scene.
    void SetUp() override {
        host.lights() = {
            testhost::light("Sun", 0x301, ZK_LIGHT_DISTANT, {0, 0, 50}, {0, 0, -1}, {1, 1, 1}),
            testhost::light("Bulb", 0x302, ZK_LIGHT_POINT, {0, 0, 10}, {0, 0, -1}, {1, 1, 1})};
        s = make();
    }
    void TearDown() override { zk::softLightDestroy(s); }

    // Creates and initialises an instance as the host would before rendering. The caller owns it
    // and must end it with softLightDestroy; s alone is covered by TearDown.
    zk::SoftLightInstance *make() {
        auto *made = static_cast<zk::SoftLightInstance *>(zk::softLightCreate(nullptr));
        EXPECT_NE(made, nullptr);
        zk::softLightCallbacks.init(made);
        return made;
    }
    // Points the sun so that it meets a +z normal with cosine e.
    void sunAt(double e) { host.lights()[0].direction = {sqrt(1 - e * e), 0, -e}; }
    // Gives the sample a +z normal, which sunAt() relies on, and a diffuse of 0.8, which the
    // expected gains below contain. A test that wants other values sets them after this call.
    static void place(Sample &smp) {
        ShadeSample *ss = smp.get();
        ss->normal[2] = 1;
        ss->objectId = 0x42;
        ss->diffuse = 0.8;
        ss->color[0] = 0.2;
        ss->color[1] = 0.4;
        ss->color[2] = 0.6;
    }
    // The frame step comes first because it works out the light size and builds the fall-off table
    // that the evaluation reads. Settings changed after softLightPrepareFrame would not reach the
    // table.
    void shade(Sample &smp, double time = 0.0) {
        zk::softLightPrepareFrame(s, 0, time);
        zk::softLightEvaluate(s, smp.get());
    }
    // Makes the envelope through the instance's own service, so the instance owns it and releases
    // it on destroy. The instance must have a service and no envelope yet, as the old handle is
    // simply overwritten.
    void setEnvelope(zk::SoftLightInstance *inst, EnvelopeKeys keys) {
        const char *error = nullptr;
        inst->sizeEnvelope = inst->envelopeService->create(&error);
        EXPECT_TRUE(host.envelopes().setKeys(inst->sizeEnvelope, std::move(keys)));
    }
    // The keys of an instance's envelope; none if the host did not make it.
    EnvelopeKeys keysOf(EnvelopeHandle envelope) {
        // A null answer means the handle is not one the host made. It is reported as a failure and
        // turned into an empty key list, so the test goes on without a null dereference.
        const EnvelopeKeys *keys = host.envelopes().keys(envelope);
        EXPECT_NE(keys, nullptr) << "not an envelope of the host";
        return keys ? *keys : EnvelopeKeys();
    }
    // Runs the whole panel from opening to closing in one call. The scripted user must therefore
    // be in place beforehand, and shown or closing values are read afterwards.
    int open(zk::SoftLightInstance *instance) {
        return zk::activateSoftLightInterface(1, zkhost::Host::lookup(), instance, nullptr);
    }
};

// ---- Fall-off table ---------------------------------------------------------

TEST(SoftLightTable, ZeroSizeIsThePlainCosineFalloff) {
    double table[zk::kFalloffEntries];
    zk::buildFalloffTable(0.0, table);
    for (int j = 0; j < zk::kFalloffEntries; ++j) {
        // b falls evenly from 1 at entry 0 to -1 at entry 255, so the entries are evenly spaced in
        // angle: sin(kPi * b / 2) equals cos(j * kPi / 255). Entry 85 has b = 1/3 and stands for
        // 60 degrees, giving 0.5. From entry 128 on b is negative and the light is below the
        // horizon.
        double b = 1 - j * (2.0 / 255);
        double plain = b >= 0 ? sin(kPi * b / 2) : 0.0;
        ASSERT_NEAR(table[j], plain, 1e-6) << "entry " << j;
    }
    // Compared exactly, since the shading tests below expect a luminosity of exactly 1 for light
    // met head-on.
    EXPECT_EQ(table[0], 1.0);
}

TEST(SoftLightTable, SizeSpreadsLightPastGrazing) {
    double table[zk::kFalloffEntries];
    zk::buildFalloffTable(1.0, table);
    EXPECT_EQ(table[0], 1.0);
    // Entries 64, 127 and 160 lie near 45, 90 and 113 degrees, so these checks follow the curve
    // down across the horizon.
    EXPECT_GT(table[64], table[127]);
    EXPECT_GT(table[127], table[160]);
    EXPECT_GT(table[160], 0.0);  // beyond grazing, where the hard fall-off is 0
    EXPECT_EQ(zk::softLightKernel(0.0, 1.0), 21.0);
}

// The index counts steps of angle, 255 of them over 180 degrees, and is cut down to a whole
// number: a cosine of 0 is 127.5 steps and gives 127.
TEST(SoftLightTable, IndexStaysInsideTheTable) {
    struct Case {
        double e;
        int j;
    } cases[] = {
        {1.0, 0},
        {0.0, 127},
        {-1.0, 255},
        {nextafter(1.0, 2.0), 0},  // rounding past the ends
        {nextafter(-1.0, -2.0), 255},
        {7.0, 0},
        {-7.0, 255},
    };
    // Cosines outside -1 to 1 have no angle, so they must be clamped to the end entries before the
    // conversion. Rounding in a normalised dot product is enough to produce them.
    for (const Case &c : cases) EXPECT_EQ(zk::falloffIndex(c.e), c.j) << c.e;
    // NaN passes through no clamp usefully, so it gets an index of its own, and such a sample is
    // left untouched (see SampleLeftUnchangedWithoutLightOrCosine).
    EXPECT_EQ(zk::falloffIndex(NAN), -1);
}

// ---- Weighting --------------------------------------------------------------

TEST_F(SoftLightTest, WeightingByShadowAndLightFlag) {
    // Neither value is a default or 1, so a factor missing from the gain shows up in the result.
    s->lightSize = 0.5;
    s->lightLevel = 0.9;
    const double e = 0.5;
    double table[zk::kFalloffEntries];
    zk::buildFalloffTable(0.5, table);
    // The expected gains start from the same table entry the shader uses, so they check the
    // weighting alone and not the shape of the table.
    const double g = table[zk::falloffIndex(e)];
    struct Case {
        const char *name;
        int result;
        int flags;
        // Expected luminosity. When the host shades too, its own share 0.8 * e is taken off, so
        // that the two add up to the soft light. With the flag there is no such share and diffuse
        // drops out. In shadow the gain is scaled by 1 - e, here one half, and the flag makes no
        // difference.
        double gain;
    } cases[] = {
        {"lit, host shades too", 1, 0, g * (0.9 * 0.8) - 0.8 * e},
        {"lit, host takes no share", 1, ZK_LIGHT_FLAG_NO_DIFFUSE, g * 0.9},
        {"shadowed", 0, 0, g * (1 - e) * 0.9},
        {"shadowed, flag set", 0, ZK_LIGHT_FLAG_NO_DIFFUSE, g * (1 - e) * 0.9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sunAt(e);
        host.lights()[0].flags = c.flags;
        Sample smp(host);
        place(smp);
        smp.context.illuminateScript = {{c.result, {0, 0, -1}, {1, 1, 1}}};
        shade(smp);
        ASSERT_EQ(smp.count("illuminate"), 1);
        // The sample lies at z = 0, so the shadow query starts 0.0001 above the surface along the
        // normal.
        EXPECT_DOUBLE_EQ(smp.call(0)["position"][2].get<double>(), 0.0001);
        EXPECT_NEAR(smp.s.luminosity, c.gain, 1e-12);
        EXPECT_EQ(smp.s.color[0], 0.2);  // no colour pull by default
    }
    EXPECT_EQ(zk::softLightFlags(s), 4u);
}

TEST_F(SoftLightTest, ZeroSizeLeavesTheHostsOwnShadingAlone) {
    s->lightSize = 0;
    // With size 0 the table holds the plain cosine, so the gain 0.8 * g - 0.8 * e should cancel
    // out.
    for (double e : {1.0, 0.8, 0.5, 0.2}) {
        SCOPED_TRACE(e);
        sunAt(e);
        Sample smp(host);
        place(smp);
        shade(smp);
        // One table step is 180 / 255 degrees, about 0.0123 radians. The cosine changes by no more
        // than that within a step, which keeps the error under 0.8 * 0.0123, inside the tolerance.
        EXPECT_NEAR(smp.s.luminosity, 0.0, 0.8 * 0.02);  // quantisation of the table only
    }
}

TEST_F(SoftLightTest, TurnedAwaySampleStillGetsSoftenedLight) {
    s->lightSize = 1;
    // The cosine of -0.2 is about 101.5 degrees, near entry 143, where a size of 1 still leaves
    // some light.
    sunAt(-0.2);
    Sample smp(host);
    place(smp);
    shade(smp);
    // Below the horizon the shader takes the table's light without a shadow query.
    EXPECT_EQ(smp.count("illuminate"), 0);
    EXPECT_GT(smp.s.luminosity, 0.0);
}

TEST_F(SoftLightTest, PointLightUsesTheUnitVector) {
    s->choice.lightIndex = 1;  // 10 above the sample
    // Without the flag the gain would be 1 * 0.8 - 0.8 * 1 = 0, and nothing could be told from it.
    host.lights()[1].flags = ZK_LIGHT_FLAG_NO_DIFFUSE;
    Sample smp(host);
    place(smp);
    shade(smp);
    EXPECT_DOUBLE_EQ(smp.s.luminosity, 1.0);  // e = 1 whatever the distance
}

// For the host object id the shader makes two queries: the first supplies the light's direction,
// the second decides between lit and shadowed.
TEST_F(SoftLightTest, HostObjectTakesTheDirectionFromTheHost) {
    sunAt(-1);  // from behind, but the host reports light from the front
    host.lights()[0].flags = ZK_LIGHT_FLAG_NO_DIFFUSE;
    Sample smp(host);
    place(smp);
    smp.s.objectId = zk::kHostObjectId;
    // The first answer says "not reached" yet its direction still counts. Were its 0 taken as
    // shadow, the gain would be 1 * (1 - 1) = 0 instead of 1.
    smp.context.illuminateScript = {testhost::reaches(0, {0, 0, -1}, {1, 1, 1}),
                                    testhost::reaches(1, {0, 0, -1}, {1, 1, 1})};
    shade(smp);
    ASSERT_EQ(smp.count("illuminate"), 2);
    // The direction query uses the sample's own position, without the 0.0001 lift.
    EXPECT_EQ(smp.call(0)["position"][2].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(smp.s.luminosity, 1.0);
}

TEST_F(SoftLightTest, ColourPullTowardTheLight) {
    host.lights()[0].color[0] = 0.9;
    host.lights()[0].color[1] = 0.6;
    host.lights()[0].color[2] = 1.5;  // average 1: g is the table entry
    host.lights()[0].flags = ZK_LIGHT_FLAG_NO_DIFFUSE;
    struct Case {
        double colorLevel;
        double level;
        // The light's red is 0.9 and the surface's 0.2. A factor of 0.25 gives 0.225 + 0.15 =
        // 0.375, and a factor of 2 is held at 1, so the colour never overshoots the light's.
        double expectedRed;
    } cases[] = {
        {0, 1, 0.2},  // switched off
        {2, 1, 0.9},  // blend factor above 1: the light's colour exactly
        {0.25, 1, 0.25 * 0.9 + 0.75 * 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colorLevel);
        s->colorLevel = c.colorLevel;
        s->lightLevel = c.level;
        Sample smp(host);
        place(smp);
        shade(smp);
        EXPECT_DOUBLE_EQ(smp.s.color[0], c.expectedRed);
    }
    // A negative gain (the host already shades more) lowers luminosity and
    // pulls no colour.
    host.lights()[0].flags = 0;
    s->colorLevel = 1;
    // The sun is head-on, so g is 1 and the gain is 1 * (0.5 * 0.8) - 0.8 * 1 = -0.4.
    s->lightLevel = 0.5;
    Sample smp(host);
    place(smp);
    shade(smp);
    EXPECT_LT(smp.s.luminosity, 0.0);
    EXPECT_EQ(smp.s.color[0], 0.2);
}

TEST_F(SoftLightTest, SampleLeftUnchangedWithoutLightOrCosine) {
    struct Case {
        const char *name;
        // Host global to hide, or null when the case withholds nothing.
        const char *withhold;
        int lightIndex;
        bool nanNormal;
        bool atTheBulb;
    } cases[] = {
        {"item info missing", ZK_GLOBAL_ITEM_INFO, 0, false, false},
        {"light info missing", ZK_GLOBAL_LIGHT_INFO, 0, false, false},
        {"cosine not a number", nullptr, 0, true, false},
        {"sample at the point light", nullptr, 1, false, true},
    };
    host.lights()[0].flags = ZK_LIGHT_FLAG_NO_DIFFUSE;  // every shaded sample gains
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case withheld. The instance was made while everything was
        // offered, so a global missing now is noticed in the frame step, where the lookup is done.
        host.offerAll();
        if (c.withhold) host.withhold(c.withhold);
        s->choice.lightIndex = c.lightIndex;
        s->colorLevel = 1;
        Sample smp(host);
        place(smp);
        if (c.nanNormal) smp.s.normal[2] = NAN;
        // Puts the sample exactly on the bulb, where the vector to the light has zero length and
        // gives no direction.
        if (c.atTheBulb) smp.s.worldPosition[2] = 10;
        // Taken after the case's own changes, so only what the shader writes can differ.
        ShadeSample before = smp.s;
        shade(smp);
        // Comparing bytes lets the NaN normal match itself, which == on the fields would not.
        EXPECT_EQ(memcmp(&before, &smp.s, sizeof before), 0);
        EXPECT_TRUE(smp.context.calls.empty());
    }
}

TEST_F(SoftLightTest, EvaluateLooksNothingUpAndAllocatesNothing) {
    zk::softLightPrepareFrame(s, 0, 0.0);
    // Both counters are read after the frame step, so its own lookups and allocations are not
    // counted.
    int lookups = host.totalLookups();
    long allocations = zk::allocationCount();
    Sample smp(host);
    place(smp);
    zk::softLightEvaluate(s, smp.get());
    // Shows that the sample was really shaded and the zero counts do not come from an early
    // return.
    EXPECT_EQ(smp.count("illuminate"), 1);
    EXPECT_EQ(host.totalLookups(), lookups);
    EXPECT_EQ(zk::allocationCount(), allocations);
}

// ---- Envelope and stored form -------------------------------------------

TEST_F(SoftLightTest, EnvelopeDrivesTheLightSizeEachFrame) {
    setEnvelope(s, {{0, 0.2}, {10, 0.6}});
    zk::softLightPrepareFrame(s, 5, 5.0);
    // Halfway between the keys: 0.2 + 0.5 * (0.6 - 0.2) = 0.4. The envelope's value replaces the
    // size set by hand.
    EXPECT_DOUBLE_EQ(s->lightSize, 0.4);
    // One evaluation per frame, at the frame's time.
    EXPECT_EQ(envelopes.evaluations(), (std::vector<double>{5.0}));
    double table[zk::kFalloffEntries];
    zk::buildFalloffTable(0.4, table);
    EXPECT_EQ(memcmp(table, s->falloffTable, sizeof table), 0);
}

TEST_F(SoftLightTest, EnvelopeRoundTripsThroughSaveAndLoad) {
    for (Encoding encoding : {Encoding::Binary, Encoding::Text}) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        s->lightLevel = 0.75;
        s->choice.lightIndex = 1;
        s->colorLevel = 0.5;
        s->lightSize = 0.3;
        // Releases the envelope of the previous pass with its instance. setEnvelope below would
        // otherwise overwrite the handle and the live count at the end would not reach 0.
        zk::softLightDestroy(s);
        s = make();
        s->lightLevel = 0.75;
        s->choice.lightIndex = 1;
        s->colorLevel = 0.5;
        setEnvelope(s, {{0, 0.1}, {2.5, 0.9}});
        testhost::Saved out = testhost::save(zk::softLightCallbacks.save, s, encoding);
        if (encoding == Encoding::Binary)
            EXPECT_EQ(out.bytes().substr(4, 8), floatWord(0.75f) + floatWord(-1.0f));
        else
            EXPECT_EQ(out.lines()[2], " -1.000000");

        auto *w = static_cast<zk::SoftLightInstance *>(zk::softLightCreate(nullptr));
        StateReader in(out.state);
        zk::softLightCallbacks.load(w, in.stream());
        ASSERT_NE(w->sizeEnvelope, nullptr);
        // The loaded instance needs an envelope of its own, because each instance releases its own
        // on destroy.
        EXPECT_NE(w->sizeEnvelope, s->sizeEnvelope);
        EXPECT_EQ(keysOf(w->sizeEnvelope), (EnvelopeKeys{{0, 0.1}, {2.5, 0.9}}));
        EXPECT_EQ(w->lightSize, 0.0);  // until the next frame
        // 0.75 and 0.5 are exact both as floats and with six decimals, so they can be compared
        // without a tolerance.
        EXPECT_EQ(w->lightLevel, 0.75);
        EXPECT_EQ(w->choice.lightIndex, 1);
        EXPECT_EQ(w->colorLevel, 0.5);
        zk::softLightDestroy(w);
    }
    zk::softLightDestroy(s);
    s = nullptr;
    EXPECT_EQ(host.envelopes().live(), 0);  // destroy released every envelope
}

TEST_F(SoftLightTest, LegacyRecordSetsOnlySizeAndIndex) {
    s->lightLevel = 0.6;
    s->colorLevel = 0.3;
    // A legacy record is three floats. The first is read past and must not end up in the light
    // level, the second is the size, and the third is the light index cut down to a whole number,
    // 2.9 giving 2.
    StateReader bin(testhost::binary(floatWord(0.7f) + floatWord(0.5f) + floatWord(2.9f)));
    zk::softLightCallbacks.load(s, bin.stream());
    EXPECT_EQ(s->lightSize, 0.5);
    // Index 2 lies beyond the scene's two lights; loading keeps it as stored and does not check
    // it.
    EXPECT_EQ(s->choice.lightIndex, 2);
    EXPECT_EQ(s->lightLevel, 0.6);
    EXPECT_EQ(s->colorLevel, 0.3);
    StateReader text(testhost::text({" 0.250000", " -1.000000", " 1.000000"}));
    zk::softLightCallbacks.load(s, text.stream());
    EXPECT_EQ(s->lightSize, -1.0);  // no envelope marker on the legacy path
    EXPECT_EQ(s->choice.lightIndex, 1);
    EXPECT_EQ(s->sizeEnvelope, nullptr);
}

TEST_F(SoftLightTest, ConstantSizeNearTheMarkerKeepsEverySetting) {
    // Sizes whose stored form would read back as the envelope marker: the
    // fields behind it must survive save, load and save again unchanged.
    const Encoding text = Encoding::Text, binary = Encoding::Binary;
    struct Case {
        Encoding encoding;
        // -0.9999997 becomes -1.000000 with six decimals, and -0.99999999 becomes -1 as a float,
        // so both collide with the marker only once written. The last two sizes stay clear of it.
        double size;
    } cases[] = {{text, -0.9999997},    {text, -1.0},      {binary, -1.0},
                 {binary, -0.99999999}, {text, -0.999999}, {binary, -0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << zkhost::encodingName(c.encoding) << " " << c.size);
        s->lightSize = c.size;
        s->choice.lightIndex = 1;
        s->colorLevel = 0.25;
        testhost::Saved first = testhost::save(zk::softLightCallbacks.save, s, c.encoding);
        auto *w = static_cast<zk::SoftLightInstance *>(zk::softLightCreate(nullptr));
        StateReader in(first.state);
        zk::softLightCallbacks.load(w, in.stream());
        EXPECT_EQ(w->sizeEnvelope, nullptr);
        // A colliding size is stored as a value close to the marker instead of on it.
        EXPECT_NEAR(w->lightSize, c.size, 2e-6);  // the text form keeps six decimals
        EXPECT_EQ(w->choice.lightIndex, 1);
        EXPECT_EQ(w->colorLevel, 0.25);
        testhost::Saved second = testhost::save(zk::softLightCallbacks.save, w, c.encoding);
        // Saving again must not move the size a second time, or it would drift with each save.
        EXPECT_EQ(first.bytes(), second.bytes());
        EXPECT_EQ(first.writes, second.writes);
        zk::softLightDestroy(w);
    }
}

TEST_F(SoftLightTest, UnreadableEnvelopeInARecordIsSkipped) {
    setEnvelope(s, {{0, 0.5}});
    s->choice.lightIndex = 1;
    s->lightLevel = 0.5;
    const testhost::Saved out = testhost::save(zk::softLightCallbacks.save, s, Encoding::Text);
    for (const NoEnvelope &c : kNoEnvelope) {
        SCOPED_TRACE(c.name);
        if (c.withhold) host.withhold(ZK_GLOBAL_ENVELOPE);
        envelopes.failCreate(c.createFails);
        // Created after the fault is set, because an instance picks up its envelope service at
        // creation.
        auto *w = static_cast<zk::SoftLightInstance *>(zk::softLightCreate(nullptr));
        ASSERT_NE(w, nullptr);
        StateReader in(out.state);
        zk::softLightCallbacks.load(w, in.stream());
        EXPECT_EQ(w->sizeEnvelope, nullptr);
        // The level stands before the envelope in the record, so it is still read.
        EXPECT_EQ(w->lightLevel, 0.5);
        EXPECT_EQ(w->lightSize, 1.0);  // the fields behind the envelope keep their values
        // The record holds index 1; the default 0 shows that reading stopped at the envelope.
        EXPECT_EQ(w->choice.lightIndex, 0);
        zk::softLightCallbacks.init(w);
        zk::softLightPrepareFrame(w, 0, 0);  // and the instance still renders
        Sample smp(host);
        place(smp);
        zk::softLightEvaluate(w, smp.get());
        zk::softLightDestroy(w);
        // The next case must start from a working host.
        host.offerAll();
        envelopes.failCreate(false);
    }
}

TEST_F(SoftLightTest, CopyGivesTheDestinationAnEnvelopeOfItsOwn) {
    setEnvelope(s, {{0, 0.2}, {4, 1.0}});
    s->lightLevel = 0.5;
    s->colorLevel = 0.25;
    s->choice.lightIndex = 1;
    zk::SoftLightInstance *w = make();
    zk::softLightCopy(s, w);
    EXPECT_EQ(w->lightLevel, 0.5);
    EXPECT_EQ(w->colorLevel, 0.25);
    EXPECT_EQ(w->choice.lightIndex, 1);
    ASSERT_NE(w->sizeEnvelope, nullptr);
    EXPECT_NE(w->sizeEnvelope, s->sizeEnvelope);
    // Each instance frees its own light list, so a shared pointer would be freed twice.
    EXPECT_NE(w->choice.lights.ids, s->choice.lights.ids);
    EXPECT_EQ(keysOf(w->sizeEnvelope), keysOf(s->sizeEnvelope));
    // With the source gone, the frame below can work only if the copy depends on nothing the
    // source owned.
    zk::softLightDestroy(s);
    s = nullptr;
    zk::softLightPrepareFrame(w, 2, 2.0);
    // Time 2 is halfway to the key at 4: 0.2 + 0.5 * (1.0 - 0.2) = 0.6.
    EXPECT_DOUBLE_EQ(w->lightSize, 0.6);

    // Copying a constant size onto it releases the envelope it had.
    zk::SoftLightInstance *plain = make();
    zk::softLightCopy(plain, w);
    EXPECT_EQ(w->sizeEnvelope, nullptr);
    // The source's envelope went with its destroy and the copy's with this assignment.
    EXPECT_EQ(host.envelopes().live(), 0);

    // When no envelope can be made the copy simply has none.
    setEnvelope(plain, {{0, 0.3}});
    // Switched on only now, since setEnvelope itself needs a working create.
    envelopes.failCreate(true);
    zk::softLightCopy(plain, w);
    EXPECT_EQ(w->sizeEnvelope, nullptr);
    envelopes.failCreate(false);
    zk::softLightDestroy(plain);
    zk::softLightDestroy(w);
}

// Does without the fixture, whose SetUp would make an instance while the service is still offered.
// Creating, copying and destroying must all cope with a null service.
TEST(SoftLightLifecycle, WithoutTheEnvelopeService) {
    EffectHost host;
    host.withhold(ZK_GLOBAL_ENVELOPE);
    const char *error = nullptr;
    auto *s = static_cast<zk::SoftLightInstance *>(zk::softLightCreate(&error));
    EXPECT_EQ(s->envelopeService, nullptr);
    auto *t = static_cast<zk::SoftLightInstance *>(zk::softLightCreate(&error));
    zk::softLightCopy(s, t);
    zk::softLightDestroy(s);
    zk::softLightDestroy(t);
}

// ---- Options panel ----------------------------------------------------------

// The envelope editor gets the panel's services before the panel opens,
// and the button's event is handed the instance.
TEST_F(SoftLightTest, PanelHandsItsServicesToTheEnvelopeEditor) {
    host.panels().script(testhost::cancelled());
    open(s);
    EXPECT_EQ(zk::envelopeEditData.services, host.panels().services());
    EXPECT_EQ(host.control("E").desc.type, typeBoolean);
    EXPECT_EQ(host.control("E").userData, reinterpret_cast<intptr_t>(s));
}

TEST_F(SoftLightTest, PanelWritesBackOnOkOnly) {
    s->lightLevel = 0.555;  // not a whole percentage: shown and stored truncated
    // The same edits are played twice, first with Cancel and then with OK, so only the way the
    // panel ends differs.
    const ScriptedUser edits = ScriptedUser().set("Light Size", 29).set("Light Color", 40);
    host.panels().script(testhost::cancelled(edits));
    open(s);
    EXPECT_EQ(s->lightSize, 1.0);
    EXPECT_EQ(s->lightLevel, 0.555);
    EXPECT_EQ(host.shown("Light Level"), 55);

    host.panels().script(edits);
    open(s);
    EXPECT_EQ(s->lightSize, 29 * 0.01);
    EXPECT_EQ(s->colorLevel, 40 * 0.01);
    // OK writes back every percentage, not just the edited ones: the untouched level goes from
    // 0.555 to the 55 % that was shown.
    EXPECT_EQ(s->lightLevel, 55 * 0.01);
}

TEST_F(SoftLightTest, EnvelopeButtonActsAtOnceAndSurvivesCancel) {
    const EnvelopeKeys edited = {{0, 0.25}, {1, 0.75}};
    // The first member tells whether the user removes the envelope; false keeps it with the given
    // keys.
    host.envelopes().script({EnvelopeAnswer{false, edited}});
    host.panels().script(testhost::cancelled(ScriptedUser().press("E")));
    open(s);
    ASSERT_NE(s->sizeEnvelope, nullptr);
    // The panel opened with the button off, and the event turned it on once an envelope existed.
    EXPECT_EQ(host.control("E").valueAtClose, 1);
    EXPECT_EQ(keysOf(s->sizeEnvelope), edited);

    // The next opening shows the button on; removing the envelope turns it
    // off, again whatever the panel's end.
    host.envelopes().script({EnvelopeAnswer{true, {}}});
    host.panels().script(testhost::cancelled(ScriptedUser().press("E")));
    open(s);
    EXPECT_EQ(host.shown("E"), 1);
    EXPECT_EQ(host.control("E").valueAtClose, 0);
    EXPECT_EQ(s->sizeEnvelope, nullptr);
    EXPECT_EQ(host.envelopes().live(), 0);
}

TEST_F(SoftLightTest, LoadedEnvelopeShowsButtonOnAndSizeZero) {
    setEnvelope(s, {{0, 0.5}});
    const testhost::Saved out = testhost::save(zk::softLightCallbacks.save, s, Encoding::Binary);
    zk::SoftLightInstance *w = make();
    StateReader in(out.state);
    zk::softLightCallbacks.load(w, in.stream());
    // No frame has been prepared since loading, so the envelope has not yet supplied a size and
    // the panel shows 0.
    open(w);
    EXPECT_EQ(host.shown("E"), 1);
    EXPECT_EQ(host.shown("Light Size"), 0);
    EXPECT_EQ(w->lightSize, 0.0);
    zk::softLightDestroy(w);
}

TEST_F(SoftLightTest, EnvelopeButtonWithoutAnEnvelope) {
    for (const NoEnvelope &c : kNoEnvelope) {
        SCOPED_TRACE(c.name);
        if (c.withhold) host.withhold(ZK_GLOBAL_ENVELOPE);
        envelopes.failCreate(c.createFails);
        // Made under the fault, so that its envelopeService is already null in the withheld case.
        zk::SoftLightInstance *w = make();
        // Switching the button on runs its event.
        host.panels().script(ScriptedUser().set("E", 1));
        open(w);
        EXPECT_EQ(w->sizeEnvelope, nullptr);
        // The event finds that no envelope came about and puts the button back to off, so the
        // panel never shows one that is not there.
        EXPECT_EQ(host.control("E").valueAtClose, 0);
        zk::softLightDestroy(w);
        host.offerAll();
        envelopes.failCreate(false);
    }
}

}  // namespace
