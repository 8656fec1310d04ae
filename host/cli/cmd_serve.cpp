// zkhost serve SCENE.json [--port P] [--open] [--listen ADDR] [--size WxH]
//   [--samples K] [--jobs J] [--frames A:B] [--export DIR]: the
//   look-development page (host/serve).
#include "command.h"
#include "module_worker.h"
#include "platform.h"
#include "server.h"
#include "zkhost/command_options.h"
#include "zkhost/error.h"

namespace zkhost::cli {
namespace {

// Starts the look-development server for a scene or, under one of two hidden flags, acts as one of
// its worker processes. setup declares the options; the lambda looks at the worker flags first,
// then requires a scene, moves the checked values into ServeOptions and returns what
// zkserve::serve returns as the exit status.
CommandRun setup(CLI::App &command, const Common &common) {
    auto o = std::make_shared<zkserve::ServeOptions>();
    auto size = std::make_shared<std::string>();
    auto frames = std::make_shared<std::string>();
    auto port = std::make_shared<std::string>("8014");
    auto samples = std::make_shared<std::string>();
    auto jobs = std::make_shared<std::string>("2");
    auto worker = std::make_shared<bool>(false);
    // Not marked required, because CLI11 would then refuse a worker started without a scene; the
    // lambda checks it instead.
    command.add_option("SCENE", o->scenePath, "scene file (JSON)");
    command.add_option("--port", *port, "TCP port (default 8014; 0 picks a free one)");
    command.add_flag("--open", o->open, "open the page in the desktop's browser");
    command.add_option("--listen", o->listen,
                       "address to listen on (default 127.0.0.1, this machine only)");
    CLI::Option *sizeOption = command.add_option(
        "--size", *size, "image size WxH (default: the scene's \"image\", else 320x240)");
    CLI::Option *samplesOption =
        command.add_option("--samples", *samples,
                           "samples per pixel of the full pass (default: the scene's "
                           "\"image\", else 4)");
    command.add_option("--jobs", *jobs, "render worker processes (default 2)");
    command.add_option("--frames", *frames,
                       "A:B, the frame slider's range (default 0:59; shown for deforming scenes)");
    command.add_option("--export", o->exportDir, "folder Export writes into (default .)");
    // The page's render processes: this program again, one request on stdin.
    command.add_flag("--worker", *worker)->group("");
    // Its module calls: this program again, one call after another on stdin.
    auto moduleWorker = std::make_shared<bool>(false);
    // An empty group keeps an option out of the help text while it still parses.
    command.add_flag("--module-worker", *moduleWorker)->group("");
    return [&common, o, size, sizeOption, frames, port, samples, samplesOption, jobs, worker,
            moduleWorker] {
        // Both worker modes return before the other options are parsed or checked. With both flags
        // set, this one wins.
        if (*worker) return zkserve::serveWorker();
        if (*moduleWorker) return zkserve::serveModuleWorker();
        if (o->scenePath.empty()) throw UsageError("SCENE is required");
        // Left at 0, the scene's "image" says.
        if (sizeOption->count() > 0) parseSize(*size, o->width, o->height);
        // Without --frames the range already in ServeOptions stands.
        if (!frames->empty()) parseFrames(*frames, o->firstFrame, o->lastFrame);
        if (samplesOption->count() > 0) o->samples = parseSamples(*samples);
        o->jobs = parseJobs(*jobs);
        // The port's default, "8014", is text and takes the same path as a typed one.
        o->port = parsePort(*port);
        o->modulesDir = common.modulesDir();
        o->withhold = common.withhold;
        // The workers are this same program, so its path is settled before serving; an empty path
        // ends the command here rather than when a worker is first needed.
        o->executable = platform::executablePath();
        if (o->executable.empty()) throw Error("serve: cannot find this program's own file");
        return zkserve::serve(*o);
    };
}

}  // namespace

ZKHOST_COMMAND("serve", "serve a live look-development page for a scene", setup);

}  // namespace zkhost::cli
