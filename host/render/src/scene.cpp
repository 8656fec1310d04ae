/*
 * Turns a parsed zkhost scene into the RenderScene the tracer works on. The order is to load or
 * read, select the frame, build, then prepare for a time. buildRenderScene copies values and
 * refuses bad meshes; prepareFrame then fills in what depends on the time, so it has to run before
 * Tracer::build reads the deformed points.
 */
#include "zkrender/scene.h"

#include <cmath>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkrender {

using zkhost::Error;

namespace {
// PolygonRecord carries 16-bit point indices.
constexpr size_t kMaxPoints = 65535;
}  // namespace

zkhost::Scene loadRenderScene(const std::string &path) { return zkhost::loadScene(path); }

zkhost::Scene readRenderScene(const zkhost::Json &json, const std::string &path) {
    return zkhost::parseScene(json, zkhost::inputName(path));
}

// Changes the zkhost scene in place. A RenderScene built earlier keeps the values it copied, so
// select the frame before building.
void selectFrame(zkhost::Scene &scene, int frame) { scene.selectFrame(frame); }

RenderScene buildRenderScene(const zkhost::Scene &scene) {
    RenderScene r;
    r.camera = scene.camera;
    r.background = scene.background;
    r.ambient = scene.ambient;
    r.maxDepth = scene.maxDepth;
    r.time = scene.time;
    r.frame = scene.frame;
    for (const zkhost::Light &l : scene.lights) {
        RenderLight rl;
        rl.id = l.id;
        rl.type = l.type;
        rl.position = {l.position[0], l.position[1], l.position[2]};
        rl.direction = {l.direction[0], l.direction[1], l.direction[2]};
        rl.color = {l.color[0], l.color[1], l.color[2]};
        rl.flags = l.flags;
        rl.shadows = l.shadows;
        rl.coneAngle = l.coneAngle;
        rl.coneEdge = l.coneEdge;
        r.lights.push_back(rl);
    }
    for (const zkhost::Object &o : scene.objects) {
        std::string w = scene.path + ": object \"" + o.name + "\"";
        RenderObject ro;
        ro.name = o.name;
        ro.id = o.id;
        for (const auto &p : o.points) ro.rest.points.push_back({p[0], p[1], p[2]});
        ro.rest.polygons = o.polygons;
        ro.rest.normals = o.normals;
        std::string error;
        // prepareFrame indexes points by polygon corner without a bounds check, so a mesh that
        // fails validation must stop here.
        if (!validateMesh(ro.rest, error)) throw Error(w + ": " + error);
        if (ro.rest.points.size() > kMaxPoints)
            throw Error(w + ": more than 65535 points (it has " +
                        std::to_string(ro.rest.points.size()) + ")");
        ro.deformers = o.deformers;
        ro.linear = o.linear;
        ro.translation = o.translation;
        ro.smooth = o.smooth;
        ro.surface = o.surface;
        ro.selfShadow = o.selfShadow;
        // One push per object keeps the order, so the index in Hit::object fits both scenes.
        r.objects.push_back(std::move(ro));
    }
    return r;
}

void prepareFrame(RenderScene &scene, double time) {
    scene.time = time;
    for (RenderObject &o : scene.objects) {
        o.prepare(time);
        double edges = 0;
        size_t count = 0;
        for (const auto &poly : o.rest.polygons)
            for (size_t i = 0; i < poly.size(); ++i) {
                // The modulo closes the outline: in a four-point polygon, i = 3 pairs with point
                // 0.
                edges += length(o.toWorld(o.deformed[poly[i]]) -
                                o.toWorld(o.deformed[poly[(i + 1) % poly.size()]]));
                ++count;
            }
        // Twice the mean edge length in world space: a 3-4-5 triangle gives 2 * 12 / 3 = 8. A mesh
        // without edges gets 0 instead of a division by zero.
        o.selfShadowGap = count ? 2 * edges / static_cast<double>(count) : 0;
    }
}

}  // namespace zkrender
