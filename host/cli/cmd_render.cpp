// zkhost render SCENE.json -o IMAGE.png [--frame N] [--size WxH]
//   [--samples K] [--jobs J]: a ray-traced preview of the scene with every
//   module run as the host application runs it (see zkrender/scene.h for the
//   scene keys the renderer adds).
#include <unistd.h>

#include <cstdlib>

#include "command.h"
#include "zkhost/error.h"
#include "zkrender/job.h"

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

CommandRun setup(CLI::App &command, const Common &common) {
    auto options = std::make_shared<zkrender::RenderOptions>();
    auto size = std::make_shared<std::string>("320x240");
    command.add_option("SCENE", options->scenePath, "scene file (JSON)")->required();
    command.add_option("-o,--output", options->output, "PNG file to write")->required();
    CLI::Option *frame =
        command.add_option("--frame", options->frame, "frame to render (time = frame / fps)");
    command.add_option("--size", *size, "image size WxH (default 320x240)");
    command.add_option("--samples", options->samples, "samples per pixel (default 1)");
    command.add_option("--jobs", options->jobs, "worker processes (default 1)");
    return [&common, options, size, frame] {
        if (!parseSize(*size, options->width, options->height))
            throw Error("--size: expected WxH, e.g. 320x240, not \"" + *size + "\"");
        options->frameGiven = frame->count() > 0;
        options->modulesDir = common.modulesDir();
        options->withhold = common.withhold;
        options->progress = isatty(STDERR_FILENO) != 0;
        zkrender::renderToFile(*options);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("render", "render a ray-traced preview of a scene to a PNG file", setup);

}  // namespace zkhost::cli
