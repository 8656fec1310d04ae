// The globals as a module sees them through the GlobalLookup function.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <memory>

#include "zkhost/host.h"

using namespace zkhost;

namespace {

// These tests build a Host from parsed scene JSON, ask Host::lookup() for globals by name and
// check what the returned records and functions answer. The lookup is static and goes to the
// current host, so a Host must be alive before global<T>() is called, and the newest one answers
// while it lives. The JSON here is the shared input: its ids, colours and flags are the numbers
// the assertions expect.
Scene twoLights() {
    return parseScene(parseJson(R"({"frame": 3, "time": 0.1, "renderOptions": 6,
        "lights": [{"name": "Key", "id": 11, "type": 2, "position": [1, 2, 3],
                    "direction": [0, -1, 0], "color": [0.5, 0.25, 1], "flags": 2},
                   {"name": "Fill", "id": 12, "type": 1}],
        "objects": [{"name": "Ball", "id": 21}]})",
                                "t"),
                      "t");
}

template <typename T>
T *global(const char *name) {
    // The name alone decides what the pointer refers to, so the caller must pick the T that
    // belongs to it. A null answer stays null through the cast.
    return static_cast<T *>(Host::lookup()(name, 0));
}

TEST(Globals, ItemInfoWalksLightsAndObjectsAndAnswersParameters) {
    Host host(twoLights());
    ItemInfo *items = global<ItemInfo>("LW Item Info");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->first(ZK_ITEM_LIGHT, 0), 11u);
    EXPECT_EQ(items->next(11), 12u);
    EXPECT_EQ(items->next(12), 0u);
    EXPECT_EQ(items->first(ZK_ITEM_OBJECT, 0), 21u);
    EXPECT_EQ(items->next(21), 0u);
    EXPECT_STREQ(items->name(12), "Fill");
    EXPECT_EQ(items->name(99), nullptr);
    double out[3];
    items->param(11, ZK_PARAM_POSITION, 0.0, out);
    EXPECT_EQ(out[2], 3);
    items->param(11, ZK_PARAM_FORWARD, 0.0, out);
    EXPECT_EQ(out[1], -1);
    // No item has id 99: param still writes to out, giving zero instead of leaving the caller's
    // array as it was.
    items->param(99, ZK_PARAM_POSITION, 0.0, out);
    EXPECT_EQ(out[0], 0);

    LightInfo *lights = global<LightInfo>("LW Light Info 2");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->type(11), 2);
    EXPECT_EQ(lights->type(12), 1);
    EXPECT_EQ(lights->flags(11), 2);
    lights->color(11, 0.0, out);
    EXPECT_EQ(out[1], 0.25);

    // The walk follows the scene as it is now (a light deleted later is gone).
    host.scene().lights.erase(host.scene().lights.begin());
    // The items pointer was fetched before the erase and is used again without a new lookup.
    EXPECT_EQ(items->first(ZK_ITEM_LIGHT, 0), 12u);
}

TEST(Globals, SceneInfoRecordsAndRenderOptionsAtTheSixthWord) {
    Host host(twoLights());
    EXPECT_NE(global<SceneInfo>("LW Scene Info"), nullptr);
    auto *info2 = global<uint32_t>("LW Scene Info 2");
    ASSERT_NE(info2, nullptr);
    // Word 5, the sixth, carries the scene's renderOptions value of 6.
    EXPECT_EQ(info2[5], 6u);
    EXPECT_EQ(info2[4], 30u);  // frames per second, unless the scene says
}

TEST(Globals, SceneInfoGivesTheScenesFramesPerSecond) {
    Host host(parseScene(parseJson(R"({"framesPerSecond": 24})", "t"), "t"));
    EXPECT_EQ(global<uint32_t>("LW Scene Info 2")[4], 24u);
}

TEST(Globals, WithheldGlobalsAnswerNullAndEveryLookupIsCounted) {
    Host host(twoLights());
    const char *names[] = {"Info Messages", "LW Item Info", "LW Light Info 2", "LW Scene Info",
                           "LWPanelServices"};
    for (const char *name : names) {
        EXPECT_NE(Host::lookup()(name, 0), nullptr) << name;
        // Withholding works on a name that has already been answered, and the refused lookup still
        // counts, hence 2 per name.
        host.withhold(name);
        EXPECT_EQ(Host::lookup()(name, 0), nullptr) << name;
        EXPECT_EQ(host.lookups(name), 2) << name;
    }
    EXPECT_EQ(Host::lookup()("No Such Global", 0), nullptr);
    EXPECT_EQ(host.lookups("No Such Global"), 1);
    // Five names looked up twice give 10, and the unknown name adds 1.
    EXPECT_EQ(host.totalLookups(), 11);
    host.offer("LW Item Info");
    EXPECT_NE(Host::lookup()("LW Item Info", 0), nullptr);
    host.resetLookups();
    EXPECT_EQ(host.totalLookups(), 0);
}

TEST(Globals, InfoMessagesAreRecordedByTheCurrentHost) {
    Host outer(twoLights());
    {
        Host inner;
        global<InfoMessages>("Info Messages")->infoMessage("first", "  second");
        EXPECT_EQ(inner.messages().size(), 1u);
        EXPECT_EQ(inner.messages()[0].second, "  second");
        // The lookup went to inner alone, so outer's count did not move.
        EXPECT_EQ(outer.totalLookups(), 0);
    }
    // The outer host answers again once the inner one is gone.
    EXPECT_EQ(Host::current(), &outer);
    EXPECT_EQ(global<ItemInfo>("LW Item Info")->first(ZK_ITEM_LIGHT, 0), 11u);
}

// Hosts need not go in the order they came: the current one is always a
// live one, the latest made or made current.
TEST(Globals, TheCurrentHostIsAlwaysALiveOne) {
    Host outer(twoLights());
    auto first = std::make_unique<Host>();
    auto second = std::make_unique<Host>();
    first->makeCurrent();
    EXPECT_EQ(Host::current(), first.get());
    first.reset();
    EXPECT_EQ(Host::current(), second.get());
    second.reset();
    EXPECT_EQ(Host::current(), &outer);
}

// A module that writes into a table the host handed out faults at its own
// write; the table stays as the host filled it for every other module.
TEST(GlobalsDeathTest, TablesAreReadOnlyToModules) {
    Host host(twoLights());
    for (const char *name : {"LW Item Info", "LW Light Info 2", "Info Messages", "LW Scene Info 2",
                             "LW Object Info", "EnvelopeHandler"}) {
        void **slots = global<void *>(name);
        ASSERT_NE(slots, nullptr) << name;
        void *const kept = slots[0];
        EXPECT_DEATH(slots[0] = &host, "") << name;
        EXPECT_EQ(slots[0], kept) << name;
    }
}

// The validator's way: writable tables, compared with the host's copy,
// restored and named.
TEST(Globals, WatchedTablesReportWritesAndAreRestored) {
    watchTables(true);
    Host host(twoLights());
    ItemInfo *items = global<ItemInfo>("LW Item Info");
    const auto name = items->name;
    items->name = nullptr;
    const std::vector<TableWrite> writes = tableWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].global, "LW Item Info");
    // The first byte that changed: within the slot, wherever the function's
    // address and null first differ.
    EXPECT_GE(writes[0].offset, offsetof(ItemInfo, name));
    EXPECT_LT(writes[0].offset, offsetof(ItemInfo, name) + sizeof items->name);
    EXPECT_EQ(items->name, name);
    EXPECT_TRUE(tableWrites().empty());
    watchTables(false);
}

}  // namespace
