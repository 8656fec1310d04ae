// What ORVEL's options panel writes back on OK and Cancel.  Its layout and
// shown values are the settings contract's (tests/contract).
#include <gtest/gtest.h>

#include "effect_host.h"
#include "orvel.h"

namespace {

using zkhost::ScriptedUser;

// Creates an ORVEL instance through its callback table for a test and plays a scripted user
// against its panel. TearDown runs before the members are destroyed, so `host` is still there when
// the instance is destroyed.
class OrvelPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        host.lights() = {testhost::light("Key", 301, 0, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}),
                         testhost::light("Fill", 302, 0, {0, 0, 0}, {0, 0, 1}, {1, 1, 1})};
        orvel = static_cast<zk::OrvelInstance *>(zk::orvelCallbacks.create(nullptr));
        ASSERT_NE(orvel, nullptr);
    }
    void TearDown() override { zk::orvelCallbacks.destroy(orvel); }
    int open() { return zk::activateOrvelInterface(1, zkhost::Host::lookup(), orvel, nullptr); }
    testhost::EffectHost host;
    zk::OrvelInstance *orvel = nullptr;
};

TEST_F(OrvelPanel, WritesBackOnlyOnOk) {
    // Cancel must leave this very double, so the check is exact. A trip through a percentage could
    // change it: 0.29 * 100 is 28.999999999999996 in binary floating point.
    orvel->size = 0.29;
    const ScriptedUser edits = ScriptedUser()
                                   .set("Replace Value", 40)
                                   .set("Diffuse Transport(Luminosity value)", 450)
                                   .set("Mode", 4)
                                   .set("Light", 1)
                                   .set("Use Specular Level", 1)
                                   .set("Center", 0, 0, -2.5);
    // Cancel comes first, while the fields still hold their starting values; the same edits are
    // then accepted.
    host.panels().script(testhost::cancelled(edits));
    open();
    EXPECT_EQ(orvel->size, 0.29);
    EXPECT_EQ(orvel->replaceValue, 0.0);
    EXPECT_EQ(orvel->mode, 0);

    host.panels().script(edits);
    open();
    // These two are shown as percentages and held as fractions: 40 becomes 0.4 and 450 becomes
    // 4.5.
    EXPECT_EQ(orvel->replaceValue, 0.4);
    EXPECT_EQ(orvel->diffuseTransport, 4.5);
    EXPECT_EQ(orvel->mode, 4);
    EXPECT_EQ(orvel->choice.lightIndex, 1);
    EXPECT_EQ(orvel->useSpecular, 1);
    EXPECT_EQ(orvel->center.z, -2.5);
}

}  // namespace
