/*
 * Turns scene JSON into a Scene, or throws an Error that names the place of the trouble.
 * parseScene takes the top-level keys and hands each nested part to a reader, which takes its
 * keys, finishes the ObjectReader and then checks the values. The order matters in places: an
 * object's geometry comes before the points and polygons that may replace it, and its surface
 * before the named surfaces that start from it. Ids are settled after lights and objects have been
 * read, and the camera is framed last, when the objects are known.
 */
#include "scene_read.h"

#include <cmath>
#include <new>
#include <set>

#include "shapes.h"
#include "zkhost/command_options.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"
#include "zkhost/scene.h"

namespace zkhost {
namespace sceneread {

// Tells a missing key from one of the wrong type, so the message fits either case. An empty string
// passes.
std::string requireString(const Key &key, const std::string &where) {
    if (!key) throw Error(where + ": missing \"" + key.name + "\"");
    if (!key->is_string()) throw Error(key.at(where) + " must be a string");
    return key->get<std::string>();
}

std::string quote(const std::string &text) { return "\"" + brief(text) + "\""; }

}  // namespace sceneread

namespace {

using geom::Deformer;
using geom::DeformKind;
using geom::Keyed;
using geom::Mat3;
using sceneread::Key;
using sceneread::ObjectReader;
using sceneread::quote;
using sceneread::requireString;

constexpr double kPi = 3.14159265358979323846;
// Every number of a scene (coordinates, transforms, lights, the camera)
// keeps within the magnitude of a mesh file's coordinates.
constexpr double kMaxMagnitude = geom::kMaxCoordinate;

// The value hosts commonly keep for "no item"; an assigned id never takes it.
constexpr ItemId kReservedId = 0x10007FFF;
// Lights and objects are numbered from separate starts. A file may still give ids inside these
// ranges; assignment steps over them.
constexpr ItemId kFirstLightId = 0x20000001;
constexpr ItemId kFirstObjectId = 0x30000001;

// ---- Values ------------------------------------------------------------------

geom::Vec3 finiteVec3(const Json &json, const std::string &where) {
    Vec3 v = toVec3(json, where);
    // Written as "not within" because a comparison with NaN is false: NaN and infinity are both
    // refused by the one test.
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

// The fallback is returned unchecked; only a value from the file goes through the magnitude test.
double numberOr(const Key &key, double fallback, const std::string &where) {
    return key ? finiteNumber(*key, key.at(where)) : fallback;
}

bool boolOr(const Key &key, bool fallback, const std::string &where) {
    if (!key) return fallback;
    if (!key->is_boolean()) throw Error(key.at(where) + " must be true or false");
    return key->get<bool>();
}

// Only the lower-case letters are taken. A number or "X" is an error, not a reason to use the
// fallback.
int axisOr(const Key &key, int fallback, const std::string &where) {
    if (!key) return fallback;
    if (key->is_string()) {
        std::string s = key->get<std::string>();
        if (s == "x") return 0;
        if (s == "y") return 1;
        if (s == "z") return 2;
    }
    throw Error(key.at(where) + " must be \"x\", \"y\" or \"z\"");
}

// A whole number from `low` to `high`, else `message` after the key.
long long integerIn(const Key &key, long long low, long long high, const std::string &where,
                    const std::string &message) {
    // The key must be present, so callers test it first. The value stays a long long, which lets
    // them cast to a narrower type once the range is known to fit.
    const long long value = toInteger(*key, key.at(where));
    if (value < low || value > high) throw Error(key.at(where) + " " + message);
    return value;
}

// A plain number becomes a constant; an array is a list of [time, value] pairs, kept as two lists
// of equal length.
Keyed readKeyed(const Json &json, const std::string &where) {
    if (!json.is_array()) return Keyed::constant(finiteNumber(json, where));
    Keyed k;
    for (const Json &key : json) {
        if (!key.is_array() || key.size() != 2)
            throw Error(where + ": expected a number or [[time, value], ...]");
        double t = finiteNumber(key[0], where), v = finiteNumber(key[1], where);
        // Equal times are allowed, for a sudden jump: [[0, 1], [0, 2]] passes, [[1, 0], [0, 2]]
        // does not.
        if (!k.times.empty() && t < k.times.back())
            throw Error(where + ": key times must not decrease");
        k.times.push_back(t);
        k.values.push_back(v);
    }
    // Reached with no values only for an empty array, which would leave nothing to evaluate.
    if (k.values.empty()) throw Error(where + ": expected at least one key");
    return k;
}

// No key gives no value, and parseScene then assigns an id. Zero is refused, which leaves it free
// to mean "not given yet" there.
std::optional<ItemId> readId(const Key &key, const std::string &where) {
    if (!key) return std::nullopt;
    long long id = toInteger(*key, key.at(where));
    if (id <= 0) throw Error(key.at(where) + " must be positive (0 means no item)");
    // Item ids are pointer-sized: 32 bits on the real target, so a scene
    // holds the same ids on every build.
    if (id > UINT32_MAX)
        throw Error(key.at(where) + " " + std::to_string(id) + " is out of range (1 to " +
                    std::to_string(UINT32_MAX) + ")");
    return static_cast<ItemId>(id);
}

std::vector<Vec3> readPoints(const Json &json, const std::string &where) {
    if (!json.is_array()) throw Error(where + ": expected an array of points");
    std::vector<Vec3> points;
    // The index goes into the message, so a bad fourth point is reported as number 3.
    for (size_t i = 0; i < json.size(); ++i)
        points.push_back(arrayOf(finiteVec3(json[i], where + " " + std::to_string(i))));
    return points;
}

std::string indexed(const std::string &name, size_t i) {
    return name + "[" + std::to_string(i) + "]";
}

// ---- Parts of an object --------------------------------------------------------

// Values the json does not give stay those of `base`.
Surface readSurface(ObjectReader r, const std::string &where, const Surface &base = {}) {
    Surface s = base;
    if (!r.json().is_object()) throw Error(where + ": \"surface\" must be an object");
    // Keys are taken before finish() and read after it. A new key has to be taken up here as well
    // as applied below.
    const Key color = r.take("color"), luminosity = r.take("luminosity"),
              diffuse = r.take("diffuse"), specular = r.take("specular"),
              glossiness = r.take("glossiness"), mirror = r.take("mirror"),
              transparency = r.take("transparency"), doubleSided = r.take("doubleSided");
    r.finish();
    if (color) s.color = finiteVec3(*color, color.at(where));
    s.luminosity = numberOr(luminosity, s.luminosity, where);
    s.diffuse = numberOr(diffuse, s.diffuse, where);
    s.specular = numberOr(specular, s.specular, where);
    s.glossiness = numberOr(glossiness, s.glossiness, where);
    s.mirror = numberOr(mirror, s.mirror, where);
    s.transparency = numberOr(transparency, s.transparency, where);
    s.doubleSided = boolOr(doubleSided, s.doubleSided, where);
    return s;
}

Deformer readDeformer(ObjectReader r, const std::string &where) {
    if (!r.json().is_object()) throw Error(where + ": a deformer must be an object");
    const Key type = r.take("type"), axis = r.take("axis"), toward = r.take("toward"),
              amount = r.take("amount"), center = r.take("center"),
              wavelength = r.take("wavelength"), speed = r.take("speed");
    r.finish();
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
        // Set before the keys are read, so that X and Y are only the starting axes of a wave and
        // "axis" or "toward" still replace them. The other kinds start from Deformer's own
        // defaults.
        d.axis = 0;
        d.toward = 1;
    } else {
        throw Error(where + ": unknown deformer type " + quote(t) +
                    " (stretch, bend, twist or wave)");
    }
    d.axis = axisOr(axis, d.axis, where);
    d.toward = axisOr(toward, d.toward, where);
    // Tested after the defaults are filled in: a wave with only "toward": "x" fails, because its
    // axis is X already. Stretch and twist skip the test.
    if ((d.kind == DeformKind::Bend || d.kind == DeformKind::Wave) && d.toward == d.axis)
        throw Error(where + ": \"toward\" must differ from \"axis\"");
    if (amount) d.amount = readKeyed(*amount, amount.at(where));
    d.center = numberOr(center, d.center, where);
    d.wavelength = numberOr(wavelength, d.wavelength, where);
    // Other kinds may carry any wavelength within the general limits, since the test is for waves
    // alone.
    if (d.kind == DeformKind::Wave && !(d.wavelength > 0))
        throw Error(where + ": \"wavelength\" must be above 0");
    d.speed = numberOr(speed, d.speed, where);
    return d;
}

// Rotation (degrees about X, then Y, then Z) after scale.
Mat3 readTransform(const Key &rotation, const Key &scale, const std::string &where) {
    // Only the diagonal is written, so this relies on a new Mat3 being the identity; without
    // "scale" it is used as it is.
    Mat3 s;
    if (scale) {
        // One number scales the three axes alike: 2 stands for [2, 2, 2].
        geom::Vec3 f = scale->is_array()
                           ? finiteVec3(*scale, scale.at(where))
                           : geom::Vec3{1, 1, 1} * finiteNumber(*scale, scale.at(where));
        for (int i = 0; i < 3; ++i) s.m[i][i] = f[i];
        // A zero factor would make the matrix singular, and ObjectShape::setPoints inverts it for
        // the normals. Negative factors are allowed and mirror the object.
        if (f.x == 0 || f.y == 0 || f.z == 0) throw Error(scale.at(where) + " must not be 0");
    }
    Mat3 r;
    if (rotation) {
        geom::Vec3 a = finiteVec3(*rotation, rotation.at(where)) * (kPi / 180);
        // The product acts from right to left, so X is turned first and Z last. Changing the order
        // changes how a scene with more than one angle looks.
        r = geom::rotation(2, a.z) * geom::rotation(1, a.y) * geom::rotation(0, a.x);
    }
    return r * s;
}

InstanceEntry readInstance(ObjectReader r, const std::string &where) {
    if (!r.json().is_object()) throw Error(where + ": expected an object");
    const Key module = r.take("module"), server = r.take("server"), state = r.take("state"),
              options = r.take("options");
    r.finish();
    InstanceEntry entry;
    // The entry keeps its JSON next to the parsed fields. The module name is stored as written,
    // without looking for a file.
    entry.json = r.json();
    entry.module = requireString(module, where);
    entry.server = requireString(server, where);
    if (state) {
        ObjectReader s = r.child(*state, state.name);
        entry.state = sceneread::readState(s, where + ": state");
    }
    if (options) {
        // Labels are the panel's to judge, not the reader's.
        if (!options->is_object()) throw Error(options.at(where) + " must be an object");
        // Each option is kept as a pair of label and raw JSON value, in the order the JSON object
        // is walked.
        for (auto it = options->begin(); it != options->end(); ++it)
            entry.options.emplace_back(it.key(), it.value());
    }
    return entry;
}

// A generated shape, a mesh file or a registered source.
void readGeometry(ObjectReader g, Object &object, const std::string &at,
                  const std::string &sceneFile) {
    const std::string where = at + ": geometry";
    const Key typeKey = g.take("type");
    std::string type = requireString(typeKey, where);
    // Built-in types are asked first, so a registered source of the same name would not be
    // reached.
    if (sceneread::isBuiltIn(type)) {
        sceneread::builtInGeometry(g, type, object, where, sceneFile);
    } else if (const sceneread::RegisteredSource *source = sceneread::registeredSource(type)) {
        // The source names the keys it understands. Taking them here lets finish() account for
        // them, while the source itself reads the raw JSON and fills the object.
        for (const std::string &key : source->keys) g.take(key);
        g.finish();
        source->source(g.json(), object);
    } else {
        const std::vector<std::string> known = sceneread::geometryTypes();
        // A close name is suggested if there is one; otherwise the message lists the known types.
        std::string near = nearestName(type, known);
        std::string list;
        for (const std::string &name : known) list += (list.empty() ? "" : ", ") + name;
        throw Error(at + ": unknown geometry type " + quote(type) +
                    (near.empty() ? " (" + list + ")" : " (did you mean " + quote(near) + "?)"));
    }
}

// `points` is the number of points the object has by now, so those must be read first. One or two
// corners are accepted; an empty polygon is not.
std::vector<std::vector<int>> readPolygons(const Json &polygons, size_t points,
                                           const std::string &where) {
    std::vector<std::vector<int>> out;
    for (size_t i = 0; i < polygons.size(); ++i) {
        const Json &polygon = polygons[i];
        std::string at = where + ": polygon " + std::to_string(i);
        if (!polygon.is_array() || polygon.empty())
            throw Error(at + ": expected a non-empty array of point indices");
        std::vector<int> indices;
        for (const Json &index : polygon) {
            long long value = toInteger(index, at + ": point index");
            // With 8 points the indices 0 to 7 pass. The check comes before the cast to int, and
            // with no points no index can pass.
            if (value < 0 || value >= static_cast<long long>(points))
                throw Error(at + ": point index " + std::to_string(value) + " outside 0 to " +
                            std::to_string(static_cast<long long>(points) - 1));
            indices.push_back(static_cast<int>(value));
        }
        out.push_back(std::move(indices));
    }
    return out;
}

// "surfaces": {"NAME": {"surface": {...}, "shaders": [...]}}, each NAME one
// the object's file gives.  Keys for people are skipped unless the file has
// a surface of that name.
void readSurfaces(const ObjectReader &r, Object &object, const std::string &where) {
    if (!r.json().is_object()) throw Error(where + ": \"surfaces\" must be an object");
    std::vector<std::string> names;
    // The names come from the surfaces the geometry brought along; readObject empties that list
    // when the file gives its own polygons.
    for (const NamedSurface &surface : object.surfaces) names.push_back(surface.name);
    for (auto it = r.json().begin(); it != r.json().end(); ++it) {
        const std::string &name = it.key();
        auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end() && sceneread::forPeople(name)) continue;
        const std::string at = where + ": surface " + quote(name);
        ObjectReader entry = r.child(it.value(), name);
        const Key values = entry.take("surface"), shaders = entry.take("shaders");
        entry.finish();
        NamedSurface &surface = object.surfaces[findSurface(object, name, where)];
        if (!it.value().is_object()) throw Error(at + ": expected an object");
        surface.named = true;
        // Starts from the object's surface, so a value left out is the object's: with diffuse 0.8
        // there and only "mirror": 0.5 here, the result has diffuse 0.8 and mirror 0.5.
        surface.surface = object.surface;
        if (values)
            surface.surface =
                readSurface(entry.child(*values, values.name), at + ": surface", object.surface);
        if (shaders) {
            if (!shaders->is_array()) throw Error(at + ": \"shaders\" must be an array");
            // Set for an empty array too, which keeps "shaders": [] apart from no "shaders" at
            // all.
            surface.ownShaders = true;
            for (size_t k = 0; k < shaders->size(); ++k)
                surface.shaders.push_back(
                    readInstance(entry.child((*shaders)[k], indexed(shaders.name, k)),
                                 at + ": shader " + std::to_string(k)));
        }
    }
}

// `at` names the object by its place until its name is known; `scene`
// holds the objects before it.
Object readObject(ObjectReader r, std::string at, const Scene &scene, Key &id) {
    const std::string &file = r.file();
    if (!r.json().is_object()) throw Error(at + ": expected an object");
    const Key name = r.take("name");
    // Handed back to parseScene unread, because clashes can be judged only once the other ids are
    // known.
    id = r.take("id");
    const Key geometry = r.take("geometry"), points = r.take("points"),
              polygons = r.take("polygons"), deformed = r.take("deformed"),
              position = r.take("position"), rotation = r.take("rotation"), scale = r.take("scale"),
              surface = r.take("surface"), deformers = r.take("deformers"),
              smooth = r.take("smooth"), selfShadow = r.take("selfShadow"),
              shaders = r.take("shaders"), displacement = r.take("displacement"),
              surfaces = r.take("surfaces");
    r.finish();
    Object object;
    object.json = r.json();
    object.name = requireString(name, at);
    // From here on messages name the object by file and name instead of by its place in the list.
    at = file + ": object " + quote(object.name);
    // Names must differ because Scene::object finds an object by name and returns the first match.
    if (scene.object(object.name)) throw Error(at + ": two objects of that name");
    // Geometry: a description, then points and polygons given in the file.
    if (geometry) {
        if (!geometry->is_object()) throw Error(geometry.at(at) + " must be an object");
        readGeometry(r.child(*geometry, geometry.name), object, at, file);
    }
    // Replaces the points the geometry made, if there were any.
    if (points) object.points = readPoints(*points, at + ": point");
    if (polygons) {
        if (!polygons->is_array()) throw Error(polygons.at(at) + " must be an array");
        // Indices are checked against the points as they stand now, from the geometry or from the
        // file.
        object.polygons = readPolygons(*polygons, object.points.size(), at);
    }
    if (deformed) object.deformed = readPoints(*deformed, at + ": deformed point");
    // Deformed points replace the rest points one for one, so the counts must agree. An empty list
    // counts as none given.
    if (!object.deformed.empty() && object.deformed.size() != object.points.size())
        throw Error(at + ": " + std::to_string(object.deformed.size()) + " deformed points for " +
                    std::to_string(object.points.size()) + " points");
    // Polygons given in the file replace a mesh file's, and its normals and
    // surfaces with them.
    if (!object.normals.empty() && object.normals.size() != object.polygons.size())
        object.normals.clear();
    // The old surface numbers belong to the polygons just replaced. They go even if the new list
    // happens to have the same length.
    if (polygons) {
        object.surfaces.clear();
        object.polygonSurface.clear();
    }
    // The look: transform, surface, deformers and shading switches.
    object.linear = readTransform(rotation, scale, at);
    if (position) object.translation = finiteVec3(*position, position.at(at));
    if (surface) object.surface = readSurface(r.child(*surface, surface.name), at + ": surface");
    if (deformers) {
        if (!deformers->is_array()) throw Error(deformers.at(at) + " must be an array");
        for (size_t k = 0; k < deformers->size(); ++k)
            object.deformers.push_back(readDeformer(
                r.child((*deformers)[k], indexed(deformers.name, k)), at + ": deformer"));
    }
    object.smooth = boolOr(smooth, true, at);
    object.selfShadow = boolOr(selfShadow, true, at);
    // What the modules add.
    if (shaders) {
        if (!shaders->is_array()) throw Error(shaders.at(at) + " must be an array");
        for (size_t k = 0; k < shaders->size(); ++k)
            object.shaders.push_back(readInstance(r.child((*shaders)[k], indexed(shaders.name, k)),
                                                  at + ": shader " + std::to_string(k)));
    }
    if (displacement)
        object.displacement =
            readInstance(r.child(*displacement, displacement.name), at + ": displacement");
    // Must stay after the geometry, which supplies the surface names, and after "surface", which
    // supplies the starting values.
    if (surfaces) readSurfaces(r.child(*surfaces, surfaces.name), object, at);
    return object;
}

// With "frame", the target is the objects' centre (frameCamera).
Camera readCamera(ObjectReader r, const std::string &where) {
    Camera c;
    if (!r.json().is_object()) throw Error(where + ": expected an object");
    const Key position = r.take("position"), target = r.take("target"), up = r.take("up"),
              fov = r.take("fov"), frame = r.take("frame");
    r.finish();
    if (position) c.position = finiteVec3(*position, where);
    if (target) c.target = finiteVec3(*target, where);
    if (up) c.up = finiteVec3(*up, where);
    c.fov = numberOr(fov, c.fov, where);
    // Both ends are excluded: at 0 the view has no width, and at 180 the tangent of the half angle
    // has no finite value.
    if (!(c.fov > 0 && c.fov < 180))
        throw Error(fov.at(where) + " must be between 0 and 180 degrees");
    c.frame = boolOr(frame, false, where);
    // The target is not known yet in this case, so the direction tests below are left out and only
    // a zero "up" can be refused. frameFrom is set only for a position from the file, which keeps
    // it apart from the default.
    if (c.frame) {
        if (position) c.frameFrom = c.position;
        if (length(c.up) == 0) throw Error(up.at(where) + " must not be zero");
        return c;
    }
    geom::Vec3 forward = c.target - c.position;
    if (length(forward) == 0) throw Error(where + ": \"target\" must differ from \"position\"");
    // The cross product is zero when the two are parallel: a view along (0, 0, -5) with "up" (0,
    // 0, 1) leaves no sideways direction to build the image from.
    if (length(cross(forward, c.up)) == 0)
        throw Error(where + ": \"up\" must not point along the view");
    return c;
}

// The image's size and samples, under the limits of the options that
// override them and in the same words.
ImageSettings readImage(ObjectReader r, const std::string &where) {
    if (!r.json().is_object()) throw Error(where + ": expected an object");
    const Key size = r.take("size"), samples = r.take("samples");
    r.finish();
    ImageSettings image;
    if (size) {
        if (!size->is_array() || size->size() != 2)
            throw Error(size.at(where) + ": expected [width, height], e.g. [320, 240]");
        // Held as long long until sizeWithin has agreed, so an oversized number is refused and
        // shown in full instead of being cut to an int.
        const long long width = toInteger((*size)[0], size.at(where));
        const long long height = toInteger((*size)[1], size.at(where));
        if (!sizeWithin(width, height))
            throw Error(size.at(where) + " " + std::to_string(width) + "x" +
                        std::to_string(height) + ": " + sizeRule());
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
    }
    if (samples) {
        const long long count = toInteger(*samples, samples.at(where));
        if (count < 1 || count > kMaxSamples)
            throw Error(samples.at(where) + " " + std::to_string(count) + ": " + samplesRule());
        // Without "samples", as without "size", the defaults of ImageSettings remain.
        image.samples = static_cast<int>(count);
    }
    return image;
}

Light readLight(ObjectReader r, const std::string &where, Key &id) {
    if (!r.json().is_object()) throw Error(where + ": expected an object");
    const Key name = r.take("name");
    id = r.take("id");
    const Key type = r.take("type"), position = r.take("position"), direction = r.take("direction"),
              color = r.take("color"), intensity = r.take("intensity"), flags = r.take("flags"),
              shadows = r.take("shadows"), coneAngle = r.take("coneAngle"),
              coneEdge = r.take("coneEdge");
    r.finish();
    Light light;
    light.json = r.json();
    light.name = requireString(name, where);
    std::string at = where + " " + quote(light.name);
    if (type)
        light.type = static_cast<int>(
            integerIn(type, 0, 2, at, "must be 0 (distant), 1 (point) or 2 (spotlight)"));
    if (position) light.position = arrayOf(finiteVec3(*position, position.at(at)));
    if (direction) light.direction = arrayOf(finiteVec3(*direction, direction.at(at)));
    if (color) light.color = toVec3(*color, color.at(at));
    // Takes the 32 bits written as a signed or an unsigned number: -1 and 4294967295 both set each
    // bit. The step through uint32_t makes them the same word.
    if (flags)
        light.flags = static_cast<int>(
            static_cast<uint32_t>(integerIn(flags, INT32_MIN, UINT32_MAX, at, "out of range")));
    // Intensity is folded into the color and has no field of its own: (1, 0.5, 0) at intensity 2
    // becomes (2, 1, 0). Negative values are not refused.
    double gain = numberOr(intensity, 1, at);
    for (double &c : light.color) c *= gain;
    light.shadows = boolOr(shadows, true, at);
    light.coneAngle = numberOr(coneAngle, light.coneAngle, at);
    light.coneEdge = numberOr(coneEdge, light.coneEdge, at);
    // A point light shines in all directions and needs none. For the other types the test runs
    // after the default, so only a direction that ends up zero is refused.
    if (light.type != ZK_LIGHT_POINT && light.direction[0] == 0 && light.direction[1] == 0 &&
        light.direction[2] == 0)
        throw Error(direction.at(at) + " must not be zero");
    return light;
}

}  // namespace

// Throws at the first problem it meets, so a caller gets either a whole Scene or none. `where`
// heads the messages and is kept as the scene's path.
Scene parseScene(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": the scene must be a JSON object");
    ObjectReader r(json, "", where);
    const Key time = r.take("time"), frame = r.take("frame"),
              renderOptions = r.take("renderOptions"), lights = r.take("lights"),
              objects = r.take("objects"), camera = r.take("camera"),
              background = r.take("background"), ambient = r.take("ambient"),
              maxDepth = r.take("maxDepth"), framesPerSecond = r.take("framesPerSecond"),
              lightings = r.take("lightings"), image = r.take("image");
    r.finish();
    Scene scene;
    scene.path = where;
    scene.json = json;
    if (time) scene.time = finiteNumber(*time, time.at(where));
    // Frame and time are read separately and neither is worked out from the other here;
    // Scene::selectFrame is what ties them together.
    if (frame)
        scene.frame =
            static_cast<int>(integerIn(frame, INT32_MIN, INT32_MAX, where, "out of range"));
    if (renderOptions)
        scene.renderOptions = static_cast<uint32_t>(
            integerIn(renderOptions, 0, UINT32_MAX, where, "must be a 32-bit unsigned word"));
    if (camera)
        scene.camera = readCamera(r.child(*camera, camera.name), where + ": camera");
    else
        scene.camera.frame = true;
    if (image) scene.image = readImage(r.child(*image, image.name), where + ": image");
    if (background) scene.background = finiteVec3(*background, background.at(where));
    scene.ambient = numberOr(ambient, scene.ambient, where);
    if (maxDepth)
        scene.maxDepth = static_cast<int>(integerIn(maxDepth, 0, 16, where, "must be 0 to 16"));
    scene.framesPerSecond = numberOr(framesPerSecond, 30, where);
    // The rate is a divisor in Scene::selectFrame, so zero must not get through.
    if (!(scene.framesPerSecond > 0 && scene.framesPerSecond <= 100000))
        throw Error(framesPerSecond.at(where) + " must be above 0 and at most 100000");

    // Lighting set-ups the page saved: each read as the lights are, so that
    // a broken one is told, and left out of the scene (render uses none).
    if (lightings) {
        if (!lightings->is_object())
            throw Error(lightings.at(where) + " must be an object of named light lists");
        const ObjectReader setups = r.child(*lightings, lightings.name);
        for (auto it = lightings->begin(); it != lightings->end(); ++it) {
            const std::string at = where + ": lighting " + quote(it.key());
            if (!it->is_array()) throw Error(at + ": expected an array of lights");
            // The lights read here are thrown away; the calls matter for the errors they raise.
            // Their ids are not checked against the scene's.
            for (size_t i = 0; i < it->size(); ++i) {
                Key id;  // an id of its own is no concern of the scene's
                readLight(setups.child((*it)[i], indexed(it.key(), i)),
                          at + ": light " + std::to_string(i), id);
            }
        }
    }

    // The ids the file gives, checked once every item is read.
    std::vector<Key> lightIds, objectIds;
    if (lights) {
        if (!lights->is_array()) throw Error(lights.at(where) + " must be an array");
        for (size_t i = 0; i < lights->size(); ++i) {
            // The empty Key is added first so that readLight can fill it in place. This keeps
            // lightIds in step with scene.lights, which the id pass below depends on.
            lightIds.emplace_back();
            scene.lights.push_back(readLight(r.child((*lights)[i], indexed(lights.name, i)),
                                             where + ": light " + std::to_string(i),
                                             lightIds.back()));
        }
    }
    if (objects) {
        if (!objects->is_array()) throw Error(objects.at(where) + " must be an array");
        for (size_t i = 0; i < objects->size(); ++i) {
            objectIds.emplace_back();
            // Read before it joins the list, so the search for a double name sees the earlier
            // objects and not the object itself.
            Object object =
                readObject(r.child((*objects)[i], indexed(objects.name, i)),
                           where + ": object " + std::to_string(i), scene, objectIds.back());
            scene.objects.push_back(std::move(object));
        }
    }

    // Ids: the file's own first, then assigned ones that collide with none.
    std::set<ItemId> used;
    // Lights and objects share one set of used ids: a light and an object that both give 5 are an
    // error. A result of 0 marks an item that still needs an id.
    auto given = [&](const Key &key, const std::string &at) -> ItemId {
        std::optional<ItemId> id = readId(key, at);
        if (!id) return 0;
        if (!used.insert(*id).second)
            throw Error(at + ": id " + std::to_string(*id) + " is used twice");
        return *id;
    };
    // Both loops over given ids must be done before the first assignment, or an assigned id could
    // take one that a later item asks for.
    for (size_t i = 0; i < scene.lights.size(); ++i)
        scene.lights[i].id = given(lightIds[i], where + ": light " + quote(scene.lights[i].name));
    for (size_t i = 0; i < scene.objects.size(); ++i)
        scene.objects[i].id =
            given(objectIds[i], where + ": object " + quote(scene.objects[i].name));
    // `next` is the caller's own counter and moves on past ids in use. If the file gives
    // 0x20000001 to one light, the first light without an id gets 0x20000002. Recording the result
    // makes the following call step past it.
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
    // Needs the finished object list and the image settings behind the aspect, so it stays at the
    // end.
    frameCamera(scene, scene.aspect());
    return scene;
}

// "-" reads the scene from standard input; messages then name it so.
Scene loadScene(const std::string &path) {
    // Outside the try block, so errors in reading or parsing the text pass through unchanged.
    const Json json = readJsonFile(path);
    try {
        return parseScene(json, inputName(path));
    } catch (const std::bad_alloc &) {
        // Memory can run out here even for a short file, since a generated shape may need far more
        // room than its description. It is reported as an ordinary Error with the input's name.
        throw Error(inputName(path) + ": out of memory building the scene");
    }
}

}  // namespace zkhost
