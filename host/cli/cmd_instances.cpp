// zkhost instances SCENE.json: every instance of the scene through its life
// cycle up to init, as a JSON array (object, server, describe, flags; the
// surface for a shader that a surface of the object's file has of its own).
#include "command.h"
#include "zkhost/session.h"

namespace zkhost::cli {
namespace {

CommandRun setup(CLI::App &command, const Common &common) {
    auto scene = std::make_shared<std::string>();
    command.add_option("SCENE", *scene, "scene file (JSON; - for standard input)")->required();
    return [&common, scene] {
        Host host(loadScene(*scene));
        common.prepare(host);
        ModuleSet modules(common.modulesDir());
        SceneSession session(host, modules);
        session.start();
        Json list = Json::array();
        for (const auto &entry : session.objects()) {
            auto add = [&](const char *handlerClass, auto &instance, const std::string *surface) {
                Json item = {{"object", entry.object->name}};
                if (surface) item["surface"] = *surface;
                item["class"] = handlerClass;
                item["server"] = instance.server();
                item["describe"] = instance.describe();
                item["flags"] = instance.flags();
                list.push_back(item);
            };
            if (entry.displacement)
                add(ZK_CLASS_DISPLACEMENT_HANDLER, *entry.displacement, nullptr);
            for (const auto &shader : entry.shaders) add(ZK_CLASS_SHADER_HANDLER, *shader, nullptr);
            for (size_t s = 0; s < entry.surfaceShaders.size(); ++s)
                for (const auto &shader : entry.surfaceShaders[s])
                    add(ZK_CLASS_SHADER_HANDLER, *shader, &entry.object->surfaces[s].name);
        }
        printJson(list);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("instances", "run every instance of a scene up to init and list them", setup);

}  // namespace zkhost::cli
