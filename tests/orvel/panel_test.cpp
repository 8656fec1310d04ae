// ORVEL's options panel: title, labels, ranges, placements, values shown,
// and what OK and Cancel write back.
#include <gtest/gtest.h>

#include "effect_host.h"
#include "orvel.h"

namespace {

using zkhost::ControlRecord;
using zkhost::kCharWidth;
using zkhost::ScriptedUser;

// x at which a control's label ends at `column`.
int rightAligned(const ControlRecord &c, int column) {
    // With "Mode" and column 60 this gives 60 minus four character widths, so the expected x
    // follows the label's length and changes whenever a label is reworded.
    return column - kCharWidth * static_cast<int>(c.label.size());
}

// The minimum is fixed at 0 for all sliders of this panel, so callers give just the width and the
// maximum. A failure here doesn't stop the test, so one run can report several wrong fields.
void expectRange(const ControlRecord &c, int width, int maximum) {
    EXPECT_EQ(c.typeName, "MiniSliderControl");
    EXPECT_EQ(c.desc.type, typeRange);
    EXPECT_EQ(c.desc.desc.range.width, width);
    EXPECT_EQ(c.desc.desc.range.minimum, 0);
    EXPECT_EQ(c.desc.desc.range.maximum, maximum);
}

// Each test gets a fresh fixture, hence a new host and a new instance. TearDown destroys the
// instance while the host member still exists.
class OrvelPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        // Order matters: index 0 is "Key" and index 1 is "Fill", and the tests below select and
        // compare lights by these indices.
        host.lights() = {testhost::light("Key", 301, 0, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}),
                         testhost::light("Fill", 302, 0, {0, 0, 0}, {0, 0, 1}, {1, 1, 1})};
        orvel = static_cast<zk::OrvelInstance *>(zk::orvelCallbacks.create(nullptr));
        ASSERT_NE(orvel, nullptr);
    }
    void TearDown() override { zk::orvelCallbacks.destroy(orvel); }
    // The result is 0 even when the panel services are missing, so a test must look at the host's
    // panels and messages to learn what happened.
    int open() { return zk::activateOrvelInterface(1, zkhost::Host::lookup(), orvel, nullptr); }
    testhost::EffectHost host;
    zk::OrvelInstance *orvel = nullptr;
};

// No user is scripted here, so the panel is confirmed untouched; the last checks rely on that.
TEST_F(OrvelPanel, LayoutAndShownValues) {
    orvel->size = 0.29;
    EXPECT_EQ(open(), 0);
    const zkhost::PanelRecord &panel = host.panel();
    EXPECT_EQ(panel.title, "Zelkor [ORVEL] Shader Plugin 1.00");
    EXPECT_EQ(panel.openFlags, 7);
    EXPECT_TRUE(panel.destroyed);
    // The services must hold the same lookup function that was passed to the activation call.
    EXPECT_EQ(host.panels().services()->hostLookup, zkhost::Host::lookup());
    const char *labels[] = {"Light",
                            "Fur Specular Level",
                            "Size",
                            "Cross Specular Level",
                            "Use Specular Level",
                            "Replace Value",
                            "Mode",
                            "Center",
                            "Brush",
                            "Transparent Morph Level(Reflectivity value)",
                            "Diffuse Transport(Luminosity value)",
                            "Light color effect"};
    const std::vector<ControlRecord> &c = panel.controls;
    // This must be an ASSERT, since the code below indexes controls up to 11.
    ASSERT_EQ(c.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(c[i].label, labels[i]);

    EXPECT_EQ(c[0].typeName, "PopupControl");
    // This compares addresses, not text: the popup must show the instance's own name list, which
    // therefore has to stay alive while the panel is open.
    EXPECT_EQ(c[0].desc.desc.choice.items, orvel->choice.lights.names);
    EXPECT_STREQ(c[0].desc.desc.choice.items[1], "Fill");
    EXPECT_EQ(c[0].desc.desc.choice.style, 3);
    expectRange(c[1], 200, 100);
    expectRange(c[2], 220, 100);
    expectRange(c[3], 200, 100);
    EXPECT_EQ(c[4].typeName, "BoolControl");
    expectRange(c[5], 200, 100);
    EXPECT_STREQ(c[6].desc.desc.choice.items[4], "Radiation");
    // The item list ends with a null pointer after five names, so the valid modes are 0 to 4.
    EXPECT_EQ(c[6].desc.desc.choice.items[5], nullptr);
    EXPECT_EQ(c[7].typeName, "FVecControl");
    EXPECT_EQ(c[8].desc.type, typeRealTriple);
    expectRange(c[9], 200, 500);
    expectRange(c[10], 200, 500);
    expectRange(c[11], 200, 100);

    // Right-hand sliders of the first three rows end their labels at 310.
    for (int right : {1, 3, 5}) {
        SCOPED_TRACE(right);
        EXPECT_EQ(c[right].x, rightAligned(c[right], 310));
        // The left-hand partner is the control created just before, giving the pairs 0 and 1, 2
        // and 3, 4 and 5, each on one row.
        EXPECT_EQ(c[right].y, c[right - 1].y);
    }
    for (int i : {6, 7, 8}) EXPECT_EQ(c[i].x, rightAligned(c[i], 60));
    for (int i : {9, 10, 11}) EXPECT_EQ(c[i].x, rightAligned(c[i], 310));
    EXPECT_EQ(c[0].x, zkhost::kPanelLeft);  // left where the panel put it

    // Shown values: percentages truncated (0.29 x 100 lies just below 29).
    EXPECT_EQ(c[1].valueAtOpen, 100);
    EXPECT_EQ(c[2].valueAtOpen, 28);
    EXPECT_EQ(c[8].valueAtOpen[1], 1.0);
    // OK without edits stores what was shown.
    EXPECT_EQ(orvel->size, 0.28);
    // Whole percents return as hundredths: 100 becomes 1.0 and 28 becomes 0.28. Confirming an
    // untouched panel can therefore lower a finer value such as 0.29.
    EXPECT_EQ(orvel->furSpecular, 1.0);
    EXPECT_EQ(orvel->brush.y, 1.0);
}

// The same edits run twice, first cancelled and then accepted, so the only difference between the
// two halves is the closing button.
TEST_F(OrvelPanel, WritesBackOnlyOnOk) {
    orvel->size = 0.29;
    // Edits find their control by its label and use the panel's units, so 40 on a percentage
    // slider means 0.4 in the instance.
    const ScriptedUser edits = ScriptedUser()
                                   .set("Replace Value", 40)
                                   .set("Diffuse Transport(Luminosity value)", 450)
                                   .set("Mode", 4)
                                   .set("Light", 1)
                                   .set("Use Specular Level", 1)
                                   .set("Center", 0, 0, -2.5);
    host.panels().script(testhost::cancelled(edits));
    open();
    // Size was not edited, yet it is a sharp check: any write-back would have turned 0.29 into
    // 0.28.
    EXPECT_EQ(orvel->size, 0.29);
    EXPECT_EQ(orvel->replaceValue, 0.0);
    EXPECT_EQ(orvel->mode, 0);

    host.panels().script(edits);
    open();
    EXPECT_EQ(orvel->replaceValue, 0.4);
    // This slider runs to 500, so 450 is stored as 4.5 and must not be limited to 1.
    EXPECT_EQ(orvel->diffuseTransport, 4.5);
    EXPECT_EQ(orvel->mode, 4);
    EXPECT_EQ(orvel->choice.lightIndex, 1);
    EXPECT_EQ(orvel->useSpecular, 1);
    EXPECT_EQ(orvel->center.z, -2.5);
}

// The service is withheld before open(), because the activation call is what asks for it.
TEST_F(OrvelPanel, MissingPanelServicesAreReportedAndNothingChanges) {
    host.withhold(ZK_GLOBAL_PANEL_SERVICES);
    orvel->size = 0.29;
    EXPECT_EQ(open(), 0);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].first, "Unable to activate global LWPanelServices");
    EXPECT_EQ(host.messages()[0].second, "     please add plugin lwpanels.p");
    EXPECT_TRUE(host.panels().panels().empty());
    // An unchanged 0.29 shows that the truncating round trip through the sliders did not take
    // place.
    EXPECT_EQ(orvel->size, 0.29);
}

}  // namespace
