// What a mesh file's refusal says: a feature the readers lack by its name,
// and a limit with the count the file reached.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "zkhost/error.h"
#include "zkhost/json.h"
#include "zkhost/scene.h"

using namespace zkhost;

namespace {

// The message the scene gets for its one object read from `file` (written
// with `text`), from the file's name on, or "" when it reads.
std::string refusal(const std::string &file, const std::string &text) {
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "/" + file, std::ios::binary) << text;
    const std::string type = file.find(".obj") != std::string::npos ? "obj" : "gltf";
    const std::string scene = R"({"objects": [{"name": "M", "geometry": {"type": ")" + type +
                              R"(", "file": ")" + file + "\"}}]}";
    try {
        parseScene(parseJson(scene, "s.json"), dir + "/s.json");
    } catch (const Error &error) {
        const std::string what = error.what();
        const size_t at = what.find(file + ": ");
        return at == std::string::npos ? what : what.substr(at + file.size() + 2);
    }
    return "";
}

// A glTF 2.0 file of one triangle, its points all zero (no buffer), with
// `extra` members.
std::string triangle(const std::string &extra) {
    return R"({"asset": {"version": "2.0"}, "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
               "accessors": [{"componentType": 5126, "count": 3, "type": "VEC3"}])" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

std::string glbVersion1() {
    const std::string json = R"({"asset": {"version": "1.0"}})";
    std::string out = "glTF";
    for (uint32_t v :
         {1u, static_cast<uint32_t>(20 + json.size()), static_cast<uint32_t>(json.size()), 0u})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out + json;
}

enum class Match { Start, Anywhere };

// Each case's file reads (message "") or is refused with its message, at
// the start of what is said about the file or anywhere in it.
template <typename Cases>
void expectRefusals(const Cases &cases, Match match) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string message = refusal(c.file, c.text);
        if (!*c.message)
            EXPECT_EQ(message, "");
        else if (match == Match::Start)
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(MeshMessages, UnsupportedGltfFeaturesNameThemselves) {
    const struct {
        const char *file;
        std::string text;
        const char *message;  // "": read
    } cases[] = {
        {"draco.gltf", triangle(R"("extensionsUsed": ["KHR_draco_mesh_compression"],
                     "extensionsRequired": ["KHR_draco_mesh_compression"])"),
         "the meshes are Draco-compressed (KHR_draco_mesh_compression), which is not supported"},
        {"meshopt.gltf", triangle(R"("extensionsRequired": ["EXT_meshopt_compression"])"),
         "the buffers are meshopt-compressed (EXT_meshopt_compression), which is not supported"},
        {"khr_meshopt.gltf",
         triangle(R"("extensionsRequired": ["KHR_texture_transform", "KHR_meshopt_compression"])"),
         "the buffers are meshopt-compressed (KHR_meshopt_compression)"},
        {"other.gltf", triangle(R"("extensionsRequired": ["KHR_mesh_quantization", "EXT_future"])"),
         "the file requires extensions \"KHR_mesh_quantization\", \"EXT_future\", which this "
         "reader does not support"},
        // Used but not required: the file reads without it.
        {"used.gltf", triangle(R"("extensionsUsed": ["KHR_materials_clearcoat"])"), ""},
        {"v1.gltf", R"({"asset": {"version": "1.0"}, "meshes": {"box": {"primitives": []}}})",
         "glTF 1.0 is not supported; use glTF 2.0"},
        {"v1_shape.gltf", R"({"asset": {}, "accessors": {}, "meshes": {"box": {}}})",
         "glTF 1.0 is not supported; use glTF 2.0"},
        {"no_asset.gltf", R"({"meshes": []})",
         "no \"asset\": glTF 1.0 is not supported, and glTF 2.0 requires \"asset\""},
        {"v3.gltf", R"({"asset": {"version": "3.0"}})",
         "glTF version \"3.0\" is not supported; use glTF 2.0"},
        {"v1.glb", glbVersion1(),
         "cannot read glTF file: GLB version 1: glTF 1.0 is not supported; use glTF 2.0"},
    };
    expectRefusals(cases, Match::Start);
}

std::string repeated(const std::string &line, size_t times) {
    std::string out;
    out.reserve(line.size() * times);
    for (size_t i = 0; i < times; ++i) out += line;
    return out;
}

// Each limit is met exactly by its case's file and overstepped by one more
// of what it counts, or many: the message gives the count either way.
TEST(MeshMessages, LimitsGiveTheCountReached) {
    // 18 nodes, each holding the next twice: 2^18 - 1 visits.
    std::string nodes;
    for (int i = 0; i < 18; ++i)
        nodes += (i ? ", " : "") + (i < 17 ? R"({"children": [)" + std::to_string(i + 1) + ", " +
                                                 std::to_string(i + 1) + "]}"
                                           : std::string(R"({"mesh": 0})"));
    // Three primitives of 600000 zero points each.
    const std::string big = R"({"attributes": {"POSITION": 0}})";
    const std::string manyPoints =
        R"({"asset": {"version": "2.0"}, "meshes": [{"primitives": [)" + big + ", " + big + ", " +
        big + R"(]}], "accessors": [{"componentType": 5126, "count": 600000, "type": "VEC3"}]})";
    const std::string face = "f 1 2 3\n";
    const struct {
        const char *file;
        std::string text;
        const char *message;  // "": read
    } cases[] = {
        {"visits.gltf", triangle(R"("scenes": [{"nodes": [0]}], "nodes": [)" + nodes + "]"),
         "more than 100000 node visits (the scene makes 262143: nodes shared too often)"},
        {"points.gltf", manyPoints, "more than 1000000 points (the file gives 1800000)"},
        {"points.obj", repeated("v 0 0 0\n", 1000003) + face,
         "line 1000001: more than 1000000 points (the file has 1000003)"},
        {"object.obj", repeated("v 0 0 0\n", 65537) + face,
         "more than 65535 points (it has 65537), beyond what the object services index"},
        {"object_full.obj", repeated("v 0 0 0\n", 65535) + face, ""},
    };
    expectRefusals(cases, Match::Anywhere);
}

}  // namespace
