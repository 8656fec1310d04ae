#include "zkhost/scene.h"

#include <algorithm>

#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"

namespace zkhost {

void ObjectShape::setPoints(std::vector<geom::Vec3> points) {
    deformed = std::move(points);
    normals = geom::pointNormals(deformed, rest.polygons);
    normalMatrix = linear.inverse().transposed();
    faceNormals.resize(rest.polygons.size());
    for (size_t p = 0; p < rest.polygons.size(); ++p)
        faceNormals[p] = geom::polygonNormal(deformed, rest.polygons[p]);
}

void ObjectShape::prepare(double time) {
    setPoints(deformers.empty() ? rest.points : geom::applyDeformers(deformers, rest.points, time));
}

size_t findSurface(const Object &object, const std::string &name, const std::string &where) {
    std::vector<std::string> names;
    for (const NamedSurface &surface : object.surfaces) names.push_back(surface.name);
    auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) return static_cast<size_t>(found - names.begin());
    auto quote = [](const std::string &text) { return "\"" + brief(text) + "\""; };
    std::string list, near = nearestName(name, names);
    for (const std::string &known : names) list += (list.empty() ? "" : ", ") + quote(known);
    throw Error(where + ": no surface " + quote(name) + " in the object's geometry" +
                (names.empty()  ? std::string(" (it names none)")
                 : near.empty() ? " (its surfaces: " + brief(list, 240) + ")"
                                : " (did you mean " + quote(near) + "?)"));
}

int Object::surfaceIndex(int polygon) const {
    if (polygon < 0 || static_cast<size_t>(polygon) >= polygonSurface.size()) return -1;
    return polygonSurface[static_cast<size_t>(polygon)];
}

const Surface &Object::surfaceOf(int polygon) const {
    const int index = surfaceIndex(polygon);
    return index >= 0 && surfaces[static_cast<size_t>(index)].named
               ? surfaces[static_cast<size_t>(index)].surface
               : surface;
}

const std::vector<InstanceEntry> &Object::shadersOf(int polygon) const {
    const int index = surfaceIndex(polygon);
    return index >= 0 && surfaces[static_cast<size_t>(index)].ownShaders
               ? surfaces[static_cast<size_t>(index)].shaders
               : shaders;
}

ObjectShape Object::shape(double time) const {
    ObjectShape s;
    for (const Vec3 &p : points) s.rest.points.push_back({p[0], p[1], p[2]});
    s.rest.polygons = polygons;
    s.rest.normals = normals;
    s.deformers = deformers;
    s.linear = linear;
    s.translation = translation;
    s.smooth = smooth;
    if (deformers.empty() && !deformed.empty()) {
        std::vector<geom::Vec3> moved;
        for (const Vec3 &p : deformed) moved.push_back({p[0], p[1], p[2]});
        s.setPoints(std::move(moved));
    } else {
        s.prepare(time);
    }
    return s;
}

void Scene::selectFrame(int number) {
    frame = number;
    time = number / framesPerSecond;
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

}  // namespace zkhost
