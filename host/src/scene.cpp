#include "zkhost/scene.h"

#include <map>
#include <set>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkhost {
namespace {

std::map<std::string, GeometrySource> &geometrySources() {
    static std::map<std::string, GeometrySource> sources;
    return sources;
}

// The value hosts commonly keep for "no item"; an assigned id never takes it.
constexpr ItemId kReservedId = 0x10007FFF;
constexpr ItemId kFirstLightId = 0x20000001;
constexpr ItemId kFirstObjectId = 0x30000001;

std::string quote(const std::string &text) { return "\"" + text + "\""; }

const Json *member(const Json &json, const char *key) {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

std::string requireString(const Json &json, const char *key, const std::string &where) {
    const Json *value = member(json, key);
    if (!value) throw Error(where + ": missing \"" + key + "\"");
    if (!value->is_string()) throw Error(where + ": \"" + key + "\" must be a string");
    return value->get<std::string>();
}

std::optional<ItemId> readId(const Json &json, const std::string &where) {
    const Json *value = member(json, "id");
    if (!value) return std::nullopt;
    long long id = toInteger(*value, where + ": \"id\"");
    if (id <= 0) throw Error(where + ": \"id\" must be positive (0 means no item)");
    // Item ids are pointer-sized: 32 bits on the real target, so a scene
    // holds the same ids on every build.
    if (id > UINT32_MAX)
        throw Error(where + ": \"id\" " + std::to_string(id) + " is out of range (1 to " +
                    std::to_string(UINT32_MAX) + ")");
    return static_cast<ItemId>(id);
}

std::vector<Vec3> readPoints(const Json &json, const std::string &where) {
    if (!json.is_array()) throw Error(where + ": expected an array of points");
    std::vector<Vec3> points;
    for (size_t i = 0; i < json.size(); ++i)
        points.push_back(toVec3(json[i], where + " " + std::to_string(i)));
    return points;
}

InstanceEntry parseInstance(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": expected an object");
    InstanceEntry entry;
    entry.json = json;
    entry.module = requireString(json, "module", where);
    entry.server = requireString(json, "server", where);
    if (const Json *state = member(json, "state"))
        entry.state = parseState(*state, where + ": state");
    if (const Json *options = member(json, "options")) {
        if (!options->is_object()) throw Error(where + ": \"options\" must be an object");
        for (auto it = options->begin(); it != options->end(); ++it)
            entry.options.emplace_back(it.key(), it.value());
    }
    return entry;
}

void parseGeometry(const Json &json, Object &object, const std::string &where) {
    if (const Json *geometry = member(json, "geometry")) {
        if (!geometry->is_object()) throw Error(where + ": \"geometry\" must be an object");
        std::string type = requireString(*geometry, "type", where + ": geometry");
        auto source = geometrySources().find(type);
        if (source == geometrySources().end())
            throw Error(where + ": unknown geometry type " + quote(type));
        source->second(*geometry, object);
    }
    if (const Json *points = member(json, "points"))
        object.points = readPoints(*points, where + ": point");
    if (const Json *polygons = member(json, "polygons")) {
        if (!polygons->is_array()) throw Error(where + ": \"polygons\" must be an array");
        object.polygons.clear();
        for (size_t i = 0; i < polygons->size(); ++i) {
            const Json &polygon = (*polygons)[i];
            std::string at = where + ": polygon " + std::to_string(i);
            if (!polygon.is_array() || polygon.empty())
                throw Error(at + ": expected a non-empty array of point indices");
            std::vector<int> indices;
            for (const Json &index : polygon) {
                long long value = toInteger(index, at + ": point index");
                if (value < 0 || value >= static_cast<long long>(object.points.size()))
                    throw Error(at + ": point index " + std::to_string(value) + " outside 0 to " +
                                std::to_string(static_cast<long long>(object.points.size()) - 1));
                indices.push_back(static_cast<int>(value));
            }
            object.polygons.push_back(std::move(indices));
        }
    }
    if (const Json *deformed = member(json, "deformed"))
        object.deformed = readPoints(*deformed, where + ": deformed point");
    if (!object.deformed.empty() && object.deformed.size() != object.points.size())
        throw Error(where + ": " + std::to_string(object.deformed.size()) +
                    " deformed points for " + std::to_string(object.points.size()) + " points");
}

Light parseLight(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": expected an object");
    Light light;
    light.json = json;
    light.name = requireString(json, "name", where);
    std::string at = where + " " + quote(light.name);
    if (const Json *type = member(json, "type")) {
        long long code = toInteger(*type, at + ": \"type\"");
        if (code < 0 || code > 2)
            throw Error(at + ": \"type\" must be 0 (distant), 1 (point) or 2 (spotlight)");
        light.type = static_cast<int>(code);
    }
    if (const Json *value = member(json, "position"))
        light.position = toVec3(*value, at + ": \"position\"");
    if (const Json *value = member(json, "direction"))
        light.direction = toVec3(*value, at + ": \"direction\"");
    if (const Json *value = member(json, "color")) light.color = toVec3(*value, at + ": \"color\"");
    if (const Json *value = member(json, "flags")) {
        long long flags = toInteger(*value, at + ": \"flags\"");
        if (flags < INT32_MIN || flags > UINT32_MAX) throw Error(at + ": \"flags\" out of range");
        light.flags = static_cast<int>(static_cast<uint32_t>(flags));
    }
    return light;
}

}  // namespace

void registerGeometrySource(const std::string &type, GeometrySource source) {
    geometrySources()[type] = std::move(source);
}

const Light *Scene::light(ItemId id) const {
    for (const Light &light : lights)
        if (light.id == id) return &light;
    return nullptr;
}

const Object *Scene::object(ItemId id) const {
    for (const Object &object : objects)
        if (object.id == id) return &object;
    return nullptr;
}

const Object *Scene::object(const std::string &name) const {
    for (const Object &object : objects)
        if (object.name == name) return &object;
    return nullptr;
}

Object *Scene::object(const std::string &name) {
    for (Object &object : objects)
        if (object.name == name) return &object;
    return nullptr;
}

State parseState(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": expected an object with \"encoding\"");
    Encoding encoding;
    try {
        encoding = parseEncoding(requireString(json, "encoding", where));
    } catch (const Error &error) {
        throw Error(where + ": " + error.what());
    }
    if (encoding == Encoding::Binary) {
        std::string hex = requireString(json, "hex", where);
        try {
            return State::fromHex(hex);
        } catch (const Error &error) {
            throw Error(where + ": " + error.what());
        }
    }
    const Json *lines = member(json, "lines");
    if (!lines || !lines->is_array())
        throw Error(where + ": \"lines\" must be an array of strings");
    std::vector<std::string> text;
    for (const Json &line : *lines) {
        if (!line.is_string()) throw Error(where + ": \"lines\" must be an array of strings");
        const std::string &value = line.get_ref<const std::string &>();
        if (value.find('\n') != std::string::npos) throw Error(where + ": a line holds a newline");
        text.push_back(value);
    }
    return State::fromLines(text);
}

Json stateJson(const State &state) {
    Json json = Json::object();
    json["encoding"] = encodingName(state.encoding);
    if (state.encoding == Encoding::Binary) {
        json["hex"] = state.hex();
    } else {
        json["lines"] = Json::array();
        for (const std::string &line : state.lines()) json["lines"].push_back(line);
    }
    return json;
}

Scene parseScene(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": the scene must be a JSON object");
    Scene scene;
    scene.path = where;
    scene.json = json;
    if (const Json *value = member(json, "time"))
        scene.time = toNumber(*value, where + ": \"time\"");
    if (const Json *value = member(json, "frame")) {
        long long frame = toInteger(*value, where + ": \"frame\"");
        if (frame < INT32_MIN || frame > INT32_MAX) throw Error(where + ": \"frame\" out of range");
        scene.frame = static_cast<int>(frame);
    }
    if (const Json *value = member(json, "renderOptions")) {
        long long options = toInteger(*value, where + ": \"renderOptions\"");
        if (options < 0 || options > UINT32_MAX)
            throw Error(where + ": \"renderOptions\" must be a 32-bit unsigned word");
        scene.renderOptions = static_cast<uint32_t>(options);
    }
    if (const Json *lights = member(json, "lights")) {
        if (!lights->is_array()) throw Error(where + ": \"lights\" must be an array");
        for (size_t i = 0; i < lights->size(); ++i)
            scene.lights.push_back(
                parseLight((*lights)[i], where + ": light " + std::to_string(i)));
    }
    if (const Json *objects = member(json, "objects")) {
        if (!objects->is_array()) throw Error(where + ": \"objects\" must be an array");
        for (size_t i = 0; i < objects->size(); ++i) {
            const Json &entry = (*objects)[i];
            std::string at = where + ": object " + std::to_string(i);
            if (!entry.is_object()) throw Error(at + ": expected an object");
            Object object;
            object.json = entry;
            object.name = requireString(entry, "name", at);
            at = where + ": object " + quote(object.name);
            if (scene.object(object.name)) throw Error(at + ": two objects of that name");
            parseGeometry(entry, object, at);
            if (const Json *shaders = member(entry, "shaders")) {
                if (!shaders->is_array()) throw Error(at + ": \"shaders\" must be an array");
                for (size_t k = 0; k < shaders->size(); ++k)
                    object.shaders.push_back(
                        parseInstance((*shaders)[k], at + ": shader " + std::to_string(k)));
            }
            if (const Json *displacement = member(entry, "displacement"))
                object.displacement = parseInstance(*displacement, at + ": displacement");
            scene.objects.push_back(std::move(object));
        }
    }

    // Ids: the file's own first, then assigned ones that collide with none.
    std::set<ItemId> used;
    auto take = [&](const Json &entry, const std::string &at) -> ItemId {
        std::optional<ItemId> id = readId(entry, at);
        if (!id) return 0;
        if (!used.insert(*id).second)
            throw Error(at + ": id " + std::to_string(*id) + " is used twice");
        return *id;
    };
    for (size_t i = 0; i < scene.lights.size(); ++i)
        scene.lights[i].id =
            take(scene.lights[i].json, where + ": light " + quote(scene.lights[i].name));
    for (size_t i = 0; i < scene.objects.size(); ++i)
        scene.objects[i].id =
            take(scene.objects[i].json, where + ": object " + quote(scene.objects[i].name));
    auto assign = [&](ItemId &next) {
        while (used.count(next) || next == kReservedId) ++next;
        used.insert(next);
        return next;
    };
    ItemId nextLight = kFirstLightId, nextObject = kFirstObjectId;
    for (Light &light : scene.lights)
        if (!light.id) light.id = assign(nextLight);
    for (Object &object : scene.objects)
        if (!object.id) object.id = assign(nextObject);
    return scene;
}

// "-" reads the scene from standard input; messages then name it so.
Scene loadScene(const std::string &path) { return parseScene(readJsonFile(path), inputName(path)); }

}  // namespace zkhost
