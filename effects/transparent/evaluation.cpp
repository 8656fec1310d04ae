// Transparent per-frame cache and per-sample shading.
#include <math.h>

#include "transparent.h"
#include "zk/frame.h"

namespace zk {

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Returns 0 on both paths, so lightId is what tells transparentEvaluate whether the cache can be
// used. It is cleared first and set last, which keeps a failed lookup from leaving the previous
// frame's light active.
int transparentPrepareFrame(void *instance, int, double time) {
    TransparentInstance *t = static_cast<TransparentInstance *>(instance);
    t->lightId = 0;
    const ItemInfo *items = static_cast<const ItemInfo *>(lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    const LightInfo *lightInfo = static_cast<const LightInfo *>(lookupGlobal(ZK_GLOBAL_LIGHT_INFO));
    const SceneInfo2 *scene = static_cast<const SceneInfo2 *>(lookupGlobal(ZK_GLOBAL_SCENE_INFO_2));
    ItemId id = chosenLight(t->choice.lights, t->choice.lightIndex);
    // Without the host's tables or a light behind lightIndex the frame's
    // cache cannot be filled; evaluate then leaves samples alone.
    if (!items || !lightInfo || !scene || id == 0) return 0;
    t->rayTraceOptions = static_cast<int32_t>(scene->renderOptions & 7u);
    t->lightType = lightInfo->type(id);
    // lightVector has two meanings: a world position, or for a distant light the forward direction
    // that overwrites it on the next line. transparentEvaluate must test lightType before reading
    // it.
    items->param(id, ZK_PARAM_POSITION, time, t->lightVector);
    if (t->lightType == ZK_LIGHT_DISTANT) items->param(id, ZK_PARAM_FORWARD, time, t->lightVector);
    t->lightId = id;
    return 0;
}

// Works in two stages: a thickness ray sets the transparency, then light arriving from behind
// raises luminosity and tints the colour. The second stage reads the colour before changing it.
void transparentEvaluate(void *instance, ShadeSample *s) {
    const TransparentInstance *t = static_cast<const TransparentInstance *>(instance);
    if (t->lightId == 0) return;
    const double *P = s->worldPosition;
    const double *N = s->normal;
    double *Col = s->color;

    if (t->semiLevel != 0 && s->objectId != kHostObjectId && t->rayTraceOptions != 0) {
        double V[3] = {P[0] - s->raySource[0], P[1] - s->raySource[1], P[2] - s->raySource[2]};
        double length = sqrt(dot(V, V));
        // A viewing ray of no length has no direction to cast along.
        if (length == 0.0) return;
        double Dn[3] = {V[0] / length, V[1] / length, V[2] / length};
        // The start point lies 0.001 inside the surface, against the normal, so the ray measures
        // the distance to the next surface instead of hitting the one being shaded.
        double from[3] = {P[0] - 0.001 * N[0], P[1] - 0.001 * N[1], P[2] - 0.001 * N[2]};
        double d = s->rayCast(s->hostContext, from, Dn);
        // A maxDistance of 0 leaves no thickness range to map, so such a
        // sample gets no transparency instead of a division by zero.
        if (d == -1.0 || d >= t->maxDistance || t->maxDistance == 0)
            s->transparency = 0;
        else
            s->transparency = (t->maxDistance - d) / t->maxDistance * t->semiLevel;
    }

    // Also scales the incoming transparency when the thickness ray was skipped.
    if (t->byGradient) s->transparency = s->transparency * s->cosine;

    double D0 = 0.0;
    if (t->useDiffuse) {
        D0 = s->diffuse;
        s->diffuse = t->replaceValue;
    }

    if (t->diffuseTransport == 0) return;

    double L[3];
    if (t->lightType == ZK_LIGHT_DISTANT) {
        for (int i = 0; i < 3; ++i) L[i] = t->lightVector[i];
    } else {
        for (int i = 0; i < 3; ++i) L[i] = P[i] - t->lightVector[i];
    }
    // L is the direction the light travels, so a negative product means it strikes the front; only
    // light from behind goes on.
    if (dot(L, N) < 0) return;

    double behind[3] = {P[0] - 0.001 * N[0], P[1] - 0.001 * N[1], P[2] - 0.001 * N[2]};
    double K[3] = {0, 0, 0};
    if (s->illuminate(s->hostContext, t->lightId, behind, L, K) != 1) return;

    // illuminate may have rewritten L, so the angle is measured and tested again.
    double w = dot(L, N);
    if (w < 0) return;
    double wc = w > 1 ? 1 : w;

    double r = Col[0] * K[0], g = Col[1] * K[1], b = Col[2] * K[2];
    // With Col (0.6, 0.8, 0), white K and wc 0.5, h is 1 * 0.5 = 0.5.
    double h = sqrt(r * r + g * g + b * b) * wc;
    if (t->useDiffuse) h = h * D0;

    double lum = s->luminosity + h * t->diffuseTransport;
    if (lum > 1) lum = 1;
    if (lum < 0) lum = 0;
    s->luminosity = lum;

    if (t->lightColorEffect == 0) return;
    // With h 0.5 and lightColorEffect 0.4, k is 0.2, so a red of 0.6 under a red light value of 1
    // becomes 0.8 * 0.6 + 0.2 = 0.68.
    double k = h * t->lightColorEffect;
    for (int i = 0; i < 3; ++i) Col[i] = (1 - k) * Col[i] + k * K[i];
}

unsigned int transparentFlags(void *instance) {
    const TransparentInstance *t = static_cast<const TransparentInstance *>(instance);
    unsigned int flags = 0;
    // Each bit is added at most once, so the sums equal a bitwise or; all three together give 4 +
    // 64 + 8 = 76.
    if (t->diffuseTransport != 0) flags += ZK_SHADE_LUMINOSITY;
    if (t->byGradient == 1 || t->semiLevel != 0) flags += ZK_SHADE_TRANSPARENCY;
    if (t->useDiffuse) flags += ZK_SHADE_DIFFUSE;
    return flags;
}

}  // namespace zk
