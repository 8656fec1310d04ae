// Files made to break the readers: each is refused with exit status 1 and
// one short "zkhost: " line naming the file, never a crash, a hang or a
// wait for memory to run out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "zkhost/json.h"

using zkhost::Json;

namespace {

struct Case {
    std::string name;
    // Files written into the case's own folder; "s.json" is the scene.
    std::vector<std::pair<std::string, std::string>> files;
    // Arguments; "@" stands for the case's folder.
    std::vector<std::string> args;
    // Text the error line holds ("@" as above), starting with the file.
    std::string message;
    std::vector<std::pair<std::string, std::string>> env = {};
};

std::string expand(const std::string &text, const std::string &folder) {
    std::string out;
    for (char c : text) out += c == '@' ? folder : std::string(1, c);
    return out;
}

std::string sceneNaming(const std::string &type, const std::string &file) {
    return R"({"objects": [{"name": "M", "geometry": {"type": ")" + type + R"(", "file": ")" +
           file + "\"}}]}";
}

std::string nested(const std::string &key, int depth) {
    return "{\"" + key + "\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

const char *kTriangle = R"("points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2]])";

// A scene of one triangle with `extra` members in the object, or in the
// scene itself.
std::string triangleScene(const std::string &objectExtra, const std::string &sceneExtra = "") {
    return "{" + sceneExtra + (sceneExtra.empty() ? "" : ", ") + R"("objects": [{"name": "T", )" +
           kTriangle + (objectExtra.empty() ? "" : ", ") + objectExtra + "}]}";
}

// The quad fixture with one field set: JSON pointer and value.
std::string quadWith(const std::string &pointer, const Json &value) {
    Json doc = Json::parse(testrun::readFile(TEST_FIXTURE_SOURCE_DIR "/quad.gltf"));
    if (value.is_null())
        doc[Json::json_pointer(pointer).parent_pointer()].erase(Json::json_pointer(pointer).back());
    else
        doc[Json::json_pointer(pointer)] = value;
    return doc.dump();
}

std::string glb(const std::string &json, uint32_t declaredJson, uint32_t declaredTotal,
                const std::string &bin = "", uint32_t declaredBin = 0) {
    auto word = [](std::string &out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string out = "glTF";
    word(out, 2);
    word(out, declaredTotal);
    word(out, declaredJson);
    out += "JSON";
    out += json;
    if (!bin.empty()) {
        word(out, declaredBin);
        out += std::string("BIN\0", 4);
        out += bin;
    }
    return out;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    auto gltfCase = [&](const std::string &name, const std::string &text) {
        all.push_back({name,
                       {{"m.gltf", text}, {"s.json", sceneNaming("gltf", "m.gltf")}},
                       {"instances", "@/s.json"},
                       "@/s.json: object \"M\": geometry: @/m.gltf: "});
    };
    // Each size and place of the file's accessors and views: wrapped past
    // 2^64, negative, and one past the end of what it lies in.
    const uint64_t wraps = 6148914691236517206u;  // times 3 (or 12) wraps
    const struct {
        const char *field;
        Json past;  // just beyond the end
    } fields[] = {
        {"/accessors/0/count", 5},         {"/accessors/2/count", 7},
        {"/accessors/0/byteOffset", 4},    {"/accessors/2/byteOffset", 2},
        {"/bufferViews/0/byteOffset", 64}, {"/bufferViews/0/byteLength", 109},
        {"/bufferViews/2/byteLength", 13}, {"/bufferViews/0/byteStride", 256},
        {"/buffers/0/byteLength", 109},
    };
    for (const auto &f : fields) {
        gltfCase(std::string("gltf ") + f.field + " wrapped", quadWith(f.field, wraps));
        gltfCase(std::string("gltf ") + f.field + " near 2^64",
                 quadWith(f.field, uint64_t(18446744073709551600u)));
        gltfCase(std::string("gltf ") + f.field + " negative", quadWith(f.field, -12));
        gltfCase(std::string("gltf ") + f.field + " past the end", quadWith(f.field, f.past));
    }
    {
        Json doc = Json::parse(quadWith("/accessors/0/count", uint64_t(4000000000000u)));
        doc["accessors"][0].erase("bufferView");
        gltfCase("gltf huge count, no buffer view", doc.dump());
    }
    gltfCase("gltf float indices", quadWith("/accessors/2/componentType", 5126));
    gltfCase("gltf non-finite transform",
             quadWith("/nodes/1/scale", Json::array({1e300, 1e300, 1})));
    gltfCase("gltf deep extras", R"({"asset": {"version": "2.0", "extras": )" +
                                     std::string(5000, '[') + std::string(5000, ']') + "}}");
    gltfCase(
        "gltf buffer on /dev/zero",
        R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 12, "uri": "/dev/zero"}]})");
    const std::string quad = quadWith("/asset/version", "2.0");
    std::string padded = quad + std::string((4 - quad.size() % 4) % 4, ' ');
    const uint32_t size = static_cast<uint32_t>(padded.size());
    for (auto [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"glb JSON chunk wrapped", glb(padded, 0xFFFFFFF8u, 20 + size)},
             {"glb JSON chunk past the end", glb(padded, size + 4, 20 + size)},
             {"glb length past the end", glb(padded, size, 0x7FFFFFFF)},
             {"glb BIN chunk wrapped", glb(padded, size, 28 + size + 4, "abcd", 0xFFFFFFFCu)},
             {"glb BIN chunk past the end", glb(padded, size, 28 + size + 4, "abcd", 8)},
         })
        all.push_back({name,
                       {{"m.glb", file}, {"s.json", sceneNaming("gltf", "m.glb")}},
                       {"instances", "@/s.json"},
                       "@/s.json: object \"M\": geometry: @/m.glb: cannot read glTF file: GLB"});

    auto objCase = [&](const std::string &name, const std::string &text, const std::string &what) {
        all.push_back({name,
                       {{"m.obj", text}, {"s.json", sceneNaming("obj", "m.obj")}},
                       {"instances", "@/s.json"},
                       "@/s.json: object \"M\": geometry: @/m.obj: " + what});
    };
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    objCase("obj index beyond int", points + "f 1 2 99999999999999999999\n", "line 4: face index");
    objCase("obj index 2^32 + 1", points + "f 1 2 4294967297\n", "line 4: face index");
    objCase("obj negative index before the first", points + "f 1 2 -4\n", "line 4: face index");
    objCase("obj normal index beyond int", points + "vn 0 0 1\nf 1//1 2//1 3//99999999999\n",
            "line 5: face index");
    objCase("obj nan and inf", "v nan inf 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "line 1: \"nan\"");
    objCase("obj beyond 1e15", "v 0 0 0\nv 1e16 0 0\nv 0 1 0\nf 1 2 3\n", "line 2: \"1e16\"");
    objCase("obj normal inf", points + "vn 0 0 inf\nf 1//1 2//1 3//1\n", "line 4: \"inf\"");
    all.push_back(
        {"obj on /dev/zero",
         {{"s.json", sceneNaming("obj", "/dev/zero")}},
         {"instances", "@/s.json"},
         "@/s.json: object \"M\": geometry: /dev/zero: cannot read OBJ file (not a regular file)"});
    all.push_back(
        {"obj beyond ZKHOST_MESH_LIMIT",
         {{"m.obj", std::string(1024 * 1024 + 1, '#')}, {"s.json", sceneNaming("obj", "m.obj")}},
         {"instances", "@/s.json"},
         "@/s.json: object \"M\": geometry: @/m.obj: OBJ file larger than 1 MiB, the most read "
         "(ZKHOST_MESH_LIMIT raises it)",
         {{"ZKHOST_MESH_LIMIT", "1"}}});
    all.push_back({"ZKHOST_MESH_LIMIT not a number",
                   {{"m.obj", points + "f 1 2 3\n"}, {"s.json", sceneNaming("obj", "m.obj")}},
                   {"instances", "@/s.json"},
                   "@/s.json: object \"M\": geometry: ZKHOST_MESH_LIMIT: expected a number of MiB",
                   {{"ZKHOST_MESH_LIMIT", "lots"}}});

    auto sceneCase = [&](const std::string &name, const std::string &text,
                         const std::string &what) {
        all.push_back({name, {{"s.json", text}}, {"instances", "@/s.json"}, "@/s.json: " + what});
    };
    for (const char *key : {"about", "time", "objects", "camera", "_note"})
        sceneCase(std::string("scene nested 60000 deep in ") + key, nested(key, 60000),
                  "invalid JSON (nested deeper than 64 levels)");
    sceneCase("object position nested deep", triangleScene("\"position\": " + nested("x", 100)),
              "invalid JSON (nested deeper");
    const std::string object = "object \"T\": ";
    sceneCase("camera at 1e308", triangleScene("", R"("camera": {"position": [1e308, 0, 0]})"),
              "camera: expected finite numbers within +-1e15");
    sceneCase("light at \"inf\"",
              triangleScene("", R"("lights": [{"name": "L", "position": ["inf", 0, 0]}])"),
              "light 0 \"L\": \"position\": expected finite numbers");
    sceneCase("light direction \"nan\"",
              triangleScene("", R"("lights": [{"name": "L", "direction": [0, "nan", -1]}])"),
              "light 0 \"L\": \"direction\": expected finite numbers");
    sceneCase("scale 1e300", triangleScene(R"("scale": 1e300)"),
              object + "\"scale\": expected a finite number");
    sceneCase("rotation \"inf\"", triangleScene(R"("rotation": [0, "inf", 0])"),
              object + "\"rotation\": expected finite numbers");
    sceneCase("position -inf", triangleScene(R"("position": [0, 0, "-inf"])"),
              object + "\"position\": expected finite numbers");
    sceneCase(
        "point at nan",
        R"({"objects": [{"name": "T", "points": [[0,0,0],[1,0,0],["nan",1,0]], "polygons": [[0,1,2]]}]})",
        object + "point 2: expected finite numbers");
    sceneCase("time \"inf\"", triangleScene("", R"("time": "inf")"),
              "\"time\": expected a finite number");
    const std::string big(10 * 1024 * 1024, 'x');
    sceneCase("10 MB geometry type",
              R"({"objects": [{"name": "T", "geometry": {"type": ")" + big + "\"}}]}",
              object + "unknown geometry type \"xxxx");
    sceneCase("10 MB key", "{\"" + big + "\": 1}", "unknown key \"xxxx");
    sceneCase("10 MB number text", triangleScene("\"position\": [\"" + big + "\", 0, 0]"),
              object + "\"position\": expected a number, found \"xxxx");

    all.push_back({"scene on /dev/zero",
                   {},
                   {"instances", "/dev/zero"},
                   "/dev/zero: file larger than 64 MiB, the most read"});
    all.push_back({"samples on /dev/zero",
                   {{"s.json", triangleScene("")}},
                   {"shade", "@/s.json", "/dev/zero"},
                   "/dev/zero: samples file larger than 256 MiB, the most read"});
    all.push_back(
        {"state on /dev/zero",
         {},
         {"state", "test_module", "T_echo", "--load", "/dev/zero", "--modules", TEST_FIXTURE_DIR},
         "/dev/zero: state file larger than 16 MiB, the most read"});
#ifdef ZKHOST_RENDERS
    all.push_back({"render --probe, camera at 1e308",
                   {{"s.json", triangleScene("", R"("camera": {"position": [1e308, 0, 0]})")}},
                   {"render", "@/s.json", "--probe", "1,1"},
                   "@/s.json: camera: expected finite numbers"});
    all.push_back(
        {"render, light at \"inf\"",
         {{"s.json",
           triangleScene("",
                         R"("lights": [{"name": "L", "type": 1, "position": ["inf", 0, 0]}])")}},
         {"render", "@/s.json", "-o", "@/out.png", "--size", "4x4"},
         "@/s.json: light 0 \"L\": \"position\": expected finite numbers"});
#endif
    return all;
}

TEST(Hostile, EveryFileIsRefusedWithOneLineNamingIt) {
    int number = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string folder = testrun::temp("hostile" + std::to_string(++number));
        mkdir(folder.c_str(), 0700);
        for (const auto &[name, text] : c.files)
            std::ofstream(folder + "/" + name, std::ios::binary) << text;
        std::vector<std::string> args;
        for (const std::string &arg : c.args) args.push_back(expand(arg, folder));
        testrun::Options options;
        options.env = c.env;
        const testrun::Result result = testrun::run(ZKHOST_PATH, args, options);
        EXPECT_EQ(result.status, 1) << result.err.substr(0, 400);
        const std::string message = "zkhost: " + expand(c.message, folder);
        EXPECT_EQ(result.err.compare(0, message.size(), message), 0) << result.err.substr(0, 400);
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err.substr(0, 400);
        EXPECT_LT(result.err.size(), 600u);  // a bad value is quoted by a short prefix only
    }
}

// A FIFO without a writer reads as empty rather than blocking; named inside
// a scene, it is refused.
TEST(Hostile, FifoNeitherBlocksNorIsReadFromAScene) {
    const std::string fifo = testrun::temp("fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testrun::Result direct = testrun::run(ZKHOST_PATH, {"instances", fifo});
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(direct.err.rfind("zkhost: " + fifo + ": invalid JSON", 0), 0u) << direct.err;
    const std::string scene = testrun::writeTemp("fifo.json", sceneNaming("obj", fifo));
    testrun::Result named = testrun::run(ZKHOST_PATH, {"instances", scene});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find(fifo + ": cannot read OBJ file (not a regular file)"),
              std::string::npos)
        << named.err;
    unlink(fifo.c_str());
}

}  // namespace
