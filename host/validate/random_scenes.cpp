// Random scenes: lights of every type, meshes sound and broken.
#include "random_scenes.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

namespace zkhost::validate {
namespace {

// Makes random scenes: up to four lights, and one or two objects whose meshes run from empty
// through regular grids to loose polygons with indices out of range. randomScene sets the
// scene-wide values, adds the lights, then has randomMesh fill each object. A higher level allows
// larger meshes but not more lights or objects. An object's deformed list is either empty or holds
// one entry for each point, in the same order.
std::string randomName(Rng &rng) {
    switch (rng.below(8)) {
        case 0:
            return "";
        case 1:
            return std::string(static_cast<size_t>(rng.between(60, 200)), 'L');
        case 2: {
            std::string name;
            for (int i = rng.between(1, 12); i > 0; --i)
                name += static_cast<char>(rng.between(128, 255));
            return name;
        }
        default: {
            std::string name = "Light";
            for (int i = rng.between(0, 3); i > 0; --i)
                name += static_cast<char>(rng.between('a', 'z'));
            return name;
        }
    }
}

}  // namespace

void randomMesh(Rng &rng, int level, Object &object) {
    // Clearing first lets an object be filled again, and makes the early return below leave it
    // with no mesh at all.
    object.points.clear();
    object.polygons.clear();
    object.deformed.clear();
    const int kind = static_cast<int>(rng.below(8));
    if (kind == 0) return;  // an object without points
    if (kind <= 4) {        // a grid of quads, some split into triangles
        int nx = rng.between(1, 2 + level), ny = rng.between(1, 2 + level);
        // The two directions are drawn separately, so they are seldom perpendicular and the cells
        // come out slanted.
        Vec3 u = unitVector(rng), v = unitVector(rng);
        double size = rng.range(0.1, 4);
        // Both bounds are inclusive: nx by ny cells need (nx + 1) * (ny + 1) points. u[0] * i is
        // already a double when divided by nx, so the fraction is not truncated.
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                object.points.push_back({(u[0] * i / nx + v[0] * j / ny) * size,
                                         (u[1] * i / nx + v[1] * j / ny) * size,
                                         (u[2] * i / nx + v[2] * j / ny) * size});
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // Corners in order round the cell, with nx + 1 points to a row: nx = 2, j = 0, i =
                // 1 gives 1, 2, 5, 4.
                int a = j * (nx + 1) + i, b = a + 1, c = b + nx + 1, d = a + nx + 1;
                if (rng.chance(0.3)) {
                    object.polygons.push_back({a, b, c});
                    object.polygons.push_back({a, c, d});
                } else {
                    object.polygons.push_back({a, b, c, d});
                }
            }
    } else {  // loose polygons of every size, some degenerate
        int points = rng.between(1, 8 + 4 * level);
        for (int i = 0; i < points; ++i)
            object.points.push_back(
                rng.chance(0.03) ? anyVector(rng)
                                 : Vec3{moderateReal(rng), moderateReal(rng), moderateReal(rng)});
        for (int p = rng.between(0, 2 * points); p > 0; --p) {
            std::vector<int> polygon;
            // One to six corners, repeats allowed. About one index in twenty lies past the last
            // point, from points to points + 40.
            for (int k = rng.between(1, 6); k > 0; --k)
                polygon.push_back(rng.chance(0.05) ? rng.between(points, points + 40)
                                                   : rng.between(0, points - 1));
            object.polygons.push_back(polygon);
        }
    }
    switch (rng.below(4)) {
        case 0:
            break;  // not deformed
        case 1: {   // stretched along one axis
            int axis = rng.between(0, 2);
            double factor = rng.range(0.2, 3);
            // p is a copy, so the stretch goes to deformed and the original point keeps its place.
            for (Vec3 p : object.points) {
                p[axis] *= factor;
                object.deformed.push_back(p);
            }
            break;
        }
        default:
            for (const Vec3 &p : object.points) {
                Vec3 q = p;
                for (double &c : q) c += rng.range(-0.2, 0.2);
                if (rng.chance(0.02)) q[rng.below(3)] = specialReal(rng);
                object.deformed.push_back(q);
            }
            break;
    }
}

Scene randomScene(Rng &rng, int level) {
    Scene scene;
    scene.path = "random scene";
    scene.frame = rng.between(-2, 100);
    // Dividing by 30.0 keeps the fraction: frame 15 gives 0.5.
    scene.time = rng.chance(0.9) ? scene.frame / 30.0 : anyReal(rng);
    // below(8) gives each combination of the low three bits; the other branch may set any of the
    // 32.
    scene.renderOptions = rng.chance(0.8) ? rng.below(8) : static_cast<uint32_t>(rng.next());
    // Lights and objects count up from separate starts, so no id occurs twice in a scene.
    ItemId nextId = 0x20000001;
    for (int i = rng.between(0, 4); i > 0; --i) {
        Light light;
        light.name = randomName(rng);
        light.id = nextId++;
        light.type = rng.chance(0.9) ? rng.between(0, 2) : rng.between(-2, 9);
        // Drawn once per light, so position, direction and color turn wild together.
        bool wild = rng.chance(0.1);
        light.position = wild ? anyVector(rng)
                              : Vec3{rng.range(-10, 10), rng.range(-10, 10), rng.range(-10, 10)};
        light.direction = wild ? anyVector(rng) : unitVector(rng);
        light.color = wild ? anyVector(rng) : Vec3{rng.unit(), rng.unit(), rng.unit()};
        light.flags = rng.chance(0.7) ? (rng.chance(0.5) ? 0 : 2) : anyInt(rng);
        scene.lights.push_back(light);
    }
    nextId = 0x30000001;
    for (int i = rng.between(1, 2); i > 0; --i) {
        Object object;
        // i counts down while ids count up: of two objects, Object2 comes first and has the lower
        // id.
        object.name = "Object" + std::to_string(i);
        object.id = nextId++;
        randomMesh(rng, level, object);
        scene.objects.push_back(object);
    }
    return scene;
}

}  // namespace zkhost::validate
