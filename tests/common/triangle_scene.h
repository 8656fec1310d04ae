// The scene the shader tests shade, free of the effects' own headers so
// that the tests through a module file share it: a stretched triangle and
// a sample at its centroid.
#ifndef ZK_TESTS_TRIANGLE_SCENE_H
#define ZK_TESTS_TRIANGLE_SCENE_H

#include <string>

#include "zk/host.h"
#include "zkhost/scene.h"

namespace shading {

constexpr ItemId kObject = 21;
constexpr ItemId kLight = 301;

// A right triangle in z = 0 whose point normals face +z, its rest corners
// (0,0,0) (1,0,0) (0,1,0), scaled uniformly by `scale` when deformed (a
// stretch of scale squared); apart from it a pentagon and a two-point polygon.
inline zkhost::Object stretchedTriangle(double scale) {
    zkhost::Object m;
    m.name = "object" + std::to_string(kObject);
    m.id = kObject;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0},
                {7, 1, 0}, {6, 2, 0}, {5, 2, 0}, {9, 9, 0}, {9, 8, 0}};
    m.polygons = {{0, 1, 2}, {3, 4, 5, 6, 7}, {8, 9}};
    for (const zkhost::Vec3 &p : m.points)
        m.deformed.push_back({p[0] * scale, p[1] * scale, p[2] * scale});
    return m;
}

// Puts `s` at the triangle's centroid, seen from (c, c, 5), on a surface
// of colour (0.2, 0.4, 0.6) and levels 0.5 luminous, 0.8 diffuse, 0.6
// specular, 0.3 mirror, 0.1 transparent.
inline void atCentroid(ShadeSample &s) {
    const double c = 1.0 / 3.0;
    s.objectPosition[0] = s.worldPosition[0] = c;
    s.objectPosition[1] = s.worldPosition[1] = c;
    s.raySource[0] = c, s.raySource[1] = c, s.raySource[2] = 5;
    s.color[0] = 0.2, s.color[1] = 0.4, s.color[2] = 0.6;
    s.luminosity = 0.5;
    s.diffuse = 0.8;
    s.specular = 0.6;
    s.mirror = 0.3;
    s.transparency = 0.1;
}

}  // namespace shading

#endif
