// The page's edits of a scene file's text: one key replaced, every other
// byte kept; and where a model brought in is put.
#include "scene_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zkhost/error.h"

namespace {

using zkserve::Json;

TEST(SceneEdit, OneTopLevelKeyReplacedTheRestKeptByteForByte) {
    const Json camera = {{"position", {1, 2, 3}}};
    struct Case {
        const char *text, *expected;
    };
    const std::vector<Case> cases = {
        // Replaced where it stands, the user's layout around it kept.
        {"{\n  \"title\": \"a\",\n  \"camera\":   {\"fov\": 30},\n  \"lights\": []\n}\n",
         "{\n  \"title\": \"a\",\n  \"camera\":   {\"position\":[1,2,3]},\n  \"lights\": []\n}\n"},
        // Last, before the closing brace; an array and a scalar value.
        {"{\"x\": 1, \"camera\": [1, {\"a\": \"}\"}]}",
         "{\"x\": 1, \"camera\": {\"position\":[1,2,3]}}"},
        {"{\"camera\":null}", "{\"camera\":{\"position\":[1,2,3]}}"},
        // Braces, quotes and the key's name inside strings and nested objects.
        {"{\"about\": \"\\\"camera\\\": {\", \"o\": {\"camera\": 1}, \"camera\": 2}",
         "{\"about\": \"\\\"camera\\\": {\", \"o\": {\"camera\": 1}, \"camera\": "
         "{\"position\":[1,2,3]}}"},
        // Given twice: the one a reader takes.
        {"{\"camera\": 1, \"camera\": 2}", "{\"camera\": 1, \"camera\": {\"position\":[1,2,3]}}"},
        // A name spelt with an escape is the same key.
        {"{\"c\\u0061mera\": 1}", "{\"c\\u0061mera\": {\"position\":[1,2,3]}}"},
        // Missing: put first.
        {"  {\"title\": \"a\"}", "  {\"camera\": {\"position\":[1,2,3]}, \"title\": \"a\"}"},
        {"{ }", "{\"camera\": {\"position\":[1,2,3]} }"},
        {"\xEF\xBB\xBF{\"camera\": 0}", "\xEF\xBB\xBF{\"camera\": {\"position\":[1,2,3]}}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string got = zkserve::withTopLevelKey(c.text, "camera", camera);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(Json::parse(got)["camera"], camera);
    }
    for (const char *bad : {"[1]", "{\"camera\": ", "", "{} {}"})
        EXPECT_THROW(zkserve::withTopLevelKey(bad, "camera", camera), zkhost::Error) << bad;
}

TEST(SceneEdit, AModelIsCentredOnTheTargetAndFillsHalfTheView) {
    zkhost::Scene scene;
    scene.camera.position = {1, 0, 10};
    scene.camera.target = {1, 0, 0};
    scene.camera.fov = 90;  // half height at the target: 10
    zkhost::Object object;
    object.points = {{100, 100, 100}, {102, 104, 104}};  // radius 3, centre (101, 102, 102)
    for (const auto &[aspect, half] : {std::pair{2.0, 10.0}, std::pair{0.5, 5.0}}) {
        const Json placed = zkserve::placementInView(scene, object, aspect);
        const double scale = placed["scale"].get<double>();
        EXPECT_NEAR(scale, half / 2 / 3, 1e-3 * scale) << aspect;
        const Json expected = {1 - scale * 101, -scale * 102, -scale * 102};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(placed["position"][k].get<double>(), expected[k].get<double>(), 1e-6);
    }
    object.points = {{1, 1, 1}};
    EXPECT_TRUE(zkserve::placementInView(scene, object, 1).is_null());
}

TEST(SceneEdit, UploadedNamesAndFiles) {
    struct Name {
        const char *given, *safe;
    };
    for (const Name &n : std::vector<Name>{{"../../etc/Cube.OBJ", "Cube.obj"},
                                           {"C:\\models\\ball.glb", "ball.glb"},
                                           {"..gltf.gltf", "gltf.gltf"},
                                           {"a b;$(x).obj", "a_b___x_.obj"},
                                           {".obj.obj", "obj.obj"},
                                           {"\xC3\xA9.glb", "__.glb"}})
        EXPECT_EQ(zkserve::safeModelName(n.given), n.safe) << n.given;
    for (const char *bad : {"model.exe", "obj", ".obj", "x.obj/"})
        EXPECT_THROW(zkserve::safeModelName(bad), zkhost::Error) << bad;

    const std::string inside =
        R"({"buffers": [{"uri": "data:application/octet-stream;base64,AAAA"}]})";
    EXPECT_NO_THROW(zkserve::checkSelfContained(inside, "a.gltf"));
    for (const char *outside :
         {R"({"buffers": [{"uri": "../secret.bin"}]})", R"({"buffers": [{"uri": "/etc/passwd"}]})",
          R"({"images": [{"uri": "texture.png"}]})", R"({"buffers": [{"uri": 7}]})"})
        EXPECT_THROW(zkserve::checkSelfContained(outside, "a.gltf"), zkhost::Error) << outside;
    // The same JSON as a GLB's chunk.
    const std::string json = R"({"buffers": [{"uri": "x.bin"}]})";
    std::string glb = "glTF";
    const uint32_t header[2] = {2, static_cast<uint32_t>(20 + json.size())};
    const uint32_t chunk[2] = {static_cast<uint32_t>(json.size()), 0x4E4F534A};
    glb.append(reinterpret_cast<const char *>(header), sizeof header);
    glb.append(reinterpret_cast<const char *>(chunk), sizeof chunk);
    glb += json;
    EXPECT_THROW(zkserve::checkSelfContained(glb, "a.glb"), zkhost::Error);
}

}  // namespace
