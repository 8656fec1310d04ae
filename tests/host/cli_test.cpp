// zkhost as users and scripts drive it: output, exit status, and one clear
// error line for bad input.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zkhost/json.h"

using zkhost::Json;

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CTest runs each test in a process of its own, several at once: the
// process id keeps their files apart.
std::string temp(const std::string &name) {
    return ::testing::TempDir() + "/zkhost_cli_" + std::to_string(getpid()) + "_" + name;
}

std::string writeTemp(const std::string &name, const std::string &content) {
    std::string path = temp(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Runs zkhost with the test modules' folder; no shell, so arguments pass as they are.
Result zkhost(std::vector<std::string> args, bool testModules = true) {
    if (testModules) {
        args.push_back("--modules");
        args.push_back(TEST_FIXTURE_DIR);
    }
    std::string out = temp("stdout"), err = temp("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        freopen(out.c_str(), "wb", stdout);
        freopen(err.c_str(), "wb", stderr);
        std::vector<char *> argv{const_cast<char *>(ZKHOST_PATH)};
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(ZKHOST_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    remove(out.c_str());
    remove(err.c_str());
    return result;
}

std::vector<Json> jsonLines(const std::string &text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

const char *kScene = R"({
  "lights": [{"name": "Sun", "id": 5, "direction": [0, 0, -1], "color": [1, 0.5, 0.25]}],
  "objects": [{"name": "Tri", "id": 40, "points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2]],
               "displacement": {"module": "test_module", "server": "T_sum"},
               "shaders": [{"module": "test_module", "server": "T_echo",
                            "state": {"encoding": "text", "lines": [" 9"]},
                            "options": {"Level%": 20}}]}]})";

TEST(Cli, InfoListsServersWithFreshDescribeTexts) {
    Result text = zkhost({"info", "test_module"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("startup         4"), std::string::npos);
    EXPECT_NE(text.out.find("\"Echo value=0     \""), std::string::npos);
    Result json = zkhost({"info", "--json", "test_module"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json info = Json::parse(json.out);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["syncWord"], "0x04121994");
    EXPECT_EQ(info[0]["servers"][1],
              Json::parse(R"({"class": "ShaderInterface", "name": "T_echo", "describe": null})"));
    EXPECT_EQ(info[0]["servers"][3]["describe"], "Sum     ");
}

TEST(Cli, StateWritesTheSavedBytesInEitherEncoding) {
    std::string binary = writeTemp("state.bin", std::string("\0\0\1\0", 4));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"state", "test_module", "T_echo"}, " 0\n"},
        {{"state", "test_module", "T_echo", "--to", "binary"}, std::string(4, '\0')},
        {{"state", "test_module", "T_echo", "--load", binary, "--from", "binary"}, " 256\n"},
        {{"state", "test_module", "T_echo", "--handler-version", "1"}, " 0\n"},
        {{"state", "test_module", "T_sum", "--handler-version", "1"}, " 0\n"},
        {{"state", "test_module", "T_sum"}, " 0\n"},
    };
    for (const Case &c : cases) {
        Result result = zkhost(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

TEST(Cli, InstancesRunsTheSceneUpToInit) {
    std::string scene = writeTemp("scene.json", kScene);
    Result result = zkhost({"instances", scene});
    ASSERT_EQ(result.status, 0) << result.err;
    Json list = Json::parse(result.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["server"], "T_sum");
    EXPECT_EQ(list[1],
              Json::parse(R"({"object": "Tri", "class": "ShaderHandler", "server": "T_echo",
                                       "describe": "Echo value=9     ", "flags": 2})"));
}

TEST(Cli, ShadeReportsEachSampleWithTheCallsMade) {
    std::string scene = writeTemp("scene.json", kScene);
    std::string samples = writeTemp(
        "samples.jsonl",
        "{\"object\": \"Tri\", \"worldPosition\": [0.25, 0.5, 0]}\n"
        "\n"
        "{\"object\": \"Tri\", \"illuminate\": [{\"result\": 0, \"direction\": [1, 0, 0]}],"
        " \"rayCast\": [\"inf\"], \"specular\": \"nan\"}\n");
    Result result = zkhost({"shade", scene, samples});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Json> lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["luminosity"], 9.0);  // the loaded state
    EXPECT_EQ(lines[0]["color"], Json::parse("[1.0, 0.5, 0.25]"));
    EXPECT_EQ(lines[0]["objectId"], 40);
    EXPECT_EQ(lines[0]["transparency"], -1.0);
    EXPECT_EQ(lines[0]["calls"][0],
              Json::parse(R"({"op": "illuminate", "light": 5, "position": [0.25, 0.5, 0.0]})"));
    EXPECT_EQ(lines[0]["calls"][1]["op"], "rayCast");
    EXPECT_EQ(lines[1]["color"], Json::parse("[1.0, 1.0, 1.0]"));  // not lit: unchanged
    EXPECT_EQ(lines[1]["normal"], Json::parse("[1.0, 0.0, 0.0]"));
    EXPECT_EQ(lines[1]["transparency"], "inf");
    EXPECT_EQ(lines[1]["specular"], "nan");
}

TEST(Cli, PanelActsInCommandLineOrderAndReportsWhatItShowed) {
    std::string scene = writeTemp("scene.json", kScene);
    Result result =
        zkhost({"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Level%=70", "--press",
                "B", "--set", "Twin#2=3", "--set", "Color=1,2,3"});
    ASSERT_EQ(result.status, 0) << result.err;
    Json panel = Json::parse(result.out);
    EXPECT_EQ(panel["title"], "Echo Panel");
    EXPECT_EQ(panel["ok"], true);
    EXPECT_EQ(panel["controls"][1], Json::parse(R"({"type": "MiniSliderControl", "label": "Level%",
        "labelWidth": 36, "x": 10, "y": 34,
        "description": {"type": "typeRange", "width": 200, "minimum": 0, "maximum": 100},
        "value": 20})"));  // the scene's options were applied before this panel
    EXPECT_EQ(panel["state"], Json::parse(R"({"encoding": "text", "lines": [" 9"]})"));
    EXPECT_EQ(panel["messages"], Json::array());

    Result cancelled = zkhost({"panel", scene, "--object", "Tri", "--shader", "0", "--cancel"});
    ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_EQ(Json::parse(cancelled.out)["ok"], false);

    Result noPanels = zkhost(
        {"panel", scene, "--object", "Tri", "--shader", "0", "--withhold", "LWPanelServices"});
    ASSERT_EQ(noPanels.status, 0) << noPanels.err;
    Json none = Json::parse(noPanels.out);
    EXPECT_EQ(none["title"], nullptr);
    EXPECT_EQ(none["messages"], Json::parse(R"([["no panels", "  here"]])"));
}

TEST(Cli, BadInputGetsOneErrorLineAndStatusOne) {
    std::string scene = writeTemp("scene.json", kScene);
    std::string broken = writeTemp("broken.json", "{\"objects\": [");
    std::string badSamples =
        writeTemp("bad.jsonl", "{\"object\": \"Tri\"}\n{\"object\": \"Tri\", \"cosine\": []}\n");
    std::string notJson = writeTemp("notjson.jsonl", "hello\n");
    std::string missing = temp("missing.json");
    std::string badOptions = writeTemp("options.json", R"({"objects": [{"name": "Tri",
        "shaders": [{"module": "test_module", "server": "T_echo", "options": {"Nope": 1}}]}]})");
    std::string fixture = std::string(TEST_FIXTURE_DIR) + "/";
    // A scene whose object Tri carries one instance: "shaders" or "displacement".
    auto sceneWith = [](const std::string &name, const std::string &slot, const std::string &module,
                        const std::string &server) {
        std::string instance = R"({"module": ")" + module + R"(", "server": ")" + server + "\"}";
        if (slot == "shaders") instance = "[" + instance + "]";
        return writeTemp(name, R"({"objects": [{"name": "Tri", "points": [[0,0,0],[1,0,0],[0,1,0]],
            "polygons": [[0,1,2]], ")" +
                                   slot + "\": " + instance + "}]}");
    };
    std::string noModule = sceneWith("nomodule.json", "shaders", "nothing", "T_echo");
    std::string notModule = sceneWith("notmodule.json", "displacement", "not_a_library", "T_sum");
    std::string noServer = sceneWith("noserver.json", "shaders", "test_module", "T_none");
    std::string bigId =
        writeTemp("bigid.json", R"({"lights": [{"name": "Sun", "id": 9223372036854775808}]})");
    std::string bigObject =
        writeTemp("bigobject.jsonl", "{\"object\": \"Tri\", \"objectId\": 4294967296}\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"info", "no_record"}, fixture + "no_record.so: not a module: no _mod_descrip record"},
        {{"info", "bad_sync"}, fixture + "bad_sync.so: wrong sync word"},
        {{"info", "nothing"}, fixture + "nothing.so: no such module file"},
        {{"state", "test_module", "T_none"}, "no handler server \"T_none\""},
        {{"state", "test_module", "T_echo", "--load", missing},
         missing + ": cannot open state file"},
        {{"state", "test_module", "T_echo", "--to", "morse"}, "--to"},
        {{"instances", missing}, missing + ": cannot open file"},
        {{"instances", broken}, broken + ": invalid JSON"},
        {{"shade", scene, missing}, missing + ": cannot open samples file"},
        {{"shade", scene, badSamples}, badSamples + ":2: \"cosine\": expected a number"},
        {{"shade", scene, notJson}, notJson + ":1: invalid JSON"},
        {{"panel", scene, "--object", "Nope", "--shader", "0"}, "no object \"Nope\""},
        {{"panel", scene, "--object", "Tri", "--shader", "4"}, "has no shader 4 (it has 1)"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Level%"},
         "expected LABEL=VALUE"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Gone=1"},
         "no control labelled \"Gone\""},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--ok", "--cancel"}, "excludes"},
        {{"panel", scene, "--object", "Tri", "--displacement"},
         scene + ": object \"Tri\": displacement: " + fixture +
             "test_module.so: no server \"T_sum\" of class DisplacementInterface"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--envelope", "1:"},
         "expected remove or keys"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--envelope", ""},
         "envelope \"\": expected remove or keys"},
        {{"instances", badOptions}, badOptions + ": object \"Tri\": shader 0: options: "},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        // A module a scene names: the scene file and the object, then the module.
        {{"instances", noModule},
         noModule + ": object \"Tri\": shader 0: " + fixture + "nothing.so: no such module file"},
        {{"shade", notModule, badSamples},
         notModule + ": object \"Tri\": displacement: " + fixture +
             "not_a_library.so: not a module"},
        {{"panel", noServer, "--object", "Tri", "--shader", "0"},
         noServer + ": object \"Tri\": shader 0: " + fixture +
             "test_module.so: no server \"T_none\" of class ShaderHandler"},
        // Integers beyond what they are read into, named with where they stand.
        {{"instances", bigId},
         bigId + ": light \"Sun\": \"id\": 9223372036854775808 is out of range"},
        {{"shade", scene, bigObject},
         bigObject + ":1: \"objectId\": 4294967296 is out of range (0 to 4294967295)"},
        // Folders are no input files, even where the system opens them as empty ones.
        {{"state", "test_module", "T_echo", "--load", TEST_FIXTURE_DIR},
         TEST_FIXTURE_DIR ": cannot read state file (a directory)"},
        {{"instances", TEST_FIXTURE_DIR}, TEST_FIXTURE_DIR ": cannot read file (a directory)"},
        {{"shade", scene, TEST_FIXTURE_DIR},
         TEST_FIXTURE_DIR ": cannot read samples file (a directory)"},
    };
    for (const Case &c : cases) {
        Result result = zkhost(c.args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err.rfind("zkhost: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos)
            << result.err << "  expected: " << c.message;
    }
}

// The first 5000 bytes of a module: its load segments are cut short, so the
// system loader would map pages the file does not hold.
TEST(Cli, EveryCommandThatLoadsAModuleRefusesAFileCutShort) {
    std::string cut =
        writeTemp("cut.so", readFile(TEST_FIXTURE_DIR "/test_module.so").substr(0, 5000));
    std::string scene = writeTemp("cut.json", R"({"objects": [{"name": "Tri",
        "points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2]],
        "displacement": {"module": ")" + cut + R"(", "server": "ZK_field"}}]})");
    std::string samples = writeTemp("cut.jsonl", "{\"object\": \"Tri\"}\n");
    std::string image = temp("cut.png");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"info", cut}, cut},
        {{"state", cut, "T_echo"}, cut},
        {{"instances", scene}, cut},
        {{"shade", scene, samples}, cut},
        {{"panel", scene, "--object", "Tri", "--displacement"}, cut},
        {{"field", scene, "--object", "Tri"}, cut},
#ifdef ZKHOST_RENDERS
        {{"render", scene, "-o", image, "--size", "4x4"}, cut},
#endif
    };
    for (const Case &c : cases) {
        Result result = zkhost(c.args);
        EXPECT_EQ(result.status, 1) << c.args[0] << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.rfind("zkhost: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message + ": not a module: load segment"), std::string::npos)
            << result.err << "  expected: " << c.message;
    }
    remove(image.c_str());
}

// The envelope button of the Soft Light panel with the scripted editor: its
// effect is in the saved state even after Cancel.
TEST(Cli, EnvelopeEditorKeepsOrRemovesTheEnvelope) {
    std::string scene = writeTemp("mellow.json", R"({"lights": [{"name": "Key"}],
        "objects": [{"name": "Ball", "shaders": [{"module": "zkmellow", "server": "ZK_SoftLight"}]}]})");
    Result kept =
        zkhost({"panel", scene, "--object", "Ball", "--shader", "0", "--press", "E", "--envelope",
                "0:0.25,1:0.75", "--cancel", "--modules", MELLOW_MODULE_DIR},
               false);
    ASSERT_EQ(kept.status, 0) << kept.err;
    Json lines = Json::parse(kept.out)["state"]["lines"];
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[2], " -1.000000");  // the envelope marker in place of the Light Size
    EXPECT_EQ(lines[3], " 2");          // then the envelope's own data
    EXPECT_EQ(lines[4], " 0 0.25");
    EXPECT_EQ(lines[5], " 1 0.75");
    Result removed = zkhost({"panel", scene, "--object", "Ball", "--shader", "0", "--press", "E",
                             "--envelope", "remove", "--modules", MELLOW_MODULE_DIR},
                            false);
    ASSERT_EQ(removed.status, 0) << removed.err;
    Json panel = Json::parse(removed.out);
    EXPECT_EQ(panel["state"]["lines"][2], " 1.000000");
}

// The Lanry demo scene end to end through the built module.
TEST(Cli, LanryDemoShadesTheWorkedValues) {
    Result result = zkhost({"shade", DEMO_DIR "/lanry.json", DEMO_DIR "/lanry-samples.jsonl",
                            "--modules", LANRY_MODULE_DIR},
                           false);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Json> lines = jsonLines(result.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0]["diffuse"], 0.4);
    EXPECT_EQ(lines[0]["color"], Json::parse("[1.0, 0.0, 0.0]"));
    EXPECT_DOUBLE_EQ(lines[1]["color"][0].get<double>(), 0.925);  // light at 60 degrees
    EXPECT_EQ(lines[2]["diffuse"], 1.0);                          // grazing view: 1.25 d, clamped
    Result state = zkhost({"state", "zklanry", "ZK_lanry", "--modules", LANRY_MODULE_DIR}, false);
    EXPECT_EQ(
        state.out,
        " 1\n 0.500000\n 0.500000\n 0.500000\n 0.500000\n 0.500000\n 0.000000\n 0\n 0.500000\n");
}

}  // namespace
