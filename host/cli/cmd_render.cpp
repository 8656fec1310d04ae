// zkhost render SCENE.json -o IMAGE [--format png|exr] [--frame N]
//   [--size WxH] [--samples K] [--jobs J]: a ray-traced preview of the scene
//   with every module run as the host application runs it.
// zkhost render SCENE.json --probe X,Y [...]: instead of an image, what
//   the renderer and the shaders did at one pixel, as JSON (zkrender/job.h).
#include <unistd.h>

#include <cstdlib>

#include "command.h"
#include "zkhost/error.h"
#include "zkrender/job.h"

namespace zkhost::cli {
namespace {

// "320x240" -> 320, 240.  A malformed size and one out of range are told
// apart, so the message says what to change.
void parseSize(const std::string &text, int &width, int &height) {
    const std::string where = "--size " + text + ": ";
    size_t x = text.find('x');
    bool digits = x != std::string::npos && x > 0 && x + 1 < text.size();
    for (size_t i = 0; digits && i < text.size(); ++i)
        if (i != x && (text[i] < '0' || text[i] > '9')) digits = false;
    if (!digits) throw UsageError(where + "expected WxH, e.g. 320x240");
    // Past the limit's length the exact value does not matter.
    auto side = [&](const std::string &digitsText) {
        return digitsText.size() > 9 ? zkrender::kMaxImageSide + 1 : std::atoi(digitsText.c_str());
    };
    width = side(text.substr(0, x));
    height = side(text.substr(x + 1));
    if (width < 1 || height < 1 || width > zkrender::kMaxImageSide ||
        height > zkrender::kMaxImageSide)
        throw UsageError(where + "width and height must be 1 to " +
                         std::to_string(zkrender::kMaxImageSide));
}

zkrender::ImageFormat chooseFormat(const std::string &output, const std::string &format) {
    zkrender::ImageFormat byName = zkrender::ImageFormat::Png;
    const bool named = zkrender::formatFromName(output, byName);
    if (format.empty()) {
        if (output == "-") return zkrender::ImageFormat::Png;
        if (named) return byName;
        const size_t slash = output.find_last_of('/');
        const size_t dot = output.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            throw UsageError("-o " + output + ": no image suffix; name a .png or .exr file");
        throw UsageError("-o " + output + ": unknown image format \"" + output.substr(dot) +
                         "\"; name a .png or .exr file");
    }
    zkrender::ImageFormat chosen =
        format == "exr" ? zkrender::ImageFormat::Exr : zkrender::ImageFormat::Png;
    if (output != "-" && (!named || byName != chosen))
        throw UsageError("-o " + output + ": the name does not end in ." + format +
                         " as --format " + format + " asks");
    return chosen;
}

void checkRange(const char *name, int value, int most) {
    if (value < 1 || value > most)
        throw UsageError(std::string(name) + " " + std::to_string(value) + ": must be 1 to " +
                         std::to_string(most));
}

// "12,34" -> 12, 34.
bool parsePixel(const std::string &text, int &x, int &y) {
    size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 >= text.size() || comma > 5 ||
        text.size() - comma - 1 > 5)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != comma && (text[i] < '0' || text[i] > '9')) return false;
    x = std::atoi(text.substr(0, comma).c_str());
    y = std::atoi(text.substr(comma + 1).c_str());
    return true;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto options = std::make_shared<zkrender::RenderOptions>();
    auto size = std::make_shared<std::string>("320x240");
    auto format = std::make_shared<std::string>();
    auto probe = std::make_shared<std::string>();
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
    probeOption->excludes(output)->excludes(formatOption);
    CLI::Option *frame =
        command.add_option("--frame", options->frame, "frame to render (time = frame / fps)");
    command.add_option("--size", *size, "image size WxH (default 320x240)");
    command.add_option("--samples", options->samples, "samples per pixel (default 1)");
    command.add_option("--jobs", options->jobs, "worker processes (default 1)");
    return [&common, options, size, format, frame, probe, probeOption] {
        parseSize(*size, options->width, options->height);
        checkRange("--samples", options->samples, zkrender::kMaxSamples);
        checkRange("--jobs", options->jobs, zkrender::kMaxJobs);
        options->frameGiven = frame->count() > 0;
        options->modulesDir = common.modulesDir();
        options->withhold = common.withhold;
        if (probeOption->count() > 0) {
            int x = 0, y = 0;
            if (!parsePixel(*probe, x, y))
                throw UsageError("--probe " + *probe + ": expected X,Y, e.g. 160,120");
            printJson(zkrender::probe(*options, x, y));
            return 0;
        }
        if (options->output.empty()) throw UsageError("--output is required (or --probe X,Y)");
        options->format = chooseFormat(options->output, *format);
        options->progress = !common.quiet && isatty(STDERR_FILENO) != 0;
        zkrender::renderToFile(*options);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("render", "render a ray-traced preview of a scene to a PNG or EXR image", setup);

}  // namespace zkhost::cli
