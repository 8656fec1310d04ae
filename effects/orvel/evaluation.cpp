// ORVEL shading: a highlight where the viewer and the light make the same
// angle with a surface tangent, taken from the captured mesh's carried
// brush or from the settings' mode.
#include <math.h>

#include "field.h"
#include "orvel.h"
#include "zk/lanes.h"

namespace zk {

namespace {

constexpr double kPerQuarterTurn = 0.6366385484641095;  // 1 / 1.57075

double dotv(const Vector3 &a, const Vector3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A dot product of unit vectors as asin takes it: rounding may push it
// just past +-1, which would otherwise lose the highlight at its very peak.
double clampCosine(double cosine) {
    if (cosine > 1.0) cosine = 1.0;
    if (cosine < -1.0) cosine = -1.0;
    return cosine;
}

// Strength of a band of width `size` at the difference of the angles whose
// sines are sView and sLight.  An undefined angle (degenerate tangent or
// view direction) or a zero size at a zero difference gives no highlight
// rather than NaN.
double band(double sView, double sLight, double size) {
    sView = clampCosine(sView);
    sLight = clampCosine(sLight);
    // asin grows at least as fast as its argument, so a gap between the
    // sines already wider than the band (by far more than the rounding of
    // two asin calls) leaves it at 0 without them: most samples lie
    // outside the highlight.
    if (fabs(sView - sLight) * kPerQuarterTurn > size + 1e-12) return 0.0;
    double delta = fabs((asin(sView) - asin(sLight)) * kPerQuarterTurn);
    if (delta > size) return 0.0;
    double h = 1.0 - delta / size;
    return isfinite(h) ? h : 0.0;
}

}  // namespace

Vector3 orvelModeTangent(const OrvelInstance &o, const double p[3]) {
    Vector3 d{p[0] - o.center.x, p[1] - o.center.y, p[2] - o.center.z};
    double r;
    switch (o.mode) {
        case kModeRadiation:
            r = sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (r == 0.0) r = 1.0;
            return Vector3{d.x / r, d.y / r, d.z / r};
        case kModeRotationX:
            r = sqrt(d.y * d.y + d.z * d.z);
            if (r == 0.0) r = 1.0;
            return Vector3{0.0, -d.z / r, d.y / r};
        case kModeRotationY:
            r = sqrt(d.x * d.x + d.z * d.z);
            if (r == 0.0) r = 1.0;
            return Vector3{-d.z / r, 0.0, d.x / r};
        case kModeRotationZ:
            r = sqrt(d.x * d.x + d.y * d.y);
            if (r == 0.0) r = 1.0;
            return Vector3{-d.y / r, d.x / r, 0.0};
        default:
            return o.brush;
    }
}

void orvelEvaluate(void *instance, ShadeSample *s) {
    const OrvelInstance *o = static_cast<const OrvelInstance *>(instance);
    if (!o || !s || !s->illuminate) return;
    const ItemId light = chosenLight(o->choice.lights, o->choice.lightIndex);
    if (!light) return;  // no light behind the chosen index

    const double position[3] = {s->worldPosition[0] + 0.001 * s->normal[0],
                                s->worldPosition[1] + 0.001 * s->normal[1],
                                s->worldPosition[2] + 0.001 * s->normal[2]};
    double lightDirection[3] = {0.0, 0.0, 0.0};
    double lightColor[3] = {0.0, 0.0, 0.0};
    if (!s->illuminate(s->hostContext, light, position, lightDirection, lightColor)) {
        if (o->diffuseTransport != 0.0) s->luminosity = 0.0;
        if (o->transparentMorph != 0.0) s->mirror = 0.0;
        if (o->useSpecular) s->specular = o->replaceValue;
        return;
    }
    const Vector3 L{lightDirection[0], lightDirection[1], lightDirection[2]};
    const Vector3 N{s->normal[0], s->normal[1], s->normal[2]};

    // Luminosity transport, kept aside until the sample is known to shade.
    const double nl = dotv(N, L);
    double luminosity = s->luminosity;
    double extra = 0.0;
    if (o->diffuseTransport != 0.0) {
        if (nl > 0.0) {
            luminosity = o->diffuseTransport * nl * luminosity;
            extra = o->lightColorEffect * luminosity;
        } else {
            luminosity = 0.0;
        }
    }
    const double facing = fabs(nl);

    Vector3 T;
    bool linked;
    const FieldInstance *field = fieldOfSample(o->field, s->objectId, linked);
    if (field) {
        PointWeights pw;
        switch (sampleWeights(*field, linked, s->polygonIndex, s->objectPosition, pw)) {
            case kWeightsFound:
                break;
            case kWeightsNotTriangleOrQuad:
                s->luminosity = luminosity;
                return;
            default:
                return;  // nothing usable under the sample: leave it as delivered
        }
        double stretch = 0.0;
        T = Vector3{0.0, 0.0, 0.0};
        for (int c = 0; c < 3; ++c) {
            const double w = pw.weight[c];
            const int k = pw.index[c];
            stretch += w * field->pointStretch[k];
            T.x += w * field->pointBrush[k].x;
            T.y += w * field->pointBrush[k].y;
            T.z += w * field->pointBrush[k].z;
        }
        if (!isfinite(stretch) || !isfinite(T.x) || !isfinite(T.y) || !isfinite(T.z)) return;
        s->luminosity = luminosity;
        const double m = o->transparentMorph;
        if (m != 0.0) {
            double transparency;
            if (stretch >= m) {
                transparency = s->mirror + (stretch - m) / m;
            } else {
                const double q = (stretch - 1.0) / (m - 1.0);
                transparency = q * s->mirror + (1.0 - q) * s->transparency;
            }
            if (!(transparency >= 0.0)) transparency = 0.0;
            if (transparency > 1.0) transparency = 1.0;
            s->transparency = transparency;
            s->mirror = 0.0;
        }
    } else {
        s->luminosity = luminosity;
        const Vector3 t = orvelModeTangent(*o, s->objectPosition);
        const double *M = s->objectTransform;
        T = Vector3{t.x * M[0] + t.y * M[3] + t.z * M[6], t.x * M[1] + t.y * M[4] + t.z * M[7],
                    t.x * M[2] + t.y * M[5] + t.z * M[8]};
    }

    // Project the tangent onto the surface; it and the view vector are
    // made unit length together, one root and three divisions for both
    // (each lane rounds as the scalar operation does).
    const double tn = dotv(T, N);
    T = Vector3{T.x - tn * N.x, T.y - tn * N.y, T.z - tn * N.z};
    Vector3 V{s->raySource[0] - s->worldPosition[0], s->raySource[1] - s->worldPosition[1],
              s->raySource[2] - s->worldPosition[2]};
    const Lanes lengths = root(lanes(dotv(T, T), dotv(V, V)));
    const Lanes x = lanes(T.x, V.x) / lengths, y = lanes(T.y, V.y) / lengths,
                z = lanes(T.z, V.z) / lengths;
    T = Vector3{first(x), first(y), first(z)};
    V = Vector3{second(x), second(y), second(z)};

    double h = band(dotv(V, T), dotv(L, T), o->size) * o->furSpecular;
    if (o->crossSpecular > 0.0) {
        Vector3 X;
        unitCross(T, N, X);
        h = band(dotv(V, X), dotv(L, X), o->size) * o->crossSpecular + h;
    }

    if (h + extra > 0.0) {
        h = h * facing;
        if (o->useSpecular) {
            h = h * s->specular;
            s->specular = o->replaceValue;
        }
        h = h + extra;
        if (h > 1.0) h = 1.0;
        for (int c = 0; c < 3; ++c) s->color[c] = h * lightColor[c] + (1.0 - h) * s->color[c];
    } else if (o->useSpecular) {
        s->specular = o->replaceValue;
    }
}

}  // namespace zk
