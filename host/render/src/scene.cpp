#include "zkrender/scene.h"

namespace zkrender {

void prepareFrame(RenderScene &scene, double time) {
    scene.time = time;
    for (RenderObject &o : scene.objects) {
        o.deformed =
            o.deformers.empty() ? o.rest.points : applyDeformers(o.deformers, o.rest.points, time);
        o.normals = pointNormals(o.deformed, o.rest.polygons);
        o.faceNormals.resize(o.rest.polygons.size());
        for (size_t p = 0; p < o.rest.polygons.size(); ++p)
            o.faceNormals[p] = polygonNormal(o.deformed, o.rest.polygons[p]);
    }
}

}  // namespace zkrender
