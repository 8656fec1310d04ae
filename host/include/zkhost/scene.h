// The scene the stand-in host offers to modules: lights, objects with their
// geometry and attached instances, time, frame and the render-option word.
//
// Each light, object and the scene itself keep the JSON they were read
// from (`json`), so that later readers (the renderer: camera, transforms,
// surfaces, deformers) take their own keys from it without a second parser.
// An object's geometry comes from its "points"/"polygons" keys, or from a
// registered geometry source named by "geometry": {"type": NAME, ...}.
#ifndef ZKHOST_SCENE_H
#define ZKHOST_SCENE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zk/host.h"
#include "zkhost/json.h"
#include "zkhost/stream.h"

namespace zkhost {

struct Light {
    std::string name;
    ItemId id = 0;
    int type = ZK_LIGHT_DISTANT;  // 0 distant, 1 point, 2 spotlight
    Vec3 position{0, 0, 0};       // world position
    Vec3 direction{0, 0, 1};      // forward direction (world)
    Vec3 color{1, 1, 1};
    int flags = 0;
    Json json;
};

// One module instance attached to an object (a shader or a displacement).
struct InstanceEntry {
    std::string module;  // deliverable name or module path
    std::string server;
    std::optional<State> state;                         // loaded after create when present
    std::vector<std::pair<std::string, Json>> options;  // label -> value, file order
    Json json;
};

struct Object {
    std::string name;
    ItemId id = 0;
    std::vector<Vec3> points;                // rest points, object space
    std::vector<std::vector<int>> polygons;  // point indices
    std::vector<Vec3> deformed;              // empty: same as the rest points
    std::vector<InstanceEntry> shaders;
    std::optional<InstanceEntry> displacement;
    Json json;

    const std::vector<Vec3> &deformedPoints() const { return deformed.empty() ? points : deformed; }
};

struct Scene {
    std::string path;  // the file it came from, for messages
    double time = 0;
    int frame = 0;
    uint32_t renderOptions = 0;
    std::vector<Light> lights;
    std::vector<Object> objects;
    Json json;

    const Light *light(ItemId id) const;
    const Object *object(ItemId id) const;
    const Object *object(const std::string &name) const;
    Object *object(const std::string &name);
};

// Fills an object's points and polygons (and optionally deformed points)
// from its "geometry" description; throws Error for a bad one.
using GeometrySource = std::function<void(const Json &geometry, Object &object)>;
void registerGeometrySource(const std::string &type, GeometrySource source);

// Throws Error "<where>: <what>" for anything malformed.
Scene parseScene(const Json &json, const std::string &where);
Scene loadScene(const std::string &path);
// Reads {"encoding": "text", "lines": [...]} or {"encoding": "binary", "hex": "..."}.
State parseState(const Json &json, const std::string &where);
Json stateJson(const State &state);

}  // namespace zkhost

#endif
