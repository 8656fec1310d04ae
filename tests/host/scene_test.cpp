// The scene file: what it gives, the ids the host assigns, and clear
// errors for what is malformed.
#include "zkhost/scene.h"

#include <gtest/gtest.h>
#include <math.h>

#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <string>

#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"

using namespace zkhost;

namespace {

// The same name goes to both readers, and the full messages expected below begin with it. Tests
// whose mesh files lie in a temporary folder call parseScene themselves with a path there, because
// a relative "file" is looked up beside the scene.
Scene parse(const std::string &text) { return parseScene(parseJson(text, "s.json"), "s.json"); }

// Each case's text parses (message "") or fails with an error that holds
// its message.
template <typename Cases>
void expectParses(const Cases &cases) {
    // A case needs a text that converts to std::string and a message that is a C string, so tables
    // of literals and tables of built strings share this loop. The message must not be null, since
    // its first character is read to tell the two kinds of case apart.
    for (const auto &c : cases) {
        if (!*c.message) {
            EXPECT_NO_THROW(parse(c.text)) << c.text;
            continue;
        }
        // Only Error is caught. An exception of another type leaves the loop and fails the test
        // there, so the later cases of that table do not run.
        try {
            parse(c.text);
            // Reached only when nothing was thrown. The failure is recorded without ending the
            // loop, so one run still reports on the rest of the table.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error &error) {
            // A substring is enough, so a case may hold just the telling part. The place in front,
            // such as "s.json: light 0", is checked only where the case spells it out.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << error.what() << "\n  expected: " << c.message;
        }
    }
}

TEST(Scene, ReadsLightsObjectsAndInstances) {
    // JSON has no literal for NaN, so the third colour component is the string "nan". The deformed
    // list is the triangle at twice its size, so a deformed point can be told from a rest point by
    // its value.
    Scene scene = parse(R"({
      "time": 1.5, "frame": 12, "renderOptions": 5,
      "lights": [{"name": "Key", "type": 1, "position": [1, 2, 3], "direction": [0, 0, -1],
                  "color": [1, 0.5, "nan"], "flags": 2}],
      "lightings": {"low key": [{"name": "Key", "direction": [0, -1, 0]}, {"name": "Fill"}]},
      "objects": [{"name": "Box", "points": [[0,0,0],[1,0,0],[1,1,0]], "polygons": [[0,1,2]],
                   "deformed": [[0,0,0],[2,0,0],[2,2,0]],
                   "shaders": [{"module": "zklanry", "server": "ZK_lanry",
                                "state": {"encoding": "binary", "hex": "00000001"},
                                "options": {"Light Absorb%": 30, "Base Color": [1, 2, 3]}}],
                   "displacement": {"module": "zkorvel", "server": "ZK_field"}}]})");
    EXPECT_EQ(scene.time, 1.5);
    EXPECT_EQ(scene.frame, 12);
    EXPECT_EQ(scene.renderOptions, 5u);
    // "low key" holds two lights, so a reader that added them to the scene would give 3 here. The
    // check is fatal because the next lines index the list.
    ASSERT_EQ(scene.lights.size(), 1u);  // saved lighting set-ups light nothing
    EXPECT_EQ(scene.lights[0].type, 1);
    EXPECT_EQ(scene.lights[0].position[2], 3);
    // NaN is unequal to itself, so EXPECT_EQ could not show that the string was read as one.
    EXPECT_TRUE(isnan(scene.lights[0].color[2]));
    EXPECT_EQ(scene.lights[0].flags, 2);
    const Object *box = scene.object("Box");
    ASSERT_NE(box, nullptr);
    // Point 1 has x = 1 at rest and x = 2 deformed, so 2 can only come from the deformed list.
    EXPECT_EQ(box->deformedPoints()[1][0], 2);
    ASSERT_EQ(box->shaders.size(), 1u);
    EXPECT_EQ(box->shaders[0].state->hex(), "00000001");
    // Options keep the file's order, not an alphabetical one.
    ASSERT_EQ(box->shaders[0].options.size(), 2u);
    // Sorted by name, "Base Color" would stand first.
    EXPECT_EQ(box->shaders[0].options[0].first, "Light Absorb%");
    ASSERT_TRUE(box->displacement.has_value());
    EXPECT_EQ(box->displacement->server, "ZK_field");
    // The raw JSON stays for later readers.
    EXPECT_EQ(scene.json["frame"], 12);
    EXPECT_EQ(box->json["name"], "Box");
}

TEST(Scene, AssignsDistinctNonZeroIdsAroundTheFilesOwn) {
    // A stands before B and C but has no id, so numbering in one pass down the file could hand A
    // the number that B asks for later. The ids in the file have to be known before the first one
    // is assigned.
    Scene scene = parse(R"({"lights": [{"name": "A"}, {"name": "B", "id": 536870913},
                                      {"name": "C", "id": 268468223}],
                           "objects": [{"name": "O"}, {"name": "P"}]})");
    // One set takes both kinds: two items with ids from the file and three without. Any two equal
    // ids would leave fewer than five entries, and a light sharing an id with an object would show
    // just as two lights would.
    std::set<ItemId> ids;
    for (const Light &light : scene.lights) ids.insert(light.id);
    for (const Object &object : scene.objects) ids.insert(object.id);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(scene.lights[1].id, 536870913u);   // kept, and not handed to A
    EXPECT_EQ(scene.lights[2].id, 0x10007FFFu);  // only because the file says so
    EXPECT_NE(scene.lights[0].id, 536870913u);
    // Addresses are compared, so the lookup must give the element in the scene's own list and not
    // an equal copy.
    EXPECT_EQ(scene.light(scene.lights[0].id), &scene.lights[0]);
    EXPECT_EQ(scene.object(scene.objects[1].id), &scene.objects[1]);
}

TEST(Scene, GeometryFromARegisteredSource) {
    // A source is a type name, a function that fills the object from its "geometry" JSON, and the
    // keys that function reads. "type" is not in the list and is accepted all the same.
    registerGeometrySource("test-triangle",
                           [](const Json &geometry, Object &object) {
                               // Without "size" the sides are 1. The scene below gives 2, so point
                               // 1 becomes (2, 0, 0), and its x is what the test checks.
                               double size = geometry.value("size", 1.0);
                               object.points = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
                               object.polygons = {{0, 1, 2}};
                           },
                           {"size"});
    Scene scene =
        parse(R"({"objects": [{"name": "T", "geometry": {"type": "test-triangle", "size": 2}}]})");
    EXPECT_EQ(scene.objects[0].points[1][0], 2);
    EXPECT_EQ(scene.objects[0].polygons.size(), 1u);
    // Its keys are known as the shapes' are.
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {R"({"objects": [{"name": "T", "geometry": {"type": "test-triangle", "sise": 2}}]})",
         "unknown key \"objects[0].geometry.sise\" (did you mean \"size\"?)"}};
    // The function does not look at "sise", so without the key list this scene would load with a
    // triangle of the default size and no word about the slip.
    expectParses(cases);
}

// Several cases sit right at a limit: "maxDepth" 17 where 16 is the highest, "resolution" 0 where
// 1 is the lowest, and a fov of 180, which the range itself leaves out. Changing a limit means
// changing its message here too.
TEST(Scene, MalformedInputNamesFileAndPlace) {
    // The large integers each lie one step outside a type or at its end. 4294967296 is 2^32, one
    // above the highest id; 9223372036854775808 is 2^63, one above the signed 64-bit range;
    // 18446744073709551615 is the highest unsigned 64-bit value. -9223372036854775809 fits neither
    // 64-bit type, so it is held as a double and the message shows it rounded.
    struct Case {
        // Two camera cases fail through values they leave out. A position at the origin meets the
        // default target, which is the same point. A framed camera at (0, 5, 0) above a sphere at
        // the origin looks straight down, along the line of the default "up".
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
        {R"({"objects": [{"name": "O", "points": [[0,0,0]], "deformed": []}]})",
         ""},  // an empty deformed list: not deformed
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
        // What only the renderer used to read is checked for every command.
        {R"({"camera": {"fov": 180}})", "s.json: camera: \"fov\" must be between 0 and 180"},
        {R"({"camera": {"position": [0, 0, 0]}})", "\"target\" must differ from \"position\""},
        {R"({"maxDepth": 17})", "s.json: \"maxDepth\" must be 0 to 16"},
        {R"({"framesPerSecond": 0})", "\"framesPerSecond\" must be above 0"},
        {R"({"lights": [{"name": "L", "direction": [0, 0, 0]}]})",
         "light 0 \"L\": \"direction\" must not be zero"},
        {R"({"lights": [{"name": "L", "shadows": 1}]})", "\"shadows\" must be true or false"},
        // Saved lighting set-ups are read as lights are.
        {R"({"lightings": [1]})", "\"lightings\" must be an object of named light lists"},
        {R"({"lightings": {"warm": {}}})", "lighting \"warm\": expected an array of lights"},
        {R"({"lightings": {"warm": [{"name": "L", "type": 4}]}})",
         "lighting \"warm\": light 0 \"L\": \"type\" must be 0"},
        {R"({"lightings": {"warm": [{"name": "L", "colour": [1, 1, 1]}]}})",
         "unknown key \"lightings.warm[0].colour\" (did you mean \"color\"?)"},
        {R"({"objects": [{"name": "O", "geometry": {"type": "sphere", "resolution": 0}}]})",
         "object \"O\": geometry: \"resolution\" must be 1 to 256"},
        {R"({"objects": [{"name": "O", "geometry": {"type": "obj"}}]})",
         "geometry: \"obj\" needs a \"file\""},
        // Mesh files fail as every input does: the system's reason, a folder named.
        {R"({"objects": [{"name": "O", "geometry": {"type": "gltf", "file": "none.gltf"}}]})",
         "geometry: none.gltf: cannot open glTF file: No such file or directory"},
        {R"({"objects": [{"name": "O", "geometry": {"type": "obj", "file": ")" TEST_FIXTURE_SOURCE_DIR
         R"("}}]})",
         "fixtures: cannot read OBJ file (a directory)"},
        {R"({"objects": [{"name": "O", "geometry": {"type": "spere"}}]})",
         "unknown geometry type \"spere\" (did you mean \"sphere\"?)"},
        {R"({"objects": [{"name": "O", "scale": [1, 0, 1]}]})", "\"scale\" must not be 0"},
        {R"({"objects": [{"name": "O", "position": ["inf", 0, 0]}]})", "expected finite numbers"},
        {R"({"objects": [{"name": "O", "surface": [1]}]})", "\"surface\" must be an object"},
        {R"({"objects": [{"name": "O", "smooth": "no"}]})", "\"smooth\" must be true or false"},
        {R"({"objects": [{"name": "O", "deformers": [{"type": "melt"}]}]})",
         "deformer: unknown deformer type \"melt\""},
        {R"({"objects": [{"name": "O", "deformers": [{"type": "bend", "toward": "y"}]}]})",
         "\"toward\" must differ from \"axis\""},
        {R"({"objects": [{"name": "O", "deformers": [{"type": "twist", "amount": [[1, 0], [0, 1]]}]}]})",
         "key times must not decrease"},
        // The image as the options give it, under the same limits and words.
        {R"({"image": {"size": [0, 5]}})",
         "s.json: image: \"size\" 0x5: width and height must be 1 to 16384"},
        {R"({"image": {"size": [320]}})", "image: \"size\": expected [width, height]"},
        {R"({"image": {"size": [320, 2.5]}})", "image: \"size\": expected an integer"},
        {R"({"image": {"samples": 2000}})", "s.json: image: \"samples\" 2000: must be 1 to 1024"},
        {R"({"camera": {"frame": 1}})", "camera: \"frame\" must be true or false"},
        {R"({"camera": {"frame": true, "position": [0, 5, 0]},
            "objects": [{"name": "O", "geometry": {"type": "sphere"}}]})",
         "s.json: camera: \"up\" must not point along the view"},
    };
    expectParses(cases);
    // The place is said once, before what is missing.
    try {
        // The text "state: missing" alone would also match a message that names the object or the
        // shader twice, so this case stands outside the table.
        parse(R"({"objects": [{"name": "O", "shaders": [{"module": "m", "server": "S",
                  "state": {"lines": []}}]}]})");
        ADD_FAILURE() << "a state without an encoding was accepted";
    } catch (const Error &error) {
        // The whole message is compared: file, object, shader and state, each once and from the
        // outside in.
        EXPECT_STREQ(error.what(), "s.json: object \"O\": shader 0: state: missing \"encoding\"");
    }
    // The object is never closed, so this fails in the JSON reader, before there is a value for
    // parseScene.
    EXPECT_THROW(parseJson("{", "bad.json"), Error);
    EXPECT_THROW(loadScene("/nonexistent/scene.json"), Error);
}

// Misspelt keys are errors that say where and what was meant, not silently
// ignored settings.
TEST(Scene, EveryKeyIsKnown) {
    // A suggestion comes only from the keys known at that level. "resolutoin" in a sphere's
    // geometry is near "resolution", but at the top of the scene it is near nothing and the known
    // keys are listed. "resolution" under "obj" is spelt correctly and still refused, because that
    // type takes only "type" and "file".
    struct Case {
        const char *text;
        // For "traget" the order of the checks matters: the target left at its default equals the
        // position given, so a check of the camera's values made before the check of its keys
        // would report the wrong mistake.
        const char *message;  // "": accepted
    } cases[] = {
        {R"({"shader": []})", "s.json: unknown key \"shader\" (known here: time,"},
        {R"({"light": []})", "s.json: unknown key \"light\" (did you mean \"lights\"?)"},
        {R"({"resolutoin": 2})", "unknown key \"resolutoin\" (known here:"},
        {R"({"objects": [{"name": "A"}, {"name": "B", "surface": {"colour": [1, 0, 0]}}]})",
         "s.json: unknown key \"objects[1].surface.colour\" (did you mean \"color\"?)"},
        {R"({"objects": [{"name": "A", "geometry": {"type": "sphere", "resolutoin": 8}}]})",
         "unknown key \"objects[0].geometry.resolutoin\" (did you mean \"resolution\"?)"},
        {R"({"objects": [{"name": "A", "geometry": {"type": "obj", "resolution": 8}}]})",
         "unknown key \"objects[0].geometry.resolution\" (known here: type, file)"},
        {R"({"objects": [{"name": "A", "shader": []}]})",
         "unknown key \"objects[0].shader\" (did you mean \"shaders\"?)"},
        {R"({"lights": [{"name": "L", "postion": [0, 1, 0]}]})",
         "unknown key \"lights[0].postion\" (did you mean \"position\"?)"},
        {R"({"camera": {"FOV": 30}})", "unknown key \"camera.FOV\" (did you mean \"fov\"?)"},
        {R"({"image": {"sise": [2, 2]}})", "unknown key \"image.sise\" (did you mean \"size\"?)"},
        // The slip is named, not the default it leaves in place of the value.
        {R"({"camera": {"position": [0, 0, 0], "traget": [0, 0, 1]}})",
         "unknown key \"camera.traget\" (did you mean \"target\"?)"},
        {R"({"objects": [{"name": "A", "shaders": [{"module": "m", "server": "S", "opitons": {}}]}]})",
         "unknown key \"objects[0].shaders[0].opitons\" (did you mean \"options\"?)"},
        {R"({"objects": [{"name": "A", "displacement": {"module": "m", "server": "S",
            "state": {"encoding": "text", "line": []}}}]})",
         "unknown key \"objects[0].displacement.state.line\" (did you mean \"lines\"?)"},
        {R"({"objects": [{"name": "A", "deformers": [{"type": "wave", "wavelenght": 2}]}]})",
         "unknown key \"objects[0].deformers[0].wavelenght\" (did you mean \"wavelength\"?)"},
        // Keys for people, at any level; option labels are the panel's to judge.
        {R"({"title": "T", "about": "A", "_note": 1, "camera": {"_why": "wide"},
            "objects": [{"name": "A", "about": "x", "surface": {"_was": [1, 1, 1]},
                         "shaders": [{"module": "m", "server": "S", "options": {"Any label": 1}}]}]})",
         ""},
    };
    expectParses(cases);
    // Dropping one letter, the u, is enough to get from one word to the other.
    EXPECT_EQ(nearestName("colour", {"color", "luminosity"}), "color");
    // The i and the t change places. Counted as two replaced letters, the slip would look twice as
    // far from the right word.
    EXPECT_EQ(nearestName("opitons", {"options"}), "options");  // a swap counts once
    // An empty string means that no candidate is near enough; the nearest name is not given at any
    // distance.
    EXPECT_EQ(nearestName("zz", {"color", "options"}), "");
}

// A scene without a camera, or with "frame", is framed keeping the fov and
// the view: the default camera's, along -Z, or from the file's position
// toward the objects.  A camera the file places stays where it is.
TEST(Scene, FramingKeepsTheViewAndTheFov) {
    // The text lacks its opening brace, so each scene below can put its own "camera" in front, or
    // none.
    const std::string objects =
        R"("objects": [{"name": "Box", "geometry": {"type": "cube"}, "position": [7, -3, 2]}]})";
    // The unit vector from position to target leaves out the distance, which framing is free to
    // choose. Only the direction has to be kept.
    auto view = [](const Camera &c) { return normalize(c.target - c.position); };
    const Scene none = parse("{" + objects);
    EXPECT_TRUE(none.camera.frame);
    EXPECT_LT(length(view(none.camera) - geom::Vec3{0, 0, -1}), 1e-12);
    EXPECT_EQ(none.camera.fov, 40);
    const Scene from =
        parse(R"({"camera": {"frame": true, "position": [20, 5, 0], "fov": 25},)" + objects);
    // The box is centred on (7, -3, 2) and the camera was put at (20, 5, 0), so the view must run
    // along (-13, -8, 2) made unit length.
    EXPECT_LT(length(view(from.camera) - normalize(geom::Vec3{7 - 20, -3 - 5, 2})), 1e-9);
    EXPECT_EQ(from.camera.fov, 25);
    const Scene placed = parse(R"({"camera": {"position": [0, 0, 9]},)" + objects);
    // A position without "frame" turns framing off.
    EXPECT_FALSE(placed.camera.frame);
    EXPECT_EQ(placed.camera.position.z, 9);
    // The box stands at x = 7, so a target still at 0 shows that the camera was not turned toward
    // it.
    EXPECT_EQ(placed.camera.target.x, 0);
}

// "surfaces" names the surfaces of the object's file: a named one starts
// from the object's values, one left out keeps them, and a name the file
// does not give is an error that says what was meant.
TEST(Scene, SurfacesNameTheFilesOwn) {
    const std::string obj = ::testing::TempDir() + "/scene_surfaces.obj";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a scene reads it. The first face comes before any usemtl and belongs to surface 0;
    // Paint, Fur and Rim then become 1, 2 and 3 in the order they appear.
    std::ofstream(obj)
        << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
           "f 1 2 3\nusemtl Paint\nf 1 2 3\nusemtl Fur\nf 1 3 4\nusemtl Rim\nf 2 3 4\n";
    // The fragment passed in lands after "surface" inside the object, so it must be one or more
    // complete "key": value pairs without a comma at the end.
    auto scene = [&](const std::string &object) {
        // Quoted as JSON: a Windows temporary folder holds backslashes.
        return R"({"objects": [{"name": "O", "geometry": {"type": "obj", "file": )" +
               Json(obj).dump() +
               R"(}, "surface": {"color": [0.5, 0.5, 0.5], "specular": 0.25}, )" + object + "}]}";
    };
    // "_note" stands among the surface names and is not taken for one, so it needs no match in the
    // mesh file.
    Scene good = parse(scene(R"("surfaces": {"Paint": {"surface": {"color": [1, 0, 0]}},
        "Fur": {"shaders": []}, "_note": "for people"})"));
    const Object &o = good.objects[0];
    EXPECT_EQ(o.surfaceOf(0).color.x, 0.5);    // before any usemtl: the object's
    EXPECT_EQ(o.surfaceOf(1).color.x, 1.0);    // Paint's own colour...
    EXPECT_EQ(o.surfaceOf(1).specular, 0.25);  // ...over the object's values
    // Comparing addresses shows that the object's own surface is handed out. Equal values in a
    // copy would not pass.
    EXPECT_EQ(&o.surfaceOf(3), &o.surface);    // Rim, not named
    EXPECT_EQ(&o.shadersOf(1), &o.shaders);    // Paint gives no shaders
    // An empty list counts as given: Fur ends up with no shaders, while Paint, which leaves the
    // key out, falls back to the object's list.
    EXPECT_NE(&o.shadersOf(2), &o.shaders);    // Fur has its own, none
    struct Case {
        // This table holds std::string because scene() returns a temporary; a pointer into it
        // would dangle before the loop runs.
        std::string text;
        const char *message;
    } cases[] = {
        {scene(R"("surfaces": {"Pain": {}})"),
         "s.json: object \"O\": no surface \"Pain\" in the object's geometry (did you mean "
         "\"Paint\"?)"},
        {scene(R"("surfaces": {"Glass": {}})"),
         "no surface \"Glass\" in the object's geometry (its surfaces: \"Paint\", \"Fur\", "
         "\"Rim\")"},
        {R"({"objects": [{"name": "S", "geometry": {"type": "sphere"}, "surfaces": {"Paint": {}}}]})",
         "no surface \"Paint\" in the object's geometry (it names none)"},
        {scene(R"("polygons": [[0, 1, 2]], "surfaces": {"Paint": {}})"), "(it names none)"},
        {scene(R"("surfaces": {"Fur": {"shader": []}})"),
         "unknown key \"objects[0].surfaces.Fur.shader\" (did you mean \"shaders\"?)"},
        {scene(R"("surfaces": {"Fur": {"surface": {"colour": [1, 0, 0]}}})"),
         "unknown key \"objects[0].surfaces.Fur.surface.colour\""},
        {scene(R"("surfaces": {"Fur": {"shaders": {}}})"),
         "surface \"Fur\": \"shaders\" must be an array"},
        {scene(R"("surfaces": [])"), "\"surfaces\" must be an object"},
    };
    // The case with "polygons" beside the OBJ file finds no names at all: polygons written in the
    // scene take the place of the file's, and the surface names go with them.
    expectParses(cases);
}

TEST(Scene, ShapesTransformsAndRendererKeysForEveryCommand) {
    Scene scene = parse(R"({"camera": {"position": [0, 0, 9]}, "framesPerSecond": 24,
        "lights": [{"name": "L", "color": [1, 0.5, 0.25], "intensity": 2, "shadows": false}],
        "objects": [{"name": "S", "geometry": {"type": "sphere", "resolution": 8},
                     "position": [1, 2, 3], "scale": 2, "smooth": false,
                     "deformers": [{"type": "stretch", "amount": 1}],
                     "surface": {"color": [0.1, 0.2, 0.3], "specular": 0.5}}]})");
    // The scene has no "renderOptions", so this is the default. A value in the file, such as the 5
    // in the first test, is kept instead.
    EXPECT_EQ(scene.renderOptions, 7u);  // the ray-tracing switches, as a render has them
    EXPECT_EQ(scene.camera.position.z, 9);
    // The colour is multiplied by the intensity while reading: (1, 0.5, 0.25) times 2. A reader of
    // the light must not apply the intensity again.
    EXPECT_EQ(scene.lights[0].color, (Vec3{2, 1, 0.5}));  // what the modules see too
    EXPECT_FALSE(scene.lights[0].shadows);
    const Object &o = scene.objects[0];
    // With "resolution" 8 that makes 26 points.
    EXPECT_EQ(o.points.size(), 1 + 3 * 8 + 1u);
    EXPECT_EQ(o.translation.y, 2);
    // A single number for "scale" applies to each axis, so the diagonal holds 2.
    EXPECT_EQ(o.linear.m[1][1], 2);
    EXPECT_FALSE(o.smooth);
    EXPECT_EQ(o.surface.color.z, 0.3);
    ASSERT_EQ(o.deformers.size(), 1u);
    // At 24 frames per second, frame 12 falls at 12 / 24 = 0.5 seconds. The shape below is asked
    // for at that time.
    scene.selectFrame(12);
    EXPECT_EQ(scene.time, 0.5);
    // The stretch doubles the sphere along Y about its centre.
    ObjectShape shape = o.shape(scene.time);
    // The object's position, 2 along Y, is not in this value: the shape's points are given before
    // the object is moved into place.
    EXPECT_EQ(shape.deformed[0].y, 2);
}

// Normals from mesh files: OBJ "vn" per face corner, glTF NORMAL, each
// through the node transforms; none when a corner lacks one.
TEST(Scene, MeshFilesGiveTheirNormals) {
    std::string dir = ::testing::TempDir();
    // Each corner is written point//normal. Corners 0 and 1 use the first normal, which has length
    // 2, and corners 2 and 3 use the second, so the checks can tell scaling and picking apart.
    std::ofstream(dir + "/zk_vn.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                         "vn 0 0 2\nvn 0 1 0\nf 1//1 2//1 3//2 4//2\n";
    // The second face names no normals. That drops them for the whole object, the first face's
    // included.
    std::ofstream(dir + "/zk_some_vn.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\n"
                                              "f 1//1 2//1 3//1\nf 1 3 2\n";
    // parseScene gets a path in the temporary folder, which is how the bare OBJ names are found.
    Scene scene = parseScene(parseJson(R"({"objects": [
        {"name": "All", "geometry": {"type": "obj", "file": "zk_vn.obj"}},
        {"name": "Some", "geometry": {"type": "obj", "file": "zk_some_vn.obj"}},
        {"name": "Quad", "geometry": {"type": "gltf", "file": ")" TEST_FIXTURE_SOURCE_DIR
                                       R"(/quad.gltf"}}]})",
                                       "s.json"),
                             dir + "/s.json");
    const Object &all = scene.objects[0];
    // The outer list runs over polygons and the inner one over corners, so the single quad gives
    // one entry with four normals.
    ASSERT_EQ(all.normals.size(), 1u);
    EXPECT_EQ(all.normals[0][0].z, 1);  // made unit length
    EXPECT_EQ(all.normals[0][3].y, 1);
    EXPECT_TRUE(scene.objects[1].normals.empty());
    const Object &quad = scene.objects[2];
    ASSERT_EQ(quad.polygons.size(), 2u);
    EXPECT_EQ(quad.polygons[1], (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(quad.points[2], (Vec3{2, 2, 2}));  // scaled by the child node, moved by its parent
    ASSERT_EQ(quad.normals.size(), 2u);
    // The node scales the points, yet the normal still has length 1.
    EXPECT_EQ(quad.normals[1][2].z, 1);

    // The same file in the binary container (its JSON chunk alone: the
    // buffer stays a data URI) gives the same mesh.
    std::string json = readInput(TEST_FIXTURE_SOURCE_DIR "/quad.gltf", "file", kSceneFileLimit);
    // GLB chunks end on a multiple of four bytes, and a JSON chunk is filled up with spaces. A
    // size of 10 needs 2; for a size of 12 the outer remainder turns 4 into 0.
    json.append((4 - json.size() % 4) % 4, ' ');
    // Writes the lowest byte first, as GLB requires whatever the machine's own order is: 20
    // becomes 20, 0, 0, 0.
    auto word = [](std::string &out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string glb = "glTF";
    word(glb, 2);
    // The total counts the 12-byte file header, the 8-byte chunk header and the JSON. It is taken
    // after the padding, which belongs to the chunk's length as well.
    word(glb, static_cast<uint32_t>(20 + json.size()));
    word(glb, static_cast<uint32_t>(json.size()));
    glb += "JSON" + json;
    // Binary mode matters: where text mode turns a newline into two characters, the lengths
    // written above would no longer fit.
    std::ofstream(dir + "/zk_quad.glb", std::ios::binary) << glb;
    Scene binary = parseScene(
        parseJson(
            R"({"objects": [{"name": "Q", "geometry": {"type": "gltf", "file": "zk_quad.glb"}}]})",
            "s.json"),
        dir + "/s.json");
    EXPECT_EQ(binary.objects[0].polygons, quad.polygons);
    EXPECT_EQ(binary.objects[0].points, quad.points);

    // A strip and a fan become triangles turning the way their first does.
    std::ofstream(dir + "/zk_strip.gltf")
        << R"({"asset": {"version": "2.0"}, "meshes": [{"primitives": [
              {"attributes": {"POSITION": 0}, "mode": 5}, {"attributes": {"POSITION": 0}, "mode": 6},
              {"attributes": {"POSITION": 0}, "mode": 1}]}],
              "accessors": [{"componentType": 5126, "count": 4, "type": "VEC3"}]})";
    Scene strips = parseScene(
        parseJson(
            R"({"objects": [{"name": "S", "geometry": {"type": "gltf", "file": "zk_strip.gltf"}}]})",
            "s.json"),
        dir + "/s.json");
    // The strip's second triangle is {2, 1, 3}, since plain counting to {1, 2, 3} would turn it
    // the other way. The fan starts at 4 because each primitive adds its own four points, and the
    // lines add no polygon.
    EXPECT_EQ(strips.objects[0].polygons,
              (std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {4, 6, 7}}));
    EXPECT_TRUE(strips.objects[0].normals.empty());

    // A triangle naming a point its primitive does not have, and a file of no glTF.
    std::ofstream(dir + "/zk_bad.gltf")
        << R"({"asset": {"version": "2.0"}, "meshes": [{"primitives": [{"attributes":
              {"POSITION": 0}, "indices": 1}]}], "accessors": [
              {"componentType": 5126, "count": 3, "type": "VEC3"},
              {"bufferView": 0, "componentType": 5123, "count": 3, "type": "SCALAR"}],
              "bufferViews": [{"buffer": 0, "byteLength": 8}],
              "buffers": [{"byteLength": 8, "uri": "data:application/octet-stream;base64,AAABAAcAAAA="}]})";
    std::ofstream(dir + "/zk_text.gltf") << "not json\n";
    // Each std::pair deduces two const char pointers, so both entries have one type although the
    // literals differ in length.
    for (auto [file, message] :
         {std::pair{"zk_bad.gltf", "zk_bad.gltf: mesh 0: index 7 beyond its 3 points"},
          std::pair{"zk_text.gltf", "zk_text.gltf: cannot read glTF file"}}) {
        std::string text =
            std::string(R"({"objects": [{"name": "G", "geometry": {"type": "gltf", "file": ")") +
            file + "\"}}]}";
        try {
            // The shared parse() would not do here: the two files are found only through the
            // temporary folder in this path.
            parseScene(parseJson(text, "s.json"), dir + "/s.json");
            ADD_FAILURE() << "accepted " << file;
        } catch (const Error &error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

// The normal a sample gets: smooth over the polygons by default, the
// polygon's own with "smooth": false, the file's when it gives them.
TEST(Scene, SampleNormalsSmoothFlatOrFromTheFile) {
    // Two triangles folded along the Y axis; the point sits on the fold.
    const char *mesh = R"("points": [[0, 0, 0], [0, 1, 0], [1, 0, 1], [-1, 0, 1]],
                          "polygons": [[0, 2, 1], [0, 1, 3]])";
    // Both objects get the same mesh, so a difference between their normals comes from "smooth"
    // alone.
    Scene scene = parse(std::string(R"({"objects": [{"name": "Smooth", )") + mesh +
                        R"(}, {"name": "Flat", "smooth": false, )" + mesh + "}]}");
    // Gives the shading normal in places 0 to 2 and the geometric normal in 3 to 5, for a point of
    // polygon 0. That polygon is {0, 2, 1}, so its corners 0 and 2 are points 0 and 1, the ends of
    // the fold; w0 is the weight of the first.
    auto normalAt = [&](const Object &o, double w0) {
        ObjectShape shape = o.shape(0);
        const int corners[3] = {0, 1, 2};
        const double w[3] = {w0, 0, 1 - w0};  // on the shared edge
        ShadeSample s;
        fillSurfaceSample(shape, o.id, o.surface, 0, corners, w, 3, {0.5, 0.5, 5}, {0, 0, -1}, s);
        EXPECT_EQ(s.polygonIndex, 0);
        EXPECT_EQ(s.objectId, o.id);
        return std::array<double, 6>{s.normal[0],          s.normal[1],
                                     s.normal[2],          s.geometricNormal[0],
                                     s.geometricNormal[1], s.geometricNormal[2]};
    };
    // The faces' normals are (-1, 0, 1) and (1, 0, 1), each divided by the square root of 2. Their
    // x parts cancel in the sum, which leaves (0, 0, 1).
    std::array<double, 6> smooth = normalAt(scene.objects[0], 0.5);
    EXPECT_NEAR(smooth[0], 0, 1e-12);  // the two faces' normals averaged
    EXPECT_NEAR(smooth[2], 1, 1e-12);
    EXPECT_NEAR(smooth[3], -std::sqrt(0.5), 1e-12);  // the face's own, toward the ray
    std::array<double, 6> flat = normalAt(scene.objects[1], 0.5);
    // With smoothing off both normals are the same face normal, so they must match exactly and not
    // just closely.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flat[i], flat[i + 3]);

    // A copy, so that the normals and the deformer added below do not reach the scene's object.
    Object fromFile = scene.objects[0];
    // One list for each polygon and one normal for each corner. Corner 0 of polygon 0 alone points
    // along X, a direction that the geometry would not give.
    fromFile.normals = {{geom::Vec3{1, 0, 0}, geom::Vec3{0, 1, 0}, geom::Vec3{0, 1, 0}},
                        {geom::Vec3{0, 0, 1}, geom::Vec3{0, 0, 1}, geom::Vec3{0, 0, 1}}};
    EXPECT_NEAR(normalAt(fromFile, 1)[0], 1, 1e-12);  // corner 0 alone: its file normal
    // A default Deformer is enough: having one in the list sets the file's normals aside, and
    // point 0 goes back to the average of its two faces, along Z.
    fromFile.deformers.push_back(geom::Deformer{});   // a deformed shape: computed normals
    EXPECT_NEAR(normalAt(fromFile, 1)[2], 1, 1e-12);
}

}  // namespace
