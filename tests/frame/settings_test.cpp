// The settings machinery on a small made-up effect: defaults, save in both
// encodings, load of the current and the older form, a trailing value, a
// stored hook that stops the read, copy, and the panel it makes.
#include "zk/settings.h"

#include <gtest/gtest.h>

#include "support/host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"
#include "zk/stream.h"

namespace {

using support::LoadBuffer;
using support::SaveBuffer;
using namespace zk;

constexpr int kText = 1;

struct Fake {
    LightChoice choice;
    double level;
    double start;
    double tint[3];
    int32_t count;
    double hooked;  // stored doubled; a negative stored value ends the record
    double extra;   // appended to the current form
    double cache;   // not a setting
};

void saveHooked(const void *instance, const SaveStream *stream) {
    writeValue(stream, static_cast<const Fake *>(instance)->hooked * 2);
}
bool loadHooked(void *instance, const LoadStream *, double value) {
    if (value < 0) return false;
    static_cast<Fake *>(instance)->hooked = value / 2;
    return true;
}
const StoredHooks kHooked = {saveHooked, loadHooked};

// clang-format off
constexpr Setting kRows[] = {
    lightPopup(ZK_SETTING(Fake, choice.lightIndex)).stored(3, 2),
    percent(ZK_SETTING(Fake, level), "Level", 100, 0, 100).stored(0, 0).initially(0.29),
    complementOfPercent(ZK_SETTING(Fake, start), "Length", 120, 0, 100).beside(300).stored(1, 1).initially(0.5),
    channels(ZK_SETTING(Fake, tint), "Tint").beside(400).stored(2).initially(0.5),
    whole(ZK_SETTING(Fake, count), "Count", 80, 0, 10).align(150).stored(4).initially(3),
    unshown(ZK_SETTING(Fake, hooked)).stored(5).hooks(kHooked).initially(1.5),
    percent(ZK_SETTING(Fake, extra), "Extra", 100, 0, 100).stored(6).trailingValue(),
};
// clang-format on
static_assert(isValid(kRows, 7), "the fake effect's table");
constexpr Settings kFake = describeSettings(kRows, 7, true, "Fake");

// Tables the frame refuses: a gap in a form's places, a place taken twice,
// a trailing value that is not last, an integer stored from a real.
constexpr Setting kGap[] = {unshown(ZK_SETTING(Fake, level)).stored(1)};
constexpr Setting kTwice[] = {unshown(ZK_SETTING(Fake, level)).stored(0, 0),
                              unshown(ZK_SETTING(Fake, start)).stored(1, 0)};
constexpr Setting kEarlyTail[] = {unshown(ZK_SETTING(Fake, level)).stored(0).trailingValue(),
                                  unshown(ZK_SETTING(Fake, start)).stored(1)};
constexpr Setting kMismatch[] = {whole(ZK_SETTING(Fake, level), "x", 1, 0, 1).stored(0)};
static_assert(!isValid(kGap, 1) && !isValid(kTwice, 2) && !isValid(kEarlyTail, 2) &&
                  !isValid(kMismatch, 1),
              "malformed tables are refused");

struct SettingsMachinery : testing::Test {
    support::Host host;
    Fake fake = {};
    void SetUp() override {
        host.lights = {support::Light{"Key", 5, 0, {}, {}, {}, 0},
                       support::Light{"Rim", 6, 0, {}, {}, {}, 0}};
        host.install();
        applyDefaults(kFake, &fake);
    }
    void TearDown() override { freeLightList(fake.choice.lights); }
    Fake loaded(LoadBuffer in) {
        Fake f = {};
        f.extra = -7;  // what a setting outside the form read keeps
        f.count = -7;
        loadSettings(kFake, &f, in.get());
        return f;
    }
};

TEST_F(SettingsMachinery, SavesTheVersionThenEverySettingInItsPlace) {
    fake.choice.lightIndex = 1;
    fake.extra = 0.25;
    SaveBuffer text(kText);
    saveSettings(kFake, &fake, text.get());
    EXPECT_EQ(std::vector<std::string>({" 7", " 0.290000", " 0.500000", " 0.500000", " 0.500000",
                                        " 0.500000", " 1", " 3", " 3.000000", " 0.250000"}),
              text.lines);

    SaveBuffer binary(ZK_STREAM_BINARY);
    saveSettings(kFake, &fake, binary.get());
    EXPECT_EQ(support::intWord(7) + support::floatWord(0.29f), binary.bytes.substr(0, 8));
    EXPECT_EQ(support::intWord(1) + support::intWord(3), binary.bytes.substr(24, 8));
    for (const SaveBuffer *saved : {&text, &binary}) {
        Fake back = loaded(LoadBuffer(*saved));
        EXPECT_EQ(1, back.choice.lightIndex);
        EXPECT_EQ(3, back.count);
        EXPECT_EQ(1.5, back.hooked);
        EXPECT_EQ(0.25, back.extra);
        EXPECT_EQ(saved == &text ? 0.29 : static_cast<double>(0.29f), back.level);
    }
}

TEST_F(SettingsMachinery, LoadsTheOlderFormAndRecordsWithoutTheTrailingValue) {
    // Older: the first word is the level itself, integers are values, and
    // only the settings with an older place are read.
    Fake older = loaded(LoadBuffer::text({"0.25", "0.75", "2.9"}));
    EXPECT_EQ(0.25, older.level);
    EXPECT_EQ(0.75, older.start);
    EXPECT_EQ(2, older.choice.lightIndex);
    EXPECT_EQ(-7, older.count);
    EXPECT_EQ(-7, older.extra);
    EXPECT_EQ(0.0, older.hooked);

    Fake shorter =
        loaded(LoadBuffer::text({"7", "0.1", "0.2", "0.3", "0.4", "0.5", "1", "9", "4"}));
    EXPECT_EQ(9, shorter.count);
    EXPECT_EQ(2.0, shorter.hooked);
    EXPECT_EQ(-7, shorter.extra);

    // A hook that finds the rest out of reach ends the read there.
    Fake stopped =
        loaded(LoadBuffer::text({"7", "0.1", "0.2", "0.3", "0.4", "0.5", "1", "9", "-1", "0.5"}));
    EXPECT_EQ(9, stopped.count);
    EXPECT_EQ(-7, stopped.extra);
}

TEST_F(SettingsMachinery, CopyCarriesTheSettingsAndNothingElse) {
    initLightList(&fake);
    fake.count = 8;
    fake.tint[2] = 0.125;
    fake.cache = 4;
    Fake to = {};
    copySettings(kFake, &fake, &to);
    EXPECT_EQ(8, to.count);
    EXPECT_EQ(0.125, to.tint[2]);
    EXPECT_EQ(0.0, to.cache);
    EXPECT_EQ(nullptr, to.choice.lights.ids);
}

TEST_F(SettingsMachinery, PanelShowsEachSettingInRangeAndWritesBackOnOk) {
    support::Panels &panels = host.panels;
    panels.charWidth = 10;
    fake.count = 42;  // beyond the slider: shows at its end
    runSettingsPanel(kFake, support::Host::lookup, &fake);
    EXPECT_EQ("Fake", panels.title);
    ASSERT_EQ(6u, panels.controls.size());
    auto &c = panels.controls;
    EXPECT_EQ("PopupControl", c[0]->type);
    EXPECT_EQ((std::vector<std::string>{"Key", "Rim"}), c[0]->items);
    EXPECT_EQ("MiniSliderControl", c[1]->type);
    EXPECT_EQ(120, c[2]->desc.desc.range.width);
    EXPECT_EQ("MiniRGBControl", c[3]->type);
    EXPECT_EQ(10, c[4]->desc.desc.range.maximum);
    // Beside goes on the row's first control, Align keeps the control's row.
    EXPECT_EQ(300 - 60, c[2]->x);
    EXPECT_EQ(c[1]->y, c[2]->y);
    EXPECT_EQ(400 - 40, c[3]->x);
    EXPECT_EQ(c[1]->y, c[3]->y);
    EXPECT_EQ(150 - 50, c[4]->x);
    EXPECT_EQ(120, c[4]->y);

    EXPECT_EQ(28, c[1]->shown.value.integer);  // 0.29 x 100 truncates
    EXPECT_EQ(50, c[2]->shown.value.integer);
    EXPECT_EQ(127, c[3]->shown.value.triple[0]);
    EXPECT_EQ(10, c[4]->shown.value.integer);
    EXPECT_EQ(0.28, fake.level);
    EXPECT_EQ(0.5, fake.start);
    EXPECT_EQ(127 * 0.00392156862745098, fake.tint[1]);
    EXPECT_EQ(10, fake.count);

    panels.confirm = false;
    panels.user = [](support::Panels &p) { p["Count"].value.value.integer = 2; };
    runSettingsPanel(kFake, support::Host::lookup, &fake);
    EXPECT_EQ(10, fake.count);
    EXPECT_EQ(2, panels.destroyed);
}

}  // namespace
