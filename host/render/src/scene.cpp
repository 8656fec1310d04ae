#include "zkrender/scene.h"

#include <cmath>

#include "zkhost/error.h"
#include "zkhost/json.h"

namespace zkrender {

using zkhost::Error;
using zkhost::Json;

namespace {

constexpr double kPi = 3.14159265358979323846;
// PolygonRecord carries 16-bit point indices.
constexpr size_t kMaxPoints = 65535;
constexpr int kMaxResolution = 256;

const Json *member(const Json &json, const char *key) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

Vec3 readVec3(const Json &json, const std::string &where) {
    zkhost::Vec3 v = zkhost::toVec3(json, where);
    for (double c : v)
        if (!std::isfinite(c)) throw Error(where + ": expected finite numbers");
    return {v[0], v[1], v[2]};
}

double readNumber(const Json &json, const std::string &where) {
    double v = zkhost::toNumber(json, where);
    if (!std::isfinite(v)) throw Error(where + ": expected a finite number");
    return v;
}

double numberOr(const Json &parent, const char *key, double fallback, const std::string &where) {
    const Json *v = member(parent, key);
    return v ? readNumber(*v, where + ": \"" + key + "\"") : fallback;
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
    if (!json.is_array()) return Keyed::constant(readNumber(json, where));
    Keyed k;
    for (const Json &key : json) {
        if (!key.is_array() || key.size() != 2)
            throw Error(where + ": expected a number or [[time, value], ...]");
        double t = readNumber(key[0], where), v = readNumber(key[1], where);
        if (!k.times.empty() && t < k.times.back())
            throw Error(where + ": key times must not decrease");
        k.times.push_back(t);
        k.values.push_back(v);
    }
    if (k.values.empty()) throw Error(where + ": expected at least one key");
    return k;
}

void meshToObject(const Mesh &mesh, zkhost::Object &object, const std::string &where) {
    if (mesh.points.size() > kMaxPoints)
        throw Error(where + ": more than 65535 points, beyond what the object services index");
    object.points.clear();
    for (const Vec3 &p : mesh.points) object.points.push_back({p.x, p.y, p.z});
    object.polygons = mesh.polygons;
}

std::string objectWhere(const zkhost::Scene &scene, const zkhost::Object &o) {
    return scene.path + ": object \"" + o.name + "\"";
}

Surface readSurface(const Json &json, const std::string &where) {
    Surface s;
    if (!json.is_object()) throw Error(where + ": \"surface\" must be an object");
    if (const Json *c = member(json, "color")) s.color = readVec3(*c, where + ": \"color\"");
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
        throw Error(where + ": unknown deformer type \"" + t + "\" (stretch, bend, twist or wave)");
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
        Vec3 f = s->is_array() ? readVec3(*s, where + ": \"scale\"")
                               : Vec3{1, 1, 1} * readNumber(*s, where + ": \"scale\"");
        for (int i = 0; i < 3; ++i) scale.m[i][i] = f[i];
        if (f.x == 0 || f.y == 0 || f.z == 0) throw Error(where + ": \"scale\" must not be 0");
    }
    Mat3 r;
    if (const Json *rot = member(json, "rotation")) {
        Vec3 a = readVec3(*rot, where + ": \"rotation\"") * (kPi / 180);
        r = rotation(2, a.z) * rotation(1, a.y) * rotation(0, a.x);
    }
    return r * scale;
}

}  // namespace

void registerGeometry(const std::string &baseDir) {
    for (const char *shape : {"sphere", "plane", "cube", "cylinder", "torus"}) {
        std::string name = shape;
        zkhost::registerGeometrySource(name, [name](const Json &g, zkhost::Object &object) {
            std::string where = "object \"" + object.name + "\": geometry";
            int resolution = 24;
            if (const Json *r = member(g, "resolution")) {
                long long v = zkhost::toInteger(*r, where + ": \"resolution\"");
                if (v < 1 || v > kMaxResolution)
                    throw Error(where + ": \"resolution\" must be 1 to " +
                                std::to_string(kMaxResolution));
                resolution = static_cast<int>(v);
            }
            Mesh mesh;
            std::string error;
            if (!makeShape(name, resolution, mesh, error)) throw Error(where + ": " + error);
            meshToObject(mesh, object, where);
        });
    }
    zkhost::registerGeometrySource("obj", [baseDir](const Json &g, zkhost::Object &object) {
        std::string where = "object \"" + object.name + "\": geometry";
        const Json *file = member(g, "file");
        if (!file || !file->is_string()) throw Error(where + ": \"obj\" needs a \"file\"");
        std::string path = file->get<std::string>();
        if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
        Mesh mesh;
        std::string error;
        if (!loadObj(path, mesh, error)) throw Error(where + ": " + error);
        meshToObject(mesh, object, where);
    });
}

zkhost::Scene loadRenderScene(const std::string &path) {
    return readRenderScene(zkhost::readJsonFile(path), path);
}

zkhost::Scene readRenderScene(const Json &json, const std::string &path) {
    size_t slash = path.find_last_of('/');
    registerGeometry(slash == std::string::npos ? "." : path.substr(0, slash));
    zkhost::Scene scene = zkhost::parseScene(json, path);
    if (!member(scene.json, "renderOptions")) scene.renderOptions = 7;
    // The light's intensity scales the colour everyone sees: the modules'
    // light info and illuminate, and the renderer's own shading.
    for (zkhost::Light &l : scene.lights) {
        std::string where = scene.path + ": light \"" + l.name + "\"";
        double intensity = numberOr(l.json, "intensity", 1, where);
        for (double &c : l.color) c *= intensity;
    }
    return scene;
}

RenderScene buildRenderScene(const zkhost::Scene &scene) {
    RenderScene r;
    const std::string &where = scene.path;
    if (const Json *cam = member(scene.json, "camera")) {
        std::string w = where + ": camera";
        if (const Json *v = member(*cam, "position")) r.camera.position = readVec3(*v, w);
        if (const Json *v = member(*cam, "target")) r.camera.target = readVec3(*v, w);
        if (const Json *v = member(*cam, "up")) r.camera.up = readVec3(*v, w);
        r.camera.fov = numberOr(*cam, "fov", r.camera.fov, w);
        if (!(r.camera.fov > 0 && r.camera.fov < 180))
            throw Error(w + ": \"fov\" must be between 0 and 180 degrees");
        Vec3 forward = r.camera.target - r.camera.position;
        if (length(forward) == 0) throw Error(w + ": \"target\" must differ from \"position\"");
        if (length(cross(forward, r.camera.up)) == 0)
            throw Error(w + ": \"up\" must not point along the view");
    }
    if (const Json *v = member(scene.json, "background"))
        r.background = readVec3(*v, where + ": \"background\"");
    r.ambient = numberOr(scene.json, "ambient", r.ambient, where);
    if (const Json *v = member(scene.json, "maxDepth")) {
        long long d = zkhost::toInteger(*v, where + ": \"maxDepth\"");
        if (d < 0 || d > 16) throw Error(where + ": \"maxDepth\" must be 0 to 16");
        r.maxDepth = static_cast<int>(d);
    }
    r.time = scene.time;
    r.frame = scene.frame;
    for (const zkhost::Light &l : scene.lights) {
        std::string w = where + ": light \"" + l.name + "\"";
        RenderLight rl;
        rl.id = l.id;
        rl.type = l.type;
        rl.position = {l.position[0], l.position[1], l.position[2]};
        rl.direction = {l.direction[0], l.direction[1], l.direction[2]};
        rl.color = {l.color[0], l.color[1], l.color[2]};
        rl.flags = l.flags;
        rl.shadows = boolOr(l.json, "shadows", true, w);
        rl.coneAngle = numberOr(l.json, "coneAngle", rl.coneAngle, w);
        rl.coneEdge = numberOr(l.json, "coneEdge", rl.coneEdge, w);
        if (rl.type != 1 && length(rl.direction) == 0)
            throw Error(w + ": \"direction\" must not be zero");
        r.lights.push_back(rl);
    }
    for (const zkhost::Object &o : scene.objects) {
        std::string w = objectWhere(scene, o);
        RenderObject ro;
        ro.name = o.name;
        ro.id = o.id;
        for (const auto &p : o.points) ro.rest.points.push_back({p[0], p[1], p[2]});
        ro.rest.polygons = o.polygons;
        std::string error;
        if (!validateMesh(ro.rest, error)) throw Error(w + ": " + error);
        if (ro.rest.points.size() > kMaxPoints) throw Error(w + ": more than 65535 points");
        ro.linear = readTransform(o.json, w);
        if (const Json *v = member(o.json, "position"))
            ro.translation = readVec3(*v, w + ": \"position\"");
        if (const Json *s = member(o.json, "surface"))
            ro.surface = readSurface(*s, w + ": surface");
        if (const Json *ds = member(o.json, "deformers")) {
            if (!ds->is_array()) throw Error(w + ": \"deformers\" must be an array");
            for (const Json &d : *ds) ro.deformers.push_back(readDeformer(d, w + ": deformer"));
        }
        ro.selfShadow = boolOr(o.json, "selfShadow", true, w);
        r.objects.push_back(std::move(ro));
    }
    return r;
}

void selectFrame(zkhost::Scene &scene, int frame) {
    double fps = numberOr(scene.json, "framesPerSecond", 30, scene.path);
    if (!(fps > 0)) throw Error(scene.path + ": \"framesPerSecond\" must be above 0");
    scene.frame = frame;
    scene.time = frame / fps;
}

void prepareFrame(RenderScene &scene, double time) {
    scene.time = time;
    for (RenderObject &o : scene.objects) {
        o.deformed =
            o.deformers.empty() ? o.rest.points : applyDeformers(o.deformers, o.rest.points, time);
        o.normals = pointNormals(o.deformed, o.rest.polygons);
        o.normalMatrix = o.linear.inverse().transposed();
        double edges = 0;
        size_t count = 0;
        for (const auto &poly : o.rest.polygons)
            for (size_t i = 0; i < poly.size(); ++i) {
                edges += length(o.toWorld(o.deformed[poly[i]]) -
                                o.toWorld(o.deformed[poly[(i + 1) % poly.size()]]));
                ++count;
            }
        o.selfShadowGap = count ? 2 * edges / static_cast<double>(count) : 0;
        o.faceNormals.resize(o.rest.polygons.size());
        for (size_t p = 0; p < o.rest.polygons.size(); ++p)
            o.faceNormals[p] = polygonNormal(o.deformed, o.rest.polygons[p]);
    }
}

}  // namespace zkrender
