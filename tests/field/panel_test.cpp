// Field's options panel: the brush, edited as typed, written back on OK only.
#include <gtest/gtest.h>

#include "effect_host.h"
#include "field.h"

namespace {

using zkhost::ScriptedUser;

// Each test gets its own field from SetUp. TearDown destroys whatever heads the global instance
// list until it is empty, so the loop ends only because fieldDestroy unlinks the instance it is
// given.
class FieldPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        field = static_cast<zk::FieldInstance *>(zk::fieldCreateV1(nullptr));
        ASSERT_NE(field, nullptr);
    }
    void TearDown() override {
        while (zk::fieldInstances) zk::fieldDestroy(zk::fieldInstances);
    }
    int open() { return zk::activateFieldInterface(1, zkhost::Host::lookup(), field, nullptr); }
    testhost::EffectHost host;
    zk::FieldInstance *field = nullptr;
};

TEST_F(FieldPanel, EditsTheBrushAsTyped) {
    // The script is queued before open(), since the edit is played while the panel runs.
    host.panels().script(ScriptedUser().set(" Brush", 1, 0, 0));
    EXPECT_EQ(open(), 0);
    const zkhost::PanelRecord &panel = host.panel();
    EXPECT_EQ(panel.title, "Zelkor Field");
    ASSERT_EQ(panel.controls.size(), 1u);
    const zkhost::ControlRecord &brush = panel.controls[0];
    EXPECT_EQ(brush.typeName, "FVecControl");
    EXPECT_EQ(brush.desc.type, typeRealTriple);
    EXPECT_EQ(brush.x, zkhost::kPanelLeft);
    // An untouched brush has y 1, as the last test shows, so x turning 1 and y turning 0 both
    // prove the write.
    EXPECT_EQ(field->brush.x, 1.0);
    EXPECT_EQ(field->brush.y, 0.0);

    // Types z 5 and then cancels, so z must stay at 0 from the first run.
    host.panels().script(testhost::cancelled(ScriptedUser().set(" Brush", 1, 0, 5)));
    open();
    EXPECT_EQ(field->brush.z, 0.0);
}

TEST_F(FieldPanel, MissingPanelServicesAreReportedAndNothingChanges) {
    host.withhold(ZK_GLOBAL_PANEL_SERVICES);
    // The missing services are reported by message, while the return value is still 0.
    EXPECT_EQ(open(), 0);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].first, "Unable to activate global LWPanelServices");
    EXPECT_EQ(host.messages()[0].second, "     please add plugin lwpanels.p");
    EXPECT_TRUE(host.panels().panels().empty());
    EXPECT_EQ(field->brush.y, 1.0);
}

}  // namespace
