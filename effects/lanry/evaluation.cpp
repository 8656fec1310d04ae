/*
 * Picks one light per frame and reshapes each sample's diffuse level from the viewing and light
 * angles. lanryPrepareFrame must run first: it caches the light's type and vector, and
 * lanryEvaluate leaves the sample alone unless haveLight is set. The viewing cosine against
 * absorbStart then decides between absorbing diffuse and blending in the base colour, or raising
 * diffuse.
 */
#include <math.h>

#include "lanry.h"
#include "zk/frame.h"

namespace zk {

int lanryPrepareFrame(void *instance, int, double time) {
    LanryInstance *lanry = static_cast<LanryInstance *>(instance);
    lanry->haveLight = 0;
    const ItemInfo *items = static_cast<const ItemInfo *>(lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    const LightInfo *lightInfo = static_cast<const LightInfo *>(lookupGlobal(ZK_GLOBAL_LIGHT_INFO));
    // Without the globals or a light the index names, the frame is shaded
    // as if the shader were absent; the previous frame's light is not reused.
    if (items == nullptr || lightInfo == nullptr) return 0;
    const ItemId light = chosenLight(lanry->choice.lights, lanry->choice.lightIndex);
    if (light == 0) return 0;

    lanry->lightType = lightInfo->type(light);
    items->param(light, ZK_PARAM_POSITION, time, lanry->lightVector);
    if (lanry->lightType == ZK_LIGHT_DISTANT || lanry->lightType == ZK_LIGHT_SPOT)
        items->param(light, ZK_PARAM_FORWARD, time, lanry->lightVector);
    lanry->haveLight = 1;
    return 0;
}

void lanryEvaluate(void *instance, ShadeSample *sample) {
    const LanryInstance *lanry = static_cast<const LanryInstance *>(instance);
    if (!lanry->haveLight) return;
    const double *P = sample->worldPosition;
    const double *N = sample->normal;
    const double *E = sample->raySource;
    const double d = sample->diffuse;

    // Light vector: the direction of travel for distant and spot lights,
    // otherwise from the light to the sample, deliberately not normalised.
    double v[3];
    const bool directional =
        lanry->lightType == ZK_LIGHT_DISTANT || lanry->lightType == ZK_LIGHT_SPOT;
    for (int i = 0; i < 3; ++i)
        v[i] = directional ? lanry->lightVector[i] : P[i] - lanry->lightVector[i];
    // The vector runs with the light, so a lit surface gives a negative product; L keeps that sign
    // and is 0 for a surface turned away.
    const double s = v[0] * N[0] + v[1] * N[1] + v[2] * N[2];
    const double L = s > 0 ? 0.0 : s;

    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = E[i] - P[i];
    const double r = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double c = (w[0] / r) * N[0] + (w[1] / r) * N[1] + (w[2] / r) * N[2];
    const double A = c - lanry->absorbStart;

    double diffuse;
    if (A > 0) {
        // q runs from 0 at the threshold to 1 looking straight on. With absorbStart 0.5, cosine 1,
        // lightAbsorb 0.5 and d 0.8, k is 0.5 and diffuse falls to 0.4.
        const double q = A / (1 - lanry->absorbStart);
        const double k = q * lanry->lightAbsorb;
        diffuse = d * (1 - k);
        if (!(lanry->absorbStart >= -L))
            diffuse = diffuse + k * (-L - lanry->absorbStart) * lanry->effectToBase;
        double g = q * (1 - L * L) * (1 - d);
        if (g > 1) g = 1;
        for (int i = 0; i < 3; ++i)
            sample->color[i] = (1 - g) * sample->color[i] + g * lanry->baseColor[i];
    } else {
        // A and L are both zero or negative here, so their product raises diffuse for a positive
        // absorbStart.
        diffuse = (1 + (A * L / lanry->absorbStart) * lanry->lightDiffuse) * d;
    }
    // Written as a negation so that a NaN also becomes 0.
    if (!(diffuse >= 0)) diffuse = 0;
    if (diffuse > 1) diffuse = 1;
    sample->diffuse = diffuse;
}

}  // namespace zk
