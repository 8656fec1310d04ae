#include "scene_read.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <set>

#include "shapes.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"
#include "zkhost/scene.h"

namespace zkhost {
namespace sceneread {

const Json *member(const Json &json, const char *key) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

std::string requireString(const Json &json, const char *key, const std::string &where) {
    const Json *value = member(json, key);
    if (!value) throw Error(where + ": missing \"" + key + "\"");
    if (!value->is_string()) throw Error(where + ": \"" + key + "\" must be a string");
    return value->get<std::string>();
}

std::string quote(const std::string &text) { return "\"" + brief(text) + "\""; }

}  // namespace sceneread

namespace {

using geom::Deformer;
using geom::DeformKind;
using geom::Keyed;
using geom::Mat3;
using sceneread::member;
using sceneread::quote;
using sceneread::requireString;

constexpr double kPi = 3.14159265358979323846;
// Every number of a scene (coordinates, transforms, lights, the camera)
// keeps within the magnitude of a mesh file's coordinates.
constexpr double kMaxMagnitude = geom::kMaxCoordinate;

// ---- Known keys ------------------------------------------------------------

using Keys = std::vector<std::string>;

const Keys kSceneKeys = {"time",     "frame",           "renderOptions", "lights",
                         "objects",  "camera",          "background",    "ambient",
                         "maxDepth", "framesPerSecond", "lightings"};
const Keys kCameraKeys = {"position", "target", "up", "fov"};
const Keys kLightKeys = {"name",      "id",    "type",    "position",  "direction", "color",
                         "intensity", "flags", "shadows", "coneAngle", "coneEdge"};
const Keys kObjectKeys = {"name",      "id",       "geometry",   "points",  "polygons",
                          "deformed",  "position", "rotation",   "scale",   "surface",
                          "deformers", "smooth",   "selfShadow", "shaders", "displacement"};
const Keys kShapeKeys = {"type", "resolution"};
const Keys kFileKeys = {"type", "file"};
const Keys kSurfaceKeys = {"color",      "luminosity", "diffuse",      "specular",
                           "glossiness", "mirror",     "transparency", "doubleSided"};
const Keys kDeformerKeys = {"type", "axis", "toward", "amount", "center", "wavelength", "speed"};
const Keys kInstanceKeys = {"module", "server", "state", "options"};
const Keys kStateKeys = {"encoding", "lines", "hex"};

// Keys for people, never read.
bool forPeople(const std::string &key) {
    return key == "title" || key == "about" || (!key.empty() && key[0] == '_');
}

void checkKeys(const Json &json, const Keys &known, const std::string &path,
               const std::string &where) {
    if (!json.is_object()) return;  // the reader says what it expected
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string &key = it.key();
        if (forPeople(key) || std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string near = nearestName(key, known);
        std::string full = brief(path.empty() ? key : path + "." + key);
        std::string list;
        for (const std::string &name : known) list += (list.empty() ? "" : ", ") + name;
        throw Error(
            where + ": unknown key \"" + full + "\"" +
            (near.empty() ? " (known here: " + list + ")" : " (did you mean \"" + near + "\"?)"));
    }
}

void checkInstanceKeys(const Json &json, const std::string &path, const std::string &where) {
    checkKeys(json, kInstanceKeys, path, where);
    if (const Json *state = json.is_object() ? member(json, "state") : nullptr)
        checkKeys(*state, kStateKeys, path + ".state", where);
}

// Every key of the file is one the scene reads (or one for people).
void checkSceneKeys(const Json &json, const std::string &where) {
    checkKeys(json, kSceneKeys, "", where);
    if (const Json *camera = member(json, "camera"))
        checkKeys(*camera, kCameraKeys, "camera", where);
    auto each = [&](const char *key, auto check) {
        const Json *list = member(json, key);
        if (!list || !list->is_array()) return;
        for (size_t i = 0; i < list->size(); ++i)
            check((*list)[i], std::string(key) + "[" + std::to_string(i) + "]");
    };
    each("lights", [&](const Json &light, const std::string &path) {
        checkKeys(light, kLightKeys, path, where);
    });
    if (const Json *setups = member(json, "lightings"); setups && setups->is_object())
        for (auto it = setups->begin(); it != setups->end(); ++it)
            if (it->is_array())
                for (size_t i = 0; i < it->size(); ++i)
                    checkKeys((*it)[i], kLightKeys,
                              "lightings." + it.key() + "[" + std::to_string(i) + "]", where);
    each("objects", [&](const Json &object, const std::string &path) {
        checkKeys(object, kObjectKeys, path, where);
        if (!object.is_object()) return;
        if (const Json *g = member(object, "geometry"); g && g->is_object()) {
            const Json *type = member(*g, "type");
            std::string name = type && type->is_string() ? type->get<std::string>() : "";
            const sceneread::RegisteredSource *source = sceneread::registeredSource(name);
            if (sceneread::isShape(name)) {
                checkKeys(*g, kShapeKeys, path + ".geometry", where);
            } else if (name == "obj" || name == "gltf") {
                checkKeys(*g, kFileKeys, path + ".geometry", where);
            } else if (source) {
                Keys keys = source->keys;
                keys.push_back("type");
                checkKeys(*g, keys, path + ".geometry", where);
            }
        }
        if (const Json *surface = member(object, "surface"))
            checkKeys(*surface, kSurfaceKeys, path + ".surface", where);
        if (const Json *list = member(object, "deformers"); list && list->is_array())
            for (size_t k = 0; k < list->size(); ++k)
                checkKeys((*list)[k], kDeformerKeys, path + ".deformers[" + std::to_string(k) + "]",
                          where);
        if (const Json *list = member(object, "shaders"); list && list->is_array())
            for (size_t k = 0; k < list->size(); ++k)
                checkInstanceKeys((*list)[k], path + ".shaders[" + std::to_string(k) + "]", where);
        if (const Json *displacement = member(object, "displacement"))
            checkInstanceKeys(*displacement, path + ".displacement", where);
    });
}

// The value hosts commonly keep for "no item"; an assigned id never takes it.
constexpr ItemId kReservedId = 0x10007FFF;
constexpr ItemId kFirstLightId = 0x20000001;
constexpr ItemId kFirstObjectId = 0x30000001;

// ---- Values ------------------------------------------------------------------

geom::Vec3 finiteVec3(const Json &json, const std::string &where) {
    Vec3 v = toVec3(json, where);
    for (double c : v)
        if (!(std::fabs(c) <= kMaxMagnitude))
            throw Error(where + ": expected finite numbers within +-1e15");
    return {v[0], v[1], v[2]};
}

Vec3 arrayOf(const geom::Vec3 &v) { return {v.x, v.y, v.z}; }

double finiteNumber(const Json &json, const std::string &where) {
    double v = toNumber(json, where);
    if (!(std::fabs(v) <= kMaxMagnitude))
        throw Error(where + ": expected a finite number within +-1e15");
    return v;
}

double numberOr(const Json &parent, const char *key, double fallback, const std::string &where) {
    const Json *v = member(parent, key);
    return v ? finiteNumber(*v, where + ": \"" + key + "\"") : fallback;
}

bool boolOr(const Json &parent, const char *key, bool fallback, const std::string &where) {
    const Json *v = member(parent, key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw Error(where + ": \"" + key + "\" must be true or false");
    return v->get<bool>();
}

int axisOr(const Json &parent, const char *key, int fallback, const std::string &where) {
    const Json *v = member(parent, key);
    if (!v) return fallback;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        if (s == "x") return 0;
        if (s == "y") return 1;
        if (s == "z") return 2;
    }
    throw Error(where + ": \"" + key + "\" must be \"x\", \"y\" or \"z\"");
}

Keyed readKeyed(const Json &json, const std::string &where) {
    if (!json.is_array()) return Keyed::constant(finiteNumber(json, where));
    Keyed k;
    for (const Json &key : json) {
        if (!key.is_array() || key.size() != 2)
            throw Error(where + ": expected a number or [[time, value], ...]");
        double t = finiteNumber(key[0], where), v = finiteNumber(key[1], where);
        if (!k.times.empty() && t < k.times.back())
            throw Error(where + ": key times must not decrease");
        k.times.push_back(t);
        k.values.push_back(v);
    }
    if (k.values.empty()) throw Error(where + ": expected at least one key");
    return k;
}

Surface readSurface(const Json &json, const std::string &where) {
    Surface s;
    if (!json.is_object()) throw Error(where + ": \"surface\" must be an object");
    if (const Json *c = member(json, "color")) s.color = finiteVec3(*c, where + ": \"color\"");
    s.luminosity = numberOr(json, "luminosity", s.luminosity, where);
    s.diffuse = numberOr(json, "diffuse", s.diffuse, where);
    s.specular = numberOr(json, "specular", s.specular, where);
    s.glossiness = numberOr(json, "glossiness", s.glossiness, where);
    s.mirror = numberOr(json, "mirror", s.mirror, where);
    s.transparency = numberOr(json, "transparency", s.transparency, where);
    s.doubleSided = boolOr(json, "doubleSided", s.doubleSided, where);
    return s;
}

Deformer readDeformer(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": a deformer must be an object");
    const Json *type = member(json, "type");
    if (!type || !type->is_string()) throw Error(where + ": a deformer needs a \"type\"");
    std::string t = type->get<std::string>();
    Deformer d;
    if (t == "stretch") {
        d.kind = DeformKind::Stretch;
    } else if (t == "bend") {
        d.kind = DeformKind::Bend;
    } else if (t == "twist") {
        d.kind = DeformKind::Twist;
    } else if (t == "wave") {
        d.kind = DeformKind::Wave;
        d.axis = 0;
        d.toward = 1;
    } else {
        throw Error(where + ": unknown deformer type " + quote(t) +
                    " (stretch, bend, twist or wave)");
    }
    d.axis = axisOr(json, "axis", d.axis, where);
    d.toward = axisOr(json, "toward", d.toward, where);
    if ((d.kind == DeformKind::Bend || d.kind == DeformKind::Wave) && d.toward == d.axis)
        throw Error(where + ": \"toward\" must differ from \"axis\"");
    if (const Json *a = member(json, "amount")) d.amount = readKeyed(*a, where + ": \"amount\"");
    d.center = numberOr(json, "center", d.center, where);
    d.wavelength = numberOr(json, "wavelength", d.wavelength, where);
    if (d.kind == DeformKind::Wave && !(d.wavelength > 0))
        throw Error(where + ": \"wavelength\" must be above 0");
    d.speed = numberOr(json, "speed", d.speed, where);
    return d;
}

Mat3 readTransform(const Json &json, const std::string &where) {
    Mat3 scale;
    if (const Json *s = member(json, "scale")) {
        geom::Vec3 f = s->is_array()
                           ? finiteVec3(*s, where + ": \"scale\"")
                           : geom::Vec3{1, 1, 1} * finiteNumber(*s, where + ": \"scale\"");
        for (int i = 0; i < 3; ++i) scale.m[i][i] = f[i];
        if (f.x == 0 || f.y == 0 || f.z == 0) throw Error(where + ": \"scale\" must not be 0");
    }
    Mat3 r;
    if (const Json *rot = member(json, "rotation")) {
        geom::Vec3 a = finiteVec3(*rot, where + ": \"rotation\"") * (kPi / 180);
        r = geom::rotation(2, a.z) * geom::rotation(1, a.y) * geom::rotation(0, a.x);
    }
    return r * scale;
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
        points.push_back(arrayOf(finiteVec3(json[i], where + " " + std::to_string(i))));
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

void parseGeometry(const Json &json, Object &object, const std::string &where,
                   const std::string &sceneFile) {
    if (const Json *geometry = member(json, "geometry")) {
        if (!geometry->is_object()) throw Error(where + ": \"geometry\" must be an object");
        std::string type = requireString(*geometry, "type", where + ": geometry");
        if (sceneread::isBuiltIn(type)) {
            sceneread::builtInGeometry(*geometry, type, object, where + ": geometry", sceneFile);
        } else if (const sceneread::RegisteredSource *source = sceneread::registeredSource(type)) {
            source->source(*geometry, object);
        } else {
            Keys known = sceneread::geometryTypes();
            std::string near = nearestName(type, known);
            std::string list;
            for (const std::string &name : known) list += (list.empty() ? "" : ", ") + name;
            throw Error(
                where + ": unknown geometry type " + quote(type) +
                (near.empty() ? " (" + list + ")" : " (did you mean " + quote(near) + "?)"));
        }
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
    // Polygons given in the file replace a mesh file's, and its normals with them.
    if (!object.normals.empty() && object.normals.size() != object.polygons.size())
        object.normals.clear();
}

// Transform, surface, deformers and shading switches.
void parseLook(const Json &json, Object &object, const std::string &where) {
    object.linear = readTransform(json, where);
    if (const Json *v = member(json, "position"))
        object.translation = finiteVec3(*v, where + ": \"position\"");
    if (const Json *s = member(json, "surface"))
        object.surface = readSurface(*s, where + ": surface");
    if (const Json *ds = member(json, "deformers")) {
        if (!ds->is_array()) throw Error(where + ": \"deformers\" must be an array");
        for (const Json &d : *ds) object.deformers.push_back(readDeformer(d, where + ": deformer"));
    }
    object.smooth = boolOr(json, "smooth", true, where);
    object.selfShadow = boolOr(json, "selfShadow", true, where);
}

Camera parseCamera(const Json &json, const std::string &where) {
    Camera c;
    if (!json.is_object()) throw Error(where + ": expected an object");
    if (const Json *v = member(json, "position")) c.position = finiteVec3(*v, where);
    if (const Json *v = member(json, "target")) c.target = finiteVec3(*v, where);
    if (const Json *v = member(json, "up")) c.up = finiteVec3(*v, where);
    c.fov = numberOr(json, "fov", c.fov, where);
    if (!(c.fov > 0 && c.fov < 180))
        throw Error(where + ": \"fov\" must be between 0 and 180 degrees");
    geom::Vec3 forward = c.target - c.position;
    if (length(forward) == 0) throw Error(where + ": \"target\" must differ from \"position\"");
    if (length(cross(forward, c.up)) == 0)
        throw Error(where + ": \"up\" must not point along the view");
    return c;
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
        light.position = arrayOf(finiteVec3(*value, at + ": \"position\""));
    if (const Json *value = member(json, "direction"))
        light.direction = arrayOf(finiteVec3(*value, at + ": \"direction\""));
    if (const Json *value = member(json, "color")) light.color = toVec3(*value, at + ": \"color\"");
    if (const Json *value = member(json, "flags")) {
        long long flags = toInteger(*value, at + ": \"flags\"");
        if (flags < INT32_MIN || flags > UINT32_MAX) throw Error(at + ": \"flags\" out of range");
        light.flags = static_cast<int>(static_cast<uint32_t>(flags));
    }
    double intensity = numberOr(json, "intensity", 1, at);
    for (double &c : light.color) c *= intensity;
    light.shadows = boolOr(json, "shadows", true, at);
    light.coneAngle = numberOr(json, "coneAngle", light.coneAngle, at);
    light.coneEdge = numberOr(json, "coneEdge", light.coneEdge, at);
    if (light.type != ZK_LIGHT_POINT && light.direction[0] == 0 && light.direction[1] == 0 &&
        light.direction[2] == 0)
        throw Error(at + ": \"direction\" must not be zero");
    return light;
}

}  // namespace

Scene parseScene(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": the scene must be a JSON object");
    checkSceneKeys(json, where);
    Scene scene;
    scene.path = where;
    scene.json = json;
    if (const Json *value = member(json, "time"))
        scene.time = finiteNumber(*value, where + ": \"time\"");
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
    if (const Json *camera = member(json, "camera"))
        scene.camera = parseCamera(*camera, where + ": camera");
    if (const Json *v = member(json, "background"))
        scene.background = finiteVec3(*v, where + ": \"background\"");
    scene.ambient = numberOr(json, "ambient", scene.ambient, where);
    if (const Json *v = member(json, "maxDepth")) {
        long long d = toInteger(*v, where + ": \"maxDepth\"");
        if (d < 0 || d > 16) throw Error(where + ": \"maxDepth\" must be 0 to 16");
        scene.maxDepth = static_cast<int>(d);
    }
    scene.framesPerSecond = numberOr(json, "framesPerSecond", 30, where);
    if (!(scene.framesPerSecond > 0 && scene.framesPerSecond <= 100000))
        throw Error(where + ": \"framesPerSecond\" must be above 0 and at most 100000");
    if (const Json *lights = member(json, "lights")) {
        if (!lights->is_array()) throw Error(where + ": \"lights\" must be an array");
        for (size_t i = 0; i < lights->size(); ++i)
            scene.lights.push_back(
                parseLight((*lights)[i], where + ": light " + std::to_string(i)));
    }
    // Lighting set-ups the page saved: each read as the lights are, so that
    // a broken one is told, and left out of the scene (render uses none).
    if (const Json *setups = member(json, "lightings")) {
        if (!setups->is_object())
            throw Error(where + ": \"lightings\" must be an object of named light lists");
        for (auto it = setups->begin(); it != setups->end(); ++it) {
            const std::string at = where + ": lighting " + quote(it.key());
            if (!it->is_array()) throw Error(at + ": expected an array of lights");
            for (size_t i = 0; i < it->size(); ++i)
                parseLight((*it)[i], at + ": light " + std::to_string(i));
        }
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
            parseGeometry(entry, object, at, where);
            parseLook(entry, object, at);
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
Scene loadScene(const std::string &path) {
    const Json json = readJsonFile(path);
    try {
        return parseScene(json, inputName(path));
    } catch (const std::bad_alloc &) {
        throw Error(inputName(path) + ": out of memory building the scene");
    }
}

}  // namespace zkhost
