/*
 * Opens Lanry's settings panel through a scripted host and checks both directions between instance
 * and controls: which stored values each control shows, and which values the panel writes back.
 * The fixture activates the handler table, creates one instance over a scene with two lights, and
 * hands that same instance to the interface on every open, so edits persist from one open to the
 * next within a test. A test sets fields or scripts a user first, then opens, then reads the
 * recorded controls and the instance.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "effect_host.h"
#include "lanry.h"
#include "zk/frame.h"

namespace {

using zk::LanryInstance;
using zkhost::kCharWidth;
using zkhost::kPanelLeft;
using zkhost::kPanelRowHeight;
using zkhost::kPanelTop;
using zkhost::ScriptedUser;

struct LanryPanel : testing::Test {
    testhost::EffectHost host;
    HandlerTable table = {};
    LanryInstance *lanry = nullptr;
    void SetUp() override {
        // Position in this list is what the Light popup's index refers to: 0 is Sun, 1 is Lamp.
        // The ids 7 and 8 differ from the positions, so the two can't be confused.
        host.lights() = {
            testhost::light("Sun", 7, ZK_LIGHT_DISTANT, {0, 0, 0}, {0, 0, -1}, {1, 1, 1}),
            testhost::light("Lamp", 8, ZK_LIGHT_POINT, {0, 0, 0}, {0, 0, 0}, {1, 1, 1})};
        ASSERT_EQ(0, zk::activateLanryHandler(2, zkhost::Host::lookup(), &table, nullptr));
        const char *error = nullptr;
        lanry = static_cast<LanryInstance *>(table.create(&error));
        ASSERT_NE(nullptr, lanry);
    }
    void TearDown() override { table.destroy(lanry); }
    int open() { return zk::activateLanryInterface(1, zkhost::Host::lookup(), lanry, nullptr); }
    // Settings as saved, to compare instances field by field.
    std::vector<std::string> saved() {
        return testhost::save(table.save, lanry, zkhost::Encoding::Text).lines();
    }
    int32_t shownInt(const char *label) { return host.shown(label).get<int32_t>(); }
};

TEST_F(LanryPanel, StoredValuesBeyondTheSlidersShowAtTheirEnds) {
    // Only corrupt or hand-edited records hold these; the sliders show their
    // nearer end and OK without a touch stores that end.
    struct {
        // The size slider runs against its field: absorbStart 1.0 shows as 0 and 0.0 as 100, so a
        // huge absorbStart ends at 0%. Diffuse is shown times 100, so 12.0 would be 1200 and stops
        // at 1000, stored back as 10.0. NaN has no nearer end and lands on 0 in both sliders.
        double absorbStart, diffuse;
        int32_t sizeShown, diffuseShown;
        double absorbStartAfter, diffuseAfter;
    } cases[] = {{1e10, -1e10, 0, 0, 1.0, 0.0},
                 {-1e10, 1e10, 100, 1000, 0.0, 10.0},
                 {HUGE_VAL, -HUGE_VAL, 0, 0, 1.0, 0.0},
                 {-HUGE_VAL, 12.0, 100, 1000, 0.0, 10.0},
                 {NAN, NAN, 0, 0, 1.0, 0.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.absorbStart);
        lanry->absorbStart = c.absorbStart;
        lanry->lightDiffuse = c.diffuse;
        open();
        EXPECT_EQ(c.sizeShown, shownInt("Absorb Size%"));
        EXPECT_EQ(c.diffuseShown, shownInt("Light Diffuse"));
        EXPECT_EQ(c.absorbStartAfter, lanry->absorbStart);
        EXPECT_EQ(c.diffuseAfter, lanry->lightDiffuse);
    }
}

TEST_F(LanryPanel, EditsAreStoredAndShownBackTruncated) {
    host.panels().script(ScriptedUser()
                             .set("Light", 1)
                             .set("Absorb Size%", 5)
                             .set("Light Diffuse", 1000)
                             .set("Light Absorb%", 29)
                             .set("ligth effect to base", 250)
                             .set("Base Color", 127, 33, 127));
    open();
    EXPECT_EQ(1, lanry->choice.lightIndex);
    // Size 5% is stored as its complement, 0.95.
    EXPECT_DOUBLE_EQ(0.95, lanry->absorbStart);
    EXPECT_EQ(10.0, lanry->lightDiffuse);
    EXPECT_EQ(2.5, lanry->effectToBase);
    EXPECT_EQ(33 * 0.00392156862745098, lanry->baseColor[1]);
    // The second open shows what the first one stored. Scaling back can fall just under the whole
    // number, and truncation then loses one: 29% is kept as 0.29, 0.29 * 100 gives
    // 28.999999999999996, and 28 is shown.
    open();
    EXPECT_EQ(1, shownInt("Light"));
    EXPECT_EQ(4, shownInt("Absorb Size%"));
    EXPECT_EQ(1000, shownInt("Light Diffuse"));
    EXPECT_EQ(28, shownInt("Light Absorb%"));
    EXPECT_EQ(32, host.shown("Base Color")[1]);
}

TEST_F(LanryPanel, CancelWritesNothingButTheSnapshotIsRebuilt) {
    host.panels().script(testhost::cancelled(ScriptedUser().set("Light Absorb%", 90)));
    const auto before = saved();
    open();
    EXPECT_EQ(before, saved());
    EXPECT_EQ(2, lanry->choice.lights.count);
    // Reopening after the scene changed shows the scene as it is now.
    host.lights().erase(host.lights().begin());
    // No list from the previous open may survive here: the popup has to offer Lamp alone, now at
    // index 0.
    open();
    EXPECT_EQ(zkhost::Json{"Lamp"}, host.control("Light").description["items"]);
    EXPECT_EQ(0, lanry->choice.lightIndex);
}

TEST_F(LanryPanel, WithoutASnapshotThePopupOffersNothing) {
    host.withhold(ZK_GLOBAL_SCENE_INFO);  // the light list cannot be built
    EXPECT_EQ(0, open());
    const zkhost::ControlRecord &light = host.control("Light");
    // The item table must exist even when it is empty, so a null pointer and an empty list are
    // checked separately.
    EXPECT_NE(nullptr, light.desc.desc.choice.items);
    EXPECT_TRUE(light.description["items"].empty());
}

}  // namespace
