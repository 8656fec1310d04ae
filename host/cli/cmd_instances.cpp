// zkhost instances SCENE.json: every instance of the scene through its life
// cycle up to init, as a JSON array (object, server, describe, flags).
#include "command.h"
#include "zkhost/session.h"

namespace zkhost::cli {
namespace {

CommandRun setup(CLI::App &command, const Common &common) {
    auto scene = std::make_shared<std::string>();
    command.add_option("SCENE", *scene, "scene file (JSON)")->required();
    return [&common, scene] {
        Host host(loadScene(*scene));
        common.prepare(host);
        ModuleSet modules(common.modulesDir());
        SceneSession session(host, modules);
        session.start();
        Json list = Json::array();
        for (const auto &entry : session.objects()) {
            if (entry.displacement)
                list.push_back({{"object", entry.object->name},
                                {"class", ZK_CLASS_DISPLACEMENT_HANDLER},
                                {"server", entry.object->displacement->server},
                                {"describe", entry.displacement->describe()},
                                {"flags", entry.displacement->flags()}});
            for (const auto &shader : entry.shaders)
                list.push_back({{"object", entry.object->name},
                                {"class", ZK_CLASS_SHADER_HANDLER},
                                {"server", shader->server()},
                                {"describe", shader->describe()},
                                {"flags", shader->flags()}});
        }
        printJson(list);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("instances", "run every instance of a scene up to init and list them", setup);

}  // namespace zkhost::cli
