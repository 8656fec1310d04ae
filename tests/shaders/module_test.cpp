// The three module files as the host sees them: the record, the server
// table in handler-then-interface order, activation and one instance life
// cycle through the filled HandlerTable, and nothing exported but the record.
#include "zkhost/module.h"

#include <gtest/gtest.h>

#include <string>

#include "zkhost/host.h"
#include "zkhost/instance.h"
#include "zkhost/resolve.h"
#include "zkhost/sample.h"

using namespace zkhost;

namespace {

struct ModuleCase {
    const char *file;
    const char *server;
    const char *describe;
    const char *title;
    const char *internalSymbol;  // must stay hidden
};

// The trailing blanks in the describe strings count: they are compared whole with what describe()
// returns, so trimming them makes the test fail.
const ModuleCase kModules[] = {
    {"zkplush", "ZK_velvet", "Zelkor Velvet Shader     ", "Zelkor [Velvet] Shader 1.00",
     "_ZN2zk12velvetCreateEPPKc"},
    {"zkclear", "ZK_transparent", "Zelkor transparent Shader     ",
     "Zelkor [Transparent] Shader 1.00", "_ZN2zk17transparentCreateEPPKc"},
    {"zkmellow", "ZK_SoftLight", "Zelkor Soft Light Shader     ", "Zelkor [Soft Light] Shader 1.00",
     "_ZN2zk15softLightCreateEPPKc"},
};

TEST(ShaderModules, RecordServersAndLifeCycleThroughTheModuleFile) {
    for (const ModuleCase &m : kModules) {
        SCOPED_TRACE(m.file);
        // A fresh host per module keeps the later count of one panel true on each pass, and being
        // declared first it outlives the module and the shader.
        Host host;
        Light key;
        key.name = "Key";
        key.id = 0x11;
        key.position = {0, 0, 5};
        key.direction = {0, 0, -1};
        host.scene().lights = {key};
        Module module(resolveModule(m.file, ZK_TEST_MODULE_DIR));
        // The mangled names must follow the real signatures: if a create function is renamed,
        // change its string too, or this no longer checks it.
        EXPECT_FALSE(module.exports(m.internalSymbol));
        const ModuleRecord &r = module.record();
        EXPECT_EQ(r.syncWord, 0x04121994u);
        EXPECT_EQ(r.systemVersion, 2u);
        EXPECT_EQ(r.machineCode, 0x300u);
        EXPECT_EQ(module.startupResult(), 4);
        // Shutdown is called by hand and the module is used again below, so it must leave the
        // later activations working.
        r.shutdown();

        const ServerEntry *s = r.servers;
        // Stops the test if the table is empty, since entry 0 would then be the terminator and
        // entries 1 and 2 would lie beyond it.
        ASSERT_NE(s[0].className, nullptr);
        EXPECT_STREQ(s[0].className, "ShaderHandler");
        EXPECT_STREQ(s[0].serverName, m.server);
        EXPECT_STREQ(s[1].className, "ShaderInterface");
        EXPECT_STREQ(s[1].serverName, m.server);
        EXPECT_EQ(s[2].className, nullptr);
        EXPECT_EQ(s[2].serverName, nullptr);
        EXPECT_EQ(s[2].activate, nullptr);

        HandlerTable table{};
        // Asking for 0 or 3 is refused with 1. The table starts zeroed, so a null create slot
        // afterwards shows that a refusal fills nothing in; asking for 1 then succeeds with 0.
        EXPECT_EQ(module.activateShader(m.server, 0, Host::lookup(), table), 1);
        EXPECT_EQ(module.activateShader(m.server, 3, Host::lookup(), table), 1);
        EXPECT_EQ(table.create, nullptr);
        EXPECT_EQ(module.activateShader(m.server, 1, Host::lookup(), table), 0);
        EXPECT_EQ(table.describe, nullptr);

        ShaderInstance shader(host, module, m.server);
        shader.create();
        EXPECT_EQ(shader.describe(), m.describe);
        EXPECT_EQ(shader.init(), 0);
        EXPECT_EQ(shader.prepareFrame(0, 0.0), 0);
        ShadeSample sample = defaultSample(nullptr);
        sample.raySource[2] = 0;
        sample.raySource[1] = -5;  // silhouette for Velvet
        SampleContext context(host.scene());
        context.attach(sample);
        shader.evaluate(sample);
        EXPECT_EQ(shader.save(Encoding::Text).lines().at(0), " 1");

        ScriptedUser cancel;
        cancel.ok = false;
        // Scripted before the call below because the panel is answered inside activateInterface;
        // once that returns it is too late.
        host.panels().script(cancel);
        EXPECT_EQ(module.activateInterface("ShaderInterface", m.server, 1, Host::lookup(),
                                           shader.instance()),
                  0);
        ASSERT_EQ(host.panels().panels().size(), 1u);
        EXPECT_EQ(host.panels().panels()[0].title, m.title);
        shader.cleanup();
    }
}

}  // namespace
