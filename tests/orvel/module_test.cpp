// The built zkorvel module file: its record, the six servers in table
// order, and one frame end to end through the handler tables alone (the
// module keeps its own copy of the module-wide state).
#include "zkhost/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "triangle_scene.h"
#include "zkhost/host.h"
#include "zkhost/sample.h"
#include "zkhost/stream.h"

namespace {

using namespace zkhost;

using shading::kLight;
using shading::kObject;

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Light key;
        key.name = "Key";
        key.id = kLight;
        host.scene().lights = {key};
    }
    ActivationFunc server(const char *className, const char *name) {
        const ServerInfo *s = module.find(className, name);
        if (s) return s->activate;
        ADD_FAILURE() << "no server " << className << " " << name;
        return nullptr;
    }
    // A sample at the triangle's centroid, looking down from +z, lit by
    // `light` (colour (1, 0.5, 0.25)) travelling along `direction`.
    ShadeSample sample(SampleContext &context, Vec3 direction = {0, 0, 1}) {
        ShadeSample s = defaultSample(host.scene().object(kObject));
        shading::atCentroid(s);
        s.cosine = 0;
        IlluminateAnswer answer;
        answer.direction = direction;
        answer.color = {1, 0.5, 0.25};
        context.illuminateScript = {answer};
        context.attach(s);
        return s;
    }

    Host host;
    Module module{ZKORVEL_MODULE};
};

TEST_F(ModuleTest, RecordListsSixServersInTableOrder) {
    const ModuleRecord &record = module.record();
    EXPECT_EQ(record.syncWord, 0x04121994u);
    EXPECT_EQ(record.systemVersion, 2u);
    EXPECT_EQ(record.machineCode, 0x300u);
    EXPECT_EQ(record.startup(), 4);
    const char *expected[][2] = {
        {"ShaderHandler", "ZK_deform"},      {"ShaderInterface", "ZK_deform"},
        {"ShaderHandler", "ZK_ORVEL"},       {"ShaderInterface", "ZK_ORVEL"},
        {"DisplacementHandler", "ZK_field"}, {"DisplacementInterface", "ZK_field"}};
    const ServerEntry *s = record.servers;
    for (auto &e : expected) {
        ASSERT_NE(s->className, nullptr);
        EXPECT_STREQ(s->className, e[0]);
        EXPECT_STREQ(s->serverName, e[1]);
        ++s;
    }
    EXPECT_EQ(s->className, nullptr);
    EXPECT_EQ(s->serverName, nullptr);
    EXPECT_EQ(s->activate, nullptr);

    HandlerTable t{};
    for (int version : {0, 3})
        EXPECT_EQ(server("ShaderHandler", "ZK_ORVEL")(version, Host::lookup(), &t, nullptr), 1);
    EXPECT_EQ(server("ShaderHandler", "ZK_deform")(1, Host::lookup(), &t, nullptr), 0);
    EXPECT_EQ(t.describe, nullptr);
    EXPECT_EQ(server("ShaderHandler", "ZK_deform")(2, Host::lookup(), &t, nullptr), 0);
    ASSERT_NE(t.describe, nullptr);
    void *d = t.create(nullptr);
    EXPECT_STREQ(t.describe(d), "Zelkor Deform Shader     ");
    t.destroy(d);
}

TEST_F(ModuleTest, OneFrameFromDisplacementPassToShading) {
    // A triangle whose edges all grow by 1.2: stretch 1.44.
    host.scene().objects = {shading::stretchedTriangle(1.2)};

    HandlerTable deform{}, orvel{};
    DisplacementHandlerTable field{};
    ASSERT_EQ(server("ShaderHandler", "ZK_deform")(2, Host::lookup(), &deform, nullptr), 0);
    ASSERT_EQ(server("ShaderHandler", "ZK_ORVEL")(2, Host::lookup(), &orvel, nullptr), 0);
    ASSERT_EQ(server("DisplacementHandler", "ZK_field")(2, Host::lookup(), &field, nullptr), 0);

    void *d = deform.create(nullptr);
    void *o = orvel.create(nullptr);
    void *f = field.create.v2(nullptr, kObject);
    ASSERT_TRUE(d && o && f);

    // Deform's colour effect reaches black at stretch 1.88: half way at 1.44.
    std::vector<std::string> lines;
    for (int v : {188, 0, 0, 0, 100, 100, 100, 100, 100}) lines.push_back(" " + std::to_string(v));
    StateReader state(State::fromLines(lines));
    deform.load(d, state.stream());
    EXPECT_EQ(deform.flags(d), 2u);

    field.prepareFrame(f, kObject);
    const Object &m = *host.scene().object(kObject);
    for (size_t i = 0; i < m.points.size(); ++i) {
        DisplaceSample p{{m.points[i][0], m.points[i][1], m.points[i][2]},
                         {m.deformed[i][0], m.deformed[i][1], m.deformed[i][2]}};
        field.evaluate(f, &p);
    }
    EXPECT_STREQ(field.describe(f), "Zelkor Field point=10     ");

    SampleContext context(host.scene());
    ShadeSample s = sample(context), before = s;
    deform.evaluate(d, &s);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.color[c], 0.5 * before.color[c], 1e-12);

    // ORVEL takes the carried brush: with the triangle's default brush
    // (0,1,0) carried as +y, a light leaning toward +y by a quarter of the
    // size lights the sample.
    orvel.init(o);
    orvel.prepareFrame(o, 0, 0.0);
    const double a = 0.025 / 0.6366385484641095;
    SampleContext leaning(host.scene());
    s = sample(leaning, {0, std::sin(a), std::cos(a)});
    for (double &e : s.objectTransform) e = 0;
    orvel.evaluate(o, &s);
    const double blend = 0.75 * std::cos(a);
    EXPECT_NEAR(s.color[0], blend * 1 + (1 - blend) * before.color[0], 1e-12);

    field.destroy(f);
    orvel.destroy(o);
    deform.destroy(d);
}

}  // namespace
