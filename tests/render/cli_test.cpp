// zkhost render as a user drives it: the image format chosen by the name,
// standard streams, the output checked before rendering, the command line's
// errors, and the progress bar's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "progress.h"
#include "run_program.h"
#include "zkhost/json.h"
#include "zkrender/image.h"

namespace {

using testrun::Result;
using testrun::temp;

// A bright sphere: its luminosity takes the linear values above 1.
const char *kScene = R"({"lights": [{"name": "Key", "direction": [0, 0, -1]}],
  "objects": [{"name": "Ball", "geometry": {"type": "sphere", "resolution": 12},
               "surface": {"color": [1, 0.5, 0.25], "luminosity": 3}}]})";

// Runs `zkhost render` with the arguments its callers share. A size of 24x16 is added only when no
// argument is exactly `--size`, so a case can set its own; a test of the scene's own size cannot
// use this helper.
Result render(std::vector<std::string> args, const testrun::Options &options = {}) {
    args.insert(args.begin(), "render");
    if (std::find(args.begin(), args.end(), "--size") == args.end())
        args.insert(args.end(), {"--size", "24x16"});
    args.insert(args.end(), {"--modules", ZK_MODULE_DIR});
    return testrun::run(ZKHOST_PATH, args, options);
}

// Renders one scene to files and through pipes and compares the results byte for byte, so separate
// runs have to give the same bytes.
TEST(RenderCli, FormatFromTheNameAndStandardStreams) {
    const std::string scene = testrun::writeTemp("bright.json", kScene);
    // The upper-case suffix has to choose EXR too.
    const std::string png = temp("bright.png"), exr = temp("bright.EXR");
    ASSERT_EQ(render({scene, "-o", png}).status, 0);
    Result exrRun = render({scene, "-o", exr});
    ASSERT_EQ(exrRun.status, 0) << exrRun.err;

    zkrender::Image linear;
    std::string error;
    ASSERT_TRUE(zkrender::readExr(exr, linear, error)) << error;
    ASSERT_EQ(linear.width, 24);
    ASSERT_EQ(linear.height, 16);
    float brightest = 0;
    for (float v : linear.rgb) brightest = std::max(brightest, v);
    EXPECT_GT(brightest, 2.0f);  // kept, not clamped to the display range
    // The same render: the PNG is the EXR's values through the display mapping.
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(zkrender::readPng(png, w, h, bytes, error)) << error;
    EXPECT_EQ(bytes, zkrender::toBytes(linear));

    // "-" for the scene and for the image; --format when the name cannot say.
    Result piped = render({"-", "-o", "-"}, {kScene, "", {}, ""});
    // The scene was fed as standard input. With no name to go by and no --format, the image is
    // PNG, as the comparison with the PNG file shows.
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, testrun::readFile(png));
    Result exrOut = render({scene, "-o", "-", "--format", "exr"});
    ASSERT_EQ(exrOut.status, 0) << exrOut.err;
    EXPECT_EQ(exrOut.out, testrun::readFile(exr));
    remove(png.c_str());
    remove(exr.c_str());

#ifdef ZK_ANIMATION
    // --frames reads a piped scene once for all its frames.
    const std::string webp = temp("bright.webp");
    // Both ends count: three frames, 0 to 2. The file made here is what the piped run has to
    // match.
    Result frames = render({scene, "--frames", "0:2", "-o", webp});
    ASSERT_EQ(frames.status, 0) << frames.err;
    Result framesPiped = render({"-", "--frames", "0:2", "-o", "-"}, {kScene, "", {}, ""});
    ASSERT_EQ(framesPiped.status, 0) << framesPiped.err;
    // A WebP file is a RIFF container: "RIFF" in bytes 0 to 3, a length in 4 to 7, "WEBP" in 8 to
    // 11.
    EXPECT_EQ(framesPiped.out.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(framesPiped.out.compare(8, 4, "WEBP"), 0);
    EXPECT_EQ(framesPiped.out, testrun::readFile(webp));
    remove(webp.c_str());
#endif
}

// The scene's "image" gives the size and samples; --size and --samples
// override each on its own.
TEST(RenderCli, TheScenesImageUnlessAnOptionSaysOtherwise) {
    const std::string scene =
        testrun::writeTemp("sized.json", R"({"image": {"size": [30, 12], "samples": 3},
          "objects": [{"name": "Ball", "geometry": {"type": "sphere", "resolution": 6}}]})");
    // Each row gives some options and the size and samples that should result. A row that sets one
    // of the two expects the scene's value for the other.
    struct Case {
        std::vector<std::string> options;
        int width, height;
        size_t samples;
    } cases[] = {
        {{}, 30, 12, 3},
        {{"--size", "20x10"}, 20, 10, 3},
        {{"--samples", "2"}, 30, 12, 2},
    };
    for (const Case &c : cases) {
        // Calls the program directly, since render() would add --size 24x16 and hide the scene's
        // own size. A probe reports size and samples as JSON, with no image to read back.
        std::vector<std::string> args = {"render", scene,       "--probe",
                                         "0,0",    "--modules", ZK_MODULE_DIR};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result probed = testrun::run(ZKHOST_PATH, args);
        ASSERT_EQ(probed.status, 0) << probed.err;
        const zkhost::Json probe = zkhost::Json::parse(probed.out);
        EXPECT_EQ(probe["size"], zkhost::Json::array({c.width, c.height})) << probed.out;
        // The probe lists one entry per sample, so the count is the length of the list.
        EXPECT_EQ(probe["samples"].size(), c.samples);
    }
    // A pixel outside the scene's own size is refused as one outside --size is.
    const Result outside =
        testrun::run(ZKHOST_PATH, {"render", scene, "--probe", "30,0", "--modules", ZK_MODULE_DIR});
    // Columns run from 0 to 29, so 30 is the first one outside.
    EXPECT_EQ(outside.status, 2);
    EXPECT_NE(outside.err.find("30,0 is outside the 30x12 image"), std::string::npos)
        << outside.err;
}

TEST(RenderCli, BadOutputAndOptionsAreRefusedBeforeRendering) {
    // Exit statuses: 2 when the command line is wrong, 1 when it is well formed but the work
    // cannot be done.
    constexpr int usage = 2, failure = 1;
    const std::string scene = testrun::writeTemp("bright.json", kScene);
    const std::string missing = temp("no-such-folder");
    const std::string image = temp("image.png");
    std::string points;
    // Builds 65536 points, one more than an object may have; the comma goes before each but the
    // first.
    for (int i = 0; i < 65536; ++i) points += i ? ",[0,0,0]" : "[0,0,0]";
    const std::string big =
        testrun::writeTemp("big.json", R"({"objects": [{"name": "Big", "points": [)" + points +
                                           R"(], "polygons": [[0, 1, 2]]}]})");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        // The folder is checked first: this scene would fail only later.
        {{temp("missing.json"), "-o", missing + "/a.png"},
         failure,
         missing + "/a.png: cannot write the image: folder " + missing +
             ": No such file or directory"},
        {{scene, "-o", scene + "/a.png"}, failure, scene + ": Not a directory"},
        {{scene, "-o", ::testing::TempDir() + "/"}, usage, "no image suffix"},
        {{scene, "-o", temp("a.jpg")}, usage, "unknown image format \".jpg\"; name a .png or .exr"},
        {{scene, "-o", temp("a.WebP")}, usage, "an animated WebP needs --frames A:B"},
        {{scene, "-o", image, "--format", "exr"}, usage, "does not end in .exr"},
        {{scene, "-o", image, "--format", "tiff"}, usage, "--format: tiff not in {png,exr}"},
        {{scene, "--out", image},
         usage,
         "render: unknown option \"--out\" (did you mean \"--output\"?)"},
        {{scene, "-o", image, "--sampels", "4"},
         usage,
         "render: unknown option \"--sampels\" (did you mean \"--samples\"?)"},
        {{scene}, usage, "render: --output is required (or --probe X,Y)"},
        {{scene, "--size", "8x8", "--probe", "8,0"},
         usage,
         "render: --probe 8,0: outside the 8x8 image"},
        {{scene, "--probe", "1;2"}, usage, "render: --probe 1;2: expected X,Y"},
        {{scene, "--probe", "1,2", "-o", image}, usage, "excludes"},
        {{scene, "-o", image, "--frames", "0:1"},
         usage,
         "image.png: --frames writes an animated WebP; name a .webp file"},
        {{scene, "-o", temp("a.webp"), "--frames", "0:1", "--frame", "3"},
         usage,
         "--frame excludes --frames"},
        {{scene, "-o", temp("a.webp"), "--frames", "0:1", "--format", "png"},
         usage,
         "--format: not with --frames"},
        {{scene, "-o", missing + "/a.webp", "--frames", "0:1"},
         failure,
         missing + "/a.webp: cannot write the animation: folder " + missing},
        {{big, "-o", image},
         failure,
         big + ": object \"Big\": more than 65535 points (it has 65536)"},
    };
    for (const Case &c : cases) {
        Result result = render(c.args);
        EXPECT_EQ(result.status, c.status) << c.message;
        // One newline means one line of error: no usage text or second message comes with it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos)
            << result.err << "  expected: " << c.message;
    }
    // The size arguments at the end of render() are valid: nothing here was
    // rendered or written.
    EXPECT_TRUE(testrun::readFile(image).empty());

    // A write that fails after the render says why.
    Result full = render({scene, "-o", "-"}, {"", "", {}, "/dev/full"});
    // /dev/full is a Linux device that fails a write as if the disk had no space, so the render
    // gets through and writing its result is what fails. That is a failure, not bad usage.
    EXPECT_EQ(full.status, failure);
    EXPECT_NE(full.err.find("standard output: cannot write the image: No space left on device"),
              std::string::npos)
        << full.err;
}

// A disk that fills while the output is written (a file-size limit here)
// leaves the previous file as it was and no temporary beside it.
TEST(RenderCli, AFullDiskLeavesThePreviousFileAndNoTemporary) {
    const std::string scene = std::string(ZK_SOURCE_DIR) + "/scenes/gallery/deform.json";
    const std::string dir = temp("full");
    // Starts from a new, empty folder, so that the listing at the end shows just what this test
    // left.
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir '" + dir + "'").c_str()), 0);
    struct Case {
        std::string name;
        std::vector<std::string> args;
    } cases[] = {
        {"out.png", {}},
        {"out.exr", {}},
#ifdef ZK_ANIMATION
        {"out.webp", {"--frames", "0:1"}},
#endif
    };
    for (const Case &c : cases) {
        const std::string path = dir + "/" + c.name;
        // The temporary stream is closed at the end of this statement, so the old contents are in
        // the file before the program runs.
        std::ofstream(path, std::ios::binary) << "the previous file";
        // Giving --size keeps render() from adding its smaller one; the output has to be larger
        // than the 512-byte limit for the write to fail.
        std::vector<std::string> args = {scene, "-o", path, "--size", "48x32"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each file is over 1 KB; the message still fits.
        Result result = render(args, {"", "", {}, "", 512});
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(path + ": cannot write the "), std::string::npos) << result.err;
        // The newline right after the note shows that the message itself was not cut short by the
        // limit.
        EXPECT_NE(result.err.find(": File too large (the file is unchanged)\n"), std::string::npos)
            << result.err;
        EXPECT_EQ(testrun::readFile(path), "the previous file") << c.name;
    }
    // -A also lists names that start with a dot, so a hidden temporary would show here.
    Result listing = testrun::run("/bin/ls", {"-A", dir});
#ifdef ZK_ANIMATION
    EXPECT_EQ(listing.out, "out.exr\nout.png\nout.webp\n");
#else
    EXPECT_EQ(listing.out, "out.exr\nout.png\n");
#endif
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The values render and serve share are read by one parser: the same
// limits and messages, and exit status 2.  The scene does not exist, so a
// value let through would fail later with status 1 instead of serving.
TEST(OptionLimits, RenderAndServeRefuseTheSameValuesAlike) {
    const std::string missing = temp("missing.json");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Frame ranges include both ends, so 0:10000 asks for 10001 frames. 0:1000000 breaks the count
    // limit as well, and the range message has to win. The parser takes no minus sign: -1:4 is
    // malformed here, while renderAnimation() given -1 complains of the range.
    const Case shared[] = {
        {{"--size", "0x0"}, "--size 0x0: width and height must be 1 to 16384"},
        {{"--size", "100000x100000"}, "--size 100000x100000: width and height must be 1 to 16384"},
        {{"--size", "99999999999999x1"}, "--size 99999999999999x1: width and height must be"},
        {{"--size", "10by10"}, "--size 10by10: expected WxH"},
        {{"--samples", "0"}, "--samples 0: must be 1 to 1024"},
        {{"--samples", "many"}, "--samples many: expected a whole number"},
        {{"--jobs", "0"}, "--jobs 0: must be 1 to 256"},
        {{"--jobs", "999"}, "--jobs 999: must be 1 to 256"},
        {{"--frames", "5:1"}, "--frames 5:1: the first frame is after the last"},
        {{"--frames", "-1:4"}, "--frames -1:4: expected A:B"},
        {{"--frames", "0:10000"}, "--frames 0:10000: at most 10000 frames (10001 given)"},
        {{"--frames", "0:1000000"}, "--frames 0:1000000: frames are 0 to 999999"},
    };
    std::vector<std::pair<std::string, Case>> cases;
    for (const Case &c : shared) {
        // Render also needs an output. The .webp name suits the --frames rows; for the others it
        // would itself be refused, so their messages also show that option values are checked
        // before the name.
        Case render = c;
        render.args.insert(render.args.begin(), {missing, "-o", temp("a.webp")});
        cases.push_back({"render", render});
#ifdef ZKHOST_SERVES
        Case serve = c;
        serve.args.insert(serve.args.begin(), missing);
        cases.push_back({"serve", serve});
#endif
    }
    // Rows for one command alone. With --frames the largest side is 16383, one less than the limit
    // in the shared rows.
    const std::vector<std::pair<std::string, Case>> own = {
        {"render", {{missing, "--probe", "1,1", "--frames", "0:5"}, "excludes"}},
        {"render",
         {{missing, "-o", temp("a.webp"), "--frames", "0:1", "--size", "16384x16"},
          "--size 16384x16: width and height must be 1 to 16383"}},
#ifdef ZKHOST_SERVES
        {"serve", {{missing, "--port", "99999"}, "--port 99999: must be 0 to 65535"}},
        {"serve", {{missing, "--port", "-1"}, "--port -1: must be 0 to 65535"}},
        {"serve", {{}, "serve: SCENE is required"}},
#endif
    };
    cases.insert(cases.end(), own.begin(), own.end());
    for (const auto &[command, c] : cases) {
        std::vector<std::string> args = c.args;
        // The command goes first and the modules last. render() is not used, as it knows one
        // command and would add its own --size.
        args.insert(args.begin(), command);
        args.insert(args.end(), {"--modules", ZK_MODULE_DIR});
        Result result = testrun::run(ZKHOST_PATH, args);
        EXPECT_EQ(result.status, 2) << command << ": " << c.message << "\n" << result.err;
        // rfind at position 0 asks whether the text starts with this: the error has to name the
        // command it came from.
        EXPECT_EQ(result.err.rfind("zkhost: " + command + ": ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos)
            << result.err << "  expected: " << c.message;
    }
}

// As the columns shrink, the line gives up the word "rendering", then the times, then the bar,
// then the percentage. The time left is elapsed * (total - done) / done: 25 of 100 in 3 s gives 3
// * 75 / 25 = 9 s. With nothing done there is no rate to go by, hence -:--.
TEST(RenderProgress, LineFitsTheTerminalAndShowsTheTimes) {
    struct Case {
        int done, total;
        double elapsed;
        int columns;
        std::string line;
    } cases[] = {
        {0, 100, 0.4, 80,
         "rendering [                                     ]   0%  0:00 elapsed  -:-- left"},
        {25, 100, 3, 80,
         "rendering [#########                            ]  25%  0:03 elapsed  0:09 left"},
        {100, 100, 75, 80,
         "rendering [########################################] 100%  1:15 elapsed  done"},
        {1, 2, 3725, 80,
         "rendering [###############                ]  50%  1:02:05 elapsed  1:02:05 left"},
        {50, 100, 2, 40, "[###    ]  50%  0:02 elapsed  0:02 left"},
        {50, 100, 2, 20, "[######      ]  50%"},
        {50, 100, 2, 6, " 50%"},
        {50, 100, 2, 1, ""},
    };
    // The filled part is rounded down: at 40 columns the bar has 7 cells, and half of them is 3.5,
    // drawn as 3.
    for (const Case &c : cases)
        EXPECT_EQ(zkrender::progressLine(c.done, c.total, c.elapsed, c.columns), c.line)
            << c.columns;
    // Sweeps the widths between and beyond the rows above. The line has to stay strictly shorter
    // than the terminal, so the cursor does not wrap; at 1 column that leaves an empty line. 0, 7
    // and 100 cover no estimate, an estimate and done.
    for (int columns = 1; columns <= 200; ++columns)
        for (int done : {0, 7, 100})
            EXPECT_LT(static_cast<int>(zkrender::progressLine(done, 100, 100, columns).size()),
                      std::max(columns, 1))
                << columns;
}

}  // namespace
