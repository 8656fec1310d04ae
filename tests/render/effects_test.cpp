// Small renders through the modules: each effect changes the picture where
// it must, workers render exactly what one process renders, a golden image
// still matches, and bad scenes fail with one clear message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkrender/compare.h"
#include "zkrender/job.h"

using zkrender::Image;

namespace {

std::string moduleFile(const std::string &name) {
    return std::string(ZK_MODULE_DIR) + "/" + name + ".so";
}

// R_OK asks for read permission, so a module file that exists but cannot be read counts as missing
// and its tests skip.
bool haveModule(const std::string &name) { return access(moduleFile(name).c_str(), R_OK) == 0; }

// Must be used directly in a test body: GTEST_SKIP returns from the function it stands in, so
// inside a helper it would leave the helper alone and the test would run on.
#define REQUIRE_MODULE(name) \
    if (!haveModule(name)) GTEST_SKIP() << name << " is not built yet"

// The object services the Field displacement needs.
bool hostHasObjectServices() {
    zkhost::Host host;
    return host.global(ZK_GLOBAL_OBJECT_ACCESS) != nullptr &&
           host.global(ZK_GLOBAL_OBJECT_INFO) != nullptr;
}

std::string writeScene(const std::string &name, const std::string &json) {
    // The path depends on the name alone, so a scene with the same name replaces the earlier one.
    // A test that reuses a name has to finish one render before it writes the next.
    std::string path = ::testing::TempDir() + "/zkrender_" + name + ".json";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the path reaches a reader.
    std::ofstream(path) << json;
    return path;
}

Image renderScene(const std::string &name, const std::string &json, int width, int height,
                  int jobs = 1) {
    zkrender::RenderOptions o;
    o.scenePath = writeScene(name, json);
    o.width = width;
    o.height = height;
    o.jobs = jobs;
    o.modulesDir = ZK_MODULE_DIR;
    return zkrender::render(o);
}

struct Rgb {
    double r, g, b;
    double sum() const { return r + g + b; }
};

Rgb pixel(const Image &im, int x, int y) {
    // Rows follow one another, three floats to a pixel: in a picture 65 wide, pixel (32, 32)
    // starts at (32 * 65 + 32) * 3 = 6336. The range is not checked, so x and y must lie inside
    // the picture.
    const float *p = im.rgb.data() + (static_cast<size_t>(y) * im.width + x) * 3;
    return {p[0], p[1], p[2]};
}

// Camera far away on +Z with a narrow view: image column x shows world
// x = (2 (x + 0.5) / width - 1) * halfWidth, nearly without perspective.
std::string farCamera(double halfWidth, double aspect) {
    double distance = 40;
    // halfWidth / aspect is the half height, so the fov is the full angle across the picture's
    // height, in degrees. For 1.1 and aspect 1 it is 2 * atan(1.1 / 40), about 3.15.
    double fov = 2 * std::atan(halfWidth / aspect / distance) * 180 / 3.14159265358979323846;
    return "\"camera\": {\"position\": [0, 0, 40], \"target\": [0, 0, 0], \"fov\": " +
           std::to_string(fov) + "}";
}

int columnOf(double worldX, double halfWidth, int width) {
    // The mapping above farCamera, solved for x. World x 0.97 with half width 1.1 and 65 columns
    // gives 1.8818 * 32.5 - 0.5 = 60.66, so column 61, where a bare cast would cut down to 60. A
    // worldX beyond halfWidth gives a column outside the picture.
    return static_cast<int>(std::lround(((worldX / halfWidth) + 1) * width / 2 - 0.5));
}

}  // namespace

TEST(Effects, VelvetRimIsBrighterThanTheFaceOnCentre) {
    REQUIRE_MODULE("zkplush");
    // Light from the camera: a plain sphere is brightest face-on.
    auto scene = [](bool velvet) {
        return "{" + farCamera(1.1, 1) +
               ", \"background\": [0, 0, 0], \"lights\": [{\"name\": \"Key\", \"type\": 0, "
               "\"direction\": [0, 0, -1]}], \"objects\": [{\"name\": \"Ball\", "
               "\"geometry\": {\"type\": \"sphere\", \"resolution\": 48}, "
               "\"surface\": {\"color\": [0.5, 0.1, 0.1]}" +
               std::string(velvet ? ", \"shaders\": [{\"module\": \"zkplush\", "
                                    "\"server\": \"ZK_velvet\"}]"
                                  : "") +
               "}]}";
    };
    // An odd size puts a pixel centre exactly on the axis: column 32 of 65 shows x = (2 * 32.5 /
    // 65 - 1) * 1.1 = 0.
    const int size = 65;
    int centre = size / 2;
    int rim = columnOf(0.97, 1.1, size);
    Image plain = renderScene("velvet_plain", scene(false), size, size);
    Image velvet = renderScene("velvet", scene(true), size, size);
    // The plain ball is the control: it darkens towards the rim under this light, so the reversed
    // order in the next check is the shader's doing.
    EXPECT_LT(pixel(plain, rim, centre).sum(), pixel(plain, centre, centre).sum());
    EXPECT_GT(pixel(velvet, rim, centre).sum(), pixel(velvet, centre, centre).sum());
    // Face-on, the velvet absorbs part of the diffuse light.
    EXPECT_LT(pixel(velvet, centre, centre).sum(), pixel(plain, centre, centre).sum());
}

TEST(Effects, TransparentSeesMoreThroughTheThinnerPart) {
    REQUIRE_MODULE("zkclear");
    // A wedge 0.1 thick at x = -1 and 1 thick at x = 1, in front of a red wall.
    std::string wedge =
        "{\"name\": \"Wedge\", \"points\": [[-1, -1, 0], [1, -1, 0], [1, 1, 0], [-1, 1, 0], "
        "[-1, -1, -0.1], [1, -1, -1], [1, 1, -1], [-1, 1, -0.1]], "
        "\"polygons\": [[0, 1, 2, 3], [4, 7, 6, 5], [0, 4, 5, 1], [3, 2, 6, 7], [0, 3, 7, 4], "
        "[1, 5, 6, 2]], \"surface\": {\"color\": [0.1, 0.8, 0.1]}, \"shaders\": [{\"module\": "
        "\"zkclear\", \"server\": \"ZK_transparent\", \"options\": {\"Semi Transparent Level\": "
        "100, \"Max Transparent distance\": 1.2}}]}";
    // The plane is turned to face the camera at z = -3, behind the wedge's deepest point at z =
    // -1, so what shows through the wedge is the wall.
    std::string wall =
        "{\"name\": \"Wall\", \"geometry\": {\"type\": \"plane\", \"resolution\": 1}, "
        "\"rotation\": [90, 0, 0], \"scale\": 3, \"position\": [0, 0, -3], "
        "\"surface\": {\"color\": [0.9, 0.1, 0.1]}}";
    std::string json = "{" + farCamera(1.2, 1) +
                       ", \"lights\": [{\"name\": \"Key\", \"type\": 0, \"direction\": [0, 0, -1],"
                       " \"shadows\": false}], \"objects\": [" +
                       wall + ", " + wedge + "]}";
    const int size = 48;
    Image im = renderScene("transparent", json, size, size);
    // A share of the sum stays the same when the whole pixel gets brighter or darker, so this
    // measures the mix of wall and wedge. By surface colour the wall's share is 0.9 / 1.1 = 0.82
    // and the wedge's 0.1 / 1.0 = 0.1.
    auto redShare = [&](double x) {
        Rgb p = pixel(im, columnOf(x, 1.2, size), size / 2);
        return p.r / p.sum();
    };
    // The thickness at x is 0.1 + 0.45 (x + 1), so these look through 0.235, 0.55 and 0.865 of
    // wedge, short of the 1.2 given as the maximum distance.
    double thin = redShare(-0.7), middle = redShare(0), thick = redShare(0.7);
    EXPECT_GT(thin, middle);
    EXPECT_GT(middle, thick);
    EXPECT_GT(thin, 0.5);  // mostly the wall
}

TEST(Effects, OrvelHighlightFollowsTheAngleCondition) {
    REQUIRE_MODULE("zkorvel");
    // A plane facing the camera, tangent +X (mode Direction, brush x), a
    // yellow light travelling along (-0.3, 0, -1).  The highlight needs the
    // viewing and light directions to make the same angle with the tangent:
    // -x / |eye - P| = L.x, i.e. the line x = 1.5 for an eye 5 away.
    std::string json =
        "{\"camera\": {\"position\": [0, 0, 5], \"target\": [0, 0, 0], \"fov\": 50}, "
        "\"lights\": [{\"name\": \"Key\", \"type\": 0, \"direction\": [-0.3, 0, -1], "
        "\"color\": [1, 1, 0], \"shadows\": false}], "
        "\"objects\": [{\"name\": \"Sheet\", \"geometry\": {\"type\": \"plane\", "
        "\"resolution\": 4}, \"rotation\": [90, 0, 0], \"scale\": 3, "
        "\"surface\": {\"color\": [0, 0, 0.6]}, \"shaders\": [{\"module\": \"zkorvel\", "
        "\"server\": \"ZK_ORVEL\", \"options\": {\"Brush\": [1, 0, 0]}}]}]}";
    // In numbers: at x = 1.5 the eye is sqrt(25 + 2.25) = 5.22 away and -1.5 / 5.22 = -0.287; the
    // light's direction, brought to unit length, has x = -0.3 / sqrt(1.09) = -0.287.
    const int width = 96, height = 16;
    Image im = renderScene("orvel", json, width, height);
    // Image column of world x on the plane z = 0.
    double half = std::tan(25 * 3.14159265358979323846 / 180) * 5 * width / height;
    // Half the picture is 2.33 high and 13.99 wide in world units, so x = 1.5 falls on column 53
    // and x = 2.5 on column 56. The sheet's colour has no red, so red in a pixel marks the yellow
    // highlight.
    auto yellowness = [&](double x) {
        Rgb p = pixel(im, columnOf(x, half, width), height / 2);
        return p.r / p.sum();
    };
    EXPECT_GT(yellowness(1.5), 0.3);
    EXPECT_LT(yellowness(0), 0.01);
    EXPECT_LT(yellowness(-1.5), 0.01);
    EXPECT_LT(yellowness(2.5), 0.01);
}

TEST(Effects, SoftLightTerminatorWidensWithLightSize) {
    REQUIRE_MODULE("zkmellow");
    // Light from +X: the terminator runs down the middle of the sphere.
    auto scene = [](int lightSize) {
        // A negative size leaves the shader out of the scene; terminator(-1) uses this as its
        // baseline.
        std::string shader = lightSize < 0 ? ""
                                           : ", \"shaders\": [{\"module\": \"zkmellow\", "
                                             "\"server\": \"ZK_SoftLight\", \"options\": "
                                             "{\"Light Size\": " +
                                                 std::to_string(lightSize) + "}}]";
        // No ambient light and a black background keep the unlit side and the surroundings dark,
        // so they do not count as half-lit below.
        return "{" + farCamera(1.05, 1) +
               ", \"ambient\": 0, \"background\": [0, 0, 0], \"lights\": [{\"name\": \"Side\", "
               "\"type\": 0, \"direction\": [-1, 0, 0]}], \"objects\": [{\"name\": \"Ball\", "
               "\"geometry\": {\"type\": \"sphere\", \"resolution\": 64}, \"surface\": "
               "{\"color\": [0.8, 0.8, 0.8]}" +
               shader + "}]}";
    };
    // Width of the half-lit zone along the middle row, in pixels.
    auto terminator = [&](int lightSize) {
        const int size = 81;
        Image im = renderScene("softlight", scene(lightSize), size, size);
        // The limits are fractions of the row's brightest pixel, so a shader that dims or
        // brightens the whole ball does not change the count by that alone.
        double top = 0;
        for (int x = 0; x < size; ++x) top = std::max(top, pixel(im, x, size / 2).sum());
        int count = 0;
        for (int x = 0; x < size; ++x) {
            double b = pixel(im, x, size / 2).sum();
            // The comparison adds 0 or 1. Black pixels fail the lower limit, and in an entirely
            // black row top is 0 and the count stays 0, so an empty picture cannot pass for a wide
            // terminator.
            count += b > 0.05 * top && b < 0.6 * top;
        }
        return count;
    };
    int plain = terminator(-1), small = terminator(30), large = terminator(100);
    EXPECT_LT(plain, small);
    EXPECT_LT(small, large);
}

TEST(Effects, DeformShiftsColourWhereTheWaveStretches) {
    REQUIRE_MODULE("zkorvel");
    if (!hostHasObjectServices()) GTEST_SKIP() << "the host offers no object services yet";
    // Seen from above: a wave along X, y = 0.1 sin(2 pi x): steepest (most
    // stretched) at x = 0 and 0.5, flat at its crests x = 0.25 and -0.25.
    std::string json =
        "{\"camera\": {\"position\": [0, 40, 0], \"target\": [0, 0, 0], \"up\": [0, 0, -1], "
        "\"fov\": 3}, \"lights\": [{\"name\": \"Top\", \"type\": 0, \"direction\": [0, -1, 0], "
        "\"shadows\": false}], \"objects\": [{\"name\": \"Sheet\", \"geometry\": {\"type\": "
        "\"plane\", \"resolution\": 64}, \"deformers\": [{\"type\": \"wave\", \"axis\": \"x\", "
        "\"toward\": \"y\", \"amount\": 0.1, \"wavelength\": 1}], \"surface\": {\"color\": [0, "
        "0, 0.8]}, \"displacement\": {\"module\": \"zkorvel\", \"server\": \"ZK_field\"}, "
        "\"shaders\": [{\"module\": \"zkorvel\", \"server\": \"ZK_deform\", \"options\": "
        "{\"Color Effect%\": 130, \"\": [255, 0, 0]}}]}]}";
    const int size = 64;
    Image im = renderScene("deform", json, size, size);
    // The camera looks straight down from 40 above with a fov of 3, so half the square picture
    // shows tan(1.5 degrees) * 40 = 1.05 units. With up set to -Z, world +X runs to the right, as
    // columnOf expects.
    double half = std::tan(1.5 * 3.14159265358979323846 / 180) * 40;
    auto redShare = [&](double x) {
        Rgb p = pixel(im, columnOf(x, half, size), size / 2);
        return p.r / p.sum();
    };
    // At x = 0 the slope is 0.1 * 2 pi = 0.63, which stretches the sheet by sqrt(1 + 0.39) = 1.18;
    // at the crests the slope is 0. The margin of 0.2 keeps a slight tint from passing.
    EXPECT_GT(redShare(0), redShare(0.25) + 0.2);
    EXPECT_GT(redShare(0.5), redShare(-0.25) + 0.2);
}

namespace {

// One text for the renders being compared, so the number of jobs is the one thing that differs
// between them.
const char *kWorkersScene =
    "{\"camera\": {\"position\": [0, 0.5, 6], \"target\": [0, 0, 0], \"fov\": 35},"
    " \"lights\": [{\"name\": \"Key\", \"type\": 0, \"direction\": [-0.4, -0.5, -0.8]},"
    " {\"name\": \"Lamp\", \"type\": 1, \"position\": [2, 2, 2], \"intensity\": 0.5}],"
    " \"objects\": [{\"name\": \"Ball\", \"geometry\": {\"type\": \"sphere\", \"resolution\": 24},"
    " \"position\": [-1, 0, 0], \"surface\": {\"color\": [0.7, 0.2, 0.2], \"specular\": 0.5,"
    " \"mirror\": 0.2}, \"shaders\": [{\"module\": \"zklanry\", \"server\": \"ZK_lanry\"}]},"
    " {\"name\": \"Ring\", \"geometry\": {\"type\": \"torus\", \"resolution\": 24},"
    " \"position\": [1, 0, 0], \"rotation\": [60, 0, 0], \"surface\": {\"transparency\": 0.4},"
    " \"deformers\": [{\"type\": \"twist\", \"amount\": [[0, 0], [1, 40]]}]}]}";

}  // namespace

// Without a camera, or with "frame", the picture holds every object whole
// and fills most of its narrower side, at any shape of picture.
TEST(Framing, TheObjectsFillThePictureWhole) {
    // The text has no opening brace: a case puts one, with or without a camera entry, in front to
    // make whole JSON. Luminosity 1 with diffuse 0 makes the objects glow evenly, so no shaded
    // side drops out of the measured outline.
    const std::string objects = R"("objects": [{"name": "Post", "geometry": {"type": "cube"},
        "position": [7, -3, 2], "scale": [0.5, 1.5, 0.5], "rotation": [0, 30, 0],
        "surface": {"luminosity": 1, "diffuse": 0}},
        {"name": "Ball", "geometry": {"type": "sphere"}, "position": [4, -3, -1],
         "surface": {"luminosity": 1, "diffuse": 0}}]})";
    struct Case {
        const char *camera;
        int width, height;
    } cases[] = {
        {"{", 64, 48},
        {"{", 96, 32},
        {"{", 24, 72},
        {R"({"camera": {"frame": true, "fov": 20},)", 64, 48},
        {R"({"camera": {"frame": true, "position": [20, 5, 0]},)", 64, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        Image image = renderScene("framing", c.camera + objects, c.width, c.height);
        // The bounds start inside out, so the first bright pixel sets the four of them. Without
        // one, right stays -1 and the assertion below ends the test before the other bounds are
        // used.
        int left = c.width, right = -1, top = c.height, bottom = -1;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (image.row(y)[3 * x] > 0.5f) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "nothing in the picture";
        // An object cut off by the picture would touch its edge, so an empty row or column is
        // asked for on each side.
        EXPECT_GT(left, 0);
        EXPECT_GT(top, 0);
        EXPECT_LT(right, c.width - 1);
        EXPECT_LT(bottom, c.height - 1);
        // One direction is enough, since the shape of the group decides which side limits the
        // view. At 96x32 this means 23 rows or 68 columns.
        EXPECT_TRUE(right - left + 1 >= 0.7 * c.width || bottom - top + 1 >= 0.7 * c.height)
            << left << "," << top << " to " << right << "," << bottom;
    }
}

TEST(Workers, TwoJobsRenderExactlyWhatOneDoes) {
    REQUIRE_MODULE("zklanry");
    Image one = renderScene("workers", kWorkersScene, 40, 27, 1);
    Image two = renderScene("workers", kWorkersScene, 40, 27, 2);
    Image three = renderScene("workers", kWorkersScene, 40, 27, 3);
    // The floats are compared without a tolerance, so a result that depends on how the work is
    // split fails even where it would round to the same bytes.
    EXPECT_TRUE(one.rgb == two.rgb);
    EXPECT_TRUE(one.rgb == three.rgb);
}

// The probe is the render of that pixel: the same camera samples and
// shaders give the bytes the image holds, and flat shading or the file's
// normals reach the sample the shaders see.
TEST(Probe, GivesThePixelTheImageHolds) {
    REQUIRE_MODULE("zkplush");
    zkrender::RenderOptions o;
    o.scenePath = std::string(ZK_SOURCE_DIR) + "/scenes/gallery/velvet.json";
    o.width = 48;
    o.height = 32;
    o.samples = 3;
    o.modulesDir = ZK_MODULE_DIR;
    std::vector<uint8_t> image = zkrender::toBytes(zkrender::render(o));
    for (auto [x, y] : {std::pair{20, 15}, std::pair{0, 0}, std::pair{30, 20}}) {
        zkhost::Json probe = zkrender::probe(o, x, y);
        ASSERT_EQ(probe["samples"].size(), 3u);
        // Pixel (20, 15) starts at byte (15 * 48 + 20) * 3 = 2220.
        const uint8_t *want = &image[(static_cast<size_t>(y) * o.width + x) * 3];
        EXPECT_EQ(probe["bytes"], zkhost::Json({want[0], want[1], want[2]})) << x << "," << y;
    }

    // SMOOTH is a placeholder; the text becomes JSON when probeNormal puts a bare true or false in
    // its place.
    std::string scene = R"({"camera": {"position": [0, 0, 4]},
        "objects": [{"name": "Ball", "geometry": {"type": "sphere", "resolution": 12}, "smooth": SMOOTH}]})";
    auto probeNormal = [&](const char *smooth) {
        // Works on a copy, so the placeholder is still there for the second call. The options are
        // shared, though: scenePath and samples stay as the last call set them, and the final
        // check runs with those.
        std::string text = scene;
        text.replace(text.find("SMOOTH"), 6, smooth);
        o.scenePath = writeScene(std::string("probe_") + smooth, text);
        o.samples = 1;
        // The pixel has to land on the ball for there to be a first hit. It lies a little off the
        // centre (24, 16).
        zkhost::Json hit = zkrender::probe(o, 26, 14)["samples"][0]["hits"][0]["filled"];
        return std::pair{hit["normal"], hit["geometricNormal"]};
    };
    auto smooth = probeNormal("true"), flat = probeNormal("false");
    // Smooth shading hands the shaders a normal blended across the facet, which differs from the
    // facet's own; flat shading hands them the facet's own, so the two are equal.
    EXPECT_NE(smooth.first, smooth.second);
    EXPECT_EQ(flat.first, flat.second);
    // Columns of a picture 48 wide run from 0 to 47, so 48 is the first one outside.
    EXPECT_THROW(zkrender::probe(o, 48, 0), zkhost::Error);
}

// The scene is a copy of an earlier Lanry gallery scene, kept apart so the
// gallery may be retuned for its looks.
TEST(Golden, LanrySceneStillLooksTheSame) {
    REQUIRE_MODULE("zklanry");
    zkrender::RenderOptions o;
    o.scenePath = std::string(ZK_SOURCE_DIR) + "/tests/render/golden-lanry.json";
    o.width = 64;
    o.height = 32;
    o.modulesDir = ZK_MODULE_DIR;
    std::vector<uint8_t> got = zkrender::toBytes(zkrender::render(o));
    std::string golden = std::string(ZK_SOURCE_DIR) + "/tests/render/golden-lanry.png";
    // With the variable set, even to an empty value, the golden file is replaced before it is read
    // back below, so such a run compares the render with itself and accepts the new look.
    if (std::getenv("ZK_UPDATE_GOLDEN")) {
        std::string error;
        ASSERT_TRUE(zkrender::writePng(golden, o.width, o.height, got, error)) << error;
    }
    zkrender::ChannelImage want, have;
    std::string error;
    ASSERT_TRUE(zkrender::readChannels(golden, want, error)) << error;
    have.width = o.width;
    have.height = o.height;
    have.names = {"R", "G", "B"};
    // The bytes are interleaved while a ChannelImage holds one plane per channel: byte 7 goes to
    // plane 1, G, at pixel 2. The 6144 bytes of 64 x 32 pixels make 2048 values a plane.
    have.planes.assign(3, std::vector<float>(got.size() / 3));
    for (size_t i = 0; i < got.size(); ++i) have.planes[i % 3][i / 3] = got[i] / 255.0f;
    // Rounding in the ray tracer may move an edge pixel by a few steps; the
    // shading may not.  At most 1 % of the values beyond 2 steps.
    const zkrender::Comparison c = zkrender::compareImages(want, have, 2.5 / 255);
    ASSERT_TRUE(c.mismatch.empty()) << c.mismatch;
    // The limit of 2.5 / 255 lies midway between two byte steps, so a difference of 2 stays within
    // it and one of 3 is beyond, with room for rounding in the floats.
    size_t beyond = 0;
    std::string measures;
    for (const zkrender::ChannelDifference &d : c.channels) {
        beyond += d.beyond;
        measures += " " + d.name + ": largest " + std::to_string(d.largest * 255) + " steps, rms " +
                    std::to_string(d.rms * 255) + ", " + std::to_string(d.beyond) + " beyond;";
    }
    // Integer division: 6144 / 100 allows 61 values, counted over the three channels together.
    EXPECT_LE(beyond, got.size() / 100) << measures;
}

TEST(BadScenes, FailWithOneLineNamingTheProblem) {
    struct Case {
        const char *json;
        const char *expected;
    };
    // The expected text is what leads a user to the mistake: the wrong value, as with cone, the
    // key, as with fov, or the file, as with missing.obj. It is matched as part of the message, so
    // the wording around it may change.
    const Case cases[] = {
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cone\"}}]}", "cone"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"sphere\", "
         "\"resolution\": 0}}]}",
         "resolution"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"obj\", \"file\": "
         "\"missing.obj\"}}]}",
         "missing.obj"},
        {"{\"camera\": {\"position\": [0, 0, 0], \"target\": [0, 0, 0]}}", "target"},
        {"{\"camera\": {\"fov\": 190}}", "fov"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, "
         "\"deformers\": [{\"type\": \"melt\"}]}]}",
         "melt"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, "
         "\"deformers\": [{\"type\": \"wave\", \"amount\": [[1, 0], [0, 1]]}]}]}",
         "key times"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, "
         "\"scale\": 0}]}",
         "scale"},
        {"{\"objects\": [{\"name\": \"A\", \"points\": [[0, 0, 0], [1, 0, 0]], "
         "\"polygons\": [[0, 1, 5]]}]}",
         "polygon 0"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, "
         "\"surface\": {\"color\": \"red\"}}]}",
         "color"},
        {"{\"lights\": [{\"name\": \"L\", \"type\": 0, \"intensity\": \"bright\"}]}", "intensity"},
        {"{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, "
         "\"shaders\": [{\"module\": \"nosuchmodule\", \"server\": \"ZK_x\"}]}]}",
         "nosuchmodule"},
        {"{\"maxDepth\": 99}", "maxDepth"},
        {"{not json", "JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            renderScene("bad", c.json, 8, 8);
            // Reached when the render returns instead of throwing. It records the failure and lets
            // the remaining cases run; an exception of another type would leave the loop and end
            // the test.
            ADD_FAILURE() << "rendered a bad scene";
        } catch (const zkhost::Error &e) {
            std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(BadScenes, WorkersReportAModuleThatFails) {
    // The module is checked in the workers; its failure must come back as
    // the render's error, not as a half-drawn picture.
    try {
        // The table above holds the same fault with one job. Here the last argument asks for two,
        // so the error has to travel from a worker back to the caller.
        renderScene("badworker",
                    "{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, "
                    "\"shaders\": [{\"module\": \"nosuchmodule\", \"server\": \"ZK_x\"}]}]}",
                    8, 8, 2);
        ADD_FAILURE() << "rendered a bad scene";
    } catch (const zkhost::Error &e) {
        EXPECT_NE(std::string(e.what()).find("nosuchmodule"), std::string::npos) << e.what();
    }
}
