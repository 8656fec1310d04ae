#include "zk/panelframe.h"

#include <gtest/gtest.h>
#include <math.h>

#include "support/host.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/lightlist.h"

namespace {

using Message = std::pair<std::string, std::string>;
const Message kMissingPanels = {"Unable to activate global LWPanelServices",
                                "     please add plugin lwpanels.p"};

struct PanelFrame : testing::Test {
    support::Host host;
    support::Panels &panels = host.panels;
    Panel panel = nullptr;
    void SetUp() override {
        // These tests drive the services themselves, with no lookup handed over.
        panels.checkLookupOnAdd = false;
        panel = panels.services.createPanel("t", &panels.services);
    }
    PanelControl *slider(const char *label) {
        return zk::addSlider(&panels.services, panel, label, 200, 0, 100);
    }
};

TEST_F(PanelFrame, MissingServicesAreReportedWithTheTwoLines) {
    EXPECT_EQ(0, zk::requirePanelServices(&panels.services));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(1, zk::requirePanelServices(nullptr));
    EXPECT_EQ(std::vector<Message>{kMissingPanels}, host.messages);
}

TEST_F(PanelFrame, MissingServicesWithoutInfoMessagesOrLookupStillRefuse) {
    host.withheld = {ZK_GLOBAL_INFO_MESSAGES};
    EXPECT_EQ(1, zk::requirePanelServices(nullptr));
    zk::moduleLookup = nullptr;
    EXPECT_EQ(1, zk::requirePanelServices(nullptr));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PanelFrame, PlacementHelpers) {
    PanelControl *reference = slider("Ref");  // row 0
    PanelControl *other = slider("Other");    // row 30
    PanelControl *moved = slider("Abcde");    // row 60, label 40 pixels
    auto *m = static_cast<support::Control *>(moved->hostData);
    auto *o = static_cast<support::Control *>(other->hostData);

    zk::placeBeside(&panels.services, panel, reference, moved, 300);
    EXPECT_EQ(260, m->x);
    EXPECT_EQ(0, m->y);
    // x goes first, then the row.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{attrX, 260}, {attrY, 0}}), m->moves);

    zk::placeBesideAt(&panels.services, panel, other, moved, 300);
    EXPECT_EQ(300, m->x);
    EXPECT_EQ(30, m->y);

    zk::alignLabel(&panels.services, panel, other, 120);  // "Other": 40 pixels
    EXPECT_EQ(80, o->x);
    EXPECT_EQ(30, o->y);
}

TEST_F(PanelFrame, ControlsGetZeroedDescriptionsAndValues) {
    const char *const items[] = {"a", "b", nullptr};
    PanelControl *popup = zk::addPopup(&panels.services, panel, "Light", items);
    PanelControl *range = zk::addSlider(&panels.services, panel, "S", 200, 0, 1000);
    PanelControl *rgb =
        zk::addControl(&panels.services, panel, "MiniRGBControl", typeIntTriple, "Base Color");
    auto *p = static_cast<support::Control *>(popup->hostData);
    auto *s = static_cast<support::Control *>(range->hostData);
    auto *c = static_cast<support::Control *>(rgb->hostData);
    EXPECT_EQ("PopupControl", p->type);
    EXPECT_EQ(typeChoice, p->desc.type);
    EXPECT_EQ(3, p->desc.desc.choice.style);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), p->items);
    EXPECT_EQ("MiniSliderControl", s->type);
    EXPECT_EQ(typeRange, s->desc.type);
    EXPECT_EQ(200, s->desc.desc.range.width);
    EXPECT_EQ(0, s->desc.desc.range.minimum);
    EXPECT_EQ(1000, s->desc.desc.range.maximum);
    EXPECT_EQ(typeIntTriple, c->desc.type);
    EXPECT_EQ(0, c->desc.desc.range.width);

    zk::setInteger(range, attrValue, 7);
    EXPECT_EQ(typeInteger, s->value.type);
    EXPECT_EQ(0.0, s->value.value.realTriple[1]);  // the rest of the record is zero
    EXPECT_EQ(7, zk::getInteger(range, attrValue));
    const int32_t in[3] = {1, 2, 3};
    int32_t out[3] = {};
    zk::setIntTriple(rgb, in);
    EXPECT_EQ(typeIntTriple, c->value.type);
    zk::getIntTriple(rgb, out);
    EXPECT_EQ(3, out[2]);
    const double v[3] = {0.5, -1, 2};
    double back[3] = {};
    zk::setRealTriple(rgb, v);
    zk::getRealTriple(rgb, back);
    EXPECT_EQ(-1.0, back[1]);
    zk::setReal(range, 0.25);
    EXPECT_EQ(typeReal, s->value.type);
    EXPECT_EQ(0.25, zk::getReal(range));
}

TEST(PanelConversions, RoundTripsTruncateTowardZero) {
    // shown -> stored on OK -> shown at the next opening
    struct {
        int32_t shown, percentAgain, channelAgain;
    } cases[] = {{29, 28, 29},    {58, 57, 58}, {33, 33, 32},      {50, 50, 50},
                 {100, 100, 100}, {0, 0, 0},    {1000, 1000, 1000}};
    for (auto c : cases) {
        EXPECT_EQ(c.percentAgain, zk::percentShown(zk::percentStored(c.shown))) << c.shown;
        EXPECT_EQ(c.channelAgain, zk::channelShown(zk::channelStored(c.shown))) << c.shown;
    }
    EXPECT_EQ(-29, zk::percentShown(-0.299));
    EXPECT_EQ(127, zk::channelShown(0.5));
    EXPECT_EQ(0, zk::percentShown(NAN));
    EXPECT_EQ(INT32_MAX, zk::percentShown(1e30));
    EXPECT_EQ(INT32_MIN, zk::channelShown(-HUGE_VAL));
}

TEST(PanelConversions, ShownValuesStayInRangeAndComplementsNeverOverflow) {
    EXPECT_EQ(0, zk::shownInRange(INT64_C(-5), 0, 100));
    EXPECT_EQ(100, zk::shownInRange(INT64_C(1) << 40, 0, 100));
    EXPECT_EQ(42, zk::shownInRange(42, 0, 100));
    EXPECT_EQ(58 * 0.01, zk::complementStored(42));
    EXPECT_EQ((100.0 + 2147483648.0) * 0.01, zk::complementStored(INT32_MIN));
}

struct BeginPanel : testing::Test {
    support::Host host;
    support::Panels &panels = host.panels;
    zk::LightChoice choice = {};
    PanelServices *services = nullptr;
    void SetUp() override {
        host.lights = {support::Light{"Sun", 9, 0, {}, {}, {}, 0}};
        host.install();
    }
    void TearDown() override { zk::freeLightList(choice.lights); }
};

TEST_F(BeginPanel, RebuildsLightsCreatesThePanelAndHandsOverTheLookup) {
    Panel panel = zk::beginPanel(support::Host::lookup, &choice, "Title", services);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(&panels.services, services);
    EXPECT_EQ("Title", panels.title);
    EXPECT_EQ(1, choice.lights.count);
    zk::addSlider(services, panel, "x", 1, 0, 1);
    EXPECT_EQ(support::Host::lookup, panels.lookupAtFirstAdd);
    panels.confirm = false;
    EXPECT_FALSE(zk::runPanel(services, panel));
    EXPECT_EQ(7, panels.openFlags);
    zk::endPanel(services, panel);
    EXPECT_TRUE(panels.destroyed);
}

TEST_F(BeginPanel, NoPanelWhenServicesAreMissingOrCreationFails) {
    host.withheld = {ZK_GLOBAL_PANEL_SERVICES};
    EXPECT_EQ(nullptr, zk::beginPanel(support::Host::lookup, &choice, "T", services));
    EXPECT_EQ(1u, host.messages.size());
    EXPECT_EQ(nullptr, choice.lights.ids);  // no rebuild without a panel
    host.withheld.clear();
    panels.failCreate = true;
    EXPECT_EQ(nullptr, zk::beginPanel(support::Host::lookup, &choice, "T", services));
    EXPECT_EQ(1u, host.messages.size());  // silently
    EXPECT_EQ(nullptr, panels.services.hostLookup);
}

}  // namespace
