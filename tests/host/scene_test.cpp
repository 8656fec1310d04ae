// The scene file: what it gives, the ids the host assigns, and clear
// errors for what is malformed.
#include "zkhost/scene.h"

#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <string>

#include "zkhost/error.h"

using namespace zkhost;

namespace {

Scene parse(const std::string &text) { return parseScene(parseJson(text, "s.json"), "s.json"); }

TEST(Scene, ReadsLightsObjectsAndInstances) {
    Scene scene = parse(R"({
      "time": 1.5, "frame": 12, "renderOptions": 5,
      "lights": [{"name": "Key", "type": 1, "position": [1, 2, 3], "direction": [0, 0, -1],
                  "color": [1, 0.5, "nan"], "flags": 2}],
      "objects": [{"name": "Box", "points": [[0,0,0],[1,0,0],[1,1,0]], "polygons": [[0,1,2]],
                   "deformed": [[0,0,0],[2,0,0],[2,2,0]],
                   "shaders": [{"module": "zklanry", "server": "ZK_lanry",
                                "state": {"encoding": "binary", "hex": "00000001"},
                                "options": {"Light Absorb%": 30, "Base Color": [1, 2, 3]}}],
                   "displacement": {"module": "zkorvel", "server": "ZK_field"}}]})");
    EXPECT_EQ(scene.time, 1.5);
    EXPECT_EQ(scene.frame, 12);
    EXPECT_EQ(scene.renderOptions, 5u);
    ASSERT_EQ(scene.lights.size(), 1u);
    EXPECT_EQ(scene.lights[0].type, 1);
    EXPECT_EQ(scene.lights[0].position[2], 3);
    EXPECT_TRUE(isnan(scene.lights[0].color[2]));
    EXPECT_EQ(scene.lights[0].flags, 2);
    const Object *box = scene.object("Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->deformedPoints()[1][0], 2);
    ASSERT_EQ(box->shaders.size(), 1u);
    EXPECT_EQ(box->shaders[0].state->hex(), "00000001");
    // Options keep the file's order, not an alphabetical one.
    ASSERT_EQ(box->shaders[0].options.size(), 2u);
    EXPECT_EQ(box->shaders[0].options[0].first, "Light Absorb%");
    ASSERT_TRUE(box->displacement.has_value());
    EXPECT_EQ(box->displacement->server, "ZK_field");
    // The raw JSON stays for later readers.
    EXPECT_EQ(scene.json["frame"], 12);
    EXPECT_EQ(box->json["name"], "Box");
}

TEST(Scene, AssignsDistinctNonZeroIdsAroundTheFilesOwn) {
    Scene scene = parse(R"({"lights": [{"name": "A"}, {"name": "B", "id": 536870913},
                                      {"name": "C", "id": 268468223}],
                           "objects": [{"name": "O"}, {"name": "P"}]})");
    std::set<ItemId> ids;
    for (const Light &light : scene.lights) ids.insert(light.id);
    for (const Object &object : scene.objects) ids.insert(object.id);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(scene.lights[1].id, 536870913u);   // kept, and not handed to A
    EXPECT_EQ(scene.lights[2].id, 0x10007FFFu);  // only because the file says so
    EXPECT_NE(scene.lights[0].id, 536870913u);
    EXPECT_EQ(scene.light(scene.lights[0].id), &scene.lights[0]);
    EXPECT_EQ(scene.object(scene.objects[1].id), &scene.objects[1]);
}

TEST(Scene, GeometryFromARegisteredSource) {
    registerGeometrySource("test-triangle", [](const Json &geometry, Object &object) {
        double size = geometry.value("size", 1.0);
        object.points = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
        object.polygons = {{0, 1, 2}};
    });
    Scene scene =
        parse(R"({"objects": [{"name": "T", "geometry": {"type": "test-triangle", "size": 2}}]})");
    EXPECT_EQ(scene.objects[0].points[1][0], 2);
    EXPECT_EQ(scene.objects[0].polygons.size(), 1u);
}

TEST(Scene, MalformedInputNamesFileAndPlace) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"[1]", "s.json: the scene must be a JSON object"},
        {R"({"time": "soon"})", "s.json: \"time\": expected a number"},
        {R"({"frame": 1.5})", "s.json: \"frame\": expected an integer"},
        {R"({"lights": [{"type": 0}]})", "s.json: light 0: missing \"name\""},
        {R"({"lights": [{"name": "L", "type": 7}]})", "light 0 \"L\": \"type\" must be 0"},
        {R"({"lights": [{"name": "L", "color": [1, 2]}]})",
         "\"color\": expected an array of three"},
        {R"({"lights": [{"name": "L", "id": 0}]})", "\"id\" must be positive"},
        {R"({"lights": [{"name": "L", "id": 5}, {"name": "M", "id": 5}]})", "id 5 is used twice"},
        // Integers beyond what they are read into: named, never wrapped.
        {R"({"lights": [{"name": "L", "id": 9223372036854775808}]})",
         "s.json: light \"L\": \"id\": 9223372036854775808 is out of range"},
        {R"({"lights": [{"name": "L", "id": 4294967296}]})",
         "s.json: light \"L\": \"id\" 4294967296 is out of range (1 to 4294967295)"},
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "polygons": [[18446744073709551615]]}]})",
         "object \"O\": polygon 0: point index: 18446744073709551615 is out of range"},
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "polygons": [[-9223372036854775809]]}]})",
         "object \"O\": polygon 0: point index: -9.223372036854776e+18 is out of range"},
        {R"({"frame": 1e300})", "s.json: \"frame\": 1e+300 is out of range"},
        {R"({"objects": [{"name": "O"}, {"name": "O"}]})", "two objects of that name"},
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "polygons": [[0, 1]]}]})",
         "object \"O\": polygon 0: point index 1 outside 0 to 0"},
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "polygons": [[]]}]})",
         "polygon 0: expected a non-empty array"},
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "deformed": []}]})", ""},
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "deformed": [[1,1,1],[2,2,2]]}]})",
         "2 deformed points for 1 points"},
        {R"({"objects": [{"name": "O", "geometry": {"type": "teapot"}}]})",
         "unknown geometry type \"teapot\""},
        {R"({"objects": [{"name": "O", "shaders": [{"server": "S"}]}]})",
         "shader 0: missing \"module\""},
        {R"({"objects": [{"name": "O", "shaders": [{"module": "m", "server": "S",
            "state": {"encoding": "text", "lines": [1]}}]}]})",
         "state: \"lines\" must be an array of strings"},
        {R"({"objects": [{"name": "O", "shaders": [{"module": "m", "server": "S",
            "state": {"encoding": "binary", "hex": "0z"}}]}]})",
         "state: hex data"},
        {R"({"objects": [{"name": "O", "shaders": [{"module": "m", "server": "S",
            "state": {"encoding": "morse"}}]}]})",
         "unknown encoding \"morse\""},
    };
    for (const Case &c : cases) {
        if (!*c.message) {
            EXPECT_NO_THROW(parse(c.text))
                << c.text;  // an empty deformed list means "not deformed"
            continue;
        }
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << error.what() << "\n  expected: " << c.message;
        }
    }
    EXPECT_THROW(parseJson("{", "bad.json"), Error);
    EXPECT_THROW(loadScene("/nonexistent/scene.json"), Error);
}

}  // namespace
