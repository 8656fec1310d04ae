// Deform's options panel: title, labels, ranges, placements, values shown
// as stored, and what OK and Cancel write back.
#include <gtest/gtest.h>

#include "deform.h"
#include "effect_host.h"

namespace {

using zkhost::ControlRecord;
using zkhost::kCharWidth;
using zkhost::ScriptedUser;

// x at which a control's label ends at `column`.
int rightAligned(const ControlRecord &c, int column) {
    // A label ends at the column when its control starts one character width further left for each
    // character, so "Bump Effect%" with 12 characters starts at 130 - 12 * kCharWidth.
    return column - kCharWidth * static_cast<int>(c.label.size());
}

void expectRange(const ControlRecord &c, int maximum) {
    EXPECT_EQ(c.typeName, "MiniSliderControl");
    EXPECT_EQ(c.desc.type, typeRange);
    EXPECT_EQ(c.desc.desc.range.width, 200);
    EXPECT_EQ(c.desc.desc.range.minimum, 0);
    EXPECT_EQ(c.desc.desc.range.maximum, maximum);
}

class DeformPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a new instance, so the stored 100s that the tests expect are the values
        // deformCreate sets, not leftovers from an earlier panel.
        deform = static_cast<zk::DeformInstance *>(zk::deformCreate(nullptr));
        ASSERT_NE(deform, nullptr);
    }
    void TearDown() override { zk::deformDestroy(deform); }
    int open() { return zk::activateDeformInterface(1, zkhost::Host::lookup(), deform, nullptr); }
    testhost::EffectHost host;
    zk::DeformInstance *deform = nullptr;
};

TEST_F(DeformPanel, LayoutAndWriteBack) {
    // The script must be in place before open(), which runs the panel to its end. Controls are
    // addressed by label, and "#2" picks the second one with the same label: index 5, which writes
    // transparentMorphTo, while diffuseMorphTo at index 3 stays at 100. The empty label is the
    // colour control.
    host.panels().script(
        ScriptedUser().set("Bump Effect%", 450).set("Morph to %#2", 35).set("", 255, 0, 0));
    EXPECT_EQ(open(), 0);
    const zkhost::PanelRecord &panel = host.panel();
    EXPECT_EQ(panel.title, "Zelkor [Deform] Shader Plugin 1.00");
    const std::vector<ControlRecord> &c = panel.controls;
    ASSERT_EQ(c.size(), 7u);
    const char *labels[] = {"Color Effect%",       "",           "Diffuse Effect%", "Morph to %",
                            "Transparent Effect%", "Morph to %", "Bump Effect%"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(c[i].label, labels[i]);
    for (int i : {0, 2, 4, 6}) {
        expectRange(c[i], 500);
        EXPECT_EQ(c[i].x, rightAligned(c[i], 130));
    }
    EXPECT_EQ(c[1].typeName, "MiniRGBControl");
    EXPECT_EQ(c[1].x, 210);
    EXPECT_EQ(c[1].y, c[0].y);
    for (int i : {3, 5}) {
        expectRange(c[i], 100);
        EXPECT_EQ(c[i].x, rightAligned(c[i], 300));
        EXPECT_EQ(c[i].y, c[i - 1].y);
    }
    // Shown as stored; the panel's values come back unconverted.
    EXPECT_EQ(c[0].valueAtOpen, 100);
    EXPECT_EQ(c[3].valueAtOpen, 100);
    EXPECT_EQ(deform->bumpEffect, 450);
    EXPECT_EQ(deform->transparentMorphTo, 35);
    EXPECT_EQ(deform->diffuseMorphTo, 100);
    EXPECT_EQ(deform->morphColor[0], 255);
    EXPECT_EQ(deform->morphColor[1], 0);

    // The user enters 7 and then cancels, so colorEffect must still hold the 100 it had before.
    host.panels().script(testhost::cancelled(ScriptedUser().set("Color Effect%", 7)));
    open();
    EXPECT_EQ(deform->colorEffect, 100);
}

TEST_F(DeformPanel, NoPanelWithoutServicesOrWhenCreationFails) {
    host.withhold(ZK_GLOBAL_PANEL_SERVICES);
    // A missing service is reported through the message, not the status, which stays 0.
    EXPECT_EQ(open(), 0);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].first, "Unable to activate global LWPanelServices");
    EXPECT_EQ(host.messages()[0].second, "     please add plugin lwpanels.p");

    // A panel that cannot be made ends silently.
    host.offerAll();
    host.panels().failCreate(true);
    EXPECT_EQ(open(), 0);
    // The one message counted here is still that of the first half, so the second attempt added
    // none.
    EXPECT_EQ(host.messages().size(), 1u);
    EXPECT_TRUE(host.panels().panels().empty());
    EXPECT_EQ(deform->colorEffect, 100);
}

}  // namespace
