// The built zkorvel module file: its record, the six servers in table
// order, and one frame end to end through the handler tables alone (the
// module keeps its own copy of the module-wide state).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "field_pass.h"
#include "shading.h"
#include "support/host.h"

namespace {

using namespace shading;

class ModuleTest : public ShadingTest {
  protected:
    void SetUp() override {
        ShadingTest::SetUp();
        library = dlopen(ZKORVEL_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        record = static_cast<const ModuleRecord *>(dlsym(library, "_mod_descrip"));
        ASSERT_NE(record, nullptr);
    }
    void TearDown() override {
        if (library) dlclose(library);
        ShadingTest::TearDown();
    }
    ActivationFunc server(const char *className, const char *name) {
        for (const ServerEntry *s = record->servers; s->className; ++s)
            if (std::string(s->className) == className && std::string(s->serverName) == name)
                return s->activate;
        ADD_FAILURE() << "no server " << className << " " << name;
        return nullptr;
    }
    void *library = nullptr;
    const ModuleRecord *record = nullptr;
};

TEST_F(ModuleTest, RecordListsSixServersInTableOrder) {
    EXPECT_EQ(record->syncWord, 0x04121994u);
    EXPECT_EQ(record->systemVersion, 2u);
    EXPECT_EQ(record->machineCode, 0x300u);
    EXPECT_EQ(record->startup(), 4);
    const char *expected[][2] = {
        {"ShaderHandler", "ZK_deform"},      {"ShaderInterface", "ZK_deform"},
        {"ShaderHandler", "ZK_ORVEL"},       {"ShaderInterface", "ZK_ORVEL"},
        {"DisplacementHandler", "ZK_field"}, {"DisplacementInterface", "ZK_field"}};
    const ServerEntry *s = record->servers;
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
        EXPECT_EQ(server("ShaderHandler", "ZK_ORVEL")(version, support::Host::lookup, &t, nullptr),
                  1);
    EXPECT_EQ(server("ShaderHandler", "ZK_deform")(1, support::Host::lookup, &t, nullptr), 0);
    EXPECT_EQ(t.describe, nullptr);
    EXPECT_EQ(server("ShaderHandler", "ZK_deform")(2, support::Host::lookup, &t, nullptr), 0);
    ASSERT_NE(t.describe, nullptr);
    void *d = t.create(nullptr);
    EXPECT_STREQ(t.describe(d), "Zelkor Deform Shader     ");
    t.destroy(d);
}

TEST_F(ModuleTest, OneFrameFromDisplacementPassToShading) {
    // A triangle whose edges all grow by 1.2: stretch 1.44.
    host.objects[kObject] = stretchedTriangle(1.2);
    host.install();

    HandlerTable deform{}, orvel{};
    DisplacementHandlerTable field{};
    ASSERT_EQ(server("ShaderHandler", "ZK_deform")(2, support::Host::lookup, &deform, nullptr), 0);
    ASSERT_EQ(server("ShaderHandler", "ZK_ORVEL")(2, support::Host::lookup, &orvel, nullptr), 0);
    ASSERT_EQ(server("DisplacementHandler", "ZK_field")(2, support::Host::lookup, &field, nullptr),
              0);

    void *d = deform.create(nullptr);
    void *o = orvel.create(nullptr);
    void *f = field.create.v2(nullptr, kObject);
    ASSERT_TRUE(d && o && f);

    // Deform's colour effect reaches black at stretch 1.88: half way at 1.44.
    support::LoadBuffer state;
    state.encoding = 1;
    for (int v : {188, 0, 0, 0, 100, 100, 100, 100, 100})
        state.lines.push_back(" " + std::to_string(v));
    const LoadStream &in = *state.get();
    deform.load(d, &in);
    EXPECT_EQ(deform.flags(d), 2u);

    field.prepareFrame(f, kObject);
    const support::Mesh &m = host.objects[kObject];
    for (size_t i = 0; i < m.rest.size(); ++i) {
        DisplaceSample p{{m.rest[i].x, m.rest[i].y, m.rest[i].z},
                         {m.deformed[i].x, m.deformed[i].y, m.deformed[i].z}};
        field.evaluate(f, &p);
    }
    EXPECT_STREQ(field.describe(f), "Zelkor Field point=10     ");

    ShadeSample s = sample(), before = s;
    deform.evaluate(d, &s);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.color[c], 0.5 * before.color[c], 1e-12);

    // ORVEL takes the carried brush: with the triangle's default brush
    // (0,1,0) carried as +y, a light leaning toward +y by a quarter of the
    // size lights the sample.
    orvel.init(o);
    orvel.prepareFrame(o, 0, 0.0);
    const double a = 0.025 / 0.6366385484641095;
    light.direction[0] = 0, light.direction[1] = std::sin(a), light.direction[2] = std::cos(a);
    s = sample();
    std::memset(s.objectTransform, 0, sizeof s.objectTransform);
    orvel.evaluate(o, &s);
    const double blend = 0.75 * std::cos(a);
    EXPECT_NEAR(s.color[0], blend * light.color[0] + (1 - blend) * before.color[0], 1e-12);

    field.destroy(f);
    orvel.destroy(o);
    deform.destroy(d);
}

}  // namespace
