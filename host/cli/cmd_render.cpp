// zkhost render SCENE.json -o IMAGE.png [--frame N] [--size WxH]
//   [--samples K] [--jobs J]: a ray-traced preview of the scene with every
//   module run as the host application runs it (see zkrender/scene.h for the
//   scene keys the renderer adds).  With --frames A:B -o ANIM.webp, the
//   frames A to B as an animated WebP.
#include <unistd.h>

#include <cstdlib>

#include "command.h"
#include "zkhost/error.h"
#include "zkrender/job.h"
#ifdef ZK_ANIMATION
#include "zkrender/animation.h"
#endif

namespace zkhost::cli {
namespace {

// "320x240" -> 320, 240; false for anything else.
bool parseSize(const std::string &text, int &width, int &height) {
    size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != x && (text[i] < '0' || text[i] > '9')) return false;
    if (x > 5 || text.size() - x - 1 > 5) return false;
    width = std::atoi(text.substr(0, x).c_str());
    height = std::atoi(text.substr(x + 1).c_str());
    return true;
}

// "A:B" with 0 <= A <= B; false for anything else.
bool parseRange(const std::string &text, int &first, int &last) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon > 6 ||
        text.size() - colon - 1 > 6)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
    first = std::atoi(text.substr(0, colon).c_str());
    last = std::atoi(text.substr(colon + 1).c_str());
    return first <= last;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto options = std::make_shared<zkrender::RenderOptions>();
    auto size = std::make_shared<std::string>("320x240");
    command.add_option("SCENE", options->scenePath, "scene file (JSON)")->required();
    command.add_option("-o,--output", options->output, "PNG file to write")->required();
    CLI::Option *frame =
        command.add_option("--frame", options->frame, "frame to render (time = frame / fps)");
    auto frames = std::make_shared<std::string>();
    CLI::Option *framesOption = command.add_option(
        "--frames", *frames, "A:B: render frames A to B into an animated WebP (-o NAME.webp)");
    framesOption->excludes(frame);
    command.add_option("--size", *size, "image size WxH (default 320x240)");
    command.add_option("--samples", options->samples, "samples per pixel (default 1)");
    command.add_option("--jobs", options->jobs, "worker processes (default 1)");
    return [&common, options, size, frame, frames, framesOption] {
        if (!parseSize(*size, options->width, options->height))
            throw Error("--size: expected WxH, e.g. 320x240, not \"" + *size + "\"");
        options->frameGiven = frame->count() > 0;
        options->modulesDir = common.modulesDir();
        options->withhold = common.withhold;
        options->progress = isatty(STDERR_FILENO) != 0;
        if (framesOption->count() > 0) {
            int first = 0, last = 0;
            if (!parseRange(*frames, first, last))
                throw Error("--frames: expected A:B with 0 <= A <= B, not \"" + *frames + "\"");
            const std::string &out = options->output;
            if (out.size() < 5 || out.compare(out.size() - 5, 5, ".webp") != 0)
                throw Error("--frames: the output must be a .webp file, not \"" + out + "\"");
#ifdef ZK_ANIMATION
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
        zkrender::renderToFile(*options);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("render", "render a ray-traced preview of a scene to a PNG file", setup);

}  // namespace zkhost::cli
