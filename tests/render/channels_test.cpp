// render --channels: every channel of every pixel is what the probe (the
// host path that `shade` runs) shows at that pixel's first hit, and the
// stretch and brush are the Field's own, weighted at the hit.
#include "zkrender/channels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run_program.h"
#include "zkhost/json.h"
#include "zkrender/compare.h"

namespace {

using zkhost::Json;

// A stretched sheet of four quads with the Field and ORVEL, and a ball
// with Velvet; both lit, on a background the corners of the image see.
const char *kScene = R"({
  "frame": 30, "time": 1,
  "camera": {"position": [0, 0, 6], "target": [0, 0, 0], "fov": 40},
  "lights": [{"name": "Key", "type": 0, "direction": [-0.3, -0.4, -0.85]}],
  "objects": [
    {"name": "Sheet", "position": [-1.2, 0, 0],
     "points": [[-1, -1, 0], [0, -1, 0], [1, -1, 0], [-1, 0, 0], [0, 0, 0], [1, 0, 0],
                [-1, 1, 0], [0, 1, 0], [1, 1, 0]],
     "polygons": [[0, 1, 4, 3], [1, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]],
     "deformers": [{"type": "stretch", "axis": "x", "amount": [[0, 0], [2, 0.8]], "center": -1}],
     "displacement": {"module": "zkorvel", "server": "ZK_field"},
     "shaders": [{"module": "zkorvel", "server": "ZK_ORVEL"}]},
    {"name": "Ball", "position": [1.6, 0, 0], "geometry": {"type": "sphere", "resolution": 8},
     "shaders": [{"module": "zkplush", "server": "ZK_velvet"}]}
  ]})";

// Runs the zkhost program with the module folder added after the caller's arguments, so those must
// start with the subcommand.
testrun::Result zkhost(std::vector<std::string> args) {
    args.insert(args.end(), {"--modules", ZK_MODULE_DIR});
    return testrun::run(ZKHOST_PATH, args);
}

// Finds a channel by name and reads one value; `pixel` is y * width + x. An unknown name records a
// failure and gives 0 rather than stopping, so a caller that expects 0 still fails.
float plane(const zkrender::ChannelImage &image, const std::string &name, size_t pixel) {
    for (size_t c = 0; c < image.names.size(); ++c)
        if (image.names[c] == name) return image.planes[c][pixel];
    ADD_FAILURE() << "no channel " << name;
    return 0;
}

// Reads a channel that keeps whole numbers as raw 32-bit patterns in its float plane. The bits are
// copied, not converted: the number 5 is held as the float 7.0e-45, which a cast would turn into
// 0.
uint32_t whole(const zkrender::ChannelImage &image, const std::string &name, size_t pixel) {
    const float v = plane(image, name, pixel);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Renders the channels once, then runs one probe per pixel and compares the two. The Field's
// stretch and brush come from a third command, `field`, and are weighted here by hand.
TEST(Channels, EachIsWhatTheHostPathGaveAtThePixel) {
    const std::string scene = testrun::writeTemp("channels.json", kScene);
    const std::string exr = testrun::temp("channels.exr");
    // The probe starts the program once for each pixel, 72 times in all, so the image is kept
    // small.
    const int width = 12, height = 6;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    testrun::Result r = zkhost({"render", scene, "--channels", "all", "--size", size, "-o", exr});
    ASSERT_EQ(r.status, 0) << r.err;
    zkrender::ChannelImage image;
    std::string error;
    ASSERT_TRUE(zkrender::readChannels(exr, image, error)) << error;
    ASSERT_EQ(image.width, width);

    testrun::Result field = zkhost({"field", scene, "--object", "Sheet"});
    ASSERT_EQ(field.status, 0) << field.err;
    // Copied by value: the parsed document is a temporary that is gone after this line. The list
    // is indexed by point number.
    const Json stretches = Json::parse(field.out)["points"];
    const Json sheet = Json::parse(kScene)["objects"][0]["polygons"];

    int hits = 0, stretched = 0, brushed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const size_t p = static_cast<size_t>(y) * width + x;
            testrun::Result probe = zkhost({"render", scene, "--size", size, "--probe",
                                            std::to_string(x) + "," + std::to_string(y)});
            ASSERT_EQ(probe.status, 0) << probe.err;
            const Json first = Json::parse(probe.out)["samples"][0]["hits"];
            // Nothing was hit. The background has object 0, but polygon needs a marker of its own,
            // since 0 is the sheet's first polygon.
            if (first.empty()) {
                EXPECT_EQ(whole(image, "object", p), 0u);
                EXPECT_EQ(whole(image, "polygon", p), zkrender::kNoPolygon);
                EXPECT_EQ(plane(image, "diffuse", p), 0.0f);
                continue;
            }
            ++hits;
            const Json &hit = first[0];
            const Json &entered = hit["filled"];
            // `entered` is the sample before shading; `left` is the one after the last shader, or
            // the same sample if the object has no shaders.
            const Json &left = hit["shaders"].empty() ? entered : hit["shaders"].back()["sample"];
            // The plain channel names hold what the shaders left, and the same names after "in."
            // hold what they were given. Pointers keep the samples from being copied into the
            // list.
            for (const auto &[prefix, sample] :
                 {std::pair{"", &left}, std::pair{"in.", &entered}}) {
                const std::string pre = prefix;
                const char *rgb[3] = {".R", ".G", ".B"};
                // Exact equality: the probe's JSON has to carry enough digits for each float to
                // come back unchanged.
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(plane(image, pre + "color" + rgb[k], p),
                              (*sample)["color"][k].get<float>());
                for (const char *level :
                     {"diffuse", "luminosity", "specular", "mirror", "transparency"})
                    EXPECT_EQ(plane(image, pre + level, p), (*sample)[level].get<float>()) << level;
            }
            const char *xyz[3] = {".X", ".Y", ".Z"};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(plane(image, std::string("normal") + xyz[k], p),
                          left["normal"][k].get<float>());
                EXPECT_EQ(plane(image, std::string("position") + xyz[k], p),
                          left["worldPosition"][k].get<float>());
            }
            EXPECT_EQ(whole(image, "object", p), left["objectId"].get<uint32_t>());
            EXPECT_EQ(whole(image, "polygon", p), left["polygonIndex"].get<uint32_t>());
            double expected = 0, brush[3] = {0, 0, 0};
            // The ball has no displacement, so its expected stretch and brush stay 0.
            if (hit["object"] == "Sheet") {
                const Json &corners = sheet[hit["polygon"].get<size_t>()];
                for (size_t i = 0; i < corners.size(); ++i) {
                    const Json &point = stretches[corners[i].get<size_t>()];
                    // Weight i belongs to corner i of the polygon. Polygon 2 joins points 3, 4, 7
                    // and 6, so weights of 0.25 each would give the mean of those four points'
                    // stretch.
                    const double w = hit["weights"][i].get<double>();
                    expected += w * point["pointStretch"].get<double>();
                    for (int k = 0; k < 3; ++k)
                        brush[k] += w * point["pointBrush"][k].get<double>();
                }
                // Counts the pixels with something other than 0 to compare; without such pixels
                // the checks below could pass on planes that are 0 throughout.
                stretched += expected != 0;
                brushed += brush[0] != 0 || brush[1] != 0 || brush[2] != 0;
            }
            // Near, not equal: the sum here is made in double and the channel holds float.
            EXPECT_NEAR(plane(image, "stretch", p), expected, 1e-6);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(plane(image, std::string("brush") + xyz[k], p), brush[k], 1e-6);
        }
    EXPECT_GT(hits, 0);
    EXPECT_GT(stretched, 0);  // the sheet was seen stretched
    EXPECT_GT(brushed, 0);    // and brushed
}

// A channel list is checked before anything renders; the PNG form writes
// one picture per channel beside the image.
TEST(Channels, ListsAndPictures) {
    const std::string scene = testrun::writeTemp("channels-png.json", kScene);
    const std::string png = testrun::temp("channels.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *error;
    };
    // The three refused rows come first; the last one writes the pictures that the loop further
    // down reads.
    const std::vector<Case> cases = {
        {{"--channels", "difuse", "-o", png}, 2, "unknown channel \"difuse\""},
        {{"--channels", "normal,normal", "-o", png}, 2, "\"normal\" is given twice"},
        {{"--channels", "normal", "--probe", "1,1"}, 2, "excludes"},
        {{"--channels", "normal,object", "-o", png}, 0, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"render", scene, "--size", "8x4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testrun::Result r = zkhost(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    for (const char *name : {"normal", "object"}) {
        zkrender::ChannelImage picture;
        std::string error;
        // The channel name goes before the suffix: channels.png gives channels.normal.png and
        // channels.object.png.
        const std::string path = testrun::temp(std::string("channels.") + name + ".png");
        EXPECT_TRUE(zkrender::readChannels(path, picture, error)) << error;
        EXPECT_EQ(picture.width, 8);
    }
}

}  // namespace

namespace {

// A shader that leaves NaN in the colour: the render says how many values
// it wrote as 0 and where the first was; --strict refuses to write them.
TEST(Channels, ValuesNotFiniteAreCountedAndStrictRefusesThem) {
    // The raw string is closed and reopened around TINT_MODULE to put the shader's module into the
    // JSON.
    const std::string scene = testrun::writeTemp("nan.json", std::string(R"({
      "lights": [{"name": "Key", "type": 0, "direction": [0, 0, -1]}],
      "objects": [{"name": "Card", "points": [[-1, -1, 0], [1, -1, 0], [1, 1, 0], [-1, 1, 0]],
                   "polygons": [[0, 1, 2, 3]],
                   "shaders": [{"module": ")") + TINT_MODULE + R"(", "server": "T_tint"}]}]})");
    const std::string png = testrun::temp("nan.png");
    testrun::Result r = zkhost({"render", scene, "--size", "8x6", "-o", png});
    // Without --strict the values cost a warning, not the exit status.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("zkhost: warning: " + scene + ": values not finite, written as 0: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" in R (first at pixel "), std::string::npos) << r.err;
    // Removed so that a file found after the strict run can only be that run's own.
    remove(png.c_str());
    testrun::Result strict = zkhost({"render", scene, "--size", "8x6", "-o", png, "--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err.rfind("zkhost: ", 0), 0u) << strict.err;
    // The null test is true when the file cannot be opened, so this passes when no image is there.
    EXPECT_NE(fopen(png.c_str(), "rb") == nullptr, false) << "--strict still wrote the image";
}

}  // namespace
