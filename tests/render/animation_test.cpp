// render --frames: every frame of the animated WebP is exactly the image a
// render of that frame gives, shown for one frame time; bad ranges and
// outputs are refused before anything renders.
#include "zkrender/animation.h"

#include <gtest/gtest.h>
#include <webp/demux.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zkhost/error.h"

namespace {

// What decode() reads back from an animated WebP. The two vectors grow together, so frames[k]
// ended at timestamps[k] milliseconds; a file that could not be opened as an animation leaves zero
// sizes and no frames.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;  // RGB
    std::vector<int> timestamps;
};

Decoded decode(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // WebPData only points at the bytes, so `bytes` has to outlive the decoder.
    WebPData data = {bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    Decoded out;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    // A missing or unreadable file ends here with no frames, which the caller's check of the frame
    // count reports.
    if (!decoder) return out;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    out.width = static_cast<int>(info.canvas_width);
    out.height = static_cast<int>(info.canvas_height);
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        // The decoder owns this buffer and reuses it for the next frame, so the pixels are copied
        // out before the loop goes round.
        uint8_t *rgba = nullptr;
        int timestamp = 0;
        // A frame that fails to decode ends the loop early, so damage shows up as too few frames.
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) break;
        std::vector<uint8_t> rgb;
        // Keeps bytes 0 to 2 of each four-byte pixel and drops alpha, to match the RGB bytes that
        // toBytes() gives.
        for (int i = 0; i < out.width * out.height; ++i)
            rgb.insert(rgb.end(), rgba + 4 * i, rgba + 4 * i + 3);
        out.frames.push_back(rgb);
        out.timestamps.push_back(timestamp);
    }
    WebPAnimDecoderDelete(decoder);
    return out;
}

zkrender::RenderOptions deformScene(const std::string &output) {
    zkrender::RenderOptions o;
    o.scenePath = std::string(ZK_SOURCE_DIR) + "/scenes/gallery/deform.json";
    o.output = output;
    o.width = 40;
    o.height = 20;
    o.jobs = 2;
    o.modulesDir = ZK_MODULE_DIR;
    return o;
}

TEST(Animation, EveryFrameIsTheRenderOfThatFrame) {
    const std::string path = ::testing::TempDir() + "/zkrender_anim.webp";
    zkrender::RenderOptions o = deformScene(path);
    int reported = 0;
    // Both ends count, so 3 to 6 is four frames. `reported` keeps the last `done`, which has to
    // reach the total.
    zkrender::renderAnimation(o, 3, 6, [&](int done, int total) {
        EXPECT_EQ(total, 4);
        reported = done;
    });
    EXPECT_EQ(reported, 4);
    Decoded anim = decode(path);
    // Stops the test on a wrong count, as the loop below indexes both vectors up to 3.
    ASSERT_EQ(anim.frames.size(), 4u);
    EXPECT_EQ(anim.width, 40);
    EXPECT_EQ(anim.height, 20);
    // Entry k is scene frame 3 + k, and its pixels must match exactly, so the WebP has to be
    // lossless. Durations are whole milliseconds: 1000 / 30 is cut to 33, so the fourth frame ends
    // at 132, not 133.
    for (int k = 0; k < 4; ++k) {
        zkrender::RenderOptions one = deformScene("");
        one.frameGiven = true;
        one.frame = 3 + k;
        EXPECT_EQ(anim.frames[k], zkrender::toBytes(zkrender::render(one))) << "frame " << 3 + k;
        // 30 frames a second; the decoder gives each frame's end time.
        EXPECT_EQ(anim.timestamps[k], 33 * (k + 1));
    }
    // The wave travels: the frames are not all alike.
    EXPECT_NE(anim.frames.front(), anim.frames.back());
}

TEST(Animation, RefusesBadRangesAndOutputsBeforeRendering) {
    const std::string dir = ::testing::TempDir();
    struct Case {
        int first, last;
        std::string output, message;
        // Defaults to deformScene()'s width, so the one row that is about size is the one that
        // gives it.
        int width = 40;
    } cases[] = {
        {5, 4, dir + "/a.webp", "--frames 5:4: the first frame is after the last"},
        {-1, 4, dir + "/a.webp", "--frames -1:4: frames are 0 to 999999"},
        {0, 10000, dir + "/a.webp", "--frames 0:10000: at most 10000 frames"},
        // libwebp's own limit is one less than a still image's.
        {0, 1, dir + "/a.webp", "--size 16384x20: width and height must be 1 to 16383", 16384},
        {0, 2, dir + "/no/such/folder/a.webp", "cannot write"},
    };
    for (const Case &c : cases) {
        try {
            zkrender::RenderOptions options = deformScene(c.output);
            options.width = c.width;
            zkrender::renderAnimation(options, c.first, c.last);
            ADD_FAILURE() << c.first << ":" << c.last << " " << c.output << " was taken";
        } catch (const zkhost::Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The scene's own size, under the same limit.
    zkrender::RenderOptions sized = deformScene(dir + "/a.webp");
    sized.width = sized.height = 0;
    // scenePath still names the gallery file, but the expected message quotes 16384x8, so the
    // scene given here has to be the one used. The height is within the limit; the width is one
    // over.
    sized.scene = zkhost::Json::parse(R"({"image": {"size": [16384, 8]}})");
    try {
        zkrender::renderAnimation(sized, 0, 1);
        ADD_FAILURE() << "a 16384-wide animation was taken";
    } catch (const zkhost::Error &e) {
        EXPECT_NE(std::string(e.what()).find(
                      "image: \"size\" 16384x8: width and height must be 1 to 16383"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
