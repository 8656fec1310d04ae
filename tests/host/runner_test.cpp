// The instance life cycle and the per-sample host callbacks.
#include <gtest/gtest.h>
#include <math.h>

#include "zkhost/error.h"
#include "zkhost/instance.h"
#include "zkhost/module_set.h"
#include "zkhost/resolve.h"
#include "zkhost/sample.h"

using namespace zkhost;

namespace {

// Shader and displacement instances are driven from a test module through their life cycle:
// create, load, init, then evaluate or pass, and save. For evaluation a SampleContext is attached
// to a sample and answers the module's illuminate and rayCast calls, from the scene or from a
// script, while logging each one. The remaining tests cover samples read from JSON and the way
// module names become loaded modules. Every test that needs a scene builds its own.
std::string fixture(const std::string &name) { return std::string(TEST_FIXTURE_DIR) + "/" + name; }

// The tests rely on these ids and numbers. Sun is given by a direction and Bulb by a position,
// which covers both ways to find a light's direction. The deformed points are the rest points
// raised by 1 in z, so a mix-up of the two lists shows in the sums.
Scene scene() {
    return parseScene(parseJson(R"({
        "lights": [{"name": "Sun", "id": 7, "type": 0, "direction": [0, 0, -1], "color": [1, 0.5, 0.25]},
                   {"name": "Bulb", "id": 8, "type": 1, "position": [0, 0, 4], "color": [0, 1, 0]}],
        "objects": [{"name": "Tri", "id": 30, "points": [[0,0,0],[1,0,0],[0,2,0]],
                     "deformed": [[0,0,1],[1,0,1],[0,2,1]], "polygons": [[0,1,2]]}]})",
                                "t"),
                      "t");
}

TEST(Runner, LifeCycleSavesWhatWasLoadedInBothEncodings) {
    Host host(scene());
    Module module(fixture("test_module.so"));
    // Both states hold 42: as a line of text, and as four bytes with the most significant first,
    // 0x2a being 42. The binary string is built with an explicit length because its leading zero
    // bytes would otherwise end it at once.
    struct Case {
        State state;
        std::string saved;
    } cases[] = {
        {State::fromLines({" 42"}), " 42\n"},
        {State::fromHex("0000002a"), std::string("\0\0\0\x2a", 4)},
    };
    for (const Case &c : cases) {
        // A new instance for each case, so the second cannot pass on the value the first one
        // loaded.
        ShaderInstance shader(host, module, "T_echo");
        shader.create();
        shader.load(c.state);
        EXPECT_EQ(shader.init(), 0);
        EXPECT_EQ(shader.save(c.state.encoding).data, c.saved);
        EXPECT_EQ(shader.describe(), "Echo value=42     ");
        EXPECT_EQ(shader.flags(), ZK_SHADE_COLOR);
    }
}

TEST(Runner, ActivationVersionAndCreateFailureAreReported) {
    Host host(scene());
    Module module(fixture("test_module.so"));
    ShaderInstance v1(host, module, "T_echo", 1);
    v1.create();
    EXPECT_EQ(v1.describe(), "");  // no describe slot in a version 1 table
    // The constructor itself refuses an unsupported version; create is never reached.
    EXPECT_THROW(ShaderInstance(host, module, "T_echo", 3), Error);
    ShaderInstance failing(host, module, "T_nomem");
    // Caught by hand because EXPECT_THROW would not let the message be checked.
    try {
        failing.create();
        FAIL();
    } catch (const Error &error) {
        EXPECT_NE(std::string(error.what()).find("create failed: No memory for test shader."),
                  std::string::npos);
    }
}

TEST(Runner, EvaluateSeesTheHostCallbacksAndNoLookups) {
    Host host(scene());
    Module module(fixture("test_module.so"));
    ShaderInstance shader(host, module, "T_echo");
    shader.create();
    shader.prepareFrame(0, 0.0);
    EXPECT_EQ(host.lookups("LW Item Info"), 1);
    // Clears the count, so that the zero expected below covers evaluate alone. Lookups belong to
    // the preparation of a frame, not to each sample.
    host.resetLookups();

    SampleContext context(host.scene());
    ShadeSample sample = defaultSample(host.scene().object("Tri"));
    // Attaching must come before evaluate: it ties the sample's callbacks and hostContext to this
    // context.
    context.attach(sample);
    sample.worldPosition[0] = 1;
    // The echo shader writes the callbacks' answers into the sample: the light's direction into
    // normal, its colour into color and the ray's distance into transparency.
    shader.evaluate(sample);
    EXPECT_EQ(host.totalLookups(), 0);
    // The first light is distant: its forward direction, its colour.
    EXPECT_EQ(sample.normal[2], -1);
    EXPECT_EQ(sample.color[1], 0.5);
    EXPECT_EQ(sample.transparency, -1);  // no surface along the ray
    // An ASSERT, since the lines below index both calls.
    ASSERT_EQ(context.calls.size(), 2u);
    EXPECT_EQ(context.calls[0],
              Json::parse(R"({"op": "illuminate", "light": 7, "position": [1.0, 0.0, 0.0]})"));
    EXPECT_EQ(context.calls[1]["op"], "rayCast");
    EXPECT_EQ(context.calls[1]["direction"], Json::parse("[0.0, 0.0, 1.0]"));
}

TEST(Runner, IlluminateTravelsFromPointLightsAndFollowsScripts) {
    Host host(scene());
    SampleContext context(host.scene());
    ShadeSample sample = defaultSample(nullptr);
    context.attach(sample);
    double at[3] = {3, 0, 0}, direction[3], color[3];
    EXPECT_EQ(sample.illuminate(sample.hostContext, 8, at, direction, color), 1);
    // The offset is (3, 0, -4) and its length 5, which gives 3/5 = 0.6 and -4/5 = -0.8.
    EXPECT_DOUBLE_EQ(direction[0], 0.6);  // from (0, 0, 4) toward (3, 0, 0)
    EXPECT_DOUBLE_EQ(direction[2], -0.8);
    EXPECT_EQ(color[1], 1);
    // No light has id 99: the call returns 0 and the colour is black, and it is still logged.
    EXPECT_EQ(sample.illuminate(sample.hostContext, 99, at, direction, color), 0);
    EXPECT_EQ(color[0], 0);

    // Only result is set here and only the colour in lit, whose result stays at its default and is
    // returned as 1 below.
    IlluminateAnswer shadowed;
    shadowed.result = 0;
    IlluminateAnswer lit;
    lit.color = {0.1, 0.2, 0.3};
    SampleContext scripted(host.scene());
    // Attaching the same sample again redirects its callbacks to the second context.
    scripted.attach(sample);
    scripted.illuminateScript = {shadowed, lit};
    scripted.rayCastScript = {2.5, NAN};
    // A script goes before the scene: light 7 exists, yet the first answer says it gives no light.
    EXPECT_EQ(sample.illuminate(sample.hostContext, 7, at, direction, color), 0);
    EXPECT_EQ(sample.illuminate(sample.hostContext, 7, at, direction, color), 1);
    EXPECT_EQ(sample.illuminate(sample.hostContext, 7, at, direction, color),
              1);  // the last repeats
    EXPECT_EQ(color[2], 0.3);
    EXPECT_EQ(sample.rayCast(sample.hostContext, at, at), 2.5);
    // NaN differs from itself, so EXPECT_EQ could not check it. The second call here repeats the
    // script's last entry.
    EXPECT_TRUE(isnan(sample.rayCast(sample.hostContext, at, at)));
    EXPECT_TRUE(isnan(sample.rayCast(sample.hostContext, at, at)));
    // The first context keeps its two calls, for ids 8 and 99. The other has three illuminate and
    // three rayCast calls.
    EXPECT_EQ(context.calls.size(), 2u);
    EXPECT_EQ(scripted.calls.size(), 6u);
}

TEST(Runner, SamplesFromJsonWithDefaultsAndErrors) {
    Scene s = scene();
    SampleContext context(s);
    const Object *object = nullptr;
    // One call fills three things: the returned sample, the context's scripts and the object
    // pointer.
    ShadeSample sample = parseSample(
        Json::parse(R"({"object": "Tri", "objectPosition": [1, 2, 3], "raySource": [1, 2, 5],
                        "diffuse": "inf", "rayCast": [1.5]})"),
        s, context, "samples.jsonl:1", &object);
    EXPECT_EQ(object, s.object("Tri"));
    EXPECT_EQ(sample.objectId, 30u);
    EXPECT_EQ(sample.worldPosition[2], 3);  // follows objectPosition
    // The ray source lies (0, 0, 2) from the point, straight along z.
    EXPECT_EQ(sample.cosine, 1);            // viewer straight along the normal
    EXPECT_TRUE(isinf(sample.diffuse));
    EXPECT_EQ(context.rayCastScript.size(), 1u);
    // JSON has no literal for infinity, so it is written as the same string it is read from.
    EXPECT_EQ(sampleJson(sample)["diffuse"], "inf");

    // In turn: an unknown object, an unknown key, a vector of two numbers, no object at all, an
    // unknown key in a scripted answer, and a transform that is too short.
    for (const char *bad : {R"({"object": "Nope"})", R"({"object": "Tri", "colour": [1, 1, 1]})",
                            R"({"object": "Tri", "normal": [1, 1]})", R"({"diffuse": 1})",
                            R"({"object": "Tri", "illuminate": [{"result": 1, "tint": 1}]})",
                            R"({"object": "Tri", "objectTransform": [1, 0, 0]})"}) {
        // A new context for each text, so scripts from a failed parse cannot reach the next.
        SampleContext fresh(s);
        EXPECT_THROW(parseSample(Json::parse(bad), s, fresh, "samples.jsonl:2", nullptr), Error)
            << bad;
    }
}

TEST(Runner, DisplacementPassVisitsEveryPointInOrderWithTheObjectsId) {
    Host host(scene());
    Module module(fixture("test_module.so"));
    // The module's instance memory is cast to this struct, so its members must keep the order and
    // types the module uses.
    struct Sum {
        ItemId object, passObject;
        int points;
        double rest[3], deformed[3];
    };
    const Object &tri = *host.scene().object("Tri");
    // Only version 2 hands the object's id to create, so under version 1 the object member stays
    // 0. The pass gives the id in both.
    for (int version : {1, 2}) {
        DisplacementInstance displacement(host, module, "T_sum", version);
        displacement.create(tri.id);
        displacement.pass(tri);
        auto *sum = static_cast<Sum *>(displacement.instance());
        EXPECT_EQ(sum->object, version == 2 ? tri.id : 0u);
        EXPECT_EQ(sum->passObject, tri.id);
        EXPECT_EQ(sum->points, 3);
        // Each point counts as often as its place in the pass. Only the third has a y other than
        // 0, so any other order would give 2 or 4 instead of 6. The deformed points all have z =
        // 1, hence 1 + 2 + 3 below.
        EXPECT_EQ(sum->rest[1], 2 * 3);  // point 2 came third
        EXPECT_EQ(sum->deformed[2], 1 + 2 + 3);
        EXPECT_EQ(displacement.save(Encoding::Text).data, " 3\n");
        EXPECT_EQ(displacement.describe(), version == 2 ? "Sum     " : "");
    }
}

TEST(Runner, ModulesResolveByNameInTheModulesFolder) {
    // A bare name gets the folder and the platform's suffix, a suffix already present is not
    // doubled, and a name with a path is left as it is.
    EXPECT_EQ(resolveModule("zklanry", "/m"), std::string("/m/zklanry") + moduleSuffix());
    EXPECT_EQ(resolveModule(std::string("zklanry") + moduleSuffix(), "/m"),
              std::string("/m/zklanry") + moduleSuffix());
    EXPECT_EQ(resolveModule("./zklanry.so", "/m"), "./zklanry.so");
    ModuleSet modules(TEST_FIXTURE_DIR);
    const Module &first = modules.get("test_module");
    // The addresses are compared: a short name and a full path must lead to the same loaded
    // module, not to two copies.
    EXPECT_EQ(&modules.get(fixture(std::string("test_module") + moduleSuffix())),
              &first);  // loaded once
    EXPECT_THROW(modules.get("missing"), Error);
}

}  // namespace
