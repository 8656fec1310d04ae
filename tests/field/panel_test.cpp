// Field's options panel: the brush, edited as typed, written back on OK
// only.  Its layout is the settings contract's (tests/contract).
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
    host.panels().script(ScriptedUser().set(" Brush", 1, 0, 0));
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(field->brush.x, 1.0);
    EXPECT_EQ(field->brush.y, 0.0);

    host.panels().script(testhost::cancelled(ScriptedUser().set(" Brush", 1, 0, 5)));
    open();
    EXPECT_EQ(field->brush.z, 0.0);
}

}  // namespace
