#include <algorithm>
#include <cmath>

#include "zkhost/command_options.h"
#include "zkhost/error.h"
#include "zkhost/scene.h"

namespace zkhost {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The outermost points reach this share of the half picture: room for a
// little displacement and for the eye.
constexpr double kFill = 0.9;

}  // namespace

double Scene::aspect() const {
    return image.width > 0 ? static_cast<double>(image.width) / image.height
                           : static_cast<double>(kDefaultWidth) / kDefaultHeight;
}

void frameCamera(Scene &scene, double aspect) {
    Camera &camera = scene.camera;
    if (!camera.frame) return;
    // The points as the renderer draws them: the rest points through the
    // deformers (a file's "deformed" points are for the modules).
    std::vector<geom::Vec3> points;
    for (const Object &object : scene.objects) {
        std::vector<geom::Vec3> rest;
        for (const Vec3 &p : object.points) rest.push_back({p[0], p[1], p[2]});
        if (!object.deformers.empty())
            rest = geom::applyDeformers(object.deformers, rest, scene.time);
        for (const geom::Vec3 &p : rest) points.push_back(object.linear * p + object.translation);
    }
    if (points.empty()) return;
    geom::Vec3 low = points[0], high = points[0];
    for (const geom::Vec3 &p : points)
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], p[i]);
            high[i] = std::max(high[i], p[i]);
        }
    const geom::Vec3 centre = (low + high) * 0.5;
    const double radius = length(high - low) * 0.5;

    const Camera standard;
    geom::Vec3 view = normalize(standard.target - standard.position);
    if (camera.frameFrom && length(centre - *camera.frameFrom) > 0)
        view = normalize(centre - *camera.frameFrom);
    const geom::Vec3 right = cross(view, camera.up);
    if (length(right) == 0)
        throw Error(scene.path + ": camera: \"up\" must not point along the view");
    const geom::Vec3 across = normalize(right), up = cross(across, view);

    // A point at (x, y) across the view and depth z beyond the centre is in
    // the picture from distance d with the view shifted by s across when
    // |x - s| <= (d + z) * tan, and likewise up.  Per direction, the
    // nearest d for which some s holds every point, and that s midway.
    const double tanUp = std::tan(camera.fov * kPi / 360) * kFill;
    const double tanAcross = tanUp * aspect;
    struct Side {
        geom::Vec3 axis;
        double tan;
        double low = -HUGE_VAL, high = HUGE_VAL;  // of x - z tan and x + z tan
    } sides[2] = {{across, tanAcross}, {up, tanUp}};
    double nearest = -HUGE_VAL;
    for (const geom::Vec3 &p : points) {
        const geom::Vec3 q = p - centre;
        const double depth = dot(q, view);
        nearest = std::max(nearest, -depth);
        for (Side &side : sides) {
            const double x = dot(q, side.axis);
            side.low = std::max(side.low, x - depth * side.tan);
            side.high = std::min(side.high, x + depth * side.tan);
        }
    }
    double distance = radius > 0 ? nearest + 0.1 * radius : 0;
    for (const Side &side : sides)
        distance = std::max(distance, (side.low - side.high) / (2 * side.tan));
    if (!(radius > 0)) distance = length(standard.position - standard.target);
    geom::Vec3 aim = centre;
    for (const Side &side : sides) aim = aim + side.axis * ((side.low + side.high) * 0.5);
    const geom::Vec3 position = aim - view * distance;
    // Deformers pushed to extremes can leave points beyond any picture.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(aim[i]) || !std::isfinite(position[i])) return;
    camera.target = aim;
    camera.position = position;
}

}  // namespace zkhost
