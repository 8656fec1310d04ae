// The settings machinery on a small made-up effect: defaults, save in both
// encodings, load of the current and the older form, a trailing value, a
// stored hook that stops the read, copy, and the panel it makes.
#include "zk/settings.h"

#include <gtest/gtest.h>

#include "effect_host.h"
#include "zk/instance.h"
#include "zk/lightlist.h"
#include "zk/stream.h"

namespace {

using namespace zk;
using testhost::floatWord;
using testhost::intWord;
using zkhost::Encoding;
using zkhost::kCharWidth;
using zkhost::kPanelRowHeight;
using zkhost::kPanelTop;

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
// a trailing value that is not last, a control on a setting of another
// kind, a light popup on anything but the light choice's index.
constexpr Setting kGap[] = {unshown(ZK_SETTING(Fake, level)).stored(1)};
constexpr Setting kTwice[] = {unshown(ZK_SETTING(Fake, level)).stored(0, 0),
                              unshown(ZK_SETTING(Fake, start)).stored(1, 0)};
constexpr Setting kEarlyTail[] = {unshown(ZK_SETTING(Fake, level)).stored(0).trailingValue(),
                                  unshown(ZK_SETTING(Fake, start)).stored(1)};
constexpr Setting kMismatch[] = {whole(ZK_SETTING(Fake, level), "x", 1, 0, 1).stored(0)};
constexpr Setting kStrayLight[] = {lightPopup(ZK_SETTING(Fake, count)).stored(0)};
static_assert(!isValid(kGap, 1) && !isValid(kTwice, 2) && !isValid(kEarlyTail, 2) &&
                  !isValid(kMismatch, 1) && !isValid(kStrayLight, 1),
              "malformed tables are refused");

struct SettingsMachinery : testing::Test {
    testhost::EffectHost host;
    Fake fake = {};
    void SetUp() override {
        host.lights() = {testhost::light("Key", 5, 0, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}),
                         testhost::light("Rim", 6, 0, {0, 0, 0}, {0, 0, 1}, {1, 1, 1})};
        applyDefaults(kFake, &fake);
    }
    void TearDown() override { freeLightList(fake.choice.lights); }
    Fake loaded(const zkhost::State &state) {
        Fake f = {};
        f.extra = -7;  // what a setting outside the form read keeps
        f.count = -7;
        zkhost::StateReader in(state);
        loadSettings(kFake, &f, in.stream());
        return f;
    }
    static testhost::Saved saved(const Fake &fake, Encoding encoding) {
        return testhost::save(
            [](const void *instance, const SaveStream *stream) {
                saveSettings(kFake, instance, stream);
            },
            &fake, encoding);
    }
};

TEST_F(SettingsMachinery, SavesTheVersionThenEverySettingInItsPlace) {
    fake.choice.lightIndex = 1;
    fake.extra = 0.25;
    const testhost::Saved text = saved(fake, Encoding::Text);
    EXPECT_EQ(std::vector<std::string>({" 7", " 0.290000", " 0.500000", " 0.500000", " 0.500000",
                                        " 0.500000", " 1", " 3", " 3.000000", " 0.250000"}),
              text.lines());

    const testhost::Saved binary = saved(fake, Encoding::Binary);
    EXPECT_EQ(intWord(7) + floatWord(0.29f), binary.bytes().substr(0, 8));
    EXPECT_EQ(intWord(1) + intWord(3), binary.bytes().substr(24, 8));
    for (const testhost::Saved *saved : {&text, &binary}) {
        Fake back = loaded(saved->state);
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
    Fake older = loaded(testhost::text({"0.25", "0.75", "2.9"}));
    EXPECT_EQ(0.25, older.level);
    EXPECT_EQ(0.75, older.start);
    EXPECT_EQ(2, older.choice.lightIndex);
    EXPECT_EQ(-7, older.count);
    EXPECT_EQ(-7, older.extra);
    EXPECT_EQ(0.0, older.hooked);

    Fake shorter = loaded(testhost::text({"7", "0.1", "0.2", "0.3", "0.4", "0.5", "1", "9", "4"}));
    EXPECT_EQ(9, shorter.count);
    EXPECT_EQ(2.0, shorter.hooked);
    EXPECT_EQ(-7, shorter.extra);

    // A hook that finds the rest out of reach ends the read there.
    Fake stopped =
        loaded(testhost::text({"7", "0.1", "0.2", "0.3", "0.4", "0.5", "1", "9", "-1", "0.5"}));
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
    fake.count = 42;  // beyond the slider: shows at its end
    runSettingsPanel(kFake, zkhost::Host::lookup(), &fake);
    const zkhost::PanelRecord &panel = host.panel();
    EXPECT_EQ("Fake", panel.title);
    const std::vector<zkhost::ControlRecord> &c = panel.controls;
    ASSERT_EQ(6u, c.size());
    EXPECT_EQ("PopupControl", c[0].typeName);
    EXPECT_EQ((zkhost::Json{"Key", "Rim"}), c[0].description["items"]);
    EXPECT_EQ("MiniSliderControl", c[1].typeName);
    EXPECT_EQ(120, c[2].desc.desc.range.width);
    EXPECT_EQ("MiniRGBControl", c[3].typeName);
    EXPECT_EQ(10, c[4].desc.desc.range.maximum);
    // Beside goes on the row's first control, Align keeps the control's row
    // (the next one free).
    EXPECT_EQ(300 - kCharWidth * 6, c[2].x);  // "Length"
    EXPECT_EQ(c[1].y, c[2].y);
    EXPECT_EQ(400 - kCharWidth * 4, c[3].x);  // "Tint"
    EXPECT_EQ(c[1].y, c[3].y);
    EXPECT_EQ(150 - kCharWidth * 5, c[4].x);  // "Count"
    EXPECT_EQ(kPanelTop + 2 * kPanelRowHeight, c[4].y);

    EXPECT_EQ(28, c[1].valueAtOpen);  // 0.29 x 100 truncates
    EXPECT_EQ(50, c[2].valueAtOpen);
    EXPECT_EQ(127, c[3].valueAtOpen[0]);
    EXPECT_EQ(10, c[4].valueAtOpen);
    EXPECT_EQ(0.28, fake.level);
    EXPECT_EQ(0.5, fake.start);
    EXPECT_EQ(127 * 0.00392156862745098, fake.tint[1]);
    EXPECT_EQ(10, fake.count);

    host.panels().script(testhost::cancelled(zkhost::ScriptedUser().set("Count", 2)));
    runSettingsPanel(kFake, zkhost::Host::lookup(), &fake);
    EXPECT_EQ(10, fake.count);
    ASSERT_EQ(2u, host.panels().panels().size());
    for (const zkhost::PanelRecord &p : host.panels().panels()) EXPECT_TRUE(p.destroyed);
}

}  // namespace
