// zkhost instances SCENE.json: every instance of the scene through its life
// cycle up to init, as a JSON array (object, server, describe, flags).
#include "command.h"
#include "zkhost/session.h"

namespace zkhost::cli {
namespace {

CommandRun setup(CLI::App &command, const Common &common) {
    // Shared with the returned function, because the option is parsed into it after setup has
    // ended.
    auto scene = std::make_shared<std::string>();
    command.add_option("SCENE", *scene, "scene file (JSON; - for standard input)")->required();
    return [&common, scene] {
        Host host(loadScene(*scene));
        common.prepare(host);
        ModuleSet modules(common.modulesDir());
        SceneSession session(host, modules);
        // Takes the instances through their life cycle as far as init; no frame is run, so the
        // list shows them before any rendering.
        session.start();
        Json list = Json::array();
        for (const auto &entry : session.objects()) {
            // Generic because displacement and shader instances are separate types that offer the
            // same calls.
            auto add = [&](const char *handlerClass, auto &instance) {
                list.push_back({{"object", entry.object->name},
                                {"class", handlerClass},
                                {"server", instance.server()},
                                {"describe", instance.describe()},
                                {"flags", instance.flags()}});
            };
            // The displacement comes first if there is one, then the shaders in the object's
            // order, so an object without either adds no entry.
            if (entry.displacement) add(ZK_CLASS_DISPLACEMENT_HANDLER, *entry.displacement);
            for (const auto &shader : entry.shaders) add(ZK_CLASS_SHADER_HANDLER, *shader);
        }
        // Printed once the list is complete, so a failure on the way leaves no half-written array.
        printJson(list);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("instances", "run every instance of a scene up to init and list them", setup);

}  // namespace zkhost::cli
