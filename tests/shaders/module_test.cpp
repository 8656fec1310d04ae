// The three module files as the host sees them: the record, the server
// table in handler-then-interface order, activation and one instance life
// cycle through the filled HandlerTable, and nothing exported but the record.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/host.h"
#include "support/sample.h"

using namespace support;

namespace {

struct ModuleCase {
    const char *file;
    const char *server;
    const char *describe;
    const char *title;
    const char *internalSymbol;  // must stay hidden
};

const ModuleCase kModules[] = {
    {"zkplush.so", "ZK_velvet", "Zelkor Velvet Shader     ", "Zelkor [Velvet] Shader 1.00",
     "_ZN2zk12velvetCreateEPPKc"},
    {"zkclear.so", "ZK_transparent", "Zelkor transparent Shader     ",
     "Zelkor [Transparent] Shader 1.00", "_ZN2zk17transparentCreateEPPKc"},
    {"zkmellow.so", "ZK_SoftLight", "Zelkor Soft Light Shader     ",
     "Zelkor [Soft Light] Shader 1.00", "_ZN2zk15softLightCreateEPPKc"},
};

struct Module {
    void *handle = nullptr;
    const ModuleRecord *record = nullptr;
    explicit Module(const char *file) {
        std::string path = std::string(ZK_TEST_MODULE_DIR) + "/" + file;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) record = static_cast<const ModuleRecord *>(dlsym(handle, "_mod_descrip"));
    }
    ~Module() {
        if (handle) dlclose(handle);
    }
};

TEST(ShaderModules, RecordServersAndLifeCycleThroughTheModuleFile) {
    for (const ModuleCase &m : kModules) {
        SCOPED_TRACE(m.file);
        Host host;
        host.lights = {{"Key", 0x11, ZK_LIGHT_DISTANT, {0, 0, 5}, {0, 0, -1}, {1, 1, 1}, 0}};
        Module module(m.file);
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_NE(module.record, nullptr);
        EXPECT_EQ(dlsym(module.handle, m.internalSymbol), nullptr);
        const ModuleRecord &r = *module.record;
        EXPECT_EQ(r.syncWord, 0x04121994u);
        EXPECT_EQ(r.systemVersion, 2u);
        EXPECT_EQ(r.machineCode, 0x300u);
        EXPECT_EQ(r.startup(), 4);
        r.shutdown();

        const ServerEntry *s = r.servers;
        ASSERT_NE(s[0].className, nullptr);
        EXPECT_STREQ(s[0].className, "ShaderHandler");
        EXPECT_STREQ(s[0].serverName, m.server);
        EXPECT_STREQ(s[1].className, "ShaderInterface");
        EXPECT_STREQ(s[1].serverName, m.server);
        EXPECT_EQ(s[2].className, nullptr);
        EXPECT_EQ(s[2].serverName, nullptr);
        EXPECT_EQ(s[2].activate, nullptr);

        HandlerTable table;
        memset(&table, 0, sizeof table);
        EXPECT_EQ(s[0].activate(0, Host::lookup, &table, nullptr), 1);
        EXPECT_EQ(s[0].activate(3, Host::lookup, &table, nullptr), 1);
        EXPECT_EQ(table.create, nullptr);
        EXPECT_EQ(s[0].activate(1, Host::lookup, &table, nullptr), 0);
        EXPECT_EQ(table.describe, nullptr);
        ASSERT_EQ(s[0].activate(2, Host::lookup, &table, nullptr), 0);
        ASSERT_NE(table.describe, nullptr);

        const char *error = nullptr;
        void *instance = table.create(&error);
        ASSERT_NE(instance, nullptr);
        EXPECT_STREQ(table.describe(instance), m.describe);
        EXPECT_EQ(table.init(instance), 0);
        EXPECT_EQ(table.prepareFrame(instance, 0, 0.0), 0);
        Sample smp;
        ShadeSample *ss = smp.get();
        ss->normal[2] = 1;
        ss->raySource[1] = -5;  // silhouette for Velvet
        ss->diffuse = 1;
        table.evaluate(instance, ss);
        SaveBuffer out(1);
        EXPECT_EQ(table.save(instance, out.get()), 0);
        EXPECT_EQ(out.lines.at(0), " 1");

        host.panels.confirm = false;
        EXPECT_EQ(s[1].activate(1, Host::lookup, instance, nullptr), 0);
        EXPECT_EQ(host.panels.title, m.title);
        table.cleanup(instance);
        table.destroy(instance);
    }
}

}  // namespace
