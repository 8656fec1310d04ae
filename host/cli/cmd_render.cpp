// zkhost render SCENE.json -o IMAGE [--format png|exr] [--frame N]
//   [--size WxH] [--samples K] [--jobs J]: a ray-traced preview of the scene
//   with every module run as the host application runs it.  With --frames
//   A:B -o ANIM.webp, the frames A to B as an animated WebP.
// zkhost render SCENE.json --probe X,Y [...]: instead of an image, what
//   the renderer and the shaders did at one pixel, as JSON (zkrender/job.h).
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "command.h"
#include "zkhost/command_options.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkrender/job.h"
#ifdef ZK_ANIMATION
#include "zkrender/animation.h"
#endif

namespace zkhost::cli {
namespace {

// Turns the render command line into one RenderOptions and hands it to one of three ends:
// zkrender::probe for JSON about a pixel, renderAnimation for a range of frames, or renderToFile
// for a still. setup only declares options; the lambda it returns runs after parsing and reads the
// strings CLI11 filled, which both hold through shared_ptr. Sizes, pixels and counts stay text
// until then, so that a malformed one ends as a UsageError and main's usage exit status.
// chooseFormat then settles a still's format from its name and --format.
zkrender::ImageFormat chooseFormat(const std::string &output, const std::string &format) {
    zkrender::ImageFormat byName = zkrender::ImageFormat::Png;
    // byName counts only when named is true; its initial Png is no finding about the name.
    const bool named = zkrender::formatFromName(output, byName);
    if (format.empty()) {
        if (output == "-") return zkrender::ImageFormat::Png;
        if (named) return byName;
        const size_t slash = output.find_last_of('/');
        const size_t dot = output.find_last_of('.');
        // A dot before the last slash belongs to a folder: in "out.d/frame" the dot is at 3 and
        // the slash at 5, so the name has no suffix.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            throw UsageError("-o " + output + ": no image suffix; name a .png or .exr file");
        std::string suffix = output.substr(dot);
        // The cast keeps bytes above 127 from reaching tolower as negative values, which it does
        // not accept. Only this copy is lowered; the message below quotes the suffix as typed.
        for (char &c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".webp")
            throw UsageError("-o " + output +
                             ": an animated WebP needs --frames A:B; a still is a .png or .exr");
        throw UsageError("-o " + output + ": unknown image format \"" + output.substr(dot) +
                         "\"; name a .png or .exr file");
    }
    // The IsMember check in setup lets only png and exr through, so whatever is not exr is png.
    zkrender::ImageFormat chosen =
        format == "exr" ? zkrender::ImageFormat::Exr : zkrender::ImageFormat::Png;
    // An explicit format must agree with the name: "a.png" with exr is refused, and so is "a.tga"
    // with png, as its suffix is not recognized. Standard output has no name to contradict.
    if (output != "-" && (!named || byName != chosen))
        throw UsageError("-o " + output + ": the name does not end in ." + format +
                         " as --format " + format + " asks");
    return chosen;
}

// The size test comes first, as the subtraction would wrap around for a text shorter than the
// ending.
bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "12,34" -> 12, 34.
bool parsePixel(const std::string &text, int &x, int &y) {
    // Both sides need one to five digits, so the largest value is 99999 and atoi cannot overflow.
    // "12," fails because nothing follows the comma.
    size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 >= text.size() || comma > 5 ||
        text.size() - comma - 1 > 5)
        return false;
    // Only the first comma is skipped, so "1,2,3", "-1,5" and "1, 2" are refused and a parsed
    // coordinate is never negative. x and y keep their values on failure.
    for (size_t i = 0; i < text.size(); ++i)
        if (i != comma && (text[i] < '0' || text[i] > '9')) return false;
    x = std::atoi(text.substr(0, comma).c_str());
    y = std::atoi(text.substr(comma + 1).c_str());
    return true;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto options = std::make_shared<zkrender::RenderOptions>();
    auto size = std::make_shared<std::string>();
    auto format = std::make_shared<std::string>();
    auto probe = std::make_shared<std::string>();
    auto samples = std::make_shared<std::string>();
    // The default is text too, so it passes through parseJobs like a typed value.
    auto jobs = std::make_shared<std::string>("1");
    command.add_option("SCENE", options->scenePath, "scene file (JSON; - for standard input)")
        ->required();
    CLI::Option *output =
        command.add_option("-o,--output", options->output,
                           "image to write: .png (8-bit, display gamma) or .exr (linear float); "
                           "- for standard output");
    CLI::Option *formatOption =
        command.add_option("--format", *format, "image format when -o does not say: png or exr")
            ->check(CLI::IsMember({"png", "exr"}));
    CLI::Option *probeOption = command.add_option(
        "--probe", *probe, "X,Y: print what the renderer and shaders did at that pixel (JSON)");
    // CLI11 refuses these pairs while parsing, so the probe branch below need not look at the
    // output or format.
    probeOption->excludes(output)->excludes(formatOption);
    CLI::Option *frame =
        command.add_option("--frame", options->frame, "frame to render (time = frame / fps)");
    auto frames = std::make_shared<std::string>();
    CLI::Option *framesOption = command.add_option(
        "--frames", *frames, "A:B: render frames A to B into an animated WebP (-o NAME.webp)");
    framesOption->excludes(frame)->excludes(probeOption);
    CLI::Option *sizeOption = command.add_option(
        "--size", *size, "image size WxH (default: the scene's \"image\", else 320x240)");
    CLI::Option *samplesOption = command.add_option(
        "--samples", *samples, "samples per pixel (default: the scene's \"image\", else 1)");
    command.add_option("--jobs", *jobs, "worker processes (default 1)");
    auto channels = std::make_shared<std::string>();
    CLI::Option *channelsOption = command.add_option(
        "--channels", *channels,
        "LIST: also write these channels (comma-separated, or all): to the EXR as layers, or "
        "as NAME.CHANNEL.png beside the PNG");
    channelsOption->excludes(probeOption)->excludes(framesOption);
    command.add_flag("--strict", options->strict,
                     "fail when a value is not finite instead of writing it as 0");
    // common is captured by reference because setup runs before parsing, when its fields are still
    // empty; a copy would miss --modules and --withhold.
    return [&common, options, size, sizeOption, samples, samplesOption, jobs, format, frame, frames,
            framesOption, probe, probeOption, channels, channelsOption] {
        // count() tells whether the option was typed, whatever text it holds.
        const bool animation = framesOption->count() > 0;
        int first = 0, last = 0;
        if (animation) parseFrames(*frames, first, last);
        if (channelsOption->count() > 0) {
            // The renderer names channels; the command line names its option.
            try {
                options->channels = zkrender::parseChannels(*channels);
            } catch (const UsageError &error) {
                throw UsageError(std::string("--channels: ") + error.what());
            }
        }
        // Left at 0, the scene's "image" says (zkrender::settleImage).
        if (sizeOption->count() > 0) {
#ifdef ZK_ANIMATION
            parseSize(*size, options->width, options->height,
                      animation ? zkrender::kMaxAnimationSide : kMaxImageSide);
#else
            parseSize(*size, options->width, options->height);
#endif
        }
        if (samplesOption->count() > 0) options->samples = parseSamples(*samples);
        options->jobs = parseJobs(*jobs);
        // Passed on separately, as the frame number alone need not tell a typed value from the
        // default.
        options->frameGiven = frame->count() > 0;
        options->modulesDir = common.modulesDir();
        options->withhold = common.withhold;
        if (probeOption->count() > 0) {
            // Pixels count from 0: with --size 320x240 the last one accepted is 319,239, and 320,0
            // is refused.
            int x = 0, y = 0;
            if (!parsePixel(*probe, x, y))
                throw UsageError("--probe " + *probe + ": expected X,Y, e.g. 160,120");
            // Without --size the renderer knows the scene's size and says so.
            if (options->width > 0 && (x >= options->width || y >= options->height))
                throw UsageError("--probe " + std::to_string(x) + "," + std::to_string(y) +
                                 ": outside the " + std::to_string(options->width) + "x" +
                                 std::to_string(options->height) + " image");
            printJson(zkrender::probe(*options, x, y));
            return 0;
        }
        // Not marked required in setup, since a probe has no image to write; the probe branch has
        // returned by now.
        if (options->output.empty()) throw UsageError("--output is required (or --probe X,Y)");
        // A progress line is for a terminal only, so a redirected stderr stays free of it.
        options->progress = !common.quiet && isatty(STDERR_FILENO) != 0;
        if (animation) {
            const std::string &out = options->output;
            if (!format->empty())
                throw UsageError("--format: not with --frames, which writes an animated WebP");
            if (out != "-" && !endsWith(out, ".webp"))
                throw UsageError("-o " + out +
                                 ": --frames writes an animated WebP; name a .webp "
                                 "file");
#ifdef ZK_ANIMATION
            // The wish for progress moves to the callback and the renderer's own display is turned
            // off. The carriage return rewrites one line for each frame, and the last frame ends
            // it with a newline.
            const bool bar = options->progress;
            options->progress = false;
            zkrender::renderAnimation(*options, first, last, [bar](int done, int total) {
                if (bar) fprintf(stderr, "\rframe %d of %d", done, total);
                if (bar && done == total) fputc('\n', stderr);
            });
#else
            throw Error("--frames: this zkhost was built without libwebp");
#endif
            return 0;
        }
        options->format = chooseFormat(options->output, *format);
        // Values that are not finite do not change the exit status here; they only bring the
        // warning below.
        const zkrender::NonFiniteReport report = zkrender::renderToFile(*options);
        // Written as 0: said, so that a shader's NaN is not mistaken for black.
        if (report.any())
            fprintf(stderr, "zkhost: warning: %s: values not finite, written as 0: %s\n",
                    inputName(options->scenePath).c_str(), report.describe().c_str());
        return 0;
    };
}

}  // namespace

// The registration is a static object, so the command is in commands() before main walks that
// table.
ZKHOST_COMMAND("render", "render a ray-traced preview of a scene (PNG, EXR or animated WebP)",
               setup);

}  // namespace zkhost::cli
