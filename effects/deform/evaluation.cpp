// Deform shading: the interpolated stretch under the sample drives one
// blend factor per effect (bump, transparency, diffuse, colour).
#include <math.h>

#include "deform.h"
#include "field.h"

namespace zk {

namespace {

// Moves `level` toward the target percentage by the effect's blend factor.
void blendLevel(double &level, double stretch, int32_t effect, int32_t target) {
    double k = deformBlend(stretch, effect);
    // The negated test also catches a NaN factor. A factor of zero or less means the stretch lies
    // on the other side of 1 from the setting.
    if (!(k > 0.0)) return;
    if (k > 1.0) k = 1.0;
    // With level 0.8, target 40 and k = 0.5 this gives 0.4 + 0.2 = 0.6.
    level = (1.0 - k) * level + k * static_cast<double>(target) * 0.01;
}

}  // namespace

// One formula serves both directions: at 200 a stretch of 1.5 gives 0.5 / 1 = 0.5, at 50 a stretch
// of 0.75 gives -0.25 / -0.5 = 0.5. The result is unclamped, and 100 would divide by zero, so
// callers rule it out first.
double deformBlend(double stretch, int32_t percent) {
    return (stretch - 1.0) / (static_cast<double>(percent) * 0.01 - 1.0);
}

void deformEvaluate(void *instance, ShadeSample *s) {
    const DeformInstance *d = static_cast<const DeformInstance *>(instance);
    if (!d || !s) return;
    bool linked;
    const FieldInstance *field = fieldOfSample(d->field, s->objectId, linked);
    if (!field) return;
    PointWeights pw;
    if (sampleWeights(*field, linked, s->polygonIndex, s->objectPosition, pw) != kWeightsFound)
        return;

    double stretch = 0.0;
    for (int c = 0; c < 3; ++c) stretch += pw.weight[c] * field->pointStretch[pw.index[c]];
    // Has to precede the first write to the sample: an infinite stretch could otherwise clamp to a
    // full blend.
    if (!isfinite(stretch)) return;

    if (d->bumpEffect != 100) {
        Vector3 n{0.0, 0.0, 0.0};
        for (int c = 0; c < 3; ++c) {
            const Vector3 &pn = field->pointNormal[pw.index[c]];
            n.x += pw.weight[c] * pn.x;
            n.y += pw.weight[c] * pn.y;
            n.z += pw.weight[c] * pn.z;
        }
        double nl = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // No point normals (none computed, or they cancel): keep the host's.
        if (nl > 0.0 && isfinite(nl)) {
            n.x /= nl;
            n.y /= nl;
            n.z /= nl;
            const double *g = s->geometricNormal;
            // Turned to the geometric normal's side, so that the blend below mixes normals facing
            // the same way.
            if (n.x * g[0] + n.y * g[1] + n.z * g[2] < 0.0) n = Vector3{-n.x, -n.y, -n.z};
            double k = deformBlend(stretch, d->bumpEffect);
            // Here k weighs the host's normal: at 0 or below the interpolated deformed normal
            // replaces it, at 1 it keeps its direction.
            if (!(k > 0.0)) {
                s->normal[0] = n.x;
                s->normal[1] = n.y;
                s->normal[2] = n.z;
            } else {
                if (k > 1.0) k = 1.0;
                double m[3] = {k * s->normal[0] + (1.0 - k) * n.x,
                               k * s->normal[1] + (1.0 - k) * n.y,
                               k * s->normal[2] + (1.0 - k) * n.z};
                double ml = sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                // Opposed normals can cancel to zero length; the host's then stays.
                if (ml > 0.0 && isfinite(ml)) {
                    for (int c = 0; c < 3; ++c) s->normal[c] = m[c] / ml;
                }
            }
        }
    }

    // These tests match deformFlags, which reports the same effects as active.
    if (d->transparentEffect != 100)
        blendLevel(s->transparency, stretch, d->transparentEffect, d->transparentMorphTo);
    if (d->diffuseEffect != 100)
        blendLevel(s->diffuse, stretch, d->diffuseEffect, d->diffuseMorphTo);
    if (d->colorEffect != 100) {
        double k = deformBlend(stretch, d->colorEffect);
        if (k > 0.0) {
            if (k > 1.0) k = 1.0;
            // Folds the scaling of 0..255 channels to 0..1 into k.
            const double toChannel = k * 0.00392156862745098;
            for (int c = 0; c < 3; ++c)
                s->color[c] =
                    (1.0 - k) * s->color[c] + toChannel * static_cast<double>(d->morphColor[c]);
        }
    }
}

}  // namespace zk
