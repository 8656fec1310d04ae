// What Deform's options panel writes back on OK and Cancel, unconverted.
// Its layout and shown values are the settings contract's (tests/contract).
#include <gtest/gtest.h>

#include "deform.h"
#include "effect_host.h"

namespace {

using zkhost::ScriptedUser;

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

TEST_F(DeformPanel, WritesBackUnconvertedOnOkOnly) {
    host.panels().script(
        ScriptedUser().set("Bump Effect%", 450).set("Morph to %#2", 35).set("", 255, 0, 0));
    EXPECT_EQ(open(), 0);
    // The second "Morph to %" is the transparency's.
    EXPECT_EQ(deform->bumpEffect, 450);
    EXPECT_EQ(deform->transparentMorphTo, 35);
    EXPECT_EQ(deform->diffuseMorphTo, 100);
    EXPECT_EQ(deform->morphColor[0], 255);
    EXPECT_EQ(deform->morphColor[1], 0);

    host.panels().script(testhost::cancelled(ScriptedUser().set("Color Effect%", 7)));
    open();
    EXPECT_EQ(deform->colorEffect, 100);
}

}  // namespace
