/*
 * Renders a range of frames one after another and packs them into one endlessly looping, lossless
 * WebP. renderAnimation first settles what can fail cheaply (frame range, size, scene, output),
 * then collects each frame's RGB bytes in memory. encodeAnimation gets them all at the end, so
 * memory grows with the number of frames, and the animation is written only once it is completely
 * encoded.
 */
#include "zkrender/animation.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <memory>

#include "zkhost/command_options.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/json.h"
#include "zkrender/scene.h"

namespace zkrender {

using zkhost::Error;

static_assert(kMaxAnimationSide == WEBP_MAX_DIMENSION, "libwebp's own limit");

std::vector<uint8_t> encodeAnimation(int width, int height,
                                     const std::vector<std::vector<uint8_t>> &frames,
                                     int milliseconds) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw Error("animation: libwebp version mismatch");
    options.anim_params.loop_count = 0;  // forever
    // The deleter frees the encoder on each throw below as well as on return.
    std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder *)> encoder(
        WebPAnimEncoderNew(width, height, &options), WebPAnimEncoderDelete);
    if (!encoder) throw Error("animation: cannot start the encoder");
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw Error("animation: libwebp version mismatch");
    // Lossless keeps the frames' pixels exactly as rendered; the renders'
    // flat backgrounds compress well that way.
    config.lossless = 1;
    // For lossless encoding quality sets the effort spent on compression, not how much is lost.
    config.quality = 75;
    config.method = 4;
    int timestamp = 0;
    for (const std::vector<uint8_t> &rgb : frames) {
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) throw Error("animation: libwebp version mismatch");
        picture.width = width;
        picture.height = height;
        // Must be set before the import: libwebp would otherwise convert the frame to YUV and lose
        // colour before the lossless encoder sees it.
        picture.use_argb = 1;
        if (!WebPPictureImportRGB(&picture, rgb.data(), width * 3)) {
            WebPPictureFree(&picture);
            throw Error("animation: out of memory");
        }
        bool added = WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config) != 0;
        // Freed before the result is looked at, so a refused frame is released too.
        WebPPictureFree(&picture);
        if (!added)
            throw Error(std::string("animation: ") + WebPAnimEncoderGetError(encoder.get()));
        timestamp += milliseconds;
    }
    // A null picture ends the stream, and its timestamp ends the last frame: three frames of 40 ms
    // start at 0, 40 and 80, and this call passes 120.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr))
        throw Error(std::string("animation: ") + WebPAnimEncoderGetError(encoder.get()));
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder.get(), &data))
        throw Error(std::string("animation: ") + WebPAnimEncoderGetError(encoder.get()));
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

void renderAnimation(RenderOptions options, int first, int last,
                     const std::function<void(int, int)> &frameDone) {
    zkhost::checkFrames(first, last);
    // With both at zero no size was given here; the check after settleImage covers that case.
    if (options.width || options.height)
        zkhost::checkSize(options.width, options.height, kMaxAnimationSide);
    // Read once: standard input cannot be read again for every frame.
    zkhost::Scene scene = options.scene.is_null()
                              ? loadRenderScene(options.scenePath)
                              : readRenderScene(options.scene, options.scenePath);
    if (options.scene.is_null()) options.scene = scene.json;
    settleImage(options, scene);
    if (!zkhost::sizeWithin(options.width, options.height, kMaxAnimationSide))
        throw Error(scene.path + ": image: \"size\" " + std::to_string(options.width) + "x" +
                    std::to_string(options.height) + ": " + zkhost::sizeRule(kMaxAnimationSide) +
                    " for an animation");
    // WebP timestamps are whole milliseconds: 24 frames per second give 41.67, rounded to 42.
    // Above 2000 per second the rounding gives 0, so 1 is the least.
    const int milliseconds =
        std::max(1, static_cast<int>(std::lround(1000.0 / scene.framesPerSecond)));
    // The output is checked before the first frame costs anything.
    zkhost::checkWritable(options.output, "the animation");
    std::vector<std::vector<uint8_t>> frames;
    const int total = last - first + 1;
    for (int frame = first; frame <= last; ++frame) {
        options.frameGiven = true;
        options.frame = frame;
        Image image = render(options);
        frames.push_back(toBytes(image));
        if (frameDone) frameDone(frame - first + 1, total);
        // The next frame is asked for at the size this one came out at, and encodeAnimation takes
        // the same size for all of them.
        options.width = image.width;
        options.height = image.height;
    }
    std::vector<uint8_t> bytes =
        encodeAnimation(options.width, options.height, frames, milliseconds);
    zkhost::writeOutput(options.output, std::string(bytes.begin(), bytes.end()), "the animation");
}

}  // namespace zkrender
