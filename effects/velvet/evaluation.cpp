// Velvet per-frame light cache and per-sample shading.
#include <math.h>

#include "velvet.h"
#include "zk/frame.h"

namespace zk {

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

int velvetPrepareFrame(void *instance, int, double time) {
    VelvetInstance *v = static_cast<VelvetInstance *>(instance);
    v->lightId = 0;
    const ItemInfo *items = static_cast<const ItemInfo *>(lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    const LightInfo *lightInfo = static_cast<const LightInfo *>(lookupGlobal(ZK_GLOBAL_LIGHT_INFO));
    ItemId id = chosenLight(v->choice.lights, v->choice.lightIndex);
    // Without the host's tables or a light behind lightIndex there is nothing
    // to measure against; evaluate then leaves samples alone.
    if (!items || !lightInfo || id == 0) return 0;
    lightInfo->color(id, time, v->lightColor);
    v->lightType = lightInfo->type(id);
    items->param(id, ZK_PARAM_POSITION, time, v->lightVector);
    // For distant and spot lights the forward direction replaces the position just fetched, so
    // velvetEvaluate treats both as having one direction everywhere.
    if (v->lightType == ZK_LIGHT_DISTANT || v->lightType == ZK_LIGHT_SPOT)
        items->param(id, ZK_PARAM_FORWARD, time, v->lightVector);
    v->lightId = id;
    return 0;
}

void velvetEvaluate(void *instance, ShadeSample *s) {
    const VelvetInstance *v = static_cast<const VelvetInstance *>(instance);
    if (v->lightId == 0) return;
    const double *P = s->worldPosition;
    const double *N = s->normal;

    double V[3] = {s->raySource[0] - P[0], s->raySource[1] - P[1], s->raySource[2] - P[2]};
    double length = sqrt(dot(V, V));
    // A viewing ray of no length has no angle; shading it would write NaN.
    if (length == 0.0) return;

    double D0 = 0.0;
    if (v->useDiffuse) {
        D0 = s->diffuse;
        s->diffuse = v->replaceValue;
    }

    double L[3], K[3];
    if (v->lightType == ZK_LIGHT_DISTANT || v->lightType == ZK_LIGHT_SPOT) {
        for (int i = 0; i < 3; ++i) L[i] = v->lightVector[i];
    } else {
        for (int i = 0; i < 3; ++i) L[i] = P[i] - v->lightVector[i];
    }
    for (int i = 0; i < 3; ++i) K[i] = v->lightColor[i];

    bool unlit = false;
    // A negative product means the light strikes the front, the only case that needs a shadow
    // test. Soft light skips the test and keeps the cached colour in K.
    if (dot(L, N) < 0 && !v->softLight) {
        // The test point is lifted 0.001 along the normal so the surface does not shadow itself.
        double at[3] = {P[0] + 0.001 * N[0], P[1] + 0.001 * N[1], P[2] + 0.001 * N[2]};
        if (s->illuminate(s->hostContext, v->lightId, at, L, K) == 0) unlit = true;
    }

    // c is the cosine between the normal and the direction to the viewer, so sine is 0 face on and
    // 1 at the silhouette.
    double c = (V[0] / length) * N[0] + (V[1] / length) * N[1] + (V[2] / length) * N[2];
    double sine = sqrt(1 - c * c);

    // Absorption is strongest face on and fades out at absorbSize: with absorbSize 0.5,
    // lightAbsorb 0.5 and sine 0.3, diffuse drops by 0.2. An absorbSize of 0 never gets here, as
    // sine is not below 0, so nothing is divided by zero.
    if (sine < v->absorbSize)
        s->diffuse = s->diffuse - (v->absorbSize - sine) / v->absorbSize * v->lightAbsorb;

    double w = dot(L, N);
    if (w > 0) unlit = true;
    // Has to follow the two tests above, since soft light overrides both.
    if (v->softLight) unlit = false;

    double *Col = s->color;
    if (sine > v->furStartSine) {
        // With sine 0.8 and furStartSine 0.5, f is 0.3 / 0.5 = 0.6. A furStartSine of 1 cannot
        // reach this division, because sine does not exceed 1.
        double f = (sine - v->furStartSine) / (1 - v->furStartSine);
        double F = v->furSpecular * (1 - w * w) * f;
        double A = v->furDiffuse * f;
        if (v->useDiffuse) {
            F = F * D0;
            A = A * D0;
        }
        if (F > 1) F = 1;
        // The floor comes after the scaling by D0, so a low diffuse level cannot thin the fur
        // below minFurDensity.
        if (A < v->minFurDensity) A = v->minFurDensity;
        if (A > 1) A = 1;
        double G = 1 - F - A;
        // F and A can each be 1, which would give the base colour a weight of -1.
        if (G < 0) G = 0;
        for (int i = 0; i < 3; ++i) Col[i] = G * Col[i] + F * K[i] + A * v->furColor[i];
        // An unlit sample still takes the fur colour; only the added glow is withheld.
        if (!unlit) s->luminosity = s->luminosity + A + F;
    } else {
        // Matches the other branch where f nears 0: F vanishes and A rests on minFurDensity, so
        // there is no visible seam at furStartSine.
        double A = v->minFurDensity;
        double G = 1 - A;
        if (G < 0) G = 0;
        for (int i = 0; i < 3; ++i) Col[i] = G * Col[i] + A * v->furColor[i];
        if (!unlit) s->luminosity = s->luminosity + A;
    }
}

unsigned int velvetFlags(void *instance) {
    const VelvetInstance *v = static_cast<const VelvetInstance *>(instance);
    return v->useDiffuse ? ZK_SHADE_LUMINOSITY | ZK_SHADE_DIFFUSE : ZK_SHADE_LUMINOSITY;
}

}  // namespace zk
