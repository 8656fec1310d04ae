// Deformers applied to an object's rest points each frame, before the
// displacement pass sees them.
#ifndef ZKHOST_GEOM_DEFORM_H
#define ZKHOST_GEOM_DEFORM_H

#include <string>
#include <vector>

#include "zkhost/geom/vec.h"

namespace zkhost::geom {

// A number that may vary over time: a constant, or keys (time, value) that
// are interpolated linearly and held constant before the first and after
// the last key.
struct Keyed {
    std::vector<double> times, values;  // one entry and no times: a constant
    static Keyed constant(double v) { return Keyed{{}, {v}}; }
    double at(double time) const;
};

enum class DeformKind { Stretch, Bend, Twist, Wave };

// Every deformer works in object space along `axis` (0 x, 1 y, 2 z).
//  Stretch: coordinates along axis scale by 1 + amount about `center`.
//  Bend:    the part along axis curves toward `toward` by amount degrees per unit.
//  Twist:   rotation about axis by amount degrees per unit along it.
//  Wave:    points move along `toward` by amount * sin(2 pi (s / wavelength - speed * time)),
//           s the coordinate along axis: a wave travelling along axis.
struct Deformer {
    DeformKind kind = DeformKind::Stretch;
    int axis = 1;
    int toward = 0;
    Keyed amount = Keyed::constant(0);
    double center = 0;
    double wavelength = 1;
    double speed = 0;
};

Vec3 deformPoint(const Deformer &d, const Vec3 &p, double time);

// Applies the deformers in order to every rest point.
std::vector<Vec3> applyDeformers(const std::vector<Deformer> &deformers,
                                 const std::vector<Vec3> &rest, double time);

}  // namespace zkhost::geom

#endif
