/*
 * Follows an instance record through its life: created zeroed, given its light list, described,
 * and destroyed together with that list. The fixture counts live blocks once the scene is set and
 * compares at the end, so a block left behind fails the test. An allocation budget forces the
 * failure path and is lifted before that comparison.
 */
#include "zk/instance.h"

#include <gtest/gtest.h>

#include "effect_host.h"
#include "zk/alloc.h"

namespace {

// Shaped like the effects' records: the light choice first, then settings.
struct Record {
    zk::LightChoice choice;
    double setting;
    char description[12];
};

struct Instance : testing::Test {
    testhost::EffectHost host;
    long live = 0;
    void SetUp() override {
        host.lights() = {
            testhost::light("Key", 11, ZK_LIGHT_POINT, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}),
            testhost::light("Fill", 22, ZK_LIGHT_POINT, {0, 0, 0}, {0, 0, 1}, {1, 1, 1})};
        live = zk::liveBlockCount();
    }
    void TearDown() override {
        zk::setAllocationBudget(-1);
        EXPECT_EQ(live, zk::liveBlockCount());
    }
};

TEST_F(Instance, CreateGivesAZeroedRecordOrTheFailureText) {
    const char *error = "untouched";
    Record *r = zk::createInstance<Record>(&error, "No memory.");
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("untouched", error);
    EXPECT_EQ(nullptr, r->choice.lights.ids);
    EXPECT_EQ(0.0, r->setting);
    zk::destroyLightInstance(r);

    // A budget of 0 fails the very first allocation. The text is then written through the pointer,
    // and a null pointer is accepted from callers that want no text.
    zk::setAllocationBudget(0);
    EXPECT_EQ(nullptr, zk::createInstance<Record>(&error, "No memory."));
    EXPECT_STREQ("No memory.", error);
    EXPECT_EQ(nullptr, zk::createInstance<Record>(nullptr, "No memory."));
}

TEST_F(Instance, InitBuildsTheListOnceAndDestroyFreesItWithTheRecord) {
    Record *r = zk::createInstance<Record>(nullptr, "");
    ASSERT_NE(nullptr, r);
    zk::initLightList(r);
    ASSERT_EQ(2, r->choice.lights.count);
    const ItemId *ids = r->choice.lights.ids;
    const long allocations = zk::allocationCount();
    zk::initLightList(r);  // already built: kept as it is
    EXPECT_EQ(ids, r->choice.lights.ids);
    // An equal pointer could also come from freeing and reallocating the same address, so the
    // allocation count must stand still too.
    EXPECT_EQ(allocations, zk::allocationCount());
    zk::destroyLightInstance(r);  // TearDown sees every block returned
    zk::destroyLightInstance(nullptr);
    zk::initLightList(nullptr);
}

TEST_F(Instance, DescribeFillsTheBufferAndCutsALongText) {
    Record r = {};
    EXPECT_EQ(r.description, zk::describeInto(r.description, "Short  "));
    EXPECT_STREQ("Short  ", r.description);
    zk::describeInto(r.description, "A text longer than the buffer");
    // Twelve bytes hold eleven characters and the closing zero.
    EXPECT_STREQ("A text long", r.description);
}

}  // namespace
