/*
 * Checks how a shader plug-in is activated and how its allocation wrappers behave under forced
 * failure. The activation tests pass a table of stub callbacks through activateShaderHandler and
 * compare the pointers that arrive in the host's table. They share the global zk::moduleLookup,
 * which the fixture clears around each test. The allocation tests read running counters, so they
 * compare against values taken at their start instead of absolute numbers.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "effect_host.h"
#include "zk/alloc.h"
#include "zk/frame.h"

namespace {

// The stubs exist for their addresses: the tests compare pointers and do not call them through the
// table.
void *create(const char **) { return nullptr; }
void destroy(void *) {}
int copy(void *, void *) { return 0; }
int load(void *, const LoadStream *) { return 0; }
int save(void *, const SaveStream *) { return 0; }
int init(void *) { return 0; }
void cleanup(void *) {}
int prepare(void *, int, double) { return 0; }
void evaluate(void *, ShadeSample *) {}
unsigned int flags(void *) { return 2; }
const char *describe(void *) { return "d"; }
const char *hostDescribe(void *) { return "host's own"; }

// The initialiser is positional, so its order must follow the fields of HandlerTable; a swapped
// pair of the same signature would still compile.
const HandlerTable callbacks = {create,  destroy, copy,     load,  save,    init,
                                cleanup, prepare, evaluate, flags, describe};

void *otherLookup(const char *, int) { return nullptr; }

struct Activation : testing::Test {
    void SetUp() override { zk::moduleLookup = nullptr; }
    void TearDown() override { zk::moduleLookup = nullptr; }
};

TEST_F(Activation, UnsupportedVersionLeavesTableAndLookupAlone) {
    // These versions lie just outside the accepted 1 and 2, plus a negative one.
    for (int version : {0, 3, -1}) {
        HandlerTable table;
        // A nonzero fill makes even a stored null or zero show up in the memcmp.
        memset(&table, 0x5a, sizeof table);
        HandlerTable before = table;
        EXPECT_EQ(1, zk::activateShaderHandler(version, otherLookup, &table, callbacks));
        EXPECT_EQ(0, memcmp(&before, &table, sizeof table)) << "version " << version;
        EXPECT_EQ(nullptr, zk::moduleLookup);
    }
}

TEST_F(Activation, VersionOneFillsAllButDescribe) {
    HandlerTable table = {};
    // Set beforehand so the test can tell an untouched field from one written by version 1.
    table.describe = hostDescribe;
    ASSERT_EQ(0, zk::activateShaderHandler(1, otherLookup, &table, callbacks));
    EXPECT_EQ(create, table.create);
    EXPECT_EQ(destroy, table.destroy);
    EXPECT_EQ(copy, table.copy);
    EXPECT_EQ(load, table.load);
    EXPECT_EQ(save, table.save);
    EXPECT_EQ(init, table.init);
    EXPECT_EQ(cleanup, table.cleanup);
    EXPECT_EQ(prepare, table.prepareFrame);
    EXPECT_EQ(evaluate, table.evaluate);
    EXPECT_EQ(flags, table.flags);
    EXPECT_EQ(hostDescribe, table.describe);
    EXPECT_EQ(otherLookup, zk::moduleLookup);
}

TEST_F(Activation, VersionTwoAddsDescribeAndTheLatestLookupWins) {
    HandlerTable table = {};
    ASSERT_EQ(0, zk::activateShaderHandler(2, otherLookup, &table, callbacks));
    EXPECT_EQ(describe, table.describe);
    EXPECT_EQ(evaluate, table.evaluate);
    // Activating again with a different lookup must replace the first one, not keep it.
    ASSERT_EQ(0, zk::activateShaderHandler(2, zkhost::Host::lookup(), &table, callbacks));
    EXPECT_EQ(zkhost::Host::lookup(), zk::moduleLookup);
}

TEST_F(Activation, NullTableIsRefused) {
    EXPECT_EQ(1, zk::activateShaderHandler(2, otherLookup, nullptr, callbacks));
}

TEST_F(Activation, StartupAllocatesNothingAndLookupNeedsAnActivation) {
    long before = zk::allocationCount();
    EXPECT_EQ(4, zk::startup());
    zk::shutdown();
    EXPECT_EQ(before, zk::allocationCount());
    EXPECT_EQ(nullptr, zk::lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    // Constructing the host is enough to make lookups work; before it the fixture had left the
    // module without one.
    testhost::EffectHost host;
    EXPECT_NE(nullptr, zk::lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    host.withhold(ZK_GLOBAL_ITEM_INFO);
    EXPECT_EQ(nullptr, zk::lookupGlobal(ZK_GLOBAL_ITEM_INFO));
}

TEST(AllocationSeam, BudgetFailsEveryKindOfAllocationAndCountsOnlySuccesses) {
    long count = zk::allocationCount();
    long live = zk::liveBlockCount();
    void *a = zk::allocate(16);
    ASSERT_NE(nullptr, a);
    // A budget is the number of allocations still allowed: 0 fails the next one, 1 lets one
    // through, and -1 lifts the limit.
    zk::setAllocationBudget(0);
    EXPECT_EQ(nullptr, zk::allocate(8));
    EXPECT_EQ(nullptr, zk::allocateZeroed(2, 8));
    EXPECT_EQ(nullptr, zk::reallocate(a, 64));  // a is kept
    zk::setAllocationBudget(1);
    void *b = zk::allocateZeroed(4, 4);
    ASSERT_NE(nullptr, b);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0, static_cast<char *>(b)[i]);
    EXPECT_EQ(nullptr, zk::allocate(1));
    zk::setAllocationBudget(-1);
    a = zk::reallocate(a, 64);
    ASSERT_NE(nullptr, a);
    // Three calls succeeded: a, b and the final reallocate of a. Resizing a keeps it one block, so
    // the live count rises by two only.
    EXPECT_EQ(count + 3, zk::allocationCount());
    EXPECT_EQ(live + 2, zk::liveBlockCount());
    zk::release(a);
    zk::release(b);
    zk::release(nullptr);
    EXPECT_EQ(live, zk::liveBlockCount());
}

TEST(AllocationSeam, OneAllocationFailsAloneAndThoseAroundItSucceed) {
    long live = zk::liveBlockCount();
    // The argument counts from zero: call 0 succeeds, call 1 fails, call 2 succeeds again without
    // any reset.
    zk::failAllocation(1);
    void *a = zk::allocate(8);
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, zk::allocateZeroed(1, 8));
    void *b = zk::reallocate(nullptr, 8);
    EXPECT_NE(nullptr, b);
    zk::release(a);
    zk::release(b);
    EXPECT_EQ(live, zk::liveBlockCount());
}

TEST(AllocationSeam, ZeroedSizeOverflowFails) {
    // With a 64-bit size_t the product is 2^65 - 4, which does not fit, so the call must return
    // null.
    EXPECT_EQ(nullptr, zk::allocateZeroed(SIZE_MAX / 2, 4));
}

}  // namespace
