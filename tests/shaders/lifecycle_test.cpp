// What every light shader does alike (ORVEL, Soft Light, Velvet,
// Transparent, Lanry), proved once over the five through their handler
// functions and the stand-in host: create and its failure, describe, the
// state of a fresh instance reading back unchanged, copy keeping the
// destination's own light tables, init building the light list once,
// destroy freeing every block, no valid light leaving the sample alone and
// evaluate allocating and looking up nothing; and, for every effect (Deform
// and the Field too), the options panel without panel services.  What the
// settings tables say is the contract suite's (tests/contract); what is one
// effect's own stays in its tests.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "deform.h"
#include "effect_host.h"
#include "field.h"
#include "host_faults.h"
#include "lanry.h"
#include "orvel.h"
#include "softlight.h"
#include "transparent.h"
#include "velvet.h"
#include "zk/alloc.h"
#include "zk/lightlist.h"
#include "zkhost/sample.h"
#include "zkhost/stream.h"

namespace {

using testhost::EffectHost;
using zkhost::Encoding;

// Gathers one shader's functions and expected texts in a row, so the same test bodies run over the
// five. Instances pass through as void pointers, so the functions of a row must belong to one
// shader, or one would misread another's record.
struct LightShader {
    const char *name;
    void *(*create)(const char **errorText);
    void (*destroy)(void *);
    int (*copy)(void *from, void *to);
    int (*load)(void *, const LoadStream *);
    int (*save)(void *, const SaveStream *);
    int (*init)(void *);
    int (*prepareFrame)(void *, int frame, double time);
    void (*evaluate)(void *, ShadeSample *);
    const char *(*describe)(void *);
    int (*activateInterface)(int version, GlobalLookup, void *local, void *serverData);
    // Compared in full, trailing spaces included. Rows are filled by position and this and
    // noMemory are both strings, so swapping the two would still compile.
    const char *describeText;
    const char *noMemory;  // create's error text when memory runs out
    // Settings under which every shading path changes the sample.
    void (*prime)(void *);
    // True for ORVEL alone: its light tables must be there after load, while those of the other
    // four must still be null.
    bool loadBuildsLights;  // else the light list waits for init
};

// The cast holds for an instance made by the same row's create. The values go straight into the
// record without passing through load; the tests run init and prepareFrame before they shade with
// them.
void primeOrvel(void *instance) {
    auto *o = static_cast<zk::OrvelInstance *>(instance);
    o->useSpecular = 1;
    o->replaceValue = 0.9;
}
void primeSoftLight(void *instance) {
    static_cast<zk::SoftLightInstance *>(instance)->lightSize = 0.5;
}
void primeVelvet(void *instance) {
    auto *v = static_cast<zk::VelvetInstance *>(instance);
    v->softLight = 1;
    v->useDiffuse = 1;
    v->minFurDensity = 0.2;
}
void primeTransparent(void *instance) {
    auto *t = static_cast<zk::TransparentInstance *>(instance);
    t->useDiffuse = 1;
    t->replaceValue = 0.7;
}
// Nothing to set: a fresh instance's settings must already change the sample, which
// NoValidLightLeavesTheSampleUnchanged asserts before its cases.
void primeLanry(void *) {}

const LightShader kShaders[] = {
    {"ORVEL", zk::orvelCallbacks.create, zk::orvelCallbacks.destroy, zk::orvelCallbacks.copy,
     zk::orvelCallbacks.load, zk::orvelCallbacks.save, zk::orvelCallbacks.init,
     zk::orvelCallbacks.prepareFrame, zk::orvelEvaluate, zk::orvelCallbacks.describe,
     zk::activateOrvelInterface, "Zelkor ORVEL Shader     ", "No memory for new ZK shader.",
     primeOrvel, true},
    {"SoftLight", zk::softLightCreate, zk::softLightDestroy, zk::softLightCopy,
     zk::softLightCallbacks.load, zk::softLightCallbacks.save, zk::softLightCallbacks.init,
     zk::softLightPrepareFrame, zk::softLightEvaluate, zk::softLightCallbacks.describe,
     zk::activateSoftLightInterface, "Zelkor Soft Light Shader     ",
     "No memory for new Soft Light shader.", primeSoftLight, false},
    {"Velvet", zk::velvetCallbacks.create, zk::velvetCallbacks.destroy, zk::velvetCallbacks.copy,
     zk::velvetCallbacks.load, zk::velvetCallbacks.save, zk::velvetCallbacks.init,
     zk::velvetPrepareFrame, zk::velvetEvaluate, zk::velvetCallbacks.describe,
     zk::activateVelvetInterface, "Zelkor Velvet Shader     ", "No memory for new ZK shader.",
     primeVelvet, false},
    {"Transparent", zk::transparentCallbacks.create, zk::transparentCallbacks.destroy,
     zk::transparentCallbacks.copy, zk::transparentCallbacks.load, zk::transparentCallbacks.save,
     zk::transparentCallbacks.init, zk::transparentPrepareFrame, zk::transparentEvaluate,
     zk::transparentCallbacks.describe, zk::activateTransparentInterface,
     "Zelkor transparent Shader     ", "No memory for new ZK shader.", primeTransparent, false},
    {"Lanry", zk::lanryCallbacks.create, zk::lanryCallbacks.destroy, zk::lanryCallbacks.copy,
     zk::lanryCallbacks.load, zk::lanryCallbacks.save, zk::lanryCallbacks.init,
     zk::lanryPrepareFrame, zk::lanryEvaluate, zk::lanryCallbacks.describe,
     zk::activateLanryInterface, "Zelkor Lanry Shader     ", "No memory for new ZK shader.",
     primeLanry, false},
};

// GoogleTest finds this by name and argument type; without it a failing parameter would be shown
// as the raw bytes of the struct.
void PrintTo(const LightShader &shader, std::ostream *out) { *out << shader.name; }

// What shading may change in a sample.
bool sameShading(const ShadeSample &a, const ShadeSample &b) {
    // Arrays are compared bit for bit and single values with ==, both without a tolerance. Input
    // such as raySource is left out.
    return memcmp(a.normal, b.normal, sizeof a.normal) == 0 &&
           memcmp(a.color, b.color, sizeof a.color) == 0 && a.luminosity == b.luminosity &&
           a.diffuse == b.diffuse && a.specular == b.specular && a.mirror == b.mirror &&
           a.transparency == b.transparency;
}

// Every light shader's record starts with the light choice.
zk::LightChoice &choice(void *instance) { return *static_cast<zk::LightChoice *>(instance); }

// Runs its tests once per row of kShaders. The Key light's direction (0.6, 0, -0.8) has length 1
// and meets the sample's normal +z at a cosine of 0.8, so it lights the front.
class LightShaderLifeCycle : public testing::TestWithParam<LightShader> {
  protected:
    void SetUp() override {
        // The budget belongs to the process, not to the fixture, so a limit left by an earlier
        // test is lifted here; -1 means no limit.
        zk::setAllocationBudget(-1);
        // A key light shining onto the sample's front at a slant, and a lamp.
        host.lights() = {
            testhost::light("Key", 0x101, ZK_LIGHT_DISTANT, {0, 0, 9}, {0.6, 0, -0.8}, {1, 0.5, 0}),
            testhost::light("Lamp", 0x102, ZK_LIGHT_POINT, {0, 2, 4}, {0, 0, -1}, {1, 1, 1})};
    }
    void TearDown() override {
        // A test that itself destroys an instance from make must take it out of made, or it would
        // be destroyed a second time here.
        for (void *instance : made) shader().destroy(instance);
    }
    const LightShader &shader() const { return GetParam(); }
    void *make() {
        void *instance = shader().create(nullptr);
        // EXPECT rather than ASSERT, which returns without a value and so does not compile in a
        // function that returns one.
        EXPECT_NE(instance, nullptr);
        made.push_back(instance);
        return instance;
    }
    zkhost::State save(void *instance, Encoding encoding = Encoding::Text) {
        zkhost::StateWriter writer(encoding);
        shader().save(instance, writer.stream());
        return writer.state();
    }
    // A sample at the origin, normal +z, seen at a slant from the front.
    ShadeSample sample(zkhost::SampleContext &context) {
        ShadeSample s = zkhost::defaultSample(nullptr);
        // The ray starts sqrt(25 + 1) = sqrt(26) from the origin and 1 above the surface, so its
        // cosine with +z is 1 / sqrt(26), about 0.196. The next line has to follow a change here.
        s.raySource[0] = 0, s.raySource[1] = -5, s.raySource[2] = 1;
        s.cosine = 1 / sqrt(26.0);
        s.color[0] = 0.2, s.color[1] = 0.4, s.color[2] = 0.6;
        s.diffuse = 0.8, s.luminosity = 0.1, s.specular = 0.5;
        // The context comes from the caller, so it outlives the returned sample and its record of
        // calls can be read after shading.
        context.attach(s);
        return s;
    }
    ShadeSample shade(void *instance, zkhost::SampleContext &context) {
        ShadeSample s = sample(context);
        // evaluate comes after prepareFrame for the same frame. The light list has to exist by
        // then, so callers run init before shade.
        shader().prepareFrame(instance, 0, 0.0);
        shader().evaluate(instance, &s);
        return s;
    }

    EffectHost host;
    std::vector<void *> made;
};

TEST_P(LightShaderLifeCycle, CreateReportsMissingMemoryAndDescribes) {
    // With a budget of 0 the first allocation fails. The limit must be lifted again before make
    // below, which would otherwise get no instance.
    zk::setAllocationBudget(0);
    const char *error = nullptr;
    EXPECT_EQ(shader().create(&error), nullptr);
    zk::setAllocationBudget(-1);
    EXPECT_STREQ(error, shader().noMemory);

    void *instance = make();
    EXPECT_STREQ(shader().describe(instance), shader().describeText);
    // No light tables before init; the first light is chosen.
    EXPECT_EQ(choice(instance).lights.ids, nullptr);
    EXPECT_EQ(choice(instance).lightIndex, 0);
}

TEST_P(LightShaderLifeCycle, FreshStateReadsBackUnchangedInBothEncodings) {
    void *fresh = make();
    for (Encoding encoding : {Encoding::Binary, Encoding::Text}) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        zkhost::State state = save(fresh, encoding);
        // Two empty states would compare equal, so an instance that saves nothing has to be caught
        // here.
        EXPECT_FALSE(state.data.empty());
        void *other = make();
        zkhost::StateReader reader(state);
        shader().load(other, reader.stream());
        EXPECT_EQ(save(other, encoding).data, state.data);
        // Comparing the two truths checks both directions: missing tables fail for ORVEL, early
        // ones fail for the others.
        EXPECT_EQ(choice(other).lights.ids != nullptr, shader().loadBuildsLights);
    }
}

TEST_P(LightShaderLifeCycle, CopyKeepsTheDestinationsOwnLightTables) {
    void *from = make();
    void *to = make();
    // Priming and the choice of the second light set the source apart from the fresh destination;
    // between equal instances, equal saves at the end would not show that copy did anything.
    shader().prime(from);
    shader().init(from);
    shader().init(to);
    choice(from).lightIndex = 1;
    // Keeps the table addresses from before the copy. The assertion after it matters because null
    // pointers would compare equal too.
    const zk::LightList own = choice(to).lights;
    ASSERT_NE(own.ids, nullptr);
    shader().copy(from, to);
    EXPECT_EQ(choice(to).lights.ids, own.ids);
    EXPECT_EQ(choice(to).lights.names, own.names);
    EXPECT_EQ(choice(to).lights.pool, own.pool);
    EXPECT_EQ(choice(to).lightIndex, 1);
    EXPECT_EQ(save(to).data, save(from).data);

    // The copy shades on its own once the source is gone.
    shader().destroy(from);
    // from was made first, so it is the first entry; left in, TearDown would destroy it again.
    made.erase(made.begin());
    // Had copy taken over the source's tables, shading would now read freed memory. The second
    // context serves an unshaded sample to compare with.
    zkhost::SampleContext context(host.scene());
    zkhost::SampleContext untouched(host.scene());
    const ShadeSample plain = sample(untouched), s = shade(to, context);
    EXPECT_FALSE(sameShading(s, plain));
}

TEST_P(LightShaderLifeCycle, InitBuildsTheLightListOnce) {
    void *instance = make();
    EXPECT_EQ(shader().init(instance), 0);
    ASSERT_EQ(choice(instance).lights.count, 2);
    EXPECT_STREQ(choice(instance).lights.names[1], "Lamp");
    const ItemId *ids = choice(instance).lights.ids;
    // Takes the Lamp out of the scene, so a second init that built the list anew would count 1
    // light instead of 2.
    host.lights().pop_back();
    EXPECT_EQ(shader().init(instance), 0);
    EXPECT_EQ(choice(instance).lights.ids, ids);
    EXPECT_EQ(choice(instance).lights.count, 2);
}

TEST_P(LightShaderLifeCycle, DestroyFreesEveryBlock) {
    const long before = zk::liveBlockCount();
    // Made with create directly: instances from make would be destroyed in TearDown, after the
    // count is read.
    void *from = shader().create(nullptr);
    void *to = shader().create(nullptr);
    shader().init(from);
    shader().init(to);
    shader().copy(from, to);
    zkhost::SampleContext context(host.scene());
    shade(to, context);
    shader().destroy(from);
    shader().destroy(to);
    EXPECT_EQ(zk::liveBlockCount(), before);
}

TEST_P(LightShaderLifeCycle, NoValidLightLeavesTheSampleUnchanged) {
    // (Whether a shader needs the light globals is its own matter: ORVEL
    // asks the host's illuminate alone.)
    struct Case {
        const char *name;
        // The list holds Key at 0 and Lamp at 1, so 2 is the first index past it.
        int32_t lightIndex;
        bool noLights;
    } cases[] = {
        {"index past the list", 2, false},
        {"negative index", -1, false},
        {"scene without lights", 0, true},
    };
    void *instance = make();
    shader().prime(instance);
    shader().init(instance);
    {
        // With the light there, the settings change the sample.
        zkhost::SampleContext context(host.scene()), untouched(host.scene());
        const ShadeSample plain = sample(untouched), s = shade(instance, context);
        // The control: if the primed settings did nothing under a valid light, unchanged samples
        // below would prove nothing.
        ASSERT_FALSE(sameShading(s, plain));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noLights) {
            // init builds the list once, so the instance in use would keep its two lights; an
            // empty list takes a new instance, initialised after the scene is cleared. The lights
            // are not put back, so a case added after this one would run without them too.
            void *fresh = make();
            shader().prime(fresh);
            host.lights().clear();
            shader().init(fresh);
            instance = fresh;
        }
        choice(instance).lightIndex = c.lightIndex;
        zkhost::SampleContext context(host.scene());
        ShadeSample before = sample(context);
        ShadeSample s = before;
        shader().prepareFrame(instance, 0, 0.0);
        shader().evaluate(instance, &s);
        // Looks at the whole sample, not just the fields sameShading compares; the empty call
        // record shows that the shader asked nothing of the sample's context either.
        EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
        EXPECT_TRUE(context.calls.empty());
    }
}

TEST_P(LightShaderLifeCycle, EvaluateAllocatesAndLooksUpNothing) {
    void *instance = make();
    shader().prime(instance);
    shader().init(instance);
    shader().prepareFrame(instance, 0, 0.0);
    // Both counters are read after init and prepareFrame, whose own allocations and lookups are
    // allowed. The sample is built between the readings, so that has to do neither as well.
    const int lookups = host.totalLookups();
    const long allocations = zk::allocationCount();
    zkhost::SampleContext context(host.scene());
    ShadeSample s = sample(context);
    shader().evaluate(instance, &s);
    EXPECT_EQ(host.totalLookups(), lookups);
    EXPECT_EQ(zk::allocationCount(), allocations);
}

INSTANTIATE_TEST_SUITE_P(LightShaders, LightShaderLifeCycle, testing::ValuesIn(kShaders),
                         [](const testing::TestParamInfo<LightShader> &param) {
                             return std::string(param.param.name);
                         });

// Every effect's options panel, made through its interface activation.
struct Effect {
    const char *name;
    int (*activateHandler)(int, GlobalLookup, void *, void *);
    int (*activateInterface)(int, GlobalLookup, void *, void *);
    // Tells which table activateHandler fills: DisplacementHandlerTable when true, else
    // HandlerTable. It takes a void pointer, so a wrong flag would compile and have it write into
    // the wrong type.
    bool displacement;
};

const Effect kEffects[] = {
    {"ORVEL", zk::activateOrvelHandler, zk::activateOrvelInterface, false},
    {"Deform", zk::activateDeformHandler, zk::activateDeformInterface, false},
    {"Field", zk::activateFieldHandler, zk::activateFieldInterface, true},
    {"SoftLight", zk::activateSoftLightHandler, zk::activateSoftLightInterface, false},
    {"Velvet", zk::activateVelvetHandler, zk::activateVelvetInterface, false},
    {"Transparent", zk::activateTransparentHandler, zk::activateTransparentInterface, false},
    {"Lanry", zk::activateLanryHandler, zk::activateLanryInterface, false},
};

void PrintTo(const Effect &e, std::ostream *out) { *out << e.name; }

class EffectPanel : public testing::TestWithParam<Effect> {};

TEST_P(EffectPanel, NoPanelWithoutPanelServicesOrWhenCreationFails) {
    const Effect &effect = GetParam();
    EffectHost host;
    HandlerTable shader = {};
    DisplacementHandlerTable displacement = {};
    void *instance = nullptr;
    if (effect.displacement) {
        // The displacement is activated with version 1 and created through the v1 form of create;
        // the shaders are activated with version 2.
        ASSERT_EQ(effect.activateHandler(1, host.lookup(), &displacement, nullptr), 0);
        instance = displacement.create.v1(nullptr);
    } else {
        ASSERT_EQ(effect.activateHandler(2, host.lookup(), &shader, nullptr), 0);
        instance = shader.create(nullptr);
    }
    ASSERT_NE(instance, nullptr);
    // Picks the save of the table that was filled. The binary state stands for the settings, which
    // the three attempts below must leave as they were.
    auto saved = [&] {
        zkhost::StateWriter writer(Encoding::Binary);
        (effect.displacement ? displacement.save : shader.save)(instance, writer.stream());
        return writer.state().data;
    };
    const std::string before = saved();

    host.withhold(ZK_GLOBAL_PANEL_SERVICES);
    // Activation still returns 0; the missing panels are reported by a message in two parts,
    // expected letter for letter, leading spaces included.
    EXPECT_EQ(effect.activateInterface(1, host.lookup(), instance, nullptr), 0);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].first, "Unable to activate global LWPanelServices");
    EXPECT_EQ(host.messages()[0].second, "     please add plugin lwpanels.p");
    // Without the message service too, nothing is said and nothing shown.
    host.withhold(ZK_GLOBAL_INFO_MESSAGES);
    // The panel services are still withheld, so this call lacks both. The count of 1 is the
    // message from the call before.
    EXPECT_EQ(effect.activateInterface(1, host.lookup(), instance, nullptr), 0);
    EXPECT_EQ(host.messages().size(), 1u);
    EXPECT_TRUE(host.panels().panels().empty());

    // A panel that cannot be made ends silently.
    host.offerAll();
    // offerAll has brought the message service back, so silence now is the effect's own choice.
    // refused stays in force to the end of the test.
    testhost::RefusedPanels refused(host);
    EXPECT_EQ(effect.activateInterface(1, host.lookup(), instance, nullptr), 0);
    EXPECT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(saved(), before);
    // The instance goes back through the table whose create made it.
    effect.displacement ? displacement.destroy(instance) : shader.destroy(instance);
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectPanel, testing::ValuesIn(kEffects),
                         [](const testing::TestParamInfo<Effect> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
