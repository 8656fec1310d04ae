// zkhost serve SCENE.json [--port P] [--open] [--listen ADDR] [--size WxH]
//   [--samples K] [--jobs J] [--frames A:B] [--export DIR]: the
//   look-development page (host/serve).
#include "command.h"
#include "module_worker.h"
#include "platform.h"
#include "server.h"
#include "zkhost/error.h"

namespace zkhost::cli {
namespace {

// "A:B" with 0 <= A <= B; false for anything else.
bool parseRange(const std::string &text, int &first, int &last) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon > 6 ||
        text.size() - colon - 1 > 6)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
    first = std::stoi(text.substr(0, colon));
    last = std::stoi(text.substr(colon + 1));
    return first <= last;
}

bool parseSize(const std::string &text, int &width, int &height) {
    size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 ||
        text.size() - x - 1 > 5)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != x && (text[i] < '0' || text[i] > '9')) return false;
    width = std::stoi(text.substr(0, x));
    height = std::stoi(text.substr(x + 1));
    return width >= 1 && height >= 1 && width <= 4096 && height <= 4096;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto o = std::make_shared<zkserve::ServeOptions>();
    auto size = std::make_shared<std::string>("320x240");
    auto frames = std::make_shared<std::string>();
    auto worker = std::make_shared<bool>(false);
    command.add_option("SCENE", o->scenePath, "scene file (JSON)");
    command.add_option("--port", o->port, "TCP port (default 8014; 0 picks a free one)");
    command.add_flag("--open", o->open, "open the page in the desktop's browser");
    command.add_option("--listen", o->listen,
                       "address to listen on (default 127.0.0.1, this machine only)");
    command.add_option("--size", *size, "image size WxH (default 320x240)");
    command.add_option("--samples", o->samples, "samples per pixel of the full pass (default 4)");
    command.add_option("--jobs", o->jobs, "render worker processes (default 2)");
    command.add_option("--frames", *frames,
                       "A:B, the frame slider's range (default 0:59; shown for deforming scenes)");
    command.add_option("--export", o->exportDir, "folder Export writes into (default .)");
    // The page's render processes: this program again, one request on stdin.
    command.add_flag("--worker", *worker)->group("");
    // Its module calls: this program again, one call after another on stdin.
    auto moduleWorker = std::make_shared<bool>(false);
    command.add_flag("--module-worker", *moduleWorker)->group("");
    return [&common, o, size, frames, worker, moduleWorker] {
        if (*worker) return zkserve::serveWorker();
        if (*moduleWorker) return zkserve::serveModuleWorker();
        if (o->scenePath.empty()) throw Error("serve: SCENE is required");
        if (!parseSize(*size, o->width, o->height))
            throw Error("--size: expected WxH, 1 to 4096 each, not \"" + *size + "\"");
        if (!frames->empty() && !parseRange(*frames, o->firstFrame, o->lastFrame))
            throw Error("--frames: expected A:B with A <= B, not \"" + *frames + "\"");
        if (o->samples < 1 || o->samples > 1024) throw Error("--samples: must be 1 to 1024");
        if (o->jobs < 1 || o->jobs > 64) throw Error("--jobs: must be 1 to 64");
        if (o->port < 0 || o->port > 65535) throw Error("--port: must be 0 to 65535");
        o->modulesDir = common.modulesDir();
        o->withhold = common.withhold;
        o->executable = platform::executablePath();
        if (o->executable.empty()) throw Error("serve: cannot find this program's own file");
        return zkserve::serve(*o);
    };
}

}  // namespace

ZKHOST_COMMAND("serve", "serve a live look-development page for a scene", setup);

}  // namespace zkhost::cli
