// zkhost shade SCENE.json SAMPLES.jsonl: the scene's life cycle, one frame
// (displacement passes, then prepareFrame), then one JSON line per sample:
// the sample after the object's shaders, and the host calls they made.
// A sample may name a point on its object ("at", zkhost/sample.h), filled
// as the renderer fills it.
#include <sstream>

#include "command.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/sample.h"
#include "zkhost/session.h"

namespace zkhost::cli {
namespace {

CommandRun setup(CLI::App &command, const Common &common) {
    auto scene = std::make_shared<std::string>();
    auto samples = std::make_shared<std::string>();
    command.add_option("SCENE", *scene, "scene file (JSON; - for standard input)")->required();
    command
        .add_option("SAMPLES", *samples,
                    "samples file (one JSON sample a line; - for standard input)")
        ->required();
    return [&common, scene, samples] {
        Host host(loadScene(*scene));
        common.prepare(host);
        std::istringstream in(readInput(*samples, "samples file", kSamplesFileLimit));
        ModuleSet modules(common.modulesDir());
        SceneSession session(host, modules);
        session.start();
        session.frame();
        ShapeCache shapes;
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            std::string where = inputName(*samples) + ":" + std::to_string(number);
            SampleContext context(host.scene());
            const Object *object = nullptr;
            ShadeSample sample =
                parseSample(parseJson(line, where), host.scene(), context, where, &object, &shapes);
            context.attach(sample);
            session.shade(*object, sample);
            Json out = sampleJson(sample);
            out["calls"] = context.calls;
            printJson(out, true);
        }
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("shade", "shade samples with the scene's shaders", setup);

}  // namespace zkhost::cli
