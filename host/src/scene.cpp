/*
 * Turns the scene's objects into the deformed geometry that shading reads, and finds lights and
 * objects by id or name. Object::shape copies the rest geometry and transform, then settles the
 * points through setPoints, which derives the normals. The lookups return pointers into the
 * scene's own lists, or null.
 */
#include "zkhost/scene.h"

namespace zkhost {

// Needs rest.polygons and linear to be set already.
void ObjectShape::setPoints(std::vector<geom::Vec3> points) {
    deformed = std::move(points);
    normals = geom::pointNormals(deformed, rest.polygons);
    // The inverse transpose keeps normals square to a surface under uneven scale: (2, 1, 1)
    // becomes (0.5, 1, 1).
    normalMatrix = linear.inverse().transposed();
    faceNormals.resize(rest.polygons.size());
    for (size_t p = 0; p < rest.polygons.size(); ++p)
        faceNormals[p] = geom::polygonNormal(deformed, rest.polygons[p]);
}

void ObjectShape::prepare(double time) {
    setPoints(deformers.empty() ? rest.points : geom::applyDeformers(deformers, rest.points, time));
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
    // Given deformed points count only without deformers.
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
    // Frame 45 at 30 frames per second is 1.5 seconds.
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
