#include "zkrender/scene.h"

namespace zkrender {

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
