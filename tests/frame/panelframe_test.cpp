/*
 * Checks the shared panel helpers against a fake host: refusing without panel services, placing
 * controls, moving values in and out of them, and converting between shown and stored numbers. The
 * control tests create a panel straight from the services and read back what the fake recorded,
 * while the conversion tests need no host. The last tests follow a whole panel in its order of
 * calls: begin, add a control, run, end. The light list filled at the beginning stays with the
 * caller.
 */
#include "zk/panelframe.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "effect_host.h"
#include "host_faults.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/lightlist.h"

namespace {

using Message = std::pair<std::string, std::string>;
const Message kMissingPanels = {"Unable to activate global LWPanelServices",
                                "     please add plugin lwpanels.p"};

using zkhost::ControlRecord;
using zkhost::kCharWidth;
using zkhost::kPanelRowHeight;
using zkhost::kPanelTop;

// Returns the control's state at the moment of the call, so it is asked again after each move.
ControlRecord now(const PanelControl *control) { return zkhost::PanelHost::inspect(control); }

// A control's value record as the module reads it back.
PanelValue valueOf(PanelControl *control) {
    PanelValue value;
    // Filled with a pattern first, so that a zero seen by a test was written by the control and is
    // not a leftover of the stack.
    memset(&value, 0x5a, sizeof value);
    control->getAttr(control, attrValue, &value);
    return value;
}

struct PanelFrame : testing::Test {
    testhost::EffectHost host;
    PanelServices *services = host.panels().services();
    Panel panel = nullptr;
    void SetUp() override {
        // These tests drive the services themselves, with no lookup handed over.
        host.checkLookupOnAdd = false;
        panel = services->createPanel("t", services);
    }
    PanelControl *slider(const char *label) {
        return zk::addSlider(services, panel, label, 200, 0, 100);
    }
};

TEST_F(PanelFrame, MissingServicesAreReportedWithTheTwoLines) {
    // Zero means go on and 1 means refuse, the reverse of a success flag.
    EXPECT_EQ(0, zk::requirePanelServices(services));
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(1, zk::requirePanelServices(nullptr));
    EXPECT_EQ(std::vector<Message>{kMissingPanels}, host.messages());
}

TEST_F(PanelFrame, MissingServicesWithoutInfoMessagesOrLookupStillRefuse) {
    host.withhold(ZK_GLOBAL_INFO_MESSAGES);
    EXPECT_EQ(1, zk::requirePanelServices(nullptr));
    // Without a lookup the message global cannot even be asked for; the refusal must still be
    // returned.
    zk::moduleLookup = nullptr;
    EXPECT_EQ(1, zk::requirePanelServices(nullptr));
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(PanelFrame, PlacementHelpers) {
    PanelControl *reference = slider("Ref");  // first row
    PanelControl *other = slider("Other");    // second row
    PanelControl *moved = slider("Abcde");    // third row
    const int labelWidth = 5 * kCharWidth;    // "Abcde" and "Other" alike
    const int secondRow = kPanelTop + kPanelRowHeight;

    zk::placeBeside(services, panel, reference, moved, 300);
    // The given x is where the label ends: its width is taken off, so the part after the label
    // starts at 300.
    EXPECT_EQ(300 - labelWidth, now(moved).x);
    EXPECT_EQ(kPanelTop, now(moved).y);
    // x goes first, then the row.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{attrX, 300 - labelWidth}, {attrY, kPanelTop}}),
              now(moved).moves);

    zk::placeBesideAt(services, panel, other, moved, 300);
    // This variant puts the control's own left edge at 300, with no label width taken off.
    EXPECT_EQ(300, now(moved).x);
    EXPECT_EQ(secondRow, now(moved).y);

    zk::alignLabel(services, panel, other, 120);
    EXPECT_EQ(120 - labelWidth, now(other).x);
    EXPECT_EQ(secondRow, now(other).y);
}

TEST_F(PanelFrame, ControlsGetZeroedDescriptionsAndValues) {
    const char *const items[] = {"a", "b", nullptr};
    PanelControl *popup = zk::addPopup(services, panel, "Light", items);
    PanelControl *range = zk::addSlider(services, panel, "S", 200, 0, 1000);
    PanelControl *rgb =
        zk::addControl(services, panel, "MiniRGBControl", typeIntTriple, "Base Color");
    const ControlRecord p = now(popup), s = now(range), c = now(rgb);
    EXPECT_EQ("PopupControl", p.typeName);
    EXPECT_EQ(typeChoice, p.desc.type);
    EXPECT_EQ(3, p.desc.desc.choice.style);
    EXPECT_EQ((zkhost::Json{"a", "b"}), p.description["items"]);
    EXPECT_EQ("MiniSliderControl", s.typeName);
    EXPECT_EQ(typeRange, s.desc.type);
    EXPECT_EQ(200, s.desc.desc.range.width);
    EXPECT_EQ(0, s.desc.desc.range.minimum);
    EXPECT_EQ(1000, s.desc.desc.range.maximum);
    EXPECT_EQ(typeIntTriple, c.desc.type);
    // An int triple sets no range, so a zero here shows that the description was cleared before
    // use.
    EXPECT_EQ(0, c.desc.desc.range.width);

    zk::setInteger(range, attrValue, 7);
    EXPECT_EQ(typeInteger, valueOf(range).type);
    EXPECT_EQ(0.0, valueOf(range).value.realTriple[1]);  // the rest of the record is zero
    EXPECT_EQ(7, zk::getInteger(range, attrValue));
    const int32_t in[3] = {1, 2, 3};
    int32_t out[3] = {};
    zk::setIntTriple(rgb, in);
    EXPECT_EQ(typeIntTriple, valueOf(rgb).type);
    zk::getIntTriple(rgb, out);
    EXPECT_EQ(3, out[2]);
    const double v[3] = {0.5, -1, 2};
    double back[3] = {};
    zk::setRealTriple(rgb, v);
    zk::getRealTriple(rgb, back);
    EXPECT_EQ(-1.0, back[1]);
    zk::setReal(range, 0.25);
    EXPECT_EQ(typeReal, valueOf(range).type);
    EXPECT_EQ(0.25, zk::getReal(range));
}

TEST(PanelConversions, RoundTripsTruncateTowardZero) {
    // shown -> stored on OK -> shown at the next opening
    struct {
        int32_t shown, percentAgain, channelAgain;
    } cases[] = {{29, 28, 29},    {58, 57, 58}, {33, 33, 32},      {50, 50, 50},
                 {100, 100, 100}, {0, 0, 0},    {1000, 1000, 1000}};
    // 29 is stored as 0.29, and 0.29 * 100 comes out just under 29 in doubles, so the cut gives
    // 28. In the same way 33 comes back as 32 through the channel conversion.
    for (auto c : cases) {
        EXPECT_EQ(c.percentAgain, zk::percentShown(zk::percentStored(c.shown))) << c.shown;
        EXPECT_EQ(c.channelAgain, zk::channelShown(zk::channelStored(c.shown))) << c.shown;
    }
    EXPECT_EQ(-29, zk::percentShown(-0.299));
    EXPECT_EQ(127, zk::channelShown(0.5));
    // Casting NaN or a value outside the int32 range is undefined in C++, so these inputs need
    // answers of their own: 0 for NaN, the nearer limit for the others.
    EXPECT_EQ(0, zk::percentShown(NAN));
    EXPECT_EQ(INT32_MAX, zk::percentShown(1e30));
    EXPECT_EQ(INT32_MIN, zk::channelShown(-HUGE_VAL));
}

TEST(PanelConversions, ShownValuesStayInRangeAndComplementsNeverOverflow) {
    EXPECT_EQ(0, zk::shownInRange(INT64_C(-5), 0, 100));
    // The limit has to be applied in 64 bits: the low 32 bits of 1 << 40 are all zero, so
    // narrowing first would give 0 instead of 100.
    EXPECT_EQ(100, zk::shownInRange(INT64_C(1) << 40, 0, 100));
    EXPECT_EQ(42, zk::shownInRange(42, 0, 100));
    EXPECT_EQ(58 * 0.01, zk::complementStored(42));
    // 100 - INT32_MIN is 2147483748, more than an int32 holds, so the subtraction needs a wider
    // type.
    EXPECT_EQ((100.0 + 2147483648.0) * 0.01, zk::complementStored(INT32_MIN));
}

struct BeginPanel : testing::Test {
    testhost::EffectHost host;
    zk::LightChoice choice = {};
    PanelServices *services = nullptr;
    void SetUp() override { host.lights() = {testhost::light("Sun", 9, 0, {}, {}, {})}; }
    // beginPanel builds the list into the caller's choice and endPanel is not handed that choice,
    // so the list is freed here.
    void TearDown() override { zk::freeLightList(choice.lights); }
};

TEST_F(BeginPanel, RebuildsLightsCreatesThePanelAndHandsOverTheLookup) {
    Panel panel = zk::beginPanel(zkhost::Host::lookup(), &choice, "Title", services);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(host.panels().services(), services);
    EXPECT_EQ("Title", host.panel().title);
    EXPECT_EQ(1, choice.lights.count);
    // The fake notes the lookup when the first control is added, so it must be on the services by
    // then.
    zk::addSlider(services, panel, "x", 1, 0, 1);
    EXPECT_EQ(zkhost::Host::lookup(), host.panel().lookupAtFirstControl);
    zkhost::ScriptedUser cancel;
    cancel.ok = false;
    host.panels().script(cancel);
    EXPECT_FALSE(zk::runPanel(services, panel));
    EXPECT_EQ(7, host.panel().openFlags);
    zk::endPanel(services, panel);
    EXPECT_TRUE(host.panel().destroyed);
}

TEST_F(BeginPanel, NoPanelWhenServicesAreMissingOrCreationFails) {
    host.withhold(ZK_GLOBAL_PANEL_SERVICES);
    EXPECT_EQ(nullptr, zk::beginPanel(zkhost::Host::lookup(), &choice, "T", services));
    EXPECT_EQ(1u, host.messages().size());
    EXPECT_EQ(nullptr, choice.lights.ids);  // no rebuild without a panel
    host.offerAll();
    testhost::RefusedPanels refused(host);
    // Here the services exist but creation fails: no message joins the earlier one, and no lookup
    // is left on the services.
    EXPECT_EQ(nullptr, zk::beginPanel(zkhost::Host::lookup(), &choice, "T", services));
    EXPECT_EQ(1u, host.messages().size());  // silently
    EXPECT_EQ(nullptr, refused.services()->hostLookup);
}

}  // namespace
