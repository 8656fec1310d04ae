#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "lanry.h"
#include "support/host.h"
#include "zk/frame.h"

namespace {

using zk::LanryInstance;

struct LanryPanel : testing::Test {
    support::Host host;
    support::Panels &panels = host.panels;
    HandlerTable table = {};
    LanryInstance *lanry = nullptr;
    void SetUp() override {
        host.lights = {support::Light{"Sun", 7, ZK_LIGHT_DISTANT, {}, {0, 0, -1}, {1, 1, 1}, 0},
                       support::Light{"Lamp", 8, ZK_LIGHT_POINT, {}, {}, {1, 1, 1}, 0}};
        ASSERT_EQ(0, zk::activateLanryHandler(2, support::Host::lookup, &table, nullptr));
        host.install();
        const char *error = nullptr;
        lanry = static_cast<LanryInstance *>(table.create(&error));
        ASSERT_NE(nullptr, lanry);
    }
    void TearDown() override { table.destroy(lanry); }
    int open() { return zk::activateLanryInterface(1, support::Host::lookup, lanry, nullptr); }
    // Settings as saved, to compare instances field by field.
    std::vector<std::string> saved() {
        support::SaveBuffer out(1);
        table.save(lanry, out.get());
        return out.lines;
    }
    void reopen() {
        panels.controls.clear();
        panels.user = nullptr;
        open();
    }
    int32_t shownInt(const char *label) {
        return static_cast<int32_t>(panels.find(label)->shown.value.integer);
    }
    static void setInt(support::Panels &p, const char *label, intptr_t v) {
        p.find(label)->value.value.integer = v;
    }
};

TEST_F(LanryPanel, LayoutAndValuesOfAFreshInstance) {
    EXPECT_EQ(0, open());
    EXPECT_EQ("Zelkor [Lanry] Shader 1.00", panels.title);
    EXPECT_EQ(7, panels.openFlags);
    EXPECT_EQ(support::Host::lookup, panels.lookupAtFirstAdd);
    EXPECT_TRUE(panels.destroyed);
    struct {
        const char *type, *label;
        int descType, maximum, x, y;
        int32_t shown;
    } want[] = {
        {"PopupControl", "Light", typeChoice, 0, 10, 0, 0},
        {"MiniSliderControl", "Light Absorb%", typeRange, 100, 120 - 8 * 13, 30, 50},
        {"MiniSliderControl", "Absorb Size%", typeRange, 100, 350 - 8 * 12, 30, 50},
        {"MiniSliderControl", "Light Diffuse", typeRange, 1000, 120 - 8 * 13, 90, 50},
        {"MiniSliderControl", "ligth effect to base", typeRange, 1000, 350 - 8 * 20, 90, 0},
        {"MiniRGBControl", "Base Color", typeIntTriple, 0, 10, 150, 0},
    };
    ASSERT_EQ(6u, panels.controls.size());
    for (size_t i = 0; i < 6; ++i) {
        const support::Control &c = *panels.controls[i];
        EXPECT_EQ(want[i].type, c.type);
        EXPECT_EQ(want[i].label, c.label);
        EXPECT_EQ(want[i].descType, c.desc.type) << c.label;
        EXPECT_EQ(want[i].x, c.x) << c.label;
        EXPECT_EQ(want[i].y, c.y) << c.label;
        if (c.desc.type == typeRange) {
            EXPECT_EQ(200, c.desc.desc.range.width);
            EXPECT_EQ(0, c.desc.desc.range.minimum);
            EXPECT_EQ(want[i].maximum, c.desc.desc.range.maximum);
        }
        if (i < 5) {
            EXPECT_EQ(typeInteger, c.shown.type) << c.label;
            EXPECT_EQ(want[i].shown, c.shown.value.integer) << c.label;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Sun", "Lamp"}), panels.controls[0]->items);
    EXPECT_EQ(3, panels.controls[0]->desc.desc.choice.style);
    const PanelValue &rgb = panels.controls[5]->shown;
    EXPECT_EQ(typeIntTriple, rgb.type);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(127, rgb.value.triple[i]);
}

TEST_F(LanryPanel, OkWithoutEditsOnlyRequantisesTheColour) {
    open();
    EXPECT_EQ(0.5, lanry->lightAbsorb);
    EXPECT_EQ(0.5, lanry->absorbStart);
    EXPECT_EQ(0.5, lanry->lightDiffuse);
    EXPECT_EQ(0.0, lanry->effectToBase);
    EXPECT_EQ(0, lanry->choice.lightIndex);
    for (double channel : lanry->baseColor) EXPECT_EQ(127 * 0.00392156862745098, channel);
}

TEST_F(LanryPanel, StoredValuesBeyondTheSlidersShowAtTheirEnds) {
    // Only corrupt or hand-edited records hold these; the sliders show their
    // nearer end and OK without a touch stores that end.
    struct {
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
        reopen();
        EXPECT_EQ(c.sizeShown, shownInt("Absorb Size%"));
        EXPECT_EQ(c.diffuseShown, shownInt("Light Diffuse"));
        EXPECT_EQ(c.absorbStartAfter, lanry->absorbStart);
        EXPECT_EQ(c.diffuseAfter, lanry->lightDiffuse);
    }
}

TEST_F(LanryPanel, EditsAreStoredAndShownBackTruncated) {
    panels.user = [](support::Panels &p) {
        setInt(p, "Light", 1);
        setInt(p, "Absorb Size%", 5);
        setInt(p, "Light Diffuse", 1000);
        setInt(p, "Light Absorb%", 29);
        setInt(p, "ligth effect to base", 250);
        p.find("Base Color")->value.value.triple[1] = 33;
    };
    open();
    EXPECT_EQ(1, lanry->choice.lightIndex);
    EXPECT_DOUBLE_EQ(0.95, lanry->absorbStart);
    EXPECT_EQ(10.0, lanry->lightDiffuse);
    EXPECT_EQ(2.5, lanry->effectToBase);
    EXPECT_EQ(33 * 0.00392156862745098, lanry->baseColor[1]);
    reopen();
    EXPECT_EQ(1, shownInt("Light"));
    EXPECT_EQ(4, shownInt("Absorb Size%"));
    EXPECT_EQ(1000, shownInt("Light Diffuse"));
    EXPECT_EQ(28, shownInt("Light Absorb%"));
    EXPECT_EQ(32, panels.find("Base Color")->shown.value.triple[1]);
}

TEST_F(LanryPanel, CancelWritesNothingButTheSnapshotIsRebuilt) {
    panels.confirm = false;
    panels.user = [](support::Panels &p) { setInt(p, "Light Absorb%", 90); };
    const auto before = saved();
    open();
    EXPECT_EQ(before, saved());
    EXPECT_EQ(2, lanry->choice.lights.count);
    // Reopening after the scene changed shows the scene as it is now.
    host.lights.erase(host.lights.begin());
    reopen();
    EXPECT_EQ(std::vector<std::string>{"Lamp"}, panels.controls[0]->items);
    EXPECT_EQ(0, lanry->choice.lightIndex);
}

TEST_F(LanryPanel, WithoutASnapshotThePopupOffersNothing) {
    host.withheld = {ZK_GLOBAL_SCENE_INFO};  // the light list cannot be built
    EXPECT_EQ(0, open());
    ASSERT_FALSE(panels.controls.empty());
    EXPECT_NE(nullptr, panels.controls[0]->desc.desc.choice.items);
    EXPECT_TRUE(panels.controls[0]->items.empty());
}

TEST_F(LanryPanel, NoPanelWithoutServicesOrWhenCreationFails) {
    const auto before = saved();
    host.withheld = {ZK_GLOBAL_PANEL_SERVICES};
    EXPECT_EQ(0, open());
    ASSERT_EQ(1u, host.messages.size());
    EXPECT_EQ("Unable to activate global LWPanelServices", host.messages[0].first);
    EXPECT_EQ("     please add plugin lwpanels.p", host.messages[0].second);
    host.withheld = {ZK_GLOBAL_PANEL_SERVICES, ZK_GLOBAL_INFO_MESSAGES};
    EXPECT_EQ(0, open());
    EXPECT_EQ(1u, host.messages.size());
    host.withheld.clear();
    panels.failCreate = true;
    EXPECT_EQ(0, open());
    EXPECT_EQ(1u, host.messages.size());
    EXPECT_TRUE(panels.controls.empty());
    EXPECT_EQ(before, saved());
}

}  // namespace
