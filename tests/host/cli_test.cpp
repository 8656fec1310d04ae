// zkhost as users and scripts drive it: output, exit status, and one clear
// error line for bad input.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "zkhost/json.h"
#include "zkhost/stored_fields.h"

using zkhost::Json;

namespace {

using testrun::readFile;
using testrun::Result;
using testrun::temp;
using testrun::writeTemp;

// Runs zkhost with the test modules' folder.
Result zkhost(std::vector<std::string> args, bool testModules = true,
              const testrun::Options &options = {}) {
    // The folder goes at the very end, after the command's own arguments. A test that passes its
    // own --modules, puts options before the command or needs an empty command line therefore sets
    // testModules to false or calls testrun::run directly. The vector is taken by value, so the
    // caller's list stays as it was.
    if (testModules) {
        args.push_back("--modules");
        args.push_back(TEST_FIXTURE_DIR);
    }
    // The tests fill the options in order: first the text for standard input, second the folder to
    // run in, third the environment variables to set.
    return testrun::run(ZKHOST_PATH, args, options);
}

// A final newline adds no extra entry, because getline stops there. A blank line inside the text
// would reach Json::parse as empty input and throw, so this also shows that the output has no
// blank lines.
std::vector<Json> jsonLines(const std::string &text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// The tests below look for these very numbers: light id 5 in the recorded illuminate call, object
// id 40 in the sample, the stored 9 as luminosity and in the describe text, and 20 as the value
// the Level% slider opens with. A change here must be carried into those expectations.
const char *kScene = R"({
  "lights": [{"name": "Sun", "id": 5, "direction": [0, 0, -1], "color": [1, 0.5, 0.25]}],
  "objects": [{"name": "Tri", "id": 40, "points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2]],
               "displacement": {"module": "test_module", "server": "T_sum"},
               "shaders": [{"module": "test_module", "server": "T_echo",
                            "state": {"encoding": "text", "lines": [" 9"]},
                            "options": {"Level%": 20}}]}]})";

// Runs the same listing as text and as JSON. The text check includes the quotes and the trailing
// blanks, so the padding of the describe text is part of what is tested.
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
    // The indexes follow the order in which the module lists its servers, so a server inserted
    // before these in the fixture would shift them. A server of an interface class has null for
    // its describe text, while the handler at index 3 has a padded one.
    EXPECT_EQ(info[0]["servers"][1],
              Json::parse(R"({"class": "ShaderInterface", "name": "T_echo", "describe": null})"));
    EXPECT_EQ(info[0]["servers"][3]["describe"], "Sum     ");
}

TEST(Cli, StateWritesTheSavedBytesInEitherEncoding) {
    // The length is given because a plain literal would end at its first null byte and leave an
    // empty file. Read as one big-endian integer, the bytes 00 00 01 00 are 1 * 256 = 256, the
    // value the third case expects back as text.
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
    // The output is compared whole, so a missing newline or an extra byte fails. For the binary
    // case that means exactly four zero bytes with no newline after them.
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
    // One entry for the displacement and one for the shader, in that order. The describe text
    // shows 9 and not the fresh 0, which proves that the scene's stored state was loaded before
    // the list was made.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["server"], "T_sum");
    EXPECT_EQ(list[1],
              Json::parse(R"({"object": "Tri", "class": "ShaderHandler", "server": "T_echo",
                                       "describe": "Echo value=9     ", "flags": 2})"));
}

TEST(Cli, ShadeReportsEachSampleWithTheCallsMade) {
    std::string scene = writeTemp("scene.json", kScene);
    // The blank line in the middle must be skipped, so three lines of input give two results. The
    // second sample scripts the answers the shader gets from its host: a light result of 0 with a
    // direction, and an infinite ray length.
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
    // This is the colour of the light Sun in the scene, which the sample takes on when the light
    // reaches it. The second sample scripts a light result of 0 and keeps its own white.
    EXPECT_EQ(lines[0]["color"], Json::parse("[1.0, 0.5, 0.25]"));
    EXPECT_EQ(lines[0]["objectId"], 40);
    EXPECT_EQ(lines[0]["transparency"], -1.0);
    // The calls are listed in the order the shader made them. The light is named by its scene id,
    // and the position is the one the sample gave, so the ray cast has to come second.
    EXPECT_EQ(lines[0]["calls"][0],
              Json::parse(R"({"op": "illuminate", "light": 5, "position": [0.25, 0.5, 0.0]})"));
    EXPECT_EQ(lines[0]["calls"][1]["op"], "rayCast");
    EXPECT_EQ(lines[1]["color"], Json::parse("[1.0, 1.0, 1.0]"));  // not lit: unchanged
    EXPECT_EQ(lines[1]["normal"], Json::parse("[1.0, 0.0, 0.0]"));
    // JSON has no infinity or NaN, so these values travel as the strings "inf" and "nan" both in
    // the samples file and in the results.
    EXPECT_EQ(lines[1]["transparency"], "inf");
    EXPECT_EQ(lines[1]["specular"], "nan");
}

TEST(Cli, PanelActsInCommandLineOrderAndReportsWhatItShowed) {
    std::string scene = writeTemp("scene.json", kScene);
    // Sets and presses are mixed on purpose, since they must be carried out in the order given. A
    // parser that gathered all --set values first would change what the button press finds.
    Result result =
        zkhost({"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Level%=70", "--press",
                "B", "--set", "Twin#2=3", "--set", "Color=1,2,3"});
    ASSERT_EQ(result.status, 0) << result.err;
    Json panel = Json::parse(result.out);
    EXPECT_EQ(panel["title"], "Echo Panel");
    EXPECT_EQ(panel["ok"], true);
    // The report holds the value each control had when the panel opened. That is why Level% reads
    // 20 here although the command line sets it to 70 afterwards.
    EXPECT_EQ(panel["controls"][1], Json::parse(R"({"type": "MiniSliderControl", "label": "Level%",
        "labelWidth": 36, "x": 10, "y": 34,
        "description": {"type": "typeRange", "width": 200, "minimum": 0, "maximum": 100},
        "value": 20})"));  // the scene's options were applied before this panel
    EXPECT_EQ(panel["state"], Json::parse(R"({"encoding": "text", "lines": [" 9"]})"));
    EXPECT_EQ(panel["messages"], Json::array());

    // Cancelling is a normal way to end a panel, so the command still succeeds and only the ok
    // field tells the difference.
    Result cancelled = zkhost({"panel", scene, "--object", "Tri", "--shader", "0", "--cancel"});
    ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_EQ(Json::parse(cancelled.out)["ok"], false);

    // Withholding the panel service makes the shader fall back to a message. The run still
    // succeeds, with a null title and the one two-part message in place of a panel.
    Result noPanels = zkhost(
        {"panel", scene, "--object", "Tri", "--shader", "0", "--withhold", "LWPanelServices"});
    ASSERT_EQ(noPanels.status, 0) << noPanels.err;
    Json none = Json::parse(noPanels.out);
    EXPECT_EQ(none["title"], nullptr);
    EXPECT_EQ(none["messages"], Json::parse(R"([["no panels", "  here"]])"));
}

// Every error is one line on standard error naming what is wrong; a command
// line that cannot be right exits 2, a failure while running exits 1.
TEST(Cli, BadInputGetsOneErrorLineAndItsStatus) {
    // The loop at the end uses this split as well: only cases with the usage status must leave
    // standard output empty.
    constexpr int usage = 2, failure = 1;
    std::string scene = writeTemp("scene.json", kScene);
    std::string broken = writeTemp("broken.json", "{\"objects\": [");
    // The first line is good and the second is not, so the expected ":2:" shows that the error
    // names the line at fault and not just the file.
    std::string badSamples =
        writeTemp("bad.jsonl", "{\"object\": \"Tri\"}\n{\"object\": \"Tri\", \"cosine\": []}\n");
    std::string notJson = writeTemp("notjson.jsonl", "hello\n");
    std::string missing = temp("missing.json");
    std::string badOptions = writeTemp("options.json", R"({"objects": [{"name": "Tri",
        "shaders": [{"module": "test_module", "server": "T_echo", "options": {"Nope": 1}}]}]})");
    std::string fixture = std::string(TEST_FIXTURE_DIR) + "/";
    std::string typo = writeTemp("typo.json", R"({"objects": [{"name": "Tri",
        "points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2]], "surface": {"colour": [1, 0, 0]},
        "shaders": [{"module": "test_module", "server": "T_echo"}]}]})");
    int files = 0;  // each case a file of its own: all are written before any runs
    auto at = [&files](const std::string &where) {
        return writeTemp("at" + std::to_string(++files) + ".jsonl",
                         "{\"object\": \"Tri\", \"at\": " + where + "}\n");
    };
    // A scene whose object Tri carries one instance: "shaders" or "displacement".
    auto sceneWith = [](const std::string &name, const std::string &slot, const std::string &module,
                        const std::string &server) {
        // The raw string pieces close around the inserted names. With module "nothing" and server
        // "T_echo" this gives {"module": "nothing", "server": "T_echo"}. The names are not
        // escaped, so they must hold no quotes or backslashes.
        std::string instance = R"({"module": ")" + module + R"(", "server": ")" + server + "\"}";
        // A scene takes a list of shaders but a single displacement, so only the first kind is
        // wrapped in brackets.
        if (slot == "shaders") instance = "[" + instance + "]";
        return writeTemp(name, R"({"objects": [{"name": "Tri", "points": [[0,0,0],[1,0,0],[0,1,0]],
            "polygons": [[0,1,2]], ")" +
                                   slot + "\": " + instance + "}]}");
    };
    // These four scenes go wrong at successive steps of finding a server: no such file, a file
    // that is no module, a module without the server, and a server that exists but under another
    // class. Each must give its own message.
    std::string noModule = sceneWith("nomodule.json", "shaders", "nothing", "T_echo");
    std::string notModule = sceneWith("notmodule.json", "displacement", "not_a_library", "T_sum");
    std::string noServer = sceneWith("noserver.json", "shaders", "test_module", "T_none");
    std::string otherClass = sceneWith("otherclass.json", "shaders", "test_module", "T_sum");
    std::string labelTypo = writeTemp("labeltypo.json", R"({"objects": [{"name": "Tri",
        "shaders": [{"module": "test_module", "server": "T_echo", "options": {"Levl%": 1}}]}]})");
    // This id is 2^63, one more than the largest signed 64-bit integer, so it is the smallest
    // positive value that must be refused.
    std::string bigId =
        writeTemp("bigid.json", R"({"lights": [{"name": "Sun", "id": 9223372036854775808}]})");
    // The value is 2^32, one past the 4294967295 that the expected message gives as the upper
    // limit.
    std::string bigObject =
        writeTemp("bigobject.jsonl", "{\"object\": \"Tri\", \"objectId\": 4294967296}\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        // A part of the error line, searched for anywhere in it. A message that ends in a newline
        // also demands that the line ends there. The cases for "Sheet" and "--frobnicate" use this
        // to show that a name close to nothing known gets no suggestion.
        std::string message;
    } cases[] = {
        {{"info", "no_record"},
         failure,
         fixture + "no_record.so: not a module: no _mod_descrip record"},
        {{"info", "bad_sync"}, failure, fixture + "bad_sync.so: wrong sync word"},
        {{"info", "nothing"}, failure, fixture + "nothing.so: no such module file"},
        {{"state", "test_module", "T_none"}, failure, "no handler server \"T_none\""},
        {{"state", "test_module", "T_echo", "--load", missing},
         failure,
         missing + ": cannot open state file: No such file or directory"},
        {{"instances", missing},
         failure,
         missing + ": cannot open file: No such file or directory"},
        {{"instances", broken}, failure, broken + ": invalid JSON"},
        {{"shade", scene, missing}, failure, missing + ": cannot open samples file"},
        {{"shade", scene, badSamples}, failure, badSamples + ":2: \"cosine\": expected a number"},
        {{"shade", scene, notJson}, failure, notJson + ":1: invalid JSON"},
        {{"panel", scene, "--object", "Nope", "--shader", "0"}, failure, "no object \"Nope\""},
        {{"panel", scene, "--object", "Tri", "--shader", "4"},
         failure,
         "has no shader 4 (it has 1)"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Gone=1"},
         failure,
         "no control labelled \"Gone\""},
        {{"panel", scene, "--object", "Tri", "--displacement"},
         failure,
         scene + ": object \"Tri\": displacement: " + fixture +
             "test_module.so: no server \"T_sum\" of class DisplacementInterface"},
        {{"instances", badOptions}, failure, badOptions + ": object \"Tri\": shader 0: options: "},
        // Scene keys and sample fields are all known; a point names its polygon.
        {{"instances", typo},
         failure,
         typo + ": unknown key \"objects[0].surface.colour\" (did you mean \"color\"?)"},
        {{"panel", typo, "--object", "Tri", "--shader", "0"}, failure, typo + ": unknown key"},
        {{"shade", scene, at("{\"polygon\": 1, \"weights\": [1, 0, 0]}")},
         failure,
         ":1: \"at\": polygon 1 outside 0 to 0"},
        {{"shade", scene, at("{\"polygon\": 0, \"weights\": [1, 0]}")},
         failure,
         "polygon 0 has 3 corners: give as many weights"},
        {{"shade", scene, at("{\"polygon\": 0, \"weights\": [0.5, 0.25, 0]}")},
         failure,
         "the weights must sum to 1"},
        {{"shade", scene, at("{\"polygon\": 0, \"wieghts\": [1, 0, 0]}")},
         failure,
         "unknown key \"wieghts\" (did you mean \"weights\"?)"},
        {{"shade", scene, writeTemp("field.jsonl", "{\"object\": \"Tri\", \"colr\": [1, 1, 1]}\n")},
         failure,
         "unknown sample field \"colr\" (did you mean \"color\"?)"},
        // A module a scene names: the scene file and the object, then the module.
        {{"instances", noModule},
         failure,
         noModule + ": object \"Tri\": shader 0: " + fixture + "nothing.so: no such module file"},
        {{"shade", notModule, badSamples},
         failure,
         notModule + ": object \"Tri\": displacement: " + fixture +
             "not_a_library.so: not a module"},
        {{"panel", noServer, "--object", "Tri", "--shader", "0"},
         failure,
         noServer + ": object \"Tri\": shader 0: " + fixture +
             "test_module.so: no server \"T_none\" of class ShaderHandler"},
        // A name close to a known one is suggested: objects, servers,
        // control labels and globals; a server's name under another class
        // is said to be so.
        {{"panel", scene, "--object", "Trj", "--shader", "0"},
         failure,
         "no object \"Trj\" (did you mean \"Tri\"?)"},
        {{"field", scene, "--object", "tri"},
         failure,
         "no object named \"tri\" (did you mean \"Tri\"?)"},
        {{"shade", scene, writeTemp("typo.jsonl", "{\"object\": \"Tr\"}\n")},
         failure,
         "no object \"Tr\" in the scene (did you mean \"Tri\"?)"},
        {{"panel", scene, "--object", "Sheet", "--shader", "0"}, failure, "no object \"Sheet\"\n"},
        {{"state", "test_module", "T_ehco"},
         failure,
         "no handler server \"T_ehco\" (did you mean \"T_echo\"?)"},
        {{"instances", otherClass},
         failure,
         "no server \"T_sum\" of class ShaderHandler (\"T_sum\" is of class "
         "DisplacementHandler)"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Levle%=1"},
         failure,
         "no control labelled \"Levle%\" in panel \"Echo Panel\" (did you mean \"Level%\"?)"},
        {{"instances", labelTypo},
         failure,
         "\"Levl%\" in panel \"Echo Panel\" (did you mean \"Level%\"?)"},
        {{"--withhold", "LW Item Inf", "instances", scene},
         usage,
         "--withhold: no global \"LW Item Inf\" (did you mean \"LW Item Info\"?)"},
        {{"instances", scene, "--withhold", "Nothing"},
         usage,
         "--withhold: no global \"Nothing\"; the globals are \"Info Messages\", \"LW Item Info\""},
        // Integers beyond what they are read into, named with where they stand.
        {{"instances", bigId},
         failure,
         bigId + ": light \"Sun\": \"id\": 9223372036854775808 is out of range"},
        {{"shade", scene, bigObject},
         failure,
         bigObject + ":1: \"objectId\": 4294967296 is out of range (0 to 4294967295)"},
        // Folders are no input files, even where the system opens them as empty ones.
        {{"state", "test_module", "T_echo", "--load", TEST_FIXTURE_DIR},
         failure,
         TEST_FIXTURE_DIR ": cannot read state file (a directory)"},
        {{"instances", TEST_FIXTURE_DIR},
         failure,
         TEST_FIXTURE_DIR ": cannot read file (a directory)"},
        {{"shade", scene, TEST_FIXTURE_DIR},
         failure,
         TEST_FIXTURE_DIR ": cannot read samples file (a directory)"},
        // The command line itself.
        {{"frobnicate"}, usage, "unknown command \"frobnicate\"; the commands are info, state"},
        {{"instancs", scene}, usage, "unknown command \"instancs\" (did you mean \"instances\"?)"},
        {{"help", "stat"}, usage, "unknown command \"stat\" (did you mean \"state\"?)"},
        {{"--quiet"}, usage, "no command given; the commands are info"},
        {{"info", "test_module", "--jsno"},
         usage,
         "info: unknown option \"--jsno\" (did you mean \"--json\"?)"},
        {{"info", "test_module", "--frobnicate"}, usage, "info: unknown option \"--frobnicate\"\n"},
        {{"--moduls", "x", "info", "test_module"},
         usage,
         "unknown option \"--moduls\" (did you mean \"--modules\"?)"},
        {{"--json", "info", "test_module"},
         usage,
         "\"--json\" is an option of \"info\": give it after the command"},
        // Named after the command the line uses, not the first that has it.
        {{"--object", "Sheet", "field", scene},
         usage,
         "\"--object\" is an option of \"field\": give it after the command"},
        {{"state", "test_module"}, usage, "state: SERVER is required"},
        {{"state", "test_module", "T_echo", "--to", "morse"}, usage, "state: --to: morse not in"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Level%"},
         usage,
         "panel: --set Level%: expected LABEL=VALUE"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--set", "Level%=x"},
         usage,
         "panel: --set Level%=x: value \"x\": expected a number or a,b,c"},
        {{"panel", missing, "--object", "Tri"}, usage, "panel: give --shader K or --displacement"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--ok", "--cancel"},
         usage,
         "excludes"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--envelope", "1:"},
         usage,
         "panel: --envelope: envelope \"1:\": expected remove or keys"},
        {{"panel", scene, "--object", "Tri", "--shader", "0", "--envelope", ""},
         usage,
         "panel: --envelope: envelope \"\": expected remove or keys"},
        {{"shade", "-", "-"},
         usage,
         "standard input: given for the samples file after it was read"},
    };
    for (const Case &c : cases) {
        // Every case gets the scene on standard input, but it is there for the last one, "shade -
        // -". That case has to read a valid scene first, so that the second "-" is refused for
        // being used twice and not for a bad scene.
        Result result = zkhost(c.args, true, {kScene, "", {}, ""});
        EXPECT_EQ(result.status, c.status) << c.message;
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the text.
        EXPECT_EQ(result.err.rfind("zkhost: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos)
            << result.err << "  expected: " << c.message;
        // A wrong command line has to be noticed before any work starts, so nothing may have been
        // printed. A failure while running can come after good input, such as the first line of
        // bad.jsonl, so its output is left unchecked.
        if (c.status == usage) {
            EXPECT_EQ(result.out, "") << c.message;
        }
    }
    // The counterpart to the misspelt global above: the full name is accepted in the same place,
    // before the command.
    EXPECT_EQ(zkhost({"--withhold", "LW Item Info", "instances", scene}).status, 0);
}

// Usage and help: on a bare zkhost (to standard error, as a usage error), on
// --help and help (to standard output), per command, and the version.
TEST(Cli, UsageHelpAndVersion) {
    // The helper must not add --modules here, or the command line would no longer be empty.
    Result bare = zkhost({}, false);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err.rfind("Usage: zkhost [OPTIONS] COMMAND", 0), 0u) << bare.err;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--modules", "x", "--help"}}) {
        Result help = zkhost(args, false);
        EXPECT_EQ(help.status, 0);
        // Help asked for and help shown as an error are the same text. Only the stream and the
        // exit status differ.
        EXPECT_EQ(help.out, bare.err);
        // The newline, the two blanks before and the blank after tie the match to an entry in the
        // command list. The word alone could also turn up in running text.
        for (const char *command : {"info", "state", "instances", "shade", "panel", "field"})
            EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos)
                << command;
        EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
        EXPECT_NE(help.out.find("ZKHOST_MODULES"), std::string::npos);
    }
    // Help wins over whatever else is missing or wrong on the line.
    Result state = zkhost({"help", "state"}, false);
    EXPECT_EQ(state.status, 0);
    EXPECT_NE(state.out.find("Usage: zkhost state"), std::string::npos) << state.out;
    EXPECT_NE(state.out.find("--handler-version"), std::string::npos);
    EXPECT_NE(state.out.find("--modules DIR"), std::string::npos);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"state", "--help"}, {"state", "--nonsense", "-h"}}) {
        Result other = zkhost(args, false);
        // The second command line holds an unknown option, which would be a usage error by itself.
        // The -h after it must still give status 0 and the same text.
        EXPECT_EQ(other.status, 0);
        EXPECT_EQ(other.out, state.out);
    }
    Result version = zkhost({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zkhost " ZK_VERSION "\n");
}

// The shared options work before or after the command, and "-" is standard
// input for every file read.
TEST(Cli, GlobalOptionsAnywhereAndStandardInput) {
    std::string scene = writeTemp("scene.json", kScene);
    Result after = zkhost({"instances", scene});
    ASSERT_EQ(after.status, 0) << after.err;
    // Called without the helper, which would put --modules after the command, while this run is
    // about the position before it.
    Result before = testrun::run(ZKHOST_PATH, {"--modules", TEST_FIXTURE_DIR, "instances", scene});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, after.out);
    Result piped = zkhost({"instances", "-"}, true, {kScene, "", {}, ""});
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The same list must come out byte for byte, so nothing in it may depend on whether the scene
    // came from a named file or from standard input.
    EXPECT_EQ(piped.out, after.out);

    std::string samples = "{\"object\": \"Tri\", \"worldPosition\": [0.25, 0.5, 0]}\n";
    Result fromFile = zkhost({"shade", scene, writeTemp("samples.jsonl", samples)});
    Result fromInput = zkhost({"shade", scene, "-"}, true, {samples, "", {}, ""});
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(fromInput.out, fromFile.out);

    Result state = zkhost({"state", "test_module", "T_echo", "--load", "-", "--from", "binary"},
                          true, {std::string("\0\0\1\0", 4), "", {}, ""});
    EXPECT_EQ(state.status, 0) << state.err;
    EXPECT_EQ(state.out, " 256\n");

    // One line with a shared option on each side: --withhold stands before the command and
    // --modules after the command's own options. The null title below shows that the early one
    // took effect, and the status that the late one did.
    Result withheld =
        testrun::run(ZKHOST_PATH, {"--withhold", "LWPanelServices", "panel", scene, "--object",
                                   "Tri", "--shader", "0", "--modules", TEST_FIXTURE_DIR});
    ASSERT_EQ(withheld.status, 0) << withheld.err;
    EXPECT_EQ(Json::parse(withheld.out)["title"], nullptr);
}

// Where modules are found: a file in the current folder by its bare name,
// the folder named by the environment, and a copied zkhost's own folder.
TEST(Cli, ModulesFoundByFileNameEnvironmentAndBesideZkhost) {
    std::string folder = temp("copied");
    mkdir(folder.c_str(), 0755);
    // The returned stream state covers reading as well as writing. When the source is missing or
    // empty, inserting its buffer puts no characters out and sets the fail bit, so the assertion
    // on the copy fails too.
    auto copy = [](const std::string &from, const std::string &to) {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        return static_cast<bool>(out);
    };
    // The copy gets a name that differs from the fixture's test_module.so. A run that finds
    // "mymodule" must therefore have looked in this folder and not in the fixture folder.
    ASSERT_TRUE(copy(std::string(TEST_FIXTURE_DIR) + "/test_module.so", folder + "/mymodule.so"));
    ASSERT_TRUE(copy(ZKHOST_PATH, folder + "/zkhost"));
    // A file written through a stream has no execute permission, so without this the copied
    // program could not be started.
    chmod((folder + "/zkhost").c_str(), 0755);

    // The run starts inside the folder and names the file with its suffix. The "./" in the first
    // line of the output shows that the file was taken from the current folder.
    Result bareName = testrun::run(ZKHOST_PATH, {"info", "mymodule.so"}, {"", folder, {}, ""});
    EXPECT_EQ(bareName.status, 0) << bareName.err;
    EXPECT_EQ(bareName.out.rfind("./mymodule.so\n", 0), 0u) << bareName.out;

    Result fromEnvironment = testrun::run(ZKHOST_PATH, {"info", "test_module"},
                                          {"", "", {{"ZKHOST_MODULES", TEST_FIXTURE_DIR}}, ""});
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
    // The environment names the fixture folder, which has no module of this name, so success
    // depends on the folder given with --modules being used.
    Result optionWins = testrun::run(ZKHOST_PATH, {"info", "mymodule", "--modules", folder},
                                     {"", "", {{"ZKHOST_MODULES", TEST_FIXTURE_DIR}}, ""});
    EXPECT_EQ(optionWins.status, 0) << optionWins.err;

    // The working folder is the root, so the module cannot be picked up from the current folder.
    // What remains is the folder in which the copied program lies.
    Result beside = testrun::run(folder + "/zkhost", {"info", "mymodule"},
                                 {"", "/", {{"ZKHOST_MODULES", ""}}, ""});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find("/mymodule.so\n"), std::string::npos) << beside.out;
    // Without MODULE: every module file of the folder; a stranger's library
    // beside them is named and passed over.
    std::ofstream(folder + "/libstranger.so") << "not a module";
    Result all = testrun::run(folder + "/zkhost", {"info", "--json"}, {"", "", {}, ""});
    EXPECT_EQ(all.status, 0) << all.err;
    Json listed = Json::parse(all.out);
    // The folder now holds a module, the copied program and a file that is no module. Only the
    // first may be listed. The last is named on standard error, and the status stays 0 all the
    // same.
    ASSERT_EQ(listed.size(), 1u);
    // temp puts something of its own before the given name, so the path is checked only from
    // "_copied" on.
    EXPECT_NE(listed[0]["module"].get<std::string>().find("_copied/mymodule.so"),
              std::string::npos);
    EXPECT_EQ(all.err.rfind("zkhost: skipped ", 0), 0u) << all.err;
    EXPECT_NE(all.err.find("/libstranger.so: not a module"), std::string::npos) << all.err;
    remove((folder + "/zkhost").c_str());
    remove((folder + "/mymodule.so").c_str());
    // The file libstranger.so is still in the folder at this point. Since it is no module, the
    // folder must be reported as having none, this time with a failing status.
    Result none = testrun::run(ZKHOST_PATH, {"info", "--modules", folder});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(folder + ": no module files (*.so) here; the modules folder is"),
              std::string::npos)
        << none.err;
    remove((folder + "/libstranger.so").c_str());
    // rmdir removes only an empty folder, so every file made above has to be gone first. If one of
    // the assertions above ends the test early, the folder and its files stay behind.
    rmdir(folder.c_str());
}

// The first 5000 bytes of a module: its load segments are cut short, so the
// system loader would map pages the file does not hold.
TEST(Cli, EveryCommandThatLoadsAModuleRefusesAFileCutShort) {
    // The fixture must be longer than 5000 bytes for this to mean anything. substr would hand back
    // a shorter file whole, and the commands would then load it without complaint.
    std::string cut =
        writeTemp("cut.so", readFile(TEST_FIXTURE_DIR "/test_module.so").substr(0, 5000));
    // The server named here does not matter, because the file has to be refused before any server
    // is looked up in it. The module is given by its path, so no folder search is involved.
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
        // The text is searched for and not compared from the start, because commands that read a
        // scene may name the scene and the object before the module.
        EXPECT_NE(result.err.find(c.message + ": not a module: load segment"), std::string::npos)
            << result.err << "  expected: " << c.message;
    }
    // No image is expected, as the render case has to fail. This clears one away should it be
    // written after all, and does nothing otherwise.
    remove(image.c_str());
}

// The envelope button of the Soft Light panel with the scripted editor: its
// effect is in the saved state even after Cancel.
TEST(Cli, EnvelopeEditorKeepsOrRemovesTheEnvelope) {
    std::string scene = writeTemp("mellow.json", R"({"lights": [{"name": "Key"}],
        "objects": [{"name": "Ball", "shaders": [{"module": "zkmellow", "server": "ZK_SoftLight"}]}]})");
    // The editor is scripted with two keys, 0.25 at 0 and 0.75 at 1. The helper's own folder is
    // left out because this test names the folder of the built module itself.
    Result kept =
        zkhost({"panel", scene, "--object", "Ball", "--shader", "0", "--press", "E", "--envelope",
                "0:0.25,1:0.75", "--cancel", "--modules", MELLOW_MODULE_DIR},
               false);
    ASSERT_EQ(kept.status, 0) << kept.err;
    Json lines = Json::parse(kept.out)["state"]["lines"];
    // The checks below read up to index 5: version, light level, marker, key count and two key
    // lines. Stopping here keeps a shorter state from being read past its end.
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
    // The editor took the envelope away, so the line that held the marker -1 holds an ordinary
    // size again.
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
    // Compared with a tolerance of a few units in the last place, since this value comes out of a
    // calculation with an angle. The neighbouring checks expect exact values.
    EXPECT_DOUBLE_EQ(lines[1]["color"][0].get<double>(), 0.925);  // light at 60 degrees
    EXPECT_EQ(lines[2]["diffuse"], 1.0);                          // grazing view: 1.25 d, clamped
    // The fresh state (its bytes are the settings contract's) reads back as itself.
    Result state = zkhost({"state", "zklanry", "ZK_lanry", "--modules", LANRY_MODULE_DIR}, false);
    ASSERT_EQ(state.status, 0) << state.err;
    EXPECT_EQ(state.out.rfind(" 1\n", 0), 0u);  // the version word
    const std::string saved = writeTemp("lanry-state.txt", state.out);
    // Saving, loading and saving again must give the same bytes. The exit status of this run needs
    // no check of its own: a failed run would print no state, and the first one is known not to be
    // empty.
    EXPECT_EQ(
        zkhost({"state", "zklanry", "ZK_lanry", "--load", saved, "--modules", LANRY_MODULE_DIR},
               false)
            .out,
        state.out);
}

// What a user renders they can inspect: every gallery scene (and the mesh
// files' scene) through every command, with the built modules.
TEST(Cli, EveryGallerySceneWorksWithEveryCommand) {
    std::vector<std::string> scenes;
    for (const auto &entry : std::filesystem::directory_iterator(DEMO_DIR "/gallery"))
        if (entry.path().extension() == ".json") scenes.push_back(entry.path().string());
    scenes.push_back(DEMO_DIR "/meshes.json");  // OBJ and glTF files
    ASSERT_FALSE(scenes.empty());
    // Takes at least two arguments, as the failure message prints the first two. A bad status is
    // recorded without stopping the test, but a caller that parses the missing output as JSON will
    // then throw.
    auto run = [](std::vector<std::string> args) {
        args.push_back("--modules");
        args.push_back(LANRY_MODULE_DIR);
        Result result = zkhost(args, false);
        EXPECT_EQ(result.status, 0) << args[0] << " " << args[1] << ": " << result.err;
        return result;
    };
    for (const std::string &scene : scenes) {
        SCOPED_TRACE(scene);
        Json file = Json::parse(readFile(scene));
        Result instances = run({"instances", scene});
        size_t expected = 0;
        std::string samples;
        for (const Json &object : file["objects"]) {
            std::string name = object["name"];
            // Counts what the instances command should list. An object with two shaders and a
            // displacement adds 2 + 1 = 3, and one with neither adds nothing.
            expected +=
                object.value("shaders", Json::array()).size() + object.count("displacement");
            // A corner of the object's first polygon: a triangle for the sphere
            // (its pole) and glTF files, a quad for the other shapes and the OBJ cubes.
            std::string type = object["geometry"]["type"];
            // There must be as many weights as the polygon has corners, and they must sum to 1, or
            // shade refuses the sample. All the weight on the first corner meets both rules, with
            // three entries for a triangle and four for a quad.
            Json weights = type == "sphere" || type == "gltf" ? Json{1, 0, 0} : Json{1, 0, 0, 0};
            // One sample line per object, gathered here and shaded in a single run after the loop.
            // This is why the number of results is compared with the number of objects.
            samples +=
                Json({{"object", name}, {"at", {{"polygon", 0}, {"weights", weights}}}}).dump() +
                "\n";
            for (size_t k = 0; k < object.value("shaders", Json::array()).size(); ++k)
                run({"panel", scene, "--object", name, "--shader", std::to_string(k)});
            if (object.count("displacement")) {
                run({"panel", scene, "--object", name, "--displacement"});
                // The field command is tried only on objects displaced by this server. Other
                // displacements are covered by the panel command alone.
                if (object["displacement"]["server"] == "ZK_field") {
                    Json field = Json::parse(run({"field", scene, "--object", name}).out);
                    EXPECT_TRUE(field["analysed"]);
                }
            }
        }
        EXPECT_EQ(Json::parse(instances.out).size(), expected);
        std::vector<Json> shaded =
            jsonLines(run({"shade", scene, writeTemp("at.jsonl", samples)}).out);
        EXPECT_EQ(shaded.size(), file["objects"].size());
#ifdef ZKHOST_RENDERS
        // The probed pixel 16,12 lies in the middle of the 32 by 24 image.
        Json probe = Json::parse(run({"render", scene, "--size", "32x24", "--probe", "16,12"}).out);
        // The scene's own samples unless --samples says otherwise.
        EXPECT_EQ(probe["samples"].size(),
                  file.value("image", Json::object()).value("samples", size_t{1}));
        std::string image = temp("gallery.png");
        run({"render", scene, "--size", "16x12", "-o", image});
        remove(image.c_str());
#endif
    }
}

#ifdef ZKHOST_RENDERS
// A sample named by the polygon and weights the probe reports is the one
// the renderer filled, and the shaders give it the same result; only the
// cosine differs, by the rounding of the ray's direction.
TEST(Cli, ShadeAtAProbedPointMatchesTheRender) {
    struct Case {
        const char *scene, *pixel, *object;
    } cases[] = {
        {"orvel.json", "40,36", "Brushed cylinder"},  // its shader asks the host for the light
        {"lanry.json", "66,36", "Lanry"},             // its shader changes the colour
    };
    // These keep the comparison from passing for an empty reason. At least one of the scenes must
    // have a shader that calls the host, and at least one a shader that alters the sample.
    // Otherwise equal results would prove little.
    bool called = false, changed = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scene);
        const std::string scene = std::string(DEMO_DIR "/gallery/") + c.scene;
        Result probed = zkhost(
            {"render", scene, "--size", "96x72", "--probe", c.pixel, "--modules", LANRY_MODULE_DIR},
            false);
        ASSERT_EQ(probed.status, 0) << probed.err;
        Json probe = Json::parse(probed.out);
        const Json &hit = probe["samples"][0]["hits"][0];
        // The pixel is tied to the scene's layout and the image size. If either changes so that
        // another object shows there, the test stops here instead of comparing the wrong shader.
        ASSERT_EQ(hit["object"], c.object);
        // With a single shader, the sample after it is also the end result, which is what shade
        // prints. With more, the first entry would be only a step on the way.
        ASSERT_EQ(hit["shaders"].size(), 1u);
        const Json &after = hit["shaders"][0]["sample"];
        called = called || !hit["shaders"][0]["calls"].empty();
        changed = changed || hit["filled"] != after;
        // Builds the one-line samples file from what the probe reported. The point is named by
        // polygon and weights, so shade has to work out the position and the other inputs itself.
        std::string samples =
            writeTemp("probe.jsonl",
                      Json({{"object", hit["object"]},
                            {"at", {{"polygon", hit["polygon"]}, {"weights", hit["weights"]}}}})
                              .dump() +
                          "\n");
        Result shaded = zkhost({"shade", scene, samples, "--modules", LANRY_MODULE_DIR}, false);
        ASSERT_EQ(shaded.status, 0) << shaded.err;
        Json sample = jsonLines(shaded.out).at(0);
        // Only the fields the probe reports are compared, so shade may print more, such as its
        // list of calls. A field missing from shade's output reads as null and fails against the
        // probe's value.
        for (const auto &[key, value] : after.items()) {
            if (key == "cosine")
                EXPECT_NEAR(sample[key].get<double>(), value.get<double>(), 1e-8);
            else
                EXPECT_EQ(sample[key], value) << key;
        }
    }
    EXPECT_TRUE(called);
    EXPECT_TRUE(changed);
}
#endif

// The envelope demo is shaded where its envelope gives the constant size of
// the plain Soft Light demo: both shade alike (README, Set-up).
TEST(Cli, SoftLightEnvelopeDemoShadesAsTheConstantSize) {
    auto shade = [](const std::string &name) {
        return zkhost({"shade", DEMO_DIR "/" + name + ".json",
                       DEMO_DIR "/" + name + ".samples.jsonl", "--modules", LANRY_MODULE_DIR},
                      false);
    };
    Result constant = shade("softlight"), animated = shade("softlight-envelope");
    ASSERT_EQ(constant.status, 0) << constant.err;
    ASSERT_EQ(animated.status, 0) << animated.err;
    // Two empty outputs would also be equal, so the comparison below needs this check first.
    EXPECT_FALSE(constant.out.empty());
    EXPECT_EQ(animated.out, constant.out);
}

// zkhost options lists, for every server of our modules, the controls a
// fresh instance's panel shows; its keys set them through a scene, and each
// writes the stored field named.
TEST(Cli, OptionsListsThePanelOfAFreshInstanceForEveryServer) {
    struct Server {
        const char *module, *server;
        // Chooses both the slot in which the scene holds the instance and the panel option that
        // finds it again. The two must agree, or the panel command looks in the wrong place.
        bool displacement;
    } servers[] = {{"zkorvel", "ZK_ORVEL", false},  {"zkorvel", "ZK_deform", false},
                   {"zkorvel", "ZK_field", true},   {"zkmellow", "ZK_SoftLight", false},
                   {"zkplush", "ZK_velvet", false}, {"zkclear", "ZK_transparent", false},
                   {"zklanry", "ZK_lanry", false}};
    // Wraps the server in a scene with one triangle and two lights, opens its panel and returns
    // the report. Empty options give the panel of a fresh instance, and filled ones show what the
    // keys do to the stored state.
    auto panelOf = [](const Server &s, const Json &options) {
        Json instance = {{"module", s.module}, {"server", s.server}, {"options", options}};
        Json object = {{"name", "Tri"},
                       {"points", Json::parse("[[0,0,0],[1,0,0],[0,1,0]]")},
                       {"polygons", Json::parse("[[0,1,2]]")}};
        if (s.displacement)
            object["displacement"] = instance;
        else
            object["shaders"] = Json::array({instance});
        Json scene = {{"lights", Json::parse(R"([{"name": "Key"}, {"name": "Fill"}])")},
                      {"objects", Json::array({object})}};
        std::vector<std::string> args = {"panel",     writeTemp("options.json", scene.dump()),
                                         "--object",  "Tri",
                                         "--modules", LANRY_MODULE_DIR};
        if (s.displacement)
            args.push_back("--displacement");
        else
            args.insert(args.end(), {"--shader", "0"});
        Result result = zkhost(args, false);
        EXPECT_EQ(result.status, 0) << s.server << ": " << result.err;
        return Json::parse(result.out);
    };
    for (const Server &s : servers) {
        SCOPED_TRACE(s.server);
        Result listed =
            zkhost({"options", s.module, s.server, "--json", "--modules", LANRY_MODULE_DIR}, false);
        ASSERT_EQ(listed.status, 0) << listed.err;
        // Copied and not bound by reference, because the parsed document it comes from is gone at
        // the end of this statement.
        const Json controls = Json::parse(listed.out)["controls"];
        const Json panel = panelOf(s, Json::object());
        // The loop reads both lists with the same index, so they must be equally long before it
        // starts.
        ASSERT_EQ(controls.size(), panel["controls"].size());
        Json examples = Json::object();
        for (size_t i = 0; i < controls.size(); ++i) {
            const Json &c = controls[i], &shown = panel["controls"][i];
            EXPECT_EQ(c["type"], shown["type"]);
            EXPECT_EQ(c["label"], shown["label"]);
            EXPECT_EQ(c["default"], shown["value"]) << c["label"];
            const Json &d = shown["description"];
            if (d["type"] == "typeRange")
                EXPECT_EQ(c["range"], Json::array({d["minimum"], d["maximum"]})) << c["label"];
            else
                EXPECT_FALSE(c.contains("range")) << c["label"];
            if (c.contains("items")) {
                // The options command is given no scene, so a list of lights appears there only as
                // the word "lights". The panel was opened in the scene above and shows the two
                // names, which are put in its place for the comparison. Other lists are compared
                // as they stand.
                EXPECT_EQ(c["items"] == "lights" ? Json::parse(R"(["Key", "Fill"])") : c["items"],
                          d["items"])
                    << c["label"];
            }
            ASSERT_TRUE(c["fields"].is_array() && !c["fields"].empty()) << c;
            if (c.contains("example")) examples[c["key"].get<std::string>()] = c["example"];
        }
        // Every example set at once through the keys lands in its field.
        Json options = Json::object();
        // Each example carries a value to set and the line it should be stored as. Only the value
        // goes into the scene's options, and the stored form is kept for the check at the end.
        for (auto &[key, example] : examples.items()) options[key] = example["value"];
        const Json edited = panelOf(s, options);
        std::vector<std::string> lines = edited["state"]["lines"];
        // The names run parallel to the lines: names[i] belongs to lines[i]. They are worked out
        // from the lines themselves because the layout can vary, as when an envelope adds a count
        // and its keys.
        std::vector<std::string> names = zkhost::storedFieldNames(s.server, lines);
        for (const Json &c : controls) {
            if (!c.contains("example")) continue;
            auto at = std::find(names.begin(), names.end(), c["fields"][0].get<std::string>());
            // Must stop the test, since the end iterator would give an index one past the last
            // line.
            ASSERT_NE(at, names.end()) << c;
            EXPECT_EQ(lines[at - names.begin()], c["example"]["stored"]) << c;
        }
    }
    // What the labels alone do not tell.
    struct Field {
        // The key has to match the listed one byte for byte, including a leading blank or an odd
        // spelling.
        const char *module, *server, *key, *fields;
    } fields[] = {
        {"zkorvel", "ZK_deform", "Morph to %#2", R"(["transparentMorphTo"])"},
        {"zkorvel", "ZK_deform", "", R"(["morphColor"])"},
        {"zkorvel", "ZK_field", " Brush", R"(["brush"])"},
        {"zkorvel", "ZK_ORVEL", "Replace Value", R"(["replaceValue"])"},
        {"zkmellow", "ZK_SoftLight", "E", R"(["lightSize", "sizeEnvelope"])"},
        {"zklanry", "ZK_lanry", "ligth effect to base", R"(["effectToBase"])"},
        {"zklanry", "ZK_lanry", "Absorb Size%", R"(["absorbStart"])"},
    };
    for (const Field &f : fields) {
        Result listed =
            zkhost({"options", f.module, f.server, "--json", "--modules", LANRY_MODULE_DIR}, false);
        ASSERT_EQ(listed.status, 0) << listed.err;
        // Stays null when no control has the key, so a label that has gone missing shows up as a
        // failed comparison.
        Json found, listing = Json::parse(listed.out);
        for (const Json &c : listing["controls"])
            if (c["key"] == std::string(f.key)) found = c["fields"];
        EXPECT_EQ(found, Json::parse(f.fields)) << f.server << " " << f.key;
    }
}

TEST(Cli, StateNamesEachLineItsField) {
    // An envelope's lines sit between the Light Size marker and the rest.
    std::string state = writeTemp("soft.txt", " 1\n 0.5\n -1.0\n 2\n 0 1\n 1 2\n 3\n 0.25\n");
    // The state is loaded and written out again before the names are added, which is why the
    // file's 0.5 comes back as 0.500000. The key count of 2 tells that two key lines follow, so
    // the light index is found on the seventh line.
    Result named = zkhost({"state", "zkmellow", "ZK_SoftLight", "--load", state, "--names",
                           "--modules", LANRY_MODULE_DIR},
                          false);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out,
              " 1          version\n"
              " 0.500000   lightLevel\n"
              " -1.000000  lightSize\n"
              " 2          sizeEnvelope.count\n"
              " 0 1        sizeEnvelope.key\n"
              " 1 2        sizeEnvelope.key\n"
              " 3          lightIndex\n"
              " 0.250000   colorLevel\n");
    // A server whose layout the host does not know gets no names.
    Result unknown = zkhost({"state", "test_module", "T_echo", "--names"});
    // The names start two blanks after the longest line. Here that is " 0", while in the listing
    // above it is " -1.000000", which puts every name there after twelve characters.
    EXPECT_EQ(unknown.out, " 0  ?\n");
    // Binary output has no lines to put names on, so the two options together are refused as a
    // usage error.
    Result binary = zkhost({"state", "test_module", "T_echo", "--names", "--to", "binary"});
    EXPECT_EQ(binary.status, 2);
}

}  // namespace
