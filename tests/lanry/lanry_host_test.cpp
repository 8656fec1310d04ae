// The built zklanry module file driven through the stand-in host, exactly
// as the host loads it: _mod_descrip, startup, servers, activations.
#include <gtest/gtest.h>
#include <string.h>

#include "zkhost/host.h"
#include "zkhost/instance.h"
#include "zkhost/module.h"
#include "zkhost/sample.h"
#include "zkhost/scene.h"

namespace {

using zkhost::Encoding;
using zkhost::Json;

// The order of the lights matters: index 0, the default choice, is the distant Sun shining
// straight down on the plane, index 1 is Bulb, and 2 is the first index out of range. Both
// settings and panel input refer to lights by this position, not by the ids 41 and 42.
zkhost::Scene lanryScene() {
    return zkhost::parseScene(Json::parse(R"({
        "time": 0.5, "frame": 3,
        "lights": [
            {"name": "Sun", "id": 41, "type": 0, "position": [0, 0, 100],
             "direction": [0, 0, -1], "color": [1, 1, 1]},
            {"name": "Bulb", "id": 42, "type": 1, "position": [0, 0, 10],
             "direction": [0, 0, 1], "color": [1, 1, 1]}
        ],
        "objects": [{"name": "Plane", "id": 7, "points": [[0,0,0],[1,0,0],[0,1,0]],
                     "polygons": [[0, 1, 2]]}]
    })"),
                              "lanry scene");
}

// Members are built in this order and destroyed in reverse, so the host exists before the module
// is loaded and outlives it. Each test gets its own pair, so withheld globals and messages do not
// carry over.
struct LanryHost : testing::Test {
    zkhost::Host host{lanryScene()};
    zkhost::Module module{ZK_LANRY_MODULE};

    // The context stays with the caller and must live as long as the sample is used, because the
    // sample is attached to it. Red keeps the value from defaultSample, while green and blue are
    // cleared so that any pull towards the base colour would show in them.
    ShadeSample sample(zkhost::SampleContext &context) {
        ShadeSample s = zkhost::defaultSample(host.scene().object("Plane"));
        s.raySource[2] = 10;
        s.diffuse = 0.8;
        s.color[1] = s.color[2] = 0;
        context.attach(s);
        return s;
    }
};

TEST_F(LanryHost, ModuleRecordAndServers) {
    EXPECT_EQ(ZK_SYNC_WORD, module.record().syncWord);
    EXPECT_EQ(ZK_SYSTEM_VERSION, module.record().systemVersion);
    EXPECT_EQ(ZK_MACHINE_CODE, module.record().machineCode);
    EXPECT_EQ(4, module.startupResult());
    ASSERT_EQ(2u, module.servers().size());
    EXPECT_EQ("ShaderHandler", module.servers()[0].className);
    EXPECT_EQ("ZK_lanry", module.servers()[0].serverName);
    EXPECT_EQ("ShaderInterface", module.servers()[1].className);
    EXPECT_EQ("ZK_lanry", module.servers()[1].serverName);
}

TEST_F(LanryHost, ActivationVersions) {
    HandlerTable table = {};
    // Versions 0 and 3 lie just outside the accepted 1 and 2. A refusal returns 1 and must leave
    // the caller's table unfilled, which the null create pointer shows.
    EXPECT_EQ(1, module.activateShader("ZK_lanry", 0, zkhost::Host::lookup(), table));
    EXPECT_EQ(1, module.activateShader("ZK_lanry", 3, zkhost::Host::lookup(), table));
    EXPECT_EQ(nullptr, table.create);
    zkhost::ShaderInstance v1(host, module, "ZK_lanry", 1);
    v1.create();
    EXPECT_EQ("", v1.describe());
    zkhost::ShaderInstance v2(host, module, "ZK_lanry", 2);
    v2.create();
    EXPECT_EQ("Zelkor Lanry Shader     ", v2.describe());
    EXPECT_EQ(2u, v2.flags());
}

TEST_F(LanryHost, StateThroughTheHostStreams) {
    zkhost::ShaderInstance shader(host, module, "ZK_lanry");
    shader.create();
    // The record starts with version word 1, then holds absorbStart, lightAbsorb, the three base
    // colour channels, effectToBase, the light index and lightDiffuse. Other tests pick lines by
    // these positions, so a change of order breaks them as well as stored scenes.
    EXPECT_EQ((std::vector<std::string>{" 1", " 0.500000", " 0.500000", " 0.500000", " 0.500000",
                                        " 0.500000", " 0.000000", " 0", " 0.500000"}),
              shader.save(Encoding::Text).lines());
    // A legacy binary record of eight singles, then saved back as current.
    shader.load(
        zkhost::State::fromHex("3e800000 3f400000 3f800000 00000000 00000000 40000000 "
                               "40400000 3f000000"));
    // The legacy record starts with the single 3e800000, which is 0.25 and not a version word.
    // Saving puts 00000001 in front and turns the light index from the single 40400000, 3.0, into
    // the integer 00000003; the other seven values keep their bits.
    EXPECT_EQ(
        "00000001"
        "3e800000"
        "3f400000"
        "3f800000"
        "00000000"
        "00000000"
        "40000000"
        "00000003"
        "3f000000",
        shader.save(Encoding::Binary).hex());

    zkhost::ShaderInstance copy(host, module, "ZK_lanry");
    copy.create();
    // The copy is compared through its saved text, so a setting that copying misses shows up as a
    // differing line.
    EXPECT_EQ(0, copy.copyFrom(shader));
    EXPECT_EQ(shader.save(Encoding::Text).data, copy.save(Encoding::Text).data);
}

TEST_F(LanryHost, EvaluateShadesWithoutLookupsOrHostCalls) {
    zkhost::ShaderInstance shader(host, module, "ZK_lanry");
    shader.create();
    shader.init();
    shader.prepareFrame(3, 0.5);
    zkhost::SampleContext context(host.scene());
    ShadeSample s = sample(context);
    // Reset after prepareFrame, so lookups made during creation, init and frame preparation do not
    // count against evaluate.
    host.resetLookups();
    shader.evaluate(s);
    EXPECT_EQ(0, host.totalLookups());
    EXPECT_TRUE(context.calls.empty());
    // Light index 0 is head-on and the viewer is straight above, so with default settings diffuse
    // halves from 0.8 to 0.4 and the colour is not mixed at all.
    EXPECT_NEAR(0.4, s.diffuse, 1e-12);
    EXPECT_EQ(1.0, s.color[0]);
    EXPECT_EQ(0.0, s.color[1]);
}

TEST_F(LanryHost, MissingLightInfoOrChosenLightLeavesTheSampleAlone) {
    for (int arrange = 0; arrange < 2; ++arrange) {
        zkhost::ShaderInstance shader(host, module, "ZK_lanry");
        shader.create();
        shader.init();
        if (arrange == 0) {
            // Withheld after init, so the snapshot exists and it is prepareFrame that fails to
            // reach the light.
            host.withhold(ZK_GLOBAL_LIGHT_INFO);
        } else {
            // Loaded after init: the snapshot still holds two lights while the stored index is 2,
            // one past the last valid index.
            shader.load(zkhost::State::fromLines({" 1", " 0.5", " 0.5", " 0.5", " 0.5", " 0.5",
                                                  " 0", " 2", " 0.5"}));  // index 2 of 2 lights
        }
        shader.prepareFrame(3, 0.5);
        // Restores the global before evaluate runs, so the untouched sample must come from what
        // prepareFrame recorded and not from a lookup that fails again. It also readies the host
        // for the second round.
        host.offer(ZK_GLOBAL_LIGHT_INFO);
        zkhost::SampleContext context(host.scene());
        ShadeSample s = sample(context), before = s;
        shader.evaluate(s);
        EXPECT_EQ(0, memcmp(&before, &s, sizeof s)) << arrange;
    }
}

TEST_F(LanryHost, PanelThroughTheHostPanelServices) {
    zkhost::ShaderInstance shader(host, module, "ZK_lanry");
    shader.create();
    zkhost::ScriptedUser user;
    // Absorb Size% is stored inverted: 5 becomes 1 - 0.05 = 0.95 in absorbStart. Colour channels
    // are divided by 255, so 255, 0 and 51 become 1, 0 and 0.2.
    user.set("Absorb Size%", 5).set("Light", 1).set("Base Color", 255, 0, 51);
    const zkhost::PanelRecord *panel = shader.options(user);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ("", host.panels().scriptError());
    EXPECT_EQ("Zelkor [Lanry] Shader 1.00", panel->title);
    EXPECT_TRUE(panel->ok);
    ASSERT_EQ(6u, panel->controls.size());
    const auto &c = panel->controls;
    // Slider labels end at a fixed column: x is 120 or 350 less the label's width, so the tracks
    // in a column line up although the labels differ in length.
    EXPECT_EQ(120 - zkhost::textWidth("Light Absorb%"), c[1].x);
    EXPECT_EQ(350 - zkhost::textWidth("Absorb Size%"), c[2].x);
    EXPECT_EQ(c[1].y, c[2].y);
    EXPECT_EQ(120 - zkhost::textWidth("Light Diffuse"), c[3].x);
    EXPECT_EQ(350 - zkhost::textWidth("ligth effect to base"), c[4].x);
    EXPECT_EQ(c[3].y, c[4].y);
    EXPECT_EQ(Json(50), c[2].valueAtOpen);
    const std::vector<std::string> lines = shader.save(Encoding::Text).lines();
    EXPECT_EQ(" 0.950000", lines[1]);
    EXPECT_EQ(" 1.000000", lines[3]);
    EXPECT_EQ(" 0.000000", lines[4]);
    EXPECT_EQ(" 0.200000", lines[5]);
    EXPECT_EQ(" 1", lines[7]);

    // The second panel is closed with ok false, so its 90 must not reach the instance and the
    // saved lines stay those of the first panel.
    zkhost::ScriptedUser cancel;
    cancel.set("Light Absorb%", 90).ok = false;
    ASSERT_NE(nullptr, shader.options(cancel));
    EXPECT_EQ(lines, shader.save(Encoding::Text).lines());
}

TEST_F(LanryHost, NoPanelServicesTellsTheUser) {
    zkhost::ShaderInstance shader(host, module, "ZK_lanry");
    shader.create();
    host.withhold(ZK_GLOBAL_PANEL_SERVICES);
    // Without the panel services no panel is opened, and the user gets one message made of two
    // strings.
    EXPECT_EQ(nullptr, shader.options(zkhost::ScriptedUser()));
    ASSERT_EQ(1u, host.messages().size());
    EXPECT_EQ("Unable to activate global LWPanelServices", host.messages()[0].first);
    EXPECT_EQ("     please add plugin lwpanels.p", host.messages()[0].second);
}

}  // namespace
