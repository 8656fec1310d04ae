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

// Frame 3 and time 0.5 are the values the tests pass to prepareFrame. The Sun, at index 0, shines
// straight down the z axis, and the two lights make 1 the last valid index.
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

struct LanryHost : testing::Test {
    zkhost::Host host{lanryScene()};
    zkhost::Module module{ZK_LANRY_MODULE};

    // Pure red with diffuse 0.8, seen from 10 units up the z axis: the head-on case, for which the
    // tests expect a diffuse of 0.4. The context comes from the caller, which can ask it
    // afterwards for the calls made.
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
    // Versions 0 and 3 lie just outside the accepted 1 and 2. Refusal is the answer 1 and must
    // leave the table unfilled, so create is still null after both.
    EXPECT_EQ(1, module.activateShader("ZK_lanry", 0, zkhost::Host::lookup(), table));
    EXPECT_EQ(1, module.activateShader("ZK_lanry", 3, zkhost::Host::lookup(), table));
    EXPECT_EQ(nullptr, table.create);
    zkhost::ShaderInstance v1(host, module, "ZK_lanry", 1);
    v1.create();
    EXPECT_EQ("", v1.describe());
    zkhost::ShaderInstance v2(host, module, "ZK_lanry", 2);
    v2.create();
    // Compared exactly, trailing blanks included, while version 1 gives an empty description.
    EXPECT_EQ("Zelkor Lanry Shader     ", v2.describe());
    EXPECT_EQ(2u, v2.flags());
}

zkhost::State hexFile(const std::string &path) {
    // The fixture holds hex digits as text. Reading it as Binary hands those characters over
    // unchanged, and fromHex then turns each pair into one byte, so "0aFF" becomes the two bytes
    // 0a and ff.
    return zkhost::State::fromHex(zkhost::readStateFile(path, Encoding::Binary).data);
}

// The module file writes the pinned probe state back byte for byte from
// either encoding, reads the older form, and copies through the host.
TEST_F(LanryHost, StateThroughTheHostStreams) {
    const std::string fixtures = ZK_FIXTURE_DIR "/ZK_lanry.";
    const zkhost::State text = zkhost::readStateFile(fixtures + "probe.txt", Encoding::Text);
    const zkhost::State binary = hexFile(fixtures + "probe.hex");
    zkhost::ShaderInstance shader(host, module, "ZK_lanry");
    shader.create();
    // One instance takes both forms in turn and is saved in both after each load, which covers all
    // four ways between the encodings.
    for (const zkhost::State *in : {&text, &binary}) {
        shader.load(*in);
        EXPECT_EQ(text.data, shader.save(Encoding::Text).data);
        EXPECT_EQ(binary.data, shader.save(Encoding::Binary).data);
    }
    // The older form reads alike from either encoding.
    zkhost::ShaderInstance older(host, module, "ZK_lanry");
    older.create();
    older.load(hexFile(fixtures + "probe-older.hex"));
    // What is saved after reading the older form is not compared with the file that was read; the
    // two loads are compared with each other.
    const std::string fromBinary = older.save(Encoding::Binary).data;
    older.load(zkhost::readStateFile(fixtures + "probe-older.txt", Encoding::Text));
    EXPECT_EQ(fromBinary, older.save(Encoding::Binary).data);

    zkhost::ShaderInstance copy(host, module, "ZK_lanry");
    copy.create();
    EXPECT_EQ(0, copy.copyFrom(shader));
    EXPECT_EQ(text.data, copy.save(Encoding::Text).data);
}

TEST_F(LanryHost, EvaluateShadesWithoutLookupsOrHostCalls) {
    zkhost::ShaderInstance shader(host, module, "ZK_lanry");
    shader.create();
    shader.init();
    shader.prepareFrame(3, 0.5);
    zkhost::SampleContext context(host.scene());
    ShadeSample s = sample(context);
    // Reset after create, init, prepareFrame and the building of the sample, so the count holds
    // the lookups of evaluate alone.
    host.resetLookups();
    shader.evaluate(s);
    EXPECT_EQ(0, host.totalLookups());
    EXPECT_TRUE(context.calls.empty());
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
            // Withheld after init, so it is prepareFrame that misses it.
            host.withhold(ZK_GLOBAL_LIGHT_INFO);
        } else {
            shader.load(zkhost::State::fromLines({" 1", " 0.5", " 0.5", " 0.5", " 0.5", " 0.5",
                                                  " 0", " 2", " 0.5"}));  // index 2 of 2 lights
        }
        shader.prepareFrame(3, 0.5);
        // Offered again before evaluate, so the sample must stay untouched because of what
        // prepareFrame found. The second pass also starts with the global in place.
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
    user.set("Absorb Size%", 5).set("Light", 1).set("Base Color", 255, 0, 51);
    const zkhost::PanelRecord *panel = shader.options(user);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ("", host.panels().scriptError());
    EXPECT_EQ("Zelkor [Lanry] Shader 1.00", panel->title);
    EXPECT_TRUE(panel->ok);
    // Reopened, the panel shows the edits.
    const zkhost::PanelRecord *again = shader.options(zkhost::ScriptedUser());
    ASSERT_NE(nullptr, again);
    // The second user changes nothing, so valueAtOpen shows what the instance kept from the first
    // panel: index 1 for the light and 255 for red.
    for (const zkhost::ControlRecord &c : again->controls) {
        if (c.label == "Light") {
            EXPECT_EQ(Json(1), c.valueAtOpen);
        }
        if (c.label == "Base Color") {
            EXPECT_EQ(255, c.valueAtOpen[0]);
        }
    }

    // Taken after the edits, so the cancelled panel is compared with the edited state and not with
    // the defaults.
    const std::vector<std::string> lines = shader.save(Encoding::Text).lines();
    zkhost::ScriptedUser cancel;
    cancel.set("Light Absorb%", 90).ok = false;
    // A cancelled panel still returns its record; it is the saved state that must not take up the
    // 90.
    ASSERT_NE(nullptr, shader.options(cancel));
    EXPECT_EQ(lines, shader.save(Encoding::Text).lines());
}

}  // namespace
