// Panel services: placement, attributes and the scripted user, seen from a
// module (the test module's echo panel) and through the raw table.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "fixtures/echo.h"
#include "host_faults.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/instance.h"

using namespace zkhost;

namespace {

std::string fixture(const std::string &name) { return std::string(TEST_FIXTURE_DIR) + "/" + name; }

// Two named lights and nothing else. Their order matters, because the echo panel's popup lists
// them as items 0 ("Key") and 1 ("Rim"), and the tests below choose and check them by index.
Scene lights() {
    return parseScene(parseJson(R"({"lights": [{"name": "Key"}, {"name": "Rim"}]})", "t"), "t");
}

// Pins the binary layout by viewing the table as an array of pointers, so a member added or moved
// ahead of the eleventh or thirteenth word fails here even though code using the member names
// would still compile.
TEST(Panel, TableSitsAtItsWordsAndMeasuresSixPixelsPerCharacter) {
    Host host;
    auto *services = static_cast<PanelServices *>(Host::lookup()("LWPanelServices", 0));
    ASSERT_NE(services, nullptr);
    void **words = reinterpret_cast<void **>(services);
    EXPECT_EQ(words[10], services->drawFuncs);  // 11th word
    // The test fills this member itself and then reads it back through the word array, which ties
    // the member to index 12 whatever the host stored there.
    services->hostLookup = Host::lookup();
    EXPECT_EQ(reinterpret_cast<void *>(words[12]), reinterpret_cast<void *>(Host::lookup()));
    // 13 characters, counting the space and the percent sign, at 6 pixels each give 78.
    EXPECT_EQ(services->drawFuncs->textWidth(nullptr, "Light Absorb%"), 78);
    EXPECT_EQ(services->drawFuncs->textWidth(nullptr, ""), 0);
}

TEST(Panel, NewControlsGoOneRowBelowTheLowestSoFar) {
    Host host;
    PanelServices *s = host.panels().services();
    Panel panel = s->createPanel("T", s);
    ControlDesc desc;
    // Only the type is set below, so the rest of the description has to be zeroed first.
    memset(&desc, 0, sizeof desc);
    desc.type = typeBoolean;
    PanelControl *a = s->addControl(panel, "BoolControl", &desc, "A");
    PanelControl *b = s->addControl(panel, "BoolControl", &desc, "B");
    PanelValue v;
    memset(&v, 0, sizeof v);
    v.type = typeInteger;
    // A and B start on the first and second rows. With B moved up to the first, the lowest control
    // is on row one, so C belongs on row two; counting the controls added so far would put it on
    // row three.
    v.value.integer = kPanelTop;  // B moves up onto A's row
    b->setAttr(b, attrY, &v);
    PanelControl *c = s->addControl(panel, "BoolControl", &desc, "C");
    PanelValue x, y;
    c->getAttr(c, attrX, &x);
    c->getAttr(c, attrY, &y);
    EXPECT_EQ(x.type, typeInteger);
    EXPECT_EQ(x.value.integer, kPanelLeft);
    EXPECT_EQ(y.value.integer, kPanelTop + kPanelRowHeight);  // no empty row where B was
    a->getAttr(a, attrLabel, &v);
    EXPECT_EQ(v.type, typeText);
    EXPECT_STREQ(v.value.text, "A");
    s->destroyPanel(panel);
    // The record outlives destroyPanel, with a flag set, so a panel can still be inspected after
    // the module has closed it.
    EXPECT_TRUE(host.panels().panels()[0].destroyed);
}

// One run from script to instance: options() opens the module's panel, applies the user's values
// and presses, and closes it with OK, after which the module's fields hold the results. The
// returned record keeps the values from the moment of opening, so it still shows the state before
// the script.
TEST(Panel, ScriptedUserSetsByLabelPressesAndConfirms) {
    Host host(lights());
    Module module(fixture("test_module.so"));
    ShaderInstance shader(host, module, "T_echo");
    shader.create();
    ScriptedUser user;
    // Sliders and colour channels stop at their ends, however far beyond.
    user.set("Light", 1).set("Level%", 1e19).set("Color", 10, 3e9, -INFINITY).set("Real", 0.25);
    user.set("Vector", 1.5, -2, 3).set("Twin#2", 7).press("B");
    const PanelRecord *panel = shader.options(user);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title, "Echo Panel");
    EXPECT_TRUE(panel->ok);
    EXPECT_EQ(panel->openFlags, 7);
    auto *echo = static_cast<Echo *>(shader.instance());
    EXPECT_EQ(echo->chosen, 1);
    EXPECT_DOUBLE_EQ(echo->level, 1.0);  // the slider stops at its maximum
    EXPECT_EQ(echo->color[0], 10);
    // 3e9 stops at 255 and minus infinity at 0, while the 10 within range arrives unchanged.
    EXPECT_EQ(echo->color[1], 255);
    EXPECT_EQ(echo->color[2], 0);
    EXPECT_EQ(echo->real, 0.25);
    EXPECT_EQ(echo->vector[1], -2);
    EXPECT_EQ(echo->twin[0], 0);  // "Twin#2" reached the second one only
    EXPECT_EQ(echo->twin[1], 7);
    EXPECT_EQ(echo->events, 1);  // the button's event ran with its user data
    EXPECT_EQ(echo->lastUserData, reinterpret_cast<intptr_t>(shader.instance()));

    // What the panel showed when it opened.
    ASSERT_EQ(panel->controls.size(), 8u);
    const ControlRecord &popup = panel->controls[0];
    EXPECT_EQ(popup.typeName, "PopupControl");
    EXPECT_EQ(popup.description["type"], "typeChoice");
    EXPECT_EQ(popup.description["items"], Json::array({"Key", "Rim"}));
    // Still 0 although the script chose item 1, since this is the value from before the script was
    // applied.
    EXPECT_EQ(popup.valueAtOpen, 0);
    const ControlRecord &slider = panel->controls[1];
    EXPECT_EQ(slider.label, "Level%");
    // Six characters of "Level%" at 6 pixels each.
    EXPECT_EQ(slider.labelWidth, 36);
    // The slider works in whole percent while the instance holds a fraction: 0.5 shows as 50, and
    // the maximum of 100 comes back as 1.0.
    EXPECT_EQ(slider.valueAtOpen, 50);
    EXPECT_EQ(slider.description["maximum"], 100);
    EXPECT_EQ(slider.y, kPanelTop + kPanelRowHeight);
    EXPECT_EQ(panel->controls[2].valueAtOpen, Json::array({0, 0, 0}));
    const ControlRecord &twin2 = panel->controls[7];
    // 24 equals four characters, the length of "Twin", at 6 pixels each.
    EXPECT_EQ(twin2.x, 300 - 24);
    EXPECT_EQ(twin2.y, panel->controls[6].y);
}

TEST(Panel, CancelWritesNothingBackButEventsStillRan) {
    Host host(lights());
    Module module(fixture("test_module.so"));
    ShaderInstance shader(host, module, "T_echo");
    shader.create();
    ScriptedUser user;
    // The chained calls hand back the user itself, so this clears ok on the object passed to
    // options() below.
    user.set("Level%", 10).press("B").ok = false;
    const PanelRecord *panel = shader.options(user);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->ok);
    auto *echo = static_cast<Echo *>(shader.instance());
    // The script's 10 would have become 0.1; the value from before the panel opened remains.
    EXPECT_DOUBLE_EQ(echo->level, 0.5);
    EXPECT_EQ(echo->events, 1);
}

TEST(Panel, ScriptThatDoesNotFitThePanelIsAnError) {
    // Two lights make popup items 0 and 1, so choosing 2 is the first index past the end. A popup
    // refuses such a value, where a slider would stop at its end.
    Host host(lights());
    Module module(fixture("test_module.so"));
    ShaderInstance shader(host, module, "T_echo");
    shader.create();
    // "Twin#4294967297" is 2^32 + 1, which would wrap to 1 in 32-bit arithmetic and wrongly find
    // the first "Twin".
    struct Case {
        ScriptedUser user;
        const char *message;
    } cases[] = {
        {ScriptedUser().set("Nope", 1), "no control labelled \"Nope\" in panel \"Echo Panel\""},
        {ScriptedUser().set("Twin#3", 1), "no control labelled \"Twin#3\""},
        {ScriptedUser().set("Light", 2), "no item 2 (the popup has 2)"},
        {ScriptedUser().set("Level%", 1.5), "control \"Level%\": 1.5 is not an integer"},
        {ScriptedUser().set("Twin#4294967297", 1), "no control labelled \"Twin#4294967297\""},
        {ScriptedUser().set("Light", 1e19), "control \"Light\": 1e+19 is out of range"},
        {ScriptedUser().set("Light", -INFINITY), "control \"Light\": \"-inf\" is out of range"},
        {ScriptedUser().set("Color", 1, NAN, 3), "control \"Color\": \"nan\" is not an integer"},
        {ScriptedUser().set("Color", 1), "takes three numbers"},
        {ScriptedUser().set("Level%", 1, 2, 3), "takes one number"},
    };
    // The cases share one instance, so a value written back by one would carry over into the next;
    // the level is therefore checked after each.
    for (const Case &c : cases) {
        try {
            shader.options(c.user);
            // Reached only when options() accepts the script; the failure then names the message
            // that was expected.
            ADD_FAILURE() << c.message;
        } catch (const Error &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // The panel closed with Cancel: nothing was written back.
        EXPECT_DOUBLE_EQ(static_cast<Echo *>(shader.instance())->level, 0.5);
    }
}

TEST(Panel, WithoutPanelServicesTheModuleReportsAndNoPanelOpens) {
    Host host(lights());
    // Withheld before the module is loaded and the instance created, so neither can obtain the
    // service earlier.
    host.withhold("LWPanelServices");
    Module module(fixture("test_module.so"));
    ShaderInstance shader(host, module, "T_echo");
    shader.create();
    // The script names a control, yet the result is null and not an error, because no panel opened
    // to look it up in.
    EXPECT_EQ(shader.options(ScriptedUser().set("Level%", 1)), nullptr);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].first, "no panels");
}

TEST(Panel, FailingCreatePanelYieldsNull) {
    Host host(lights());
    // Has to stay alive until options() has run; being declared after the host, it is also
    // destroyed before it.
    testhost::RefusedPanels refused(host);
    Module module(fixture("test_module.so"));
    ShaderInstance shader(host, module, "T_echo");
    shader.create();
    EXPECT_EQ(shader.options(ScriptedUser()), nullptr);
}

TEST(Panel, UserValuesFromText) {
    EXPECT_EQ(parseUserValue("5").numbers, std::vector<double>{5});
    EXPECT_EQ(parseUserValue("1,-2,3.5").numbers, (std::vector<double>{1, -2, 3.5}));
    // A value is one number or three: two, four, an empty field and trailing text are all refused.
    for (const char *bad : {"", "a", "1,2", "1,,3", "1,2,3,4", "5x"})
        EXPECT_THROW(parseUserValue(bad), Error) << bad;
}

// The page and the scripted user name controls the same way, and a name
// made for a control finds that control again.
TEST(Panel, LabelsNameControlsByPlaceAmongNamesakes) {
    // Indices matter here: "Twin" stands at 0 and 2, "A" at 3 and 4, and "A#2" at 1 is a complete
    // label that merely looks like a numbered name.
    const std::vector<std::string> labels = {"Twin", "A#2", "Twin", "A", "A"};
    struct Case {
        const char *label;
        size_t index;
    } cases[] = {
        {"Twin", 0},
        {"Twin#1", 0},
        {"Twin#2", 2},
        {"Twin#3", kNoControl},
        {"A#2", 1},  // a label of its own wins
        {"A#1", 3},
        {"Twin#0", kNoControl},
        {"Twin#0000002", kNoControl},
        {"Twin#", kNoControl},
        {"Twin#x", kNoControl},
        {"Nope", kNoControl},
    };
    // Numbers count from 1 among equal labels, so "Twin#2" gives index 2, and "A#1" gives 3
    // because "A#2" is not an "A". Zero, leading zeros and a missing number match nothing.
    for (const Case &c : cases) EXPECT_EQ(controlNamed(labels, c.label), c.index) << c.label;
    // The second "A" cannot be named: "A#2" is another control's own label.
    for (size_t i : {0, 1, 2, 3}) EXPECT_EQ(controlNamed(labels, nameOfControl(labels, i)), i) << i;
}

}  // namespace
