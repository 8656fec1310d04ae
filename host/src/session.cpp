/*
 * Turns the shaders and displacement attached to each scene object into running instances and
 * drives them frame by frame. start() builds one record per object, in scene order; frame() moves
 * points, runs displacement passes and prepares shaders; shade() then evaluates the list that fits
 * a sample's polygon, and cleanup() tells the shaders to finish. The records hold pointers to the
 * scene's objects, so those objects must stay in place until start() is called again.
 */
#include "zkhost/session.h"

#include "zkhost/error.h"
#include "zkhost/options.h"

namespace zkhost {
namespace {

// What goes wrong with an instance the scene file attaches (a module file
// missing or no module, no such server, create failing, options that do
// not fit the panel) is told with the scene file and object it came from.
template <typename Run>
auto inScene(Run run, const std::string &where) {
    try {
        // Also serves a run that returns nothing, as the options calls below do, since returning a
        // void expression is allowed.
        return run();
    } catch (const Error &error) {
        // Nested places build up from the left, as in: scene path, object "Ball", shader 0,
        // options, then the original message.
        throw Error(where + ": " + error.what());
    }
}

}  // namespace

std::unique_ptr<ShaderInstance> startShader(Host &host, ModuleSet &modules,
                                            const InstanceEntry &entry, const std::string &where) {
    auto shader = inScene(
        [&] {
            auto started =
                std::make_unique<ShaderInstance>(host, modules.get(entry.module), entry.server);
            // The order matters: create first, then the stored state, and the options last, so
            // they act on what the state restored. If a step throws, the unique_ptr frees the
            // half-started instance.
            started->create();
            if (entry.state) started->load(*entry.state);
            return started;
        },
        where);
    if (!entry.options.empty()) {
        // Stays outside inScene because it is handed the place itself; wrapping it could name the
        // place twice.
        ScriptedUser user = userFromOptions(entry, where);
        inScene([&] { shader->options(user); }, where + ": options");
    }
    return shader;
}

std::unique_ptr<DisplacementInstance> startDisplacement(Host &host, ModuleSet &modules,
                                                        const InstanceEntry &entry,
                                                        const Object &object,
                                                        const std::string &where) {
    auto displacement = inScene(
        [&] {
            auto started = std::make_unique<DisplacementInstance>(host, modules.get(entry.module),
                                                                  entry.server);
            // Unlike a shader, a displacement is created for one particular object, hence the id.
            started->create(object.id);
            if (entry.state) started->load(*entry.state);
            return started;
        },
        where);
    if (!entry.options.empty()) {
        ScriptedUser user = userFromOptions(entry, where);
        inScene([&] { displacement->options(user); }, where + ": options");
    }
    return displacement;
}

void SceneSession::start() {
    // Destroys the instances of an earlier start, so the session can be started again.
    objects_.clear();
    for (const Object &object : host_.scene().objects) {
        ObjectInstances entry;
        entry.object = &object;
        std::string where = host_.scene().path + ": object \"" + object.name + "\"";
        if (object.displacement)
            entry.displacement = startDisplacement(host_, modules_, *object.displacement, object,
                                                   where + ": displacement");
        auto startList = [&](const std::vector<InstanceEntry> &list, const std::string &at,
                             std::vector<std::unique_ptr<ShaderInstance>> &out) {
            for (size_t i = 0; i < list.size(); ++i) {
                auto shader = startShader(host_, modules_, list[i], at + std::to_string(i));
                // Runs only after startShader has done create, load and options, so init sees the
                // final settings.
                shader->init();
                out.push_back(std::move(shader));
            }
        };
        startList(object.shaders, where + ": shader ", entry.shaders);
        // Every surface gets a slot, even one without its own shaders, so shadersOf can use the
        // surface index directly.
        entry.surfaceShaders.resize(object.surfaces.size());
        for (size_t s = 0; s < object.surfaces.size(); ++s)
            if (object.surfaces[s].ownShaders)
                startList(object.surfaces[s].shaders,
                          where + ": surface \"" + object.surfaces[s].name + "\": shader ",
                          entry.surfaceShaders[s]);
        objects_.push_back(std::move(entry));
    }
}

void SceneSession::frame() { frame(host_.scene().frame, host_.scene().time); }

void SceneSession::frame(int number, double time) {
    // Kept in the scene, so a later frame() without arguments repeats these values.
    host_.scene().frame = number;
    host_.scene().time = time;
    // The deformers move the points every frame, before the displacement
    // passes read them.
    for (Object &object : host_.scene().objects) {
        if (object.deformers.empty()) continue;
        // Rebuilt from the undeformed points each time, so deformation depends on the time alone
        // and does not pile up from frame to frame.
        std::vector<geom::Vec3> rest;
        for (const Vec3 &p : object.points) rest.push_back({p[0], p[1], p[2]});
        object.deformed.clear();
        for (const geom::Vec3 &p : geom::applyDeformers(object.deformers, rest, time))
            object.deformed.push_back({p.x, p.y, p.z});
    }
    if (deform_) deform_(number, time);
    // Every displacement pass is done before the first shader prepares, whichever object it
    // belongs to.
    for (ObjectInstances &entry : objects_)
        if (entry.displacement) entry.displacement->pass(*entry.object);
    for (ObjectInstances &entry : objects_) {
        for (auto &shader : entry.shaders) shader->prepareFrame(number, time);
        for (auto &list : entry.surfaceShaders)
            for (auto &shader : list) shader->prepareFrame(number, time);
    }
}

const std::vector<std::unique_ptr<ShaderInstance>> &SceneSession::ObjectInstances::shadersOf(
    int polygon) const {
    // A negative index means no surface and falls back to the object's list. A surface with
    // ownShaders set but an empty list gets no shaders at all, not the object's.
    const int index = object->surfaceIndex(polygon);
    return index >= 0 && object->surfaces[static_cast<size_t>(index)].ownShaders
               ? surfaceShaders[static_cast<size_t>(index)]
               : shaders;
}

// Matches by address, so a copy of a scene object finds nothing, even with the same name and id.
SceneSession::ObjectInstances *SceneSession::find(const Object &object) {
    for (ObjectInstances &entry : objects_)
        if (entry.object == &object) return &entry;
    return nullptr;
}

void SceneSession::shade(const Object &object, ShadeSample &sample) {
    ObjectInstances *entry = find(object);
    if (!entry) return;
    // The polygon as filled picks the list: a shader may rewrite the index.
    for (auto &shader : entry->shadersOf(sample.polygonIndex)) shader->evaluate(sample);
}

void SceneSession::shade(size_t index, ShadeSample &sample) {
    if (index >= objects_.size()) return;
    // The index is the object's position in the scene, as start() adds one record for each. The
    // list is picked once, before the loop, so a rewritten polygonIndex does not switch it.
    for (auto &shader : objects_[index].shadersOf(sample.polygonIndex)) shader->evaluate(sample);
}

void SceneSession::cleanup() {
    for (ObjectInstances &entry : objects_) {
        for (auto &shader : entry.shaders) shader->cleanup();
        for (auto &list : entry.surfaceShaders)
            for (auto &shader : list) shader->cleanup();
    }
}

}  // namespace zkhost
