/*
 * Feeds Lanry's load callback text and binary records in the current and legacy layouts and checks
 * the fields that result, directly or by saving the instance again. Both layouts hold the same
 * eight values in the same order: absorb start, light absorb, three colour channels, effect to
 * base, light index and light diffuse. The current layout puts a version word of 1 in front, while
 * a legacy record starts straight with the first value. Tests create instances through the handler
 * table and must destroy them before the fixture compares the live block count.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "effect_host.h"
#include "lanry.h"
#include "zk/alloc.h"
#include "zk/frame.h"

namespace {

using testhost::binary;
using testhost::text;
using zk::LanryInstance;
using zkhost::Encoding;
using zkhost::StateReader;

// Packs each float as its four IEEE 754 bytes, highest byte first, whatever the byte order of the
// machine: 0.25f is 0x3E800000 and becomes 3E 80 00 00.
std::string singles(std::initializer_list<float> values) {
    std::string bytes;
    for (float v : values) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(bits >> shift);
    }
    return bytes;
}

struct LanrySettings : testing::Test {
    testhost::EffectHost host;
    HandlerTable table = {};
    long live = 0;
    void SetUp() override {
        host.lights() = {
            testhost::light("Sun", 7, ZK_LIGHT_DISTANT, {0, 0, 0}, {0, 0, -1}, {1, 1, 1}),
            testhost::light("Lamp", 8, ZK_LIGHT_POINT, {0, 0, 5}, {0, 0, 0}, {1, 1, 1})};
        // Baseline for the leak check in TearDown. It is taken before activation, so blocks that
        // activation or a test leaves behind count against the test.
        live = zk::liveBlockCount();
        ASSERT_EQ(0, zk::activateLanryHandler(2, zkhost::Host::lookup(), &table, nullptr));
    }
    void TearDown() override {
        zk::setAllocationBudget(-1);
        EXPECT_EQ(live, zk::liveBlockCount());
    }
    LanryInstance *make() {
        const char *error = nullptr;
        auto *lanry = static_cast<LanryInstance *>(table.create(&error));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // can't be used in a function that returns one. The caller owns the instance and has to
        // pass it to table.destroy.
        EXPECT_NE(nullptr, lanry);
        return lanry;
    }
    std::vector<std::string> savedText(LanryInstance *lanry) {
        zkhost::StateWriter out(Encoding::Text);
        EXPECT_EQ(0, table.save(lanry, out.stream()));
        return out.state().lines();
    }
};

// Unlike ORVEL's, Lanry's load leaves the light list to init: a loaded
// instance holds no tables yet.
TEST_F(LanrySettings, LoadBuildsNoSnapshotAndFlagsAskForTheColour) {
    LanryInstance *lanry = make();
    StateReader in(text({" 1", " 0.5", " 0.5", " 0.5", " 0.5", " 0.5", " 0", " 1", " 0.5"}));
    EXPECT_EQ(0, table.load(lanry, in.stream()));
    EXPECT_EQ(1, lanry->choice.lightIndex);
    // The index is restored from the record although there is no list yet to check it against.
    EXPECT_EQ(nullptr, lanry->choice.lights.ids);
    EXPECT_EQ(ZK_SHADE_COLOR, table.flags(lanry));
    table.destroy(lanry);
}

TEST_F(LanrySettings, LegacyRecordsWithoutVersionWord) {
    struct Case {
        const char *what;
        zkhost::State in;
        double absorbStart, lightAbsorb, r, effectToBase;
        int32_t lightIndex;
        double lightDiffuse;
    } cases[] = {
        {"binary", binary(singles({0.25f, 0.75f, 1, 0, 0, 2, 3, 0.5f})), 0.25, 0.75, 1, 2, 3, 0.5},
        {"text, index truncated",
         text({" 0.500000", " 0.1", " 0.2", " 0.3", " 0.4", " 1.5", " 2.9", " 4"}), 0.5, 0.1, 0.2,
         1.5, 2, 4},
        {"text, corrupt index", text({" 0.250000", " 0", " 0", " 0", " 0", " 0", " nan", " 1"}),
         0.25, 0, 0, 0, 0, 1},
    };
    // The first value decides the layout: 0.25f read as a word is 0x3E800000, and the text
    // 0.500000 gives the integer 0, so neither is taken for version 1. The light index is stored
    // as a real number in these records: 2.9 is cut to 2 and nan becomes 0.
    for (Case &c : cases) {
        LanryInstance *lanry = make();
        StateReader in(c.in);
        EXPECT_EQ(0, table.load(lanry, in.stream()));
        EXPECT_DOUBLE_EQ(c.absorbStart, lanry->absorbStart) << c.what;
        EXPECT_DOUBLE_EQ(c.lightAbsorb, lanry->lightAbsorb) << c.what;
        EXPECT_DOUBLE_EQ(c.r, lanry->baseColor[0]) << c.what;
        EXPECT_DOUBLE_EQ(c.effectToBase, lanry->effectToBase) << c.what;
        EXPECT_EQ(c.lightIndex, lanry->choice.lightIndex) << c.what;
        EXPECT_DOUBLE_EQ(c.lightDiffuse, lanry->lightDiffuse) << c.what;
        table.destroy(lanry);
    }
}

TEST_F(LanrySettings, ShortRecordLoadsWithoutReadingGarbage) {
    // Data ends after the version word and one value: the rest reads as zero.
    LanryInstance *lanry = make();
    // The explicit length 4 is needed: without it the string would end at the first zero byte and
    // the version word would be lost.
    StateReader in(binary(singles({0.25f}).insert(0, std::string("\0\0\0\1", 4))));
    EXPECT_EQ(0, table.load(lanry, in.stream()));
    EXPECT_EQ(0.25, lanry->absorbStart);
    EXPECT_EQ(0.0, lanry->lightDiffuse);
    EXPECT_EQ(0, lanry->choice.lightIndex);
    table.destroy(lanry);
}

TEST_F(LanrySettings, ALoadNeverDependsOnAnotherInstancesLoad) {
    // A first line without an integer reads as 0: the record is a legacy
    // one whichever record another instance loaded before it.
    const std::vector<std::string> odd = {"x",    " 0.25", " 0.1", " 0.2",
                                          " 0.3", " 0.4",  " 2",   " 0.75"};
    const std::vector<std::string> other = {" 1",   " 0.5", " 0.5", " 0.5", " 0.5",
                                            " 0.5", " 0.0", " 1",   " 0.5"};
    auto loaded = [&](const std::vector<std::string> &lines) {
        LanryInstance *lanry = make();
        StateReader in(text(lines));
        EXPECT_EQ(0, table.load(lanry, in.stream()));
        std::vector<std::string> saved = savedText(lanry);
        table.destroy(lanry);
        return saved;
    };
    const std::vector<std::string> oddAlone = loaded(odd), otherAlone = loaded(other);
    EXPECT_EQ(" 0.250000", oddAlone[2]);  // legacy: the second value is Light Absorb
    EXPECT_EQ(" 0.750000", oddAlone[8]);  // and the last the diffuse level
    // With the two loads above, the sequence is odd, other, other, odd, odd, other. Each record is
    // thus loaded both after itself and after the other one, so state left over from either would
    // show as a difference.
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order == 0 ? "other first" : "odd first");
        if (order == 0) {
            EXPECT_EQ(otherAlone, loaded(other));
            EXPECT_EQ(oddAlone, loaded(odd));
        } else {
            EXPECT_EQ(oddAlone, loaded(odd));
            EXPECT_EQ(otherAlone, loaded(other));
        }
    }
}

TEST_F(LanrySettings, VersionOneHasNoDescribe) {
    HandlerTable v1 = {};
    EXPECT_EQ(0, zk::activateLanryHandler(1, zkhost::Host::lookup(), &v1, nullptr));
    EXPECT_EQ(nullptr, v1.describe);
    EXPECT_NE(nullptr, v1.evaluate);
    // Versions 1 and 2 are accepted with 0; version 3 is refused with 1.
    EXPECT_EQ(1, zk::activateLanryHandler(3, zkhost::Host::lookup(), &v1, nullptr));
}

}  // namespace
