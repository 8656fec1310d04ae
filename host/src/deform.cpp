/*
 * Moves points by time-dependent deformations: stretch, twist, bend and wave. applyDeformers()
 * runs the points of a rest shape through a list of deformers, and deformPoint() applies one of
 * them with the strength that Keyed::at() gives for the time. Nothing is kept between calls, so
 * times may be evaluated in any order.
 */
#include "zkhost/geom/deform.h"

#include <cmath>

namespace zkhost::geom {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
}  // namespace

// Interpolates linearly between keys and holds the end values outside them; no values at all give
// 0. The search needs ascending times and a value for each.
double Keyed::at(double time) const {
    if (values.empty()) return 0;
    if (times.empty() || values.size() == 1) return values[0];
    if (time <= times.front()) return values.front();
    if (time >= times.back()) return values.back();
    for (size_t i = 1; i < times.size(); ++i)
        if (time <= times[i]) {
            double span = times[i] - times[i - 1];
            if (span <= 0) return values[i];
            double f = (time - times[i - 1]) / span;
            return values[i - 1] + (values[i] - values[i - 1]) * f;
        }
    return values.back();
}

Vec3 deformPoint(const Deformer &d, const Vec3 &p, double time) {
    double a = d.amount.at(time);
    Vec3 q = p;
    const int ax = d.axis;
    switch (d.kind) {
        case DeformKind::Stretch:
            q[ax] = d.center + (p[ax] - d.center) * (1 + a);
            break;
        case DeformKind::Twist: {
            double angle = a * kDegree * (p[ax] - d.center);
            int u = (ax + 1) % 3, v = (ax + 2) % 3;
            double c = std::cos(angle), s = std::sin(angle);
            q[u] = p[u] * c - p[v] * s;
            q[v] = p[u] * s + p[v] * c;
            break;
        }
        case DeformKind::Bend: {
            double k = a * kDegree;  // curvature: radians per unit along axis
            if (k == 0 || d.toward == ax) break;
            double s = p[ax] - d.center;
            double t = p[d.toward];
            // The line t = 0 becomes an arc of radius r that keeps its length: 90 degrees per unit
            // at s = 1 gives r = 0.637, and the point lands 0.637 from the center along both axes.
            double r = 1.0 / k;
            double theta = k * s;
            q[d.toward] = r - (r - t) * std::cos(theta);
            q[ax] = d.center + (r - t) * std::sin(theta);
            break;
        }
        case DeformKind::Wave: {
            if (d.wavelength == 0 || d.toward == ax) break;
            double s = p[ax] - d.center;
            q[d.toward] = p[d.toward] + a * std::sin(2 * kPi * (s / d.wavelength - d.speed * time));
            break;
        }
    }
    return q;
}

std::vector<Vec3> applyDeformers(const std::vector<Deformer> &deformers,
                                 const std::vector<Vec3> &rest, double time) {
    std::vector<Vec3> out = rest;
    // Each deformer works on the result of the one before, so the order of the list matters.
    for (const Deformer &d : deformers)
        for (Vec3 &p : out) p = deformPoint(d, p, time);
    return out;
}

}  // namespace zkhost::geom
