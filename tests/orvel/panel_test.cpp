// The three options panels: titles, labels, ranges, placements, values
// shown, and what OK and Cancel write back.
#include <gtest/gtest.h>

#include "deform.h"
#include "field.h"
#include "field_pass.h"
#include "orvel.h"
#include "support/host.h"

namespace {

using support::Control;
// Text in these panels is measured at 7 pixels a character.
constexpr int kCharWidth = 7;

class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.lights = {{"Key", 301, 0, {}, {}, {}, 0}, {"Fill", 302, 0, {}, {}, {}, 0}};
        panels.charWidth = kCharWidth;
        panels.top = 10;
        host.install();
    }
    void TearDown() override {
        while (zk::fieldInstances) zk::fieldDestroy(zk::fieldInstances);
    }
    // x at which a label of `label` ends at `column`.
    static int rightAligned(const Control &c, int column) {
        return column - kCharWidth * static_cast<int>(c.label.size());
    }
    static void expectRange(const Control &c, int width, int maximum) {
        EXPECT_EQ(c.type, "MiniSliderControl");
        EXPECT_EQ(c.desc.type, typeRange);
        EXPECT_EQ(c.desc.desc.range.width, width);
        EXPECT_EQ(c.desc.desc.range.minimum, 0);
        EXPECT_EQ(c.desc.desc.range.maximum, maximum);
    }
    support::Host host;
    support::Panels &panels = host.panels;
};

TEST_F(PanelTest, OrvelPanelLayoutAndShownValues) {
    auto *o = static_cast<zk::OrvelInstance *>(zk::orvelCreate(nullptr));
    o->size = 0.29;
    zk::activateOrvelInterface(1, support::Host::lookup, o, nullptr);
    EXPECT_EQ(panels.title, "Zelkor [ORVEL] Shader Plugin 1.00");
    EXPECT_EQ(panels.openFlags, 7);
    EXPECT_EQ(panels.destroyed, 1);
    EXPECT_EQ(panels.services.hostLookup, support::Host::lookup);
    const char *labels[] = {"Light",
                            "Fur Specular Level",
                            "Size",
                            "Cross Specular Level",
                            "Use Specular Level",
                            "Replace Value",
                            "Mode",
                            "Center",
                            "Brush",
                            "Transparent Morph Level(Reflectivity value)",
                            "Diffuse Transport(Luminosity value)",
                            "Light color effect"};
    ASSERT_EQ(panels.controls.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(panels.controls[i]->label, labels[i]);
    auto &c = panels.controls;

    EXPECT_EQ(c[0]->type, "PopupControl");
    EXPECT_EQ(c[0]->desc.desc.choice.items, o->choice.lights.names);
    EXPECT_STREQ(c[0]->desc.desc.choice.items[1], "Fill");
    EXPECT_EQ(c[0]->desc.desc.choice.style, 3);
    expectRange(*c[1], 200, 100);
    expectRange(*c[2], 220, 100);
    expectRange(*c[3], 200, 100);
    EXPECT_EQ(c[4]->type, "BoolControl");
    expectRange(*c[5], 200, 100);
    EXPECT_STREQ(c[6]->desc.desc.choice.items[4], "Radiation");
    EXPECT_EQ(c[6]->desc.desc.choice.items[5], nullptr);
    EXPECT_EQ(c[7]->type, "FVecControl");
    EXPECT_EQ(c[8]->desc.type, typeRealTriple);
    expectRange(*c[9], 200, 500);
    expectRange(*c[10], 200, 500);
    expectRange(*c[11], 200, 100);

    // Right-hand sliders of the first three rows end their labels at 310.
    for (int right : {1, 3, 5}) {
        SCOPED_TRACE(right);
        EXPECT_EQ(c[right]->x, rightAligned(*c[right], 310));
        EXPECT_EQ(c[right]->y, c[right - 1]->y);
    }
    for (int i : {6, 7, 8}) EXPECT_EQ(c[i]->x, rightAligned(*c[i], 60));
    for (int i : {9, 10, 11}) EXPECT_EQ(c[i]->x, rightAligned(*c[i], 310));
    EXPECT_EQ(c[0]->x, 10);  // left where the panel put it

    // Shown values: percentages truncated (0.29 x 100 lies just below 29).
    EXPECT_EQ(c[1]->value.value.integer, 100);
    EXPECT_EQ(c[2]->value.value.integer, 28);
    EXPECT_EQ(c[8]->value.value.realTriple[1], 1.0);
    // OK without edits stores what was shown.
    EXPECT_EQ(o->size, 0.28);
    EXPECT_EQ(o->furSpecular, 1.0);
    EXPECT_EQ(o->brush.y, 1.0);
    zk::orvelDestroy(o);
}

TEST_F(PanelTest, OrvelPanelWritesBackOnlyOnOk) {
    auto *o = static_cast<zk::OrvelInstance *>(zk::orvelCreate(nullptr));
    o->size = 0.29;
    panels.confirm = false;
    panels.user = [](support::Panels &p) {
        p.byLabel("Replace Value").value.value.integer = 40;
        p.byLabel("Diffuse Transport(Luminosity value)").value.value.integer = 450;
        p.byLabel("Mode").value.value.integer = 4;
        p.byLabel("Light").value.value.integer = 1;
        p.byLabel("Use Specular Level").value.value.integer = 1;
        p.byLabel("Center").value.value.realTriple[2] = -2.5;
    };
    zk::activateOrvelInterface(1, support::Host::lookup, o, nullptr);
    EXPECT_EQ(o->size, 0.29);
    EXPECT_EQ(o->replaceValue, 0.0);
    EXPECT_EQ(o->mode, 0);

    panels.confirm = true;
    panels.controls.clear();
    zk::activateOrvelInterface(1, support::Host::lookup, o, nullptr);
    EXPECT_EQ(o->replaceValue, 0.4);
    EXPECT_EQ(o->diffuseTransport, 4.5);
    EXPECT_EQ(o->mode, 4);
    EXPECT_EQ(o->choice.lightIndex, 1);
    EXPECT_EQ(o->useSpecular, 1);
    EXPECT_EQ(o->center.z, -2.5);
    zk::orvelDestroy(o);
}

TEST_F(PanelTest, DeformPanelLayoutAndWriteBack) {
    auto *d = static_cast<zk::DeformInstance *>(zk::deformCreate(nullptr));
    panels.user = [](support::Panels &p) {
        p.byLabel("Bump Effect%").value.value.integer = 600;
        p.byLabel("Morph to %", 1).value.value.integer = 35;
        p.byLabel("").value.value.triple[0] = 255;
    };
    zk::activateDeformInterface(1, support::Host::lookup, d, nullptr);
    EXPECT_EQ(panels.title, "Zelkor [Deform] Shader Plugin 1.00");
    ASSERT_EQ(panels.controls.size(), 7u);
    auto &c = panels.controls;
    const char *labels[] = {"Color Effect%",       "",           "Diffuse Effect%", "Morph to %",
                            "Transparent Effect%", "Morph to %", "Bump Effect%"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(c[i]->label, labels[i]);
    for (int i : {0, 2, 4, 6}) {
        expectRange(*c[i], 200, 500);
        EXPECT_EQ(c[i]->x, rightAligned(*c[i], 130));
    }
    EXPECT_EQ(c[1]->type, "MiniRGBControl");
    EXPECT_EQ(c[1]->x, 210);
    EXPECT_EQ(c[1]->y, c[0]->y);
    for (int i : {3, 5}) {
        expectRange(*c[i], 200, 100);
        EXPECT_EQ(c[i]->x, rightAligned(*c[i], 300));
        EXPECT_EQ(c[i]->y, c[i - 1]->y);
    }
    // Shown as stored; the panel's values come back unconverted.
    EXPECT_EQ(c[0]->value.value.integer, 100);
    EXPECT_EQ(c[3]->value.value.integer, 100);
    EXPECT_EQ(d->bumpEffect, 600);
    EXPECT_EQ(d->transparentMorphTo, 35);
    EXPECT_EQ(d->diffuseMorphTo, 100);
    EXPECT_EQ(d->morphColor[0], 255);
    EXPECT_EQ(d->morphColor[1], 0);

    panels.confirm = false;
    panels.controls.clear();
    panels.user = [](support::Panels &p) { p.byLabel("Color Effect%").value.value.integer = 7; };
    zk::activateDeformInterface(1, support::Host::lookup, d, nullptr);
    EXPECT_EQ(d->colorEffect, 100);
    zk::deformDestroy(d);
}

TEST_F(PanelTest, FieldPanelEditsTheBrushAsTyped) {
    auto *f = static_cast<zk::FieldInstance *>(zk::fieldCreateV1(nullptr));
    panels.user = [](support::Panels &p) {
        double *v = p.byLabel(" Brush").value.value.realTriple;
        v[0] = 1, v[1] = 0, v[2] = 0;
    };
    zk::activateFieldInterface(1, support::Host::lookup, f, nullptr);
    EXPECT_EQ(panels.title, "Zelkor Field");
    ASSERT_EQ(panels.controls.size(), 1u);
    const Control &brush = *panels.controls[0];
    EXPECT_EQ(brush.type, "FVecControl");
    EXPECT_EQ(brush.desc.type, typeRealTriple);
    EXPECT_EQ(brush.x, 10);
    EXPECT_EQ(f->brush.x, 1.0);
    EXPECT_EQ(f->brush.y, 0.0);

    panels.confirm = false;
    panels.controls.clear();
    panels.user = [](support::Panels &p) { p.byLabel(" Brush").value.value.realTriple[2] = 5; };
    zk::activateFieldInterface(1, support::Host::lookup, f, nullptr);
    EXPECT_EQ(f->brush.z, 0.0);
}

TEST_F(PanelTest, MissingPanelServicesAreReportedAndNothingChanges) {
    host.withheld.insert(ZK_GLOBAL_PANEL_SERVICES);
    auto *o = static_cast<zk::OrvelInstance *>(zk::orvelCreate(nullptr));
    auto *d = static_cast<zk::DeformInstance *>(zk::deformCreate(nullptr));
    auto *f = static_cast<zk::FieldInstance *>(zk::fieldCreateV1(nullptr));
    EXPECT_EQ(zk::activateOrvelInterface(1, support::Host::lookup, o, nullptr), 0);
    EXPECT_EQ(zk::activateDeformInterface(1, support::Host::lookup, d, nullptr), 0);
    EXPECT_EQ(zk::activateFieldInterface(1, support::Host::lookup, f, nullptr), 0);
    ASSERT_EQ(host.messages.size(), 3u);
    for (auto &m : host.messages) {
        EXPECT_EQ(m.first, "Unable to activate global LWPanelServices");
        EXPECT_EQ(m.second, "     please add plugin lwpanels.p");
    }
    EXPECT_EQ(panels.created, 0);

    // A panel that cannot be made ends silently.
    host.withheld.erase(ZK_GLOBAL_PANEL_SERVICES);
    panels.failCreate = true;
    EXPECT_EQ(zk::activateDeformInterface(1, support::Host::lookup, d, nullptr), 0);
    EXPECT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(d->colorEffect, 100);
    zk::orvelDestroy(o);
    zk::deformDestroy(d);
}

}  // namespace
