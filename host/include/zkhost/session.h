// Every instance a scene file attaches to its objects, run through the
// host's life cycle together:
//   start():  per object, its displacement then its shaders in order:
//             activation (version 2), create, load of the given state,
//             options through the panel (scripted from "options"), init;
//   frame():  the scene's deformers, the host's own deformation hook (when
//             one is set), the displacement pass of every object that carries one, then
//             prepareFrame of every shader, so no shader of a frame runs
//             before the passes;
//   shade():  the evaluate callbacks of the shaders of the sample's
//             polygon's surface (the object's own, or those a surface of
//             the object's file has of its own), in order;
//   cleanup(): after the last frame, every shader's cleanup.
#ifndef ZKHOST_SESSION_H
#define ZKHOST_SESSION_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zkhost/host.h"
#include "zkhost/instance.h"
#include "zkhost/module_set.h"

namespace zkhost {

class SceneSession {
  public:
    struct ObjectInstances {
        const Object *object;
        std::unique_ptr<DisplacementInstance> displacement;
        std::vector<std::unique_ptr<ShaderInstance>> shaders;
        // Per surface of the object (object->surfaces): its own shaders,
        // started after the object's; empty where it takes the object's.
        std::vector<std::vector<std::unique_ptr<ShaderInstance>>> surfaceShaders;

        // The shaders that shade `polygon`.
        const std::vector<std::unique_ptr<ShaderInstance>> &shadersOf(int polygon) const;
    };

    SceneSession(Host &host, ModuleSet &modules) : host_(host), modules_(modules) {}

    void start();
    // Time and frame default to the scene's.
    void frame();
    void frame(int frame, double time);
    void shade(const Object &object, ShadeSample &sample);
    // The same for the scene's object at `index` (scene order), without a search.
    void shade(size_t index, ShadeSample &sample);
    void cleanup();

    // Runs at the start of every frame, after the scene's deformers and
    // before the displacement passes.
    void setDeformation(std::function<void(int frame, double time)> deform) {
        deform_ = std::move(deform);
    }

    const std::vector<ObjectInstances> &objects() const { return objects_; }
    ObjectInstances *find(const Object &object);

  private:
    Host &host_;
    ModuleSet &modules_;
    std::vector<ObjectInstances> objects_;
    std::function<void(int, double)> deform_;
};

// Runs one instance entry of the scene up to (not including) init, for commands that
// treat one instance on its own.  `where` prefixes errors.
std::unique_ptr<ShaderInstance> startShader(Host &host, ModuleSet &modules,
                                            const InstanceEntry &entry, const std::string &where);
std::unique_ptr<DisplacementInstance> startDisplacement(Host &host, ModuleSet &modules,
                                                        const InstanceEntry &entry,
                                                        const Object &object,
                                                        const std::string &where);

}  // namespace zkhost

#endif
