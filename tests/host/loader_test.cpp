// The loader: what it accepts, and the clear refusal of everything else.
#include <gtest/gtest.h>

#include <string>

#include "zkhost/module.h"

using zkhost::Error;
using zkhost::Module;

namespace {

std::string fixture(const std::string &name) { return std::string(TEST_FIXTURE_DIR) + "/" + name; }

TEST(Loader, ReadsRecordStartupAndServersInTableOrder) {
    Module module(fixture("test_module.so"));
    EXPECT_EQ(module.record().syncWord, ZK_SYNC_WORD);
    EXPECT_EQ(module.startupResult(), 4);
    ASSERT_EQ(module.servers().size(), 4u);
    EXPECT_EQ(module.servers()[0].className, "ShaderHandler");
    EXPECT_EQ(module.servers()[0].serverName, "T_echo");
    EXPECT_EQ(module.servers()[1].className, "ShaderInterface");
    EXPECT_EQ(module.servers()[3].className, "DisplacementHandler");
    EXPECT_NE(module.find("ShaderInterface", "T_echo"), nullptr);
    EXPECT_EQ(module.find("ShaderInterface", "T_sum"), nullptr);
    EXPECT_EQ(module.find("ShaderHandler", "t_echo"), nullptr);  // names are exact
}

TEST(Loader, ActivatesWithTheAskedVersion) {
    Module module(fixture("test_module.so"));
    HandlerTable v1{}, v2{}, v3{};
    EXPECT_EQ(module.activateShader("T_echo", 1, nullptr, v1), 0);
    EXPECT_EQ(v1.describe, nullptr);
    EXPECT_EQ(module.activateShader("T_echo", 2, nullptr, v2), 0);
    EXPECT_NE(v2.describe, nullptr);
    EXPECT_EQ(module.activateShader("T_echo", 3, nullptr, v3), 1);
    EXPECT_EQ(v3.create, nullptr);
}

TEST(Loader, UnknownServerNamesTheFileAndServer) {
    Module module(fixture("test_module.so"));
    HandlerTable table{};
    try {
        module.activateShader("ZK_missing", 2, nullptr, table);
        FAIL() << "no error";
    } catch (const Error &error) {
        EXPECT_NE(std::string(error.what()).find(fixture("test_module.so")), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("ZK_missing"), std::string::npos);
    }
}

TEST(Loader, RefusesBrokenFilesNamingFileAndField) {
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"bad_sync.so", "wrong sync word 0x12345678 (expected 0x04121994)"},
        {"bad_version.so", "wrong system version 3 (expected 2)"},
        {"bad_machine.so", "wrong machine code 0x0000014C (expected 0x00000300)"},
        {"broken_entry.so", "server entry 4 is incomplete"},
        {"no_record.so", "not a module: no _mod_descrip record"},
        {"not_a_library.so", "not a module: cannot be loaded"},
        {"missing.so", "no such module file"},
    };
    for (const Case &c : cases) {
        std::string path = fixture(c.file);
        try {
            Module module(path);
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const Error &error) {
            std::string text = error.what();
            EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

TEST(Loader, DirectoryIsNoModule) { EXPECT_THROW(Module module(TEST_FIXTURE_DIR), Error); }

}  // namespace
