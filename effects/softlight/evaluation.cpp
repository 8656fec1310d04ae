// Soft Light per-frame fall-off table and light cache, and per-sample
// shading.
#include <math.h>

#include "softlight.h"
#include "zk/frame.h"

namespace zk {

namespace {

// Softens one light's cosine fall-off by adding the difference between a smoothed curve and the
// hard cosine to a sample's luminosity. Once per frame, softLightPrepareFrame settles the light
// size, rebuilds the curve as a table and caches the chosen light's data in the instance.
// softLightEvaluate only reads that state, so it depends on the preparation having run first. A
// nonzero lightId is the sign that the cached light data is usable.
const double kQuarterTurn = 1.5707962;
const double kInverseQuarterTurn = 0.6366198237556215;
const double kTableStep = 0.00784313725490196;  // 2/255

}  // namespace

double softLightKernel(double lightSize, double b) {
    double sum = 0;
    for (int i = -10; i <= 10; ++i) {
        double y = (b + 1) + (i * lightSize) * 0.1;
        double f = y >= 2 ? y - 2 : 2 - y;
        // Taps more than a quarter turn from overhead add nothing; their cosine would be negative.
        if (f <= 1 && f >= -1) sum += cos(kQuarterTurn * f);
    }
    return sum;
}

void buildFalloffTable(double lightSize, double table[kFalloffEntries]) {
    for (int j = 0; j < kFalloffEntries; ++j)
        table[j] = softLightKernel(lightSize, 1 - j * kTableStep);
    // Scales entry 0 to 1. For a finite size the middle tap alone contributes cos(0) = 1 here, so
    // the divisor cannot be zero.
    double n = softLightKernel(lightSize, 1.0);
    for (int j = 0; j < kFalloffEntries; ++j) table[j] = table[j] / n;
}

int falloffIndex(double e) {
    // Only NaN differs from itself. It has to leave before the cast below, which is undefined for
    // NaN.
    if (e != e) return -1;
    // Rounding can carry a cosine just past +-1, where asin has no value.
    if (e > 1) e = 1;
    if (e < -1) e = -1;
    // Entries are even steps of angle, not of cosine: e = 1 gives 0, e = 0 gives 127 and e = -1
    // gives 255.
    int j = static_cast<int>(127.5 * (1 - asin(e) * kInverseQuarterTurn));
    if (j < 0) j = 0;
    if (j > kFalloffEntries - 1) j = kFalloffEntries - 1;
    return j;
}

int softLightPrepareFrame(void *instance, int, double time) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(instance);
    // Cleared first and set last, so an early return cannot leave evaluate using the previous
    // frame's light.
    s->lightId = 0;
    // An envelope overwrites lightSize for this time, so this must precede building the table.
    if (s->sizeEnvelope && s->envelopeService)
        s->envelopeService->evaluate(s->sizeEnvelope, time, &s->lightSize);
    buildFalloffTable(s->lightSize, s->falloffTable);

    const ItemInfo *items = static_cast<const ItemInfo *>(lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    const LightInfo *lightInfo = static_cast<const LightInfo *>(lookupGlobal(ZK_GLOBAL_LIGHT_INFO));
    ItemId id = chosenLight(s->choice.lights, s->choice.lightIndex);
    // Without the host's tables or a light behind lightIndex there is no
    // light to soften; evaluate then leaves samples alone.
    if (!items || !lightInfo || id == 0) return 0;
    s->lightType = lightInfo->type(id);
    s->lightFlags = lightInfo->flags(id);
    lightInfo->color(id, time, s->lightColor);
    // softLightEvaluate repeats this type test to know whether lightVector is a direction or a
    // position; keep the two in step.
    int code = s->lightType == ZK_LIGHT_DISTANT || s->lightType == ZK_LIGHT_SPOT
                   ? ZK_PARAM_FORWARD
                   : ZK_PARAM_POSITION;
    items->param(id, code, time, s->lightVector);
    s->lightId = id;
    return 0;
}

void softLightEvaluate(void *instance, ShadeSample *sample) {
    const SoftLightInstance *s = static_cast<const SoftLightInstance *>(instance);
    if (s->lightId == 0) return;
    const double *P = sample->worldPosition;
    const double *N = sample->normal;
    const double *lc = s->lightColor;

    double d[3];
    if (s->lightType == ZK_LIGHT_DISTANT || s->lightType == ZK_LIGHT_SPOT) {
        for (int i = 0; i < 3; ++i) d[i] = s->lightVector[i];
    } else {
        // Points from the light to the surface, hence the minus sign in e. A sample exactly at the
        // light divides 0 by 0, and the NaN ends at the j < 0 return.
        for (int i = 0; i < 3; ++i) d[i] = P[i] - s->lightVector[i];
        double length = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; ++i) d[i] = d[i] / length;
    }
    double scratchColor[3], scratchDirection[3];
    if (sample->objectId == kHostObjectId)
        sample->illuminate(sample->hostContext, s->lightId, P, d, scratchColor);

    double e = -(N[0] * d[0] + N[1] * d[1] + N[2] * d[2]);
    int j = falloffIndex(e);
    if (j < 0) return;  // no cosine, nothing to look up

    double hard = 0;
    bool shadowed = false;
    if (e > 0) {
        // Lifted slightly off the surface so that it does not shadow itself.
        double at[3] = {P[0] + 0.0001 * N[0], P[1] + 0.0001 * N[1], P[2] + 0.0001 * N[2]};
        if (sample->illuminate(sample->hostContext, s->lightId, at, scratchDirection,
                               scratchColor) == 1)
            hard = sample->diffuse * e * (lc[0] + lc[1] + lc[2]) / 3;
        else
            shadowed = true;
    }

    // With white light, diffuse and lightLevel 1, e = 0.5 and a table value of 0.7, hard is 0.5
    // and g ends as 0.2. In shadow no hard part is subtracted, and the factor 1 - e fades g out as
    // the surface turns to the light.
    double g = (lc[0] + lc[1] + lc[2]) * s->falloffTable[j] / 3;
    if (!(g > 0)) return;
    if (shadowed)
        g = g * (1 - e) * s->lightLevel;
    else if (!(s->lightFlags & ZK_LIGHT_FLAG_NO_DIFFUSE))
        g = g * (s->lightLevel * sample->diffuse) - hard;
    else
        g = g * s->lightLevel;
    sample->luminosity = sample->luminosity + g;

    if (s->colorLevel == 0) return;
    double t = g * s->colorLevel;
    // g can be negative where the hard part exceeds the smoothed one; that darkens luminosity but
    // must not tint.
    if (t < 0 || t != t) t = 0;
    if (t > 1) t = 1;
    for (int i = 0; i < 3; ++i) sample->color[i] = t * lc[i] + (1 - t) * sample->color[i];
}

unsigned int softLightFlags(void *) { return ZK_SHADE_LUMINOSITY; }

}  // namespace zk
