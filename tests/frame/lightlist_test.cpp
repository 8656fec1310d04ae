/*
 * Checks the snapshot of the scene's lights against which a choice by position is resolved. A
 * build reads the scene through the host's globals and fills three blocks: name pointers, ids and
 * a pool holding the names. A build refused for a missing global leaves the old snapshot in place,
 * while one that runs out of memory leaves none. The fixture lifts the budget and frees the list
 * before it compares live blocks with the count taken at the start.
 */
#include "zk/lightlist.h"

#include <gtest/gtest.h>
#include <string.h>

#include "effect_host.h"
#include "zk/alloc.h"

namespace {

zkhost::Light light(const char *name, ItemId id) {
    return testhost::light(name, id, ZK_LIGHT_POINT, {0, 0, 0}, {0, 0, 1}, {1, 1, 1});
}

struct LightList : testing::Test {
    testhost::EffectHost host;
    zk::LightChoice choice = {};
    long live = 0;
    void SetUp() override {
        host.lights() = {light("Key", 11), light("Fill", 22), light("Rim", 33)};
        live = zk::liveBlockCount();
    }
    void TearDown() override {
        zk::setAllocationBudget(-1);
        // Also reached with null tables, after a failed build, so freeing must accept them.
        zk::freeLightList(choice.lights);
        EXPECT_EQ(live, zk::liveBlockCount());
    }
};

TEST_F(LightList, SnapshotPacksNamesAndIdsInSceneOrder) {
    choice.lightIndex = 2;
    ASSERT_EQ(1, zk::buildLightList(&choice));
    const zk::LightList &l = choice.lights;
    ASSERT_EQ(3, l.count);
    EXPECT_EQ(2, choice.lightIndex);
    // Each name starts just past the previous one's zero: "Key" takes 4 bytes, so "Fill" is at 4,
    // and its 5 bytes put "Rim" at 9.
    EXPECT_EQ(l.pool, l.names[0]);
    EXPECT_EQ(l.pool + 4, l.names[1]);
    EXPECT_EQ(l.pool + 9, l.names[2]);
    EXPECT_EQ(nullptr, l.names[3]);
    EXPECT_STREQ("Fill", l.names[1]);
    EXPECT_EQ(22u, l.ids[1]);
    // 64 + 5 + 6 + 5 bytes: the names packed, then zeros to the end.
    const char packed[] = "Key\0Fill\0Rim";
    EXPECT_EQ(0, memcmp(packed, l.pool, sizeof packed));
    for (size_t i = sizeof packed; i < 80; ++i) ASSERT_EQ(0, l.pool[i]) << i;
    EXPECT_EQ(live + 3, zk::liveBlockCount());
}

TEST_F(LightList, RebuildReplacesTheBlocksAndFollowsTheScene) {
    ASSERT_EQ(1, zk::buildLightList(choice.lights));
    ASSERT_EQ(1, zk::buildLightList(choice.lights));  // same scene, same content
    EXPECT_EQ(3, choice.lights.count);
    EXPECT_EQ(live + 3, zk::liveBlockCount());
    // Deleting the first light makes position 1 name the former third one.
    host.lights().erase(host.lights().begin());
    ASSERT_EQ(1, zk::buildLightList(choice.lights));
    // A choice is a position, not an id: 1 meant Fill, id 22, before the deletion and means Rim,
    // id 33, after it.
    EXPECT_EQ(33u, zk::chosenLight(choice.lights, 1));
    EXPECT_STREQ("Rim", choice.lights.names[1]);
}

TEST_F(LightList, MissingGlobalsKeepThePreviousSnapshot) {
    ASSERT_EQ(1, zk::buildLightList(choice.lights));
    const zk::LightList before = choice.lights;
    for (const char *global : {ZK_GLOBAL_SCENE_INFO, ZK_GLOBAL_ITEM_INFO}) {
        host.offerAll();
        host.withhold(global);
        // With the scene emptied, a build that went ahead would show a count of 0 instead of 3.
        host.lights().clear();
        EXPECT_EQ(0, zk::buildLightList(choice.lights)) << global;
        // Compares the pointers themselves, so even equal content in fresh blocks would fail.
        EXPECT_EQ(0, memcmp(&before, &choice.lights, sizeof before));
    }
}

TEST_F(LightList, SceneWithoutLights) {
    host.lights().clear();
    ASSERT_EQ(1, zk::buildLightList(choice.lights));
    EXPECT_EQ(0, choice.lights.count);
    EXPECT_EQ(nullptr, choice.lights.names[0]);
    ASSERT_NE(nullptr, choice.lights.ids);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, choice.lights.pool[i]);
    EXPECT_EQ(0u, zk::chosenLight(choice.lights, 0));
}

TEST_F(LightList, AllocationFailureLeavesNoTablesAndLeaksNothing) {
    for (long budget : {0, 1, 2}) {
        ASSERT_EQ(1, zk::buildLightList(choice.lights));  // a previous snapshot
        // A build makes three allocations, so budgets 0, 1 and 2 fail the first, second and third
        // in turn.
        zk::setAllocationBudget(budget);
        EXPECT_EQ(0, zk::buildLightList(choice.lights)) << budget;
        zk::setAllocationBudget(-1);
        EXPECT_EQ(0, choice.lights.count);
        EXPECT_EQ(nullptr, choice.lights.names);
        EXPECT_EQ(nullptr, choice.lights.ids);
        EXPECT_EQ(nullptr, choice.lights.pool);
        EXPECT_EQ(live, zk::liveBlockCount());
        EXPECT_EQ(0u, zk::chosenLight(choice.lights, 0));
    }
}

TEST_F(LightList, ChosenLightOnlyWithinTheSnapshot) {
    EXPECT_EQ(0u, zk::chosenLight(choice.lights, 0));  // no snapshot yet
    ASSERT_EQ(1, zk::buildLightList(choice.lights));
    struct {
        int32_t index;
        ItemId id;
    } cases[] = {{-1, 0}, {0, 11}, {2, 33}, {3, 0}, {INT32_MAX, 0}, {INT32_MIN, 0}};
    // With three lights, 2 is the last valid index and 3 the first past the end; id 0 means no
    // light.
    for (auto c : cases) EXPECT_EQ(c.id, zk::chosenLight(choice.lights, c.index)) << c.index;
}

TEST_F(LightList, NullNameFromTheHostBecomesEmpty) {
    host.lights() = {light("", 5)};
    host.unnamedAsNull();
    ASSERT_EQ(1, zk::buildLightList(choice.lights));
    EXPECT_STREQ("", choice.lights.names[0]);
}

}  // namespace
